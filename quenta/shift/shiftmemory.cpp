#include "shiftmemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "bindingfile.h"
#include "causes.h"

namespace shift {
namespace {

using say::Text;
using say::Tr;

constexpr char kAnotherSlot[] = SAY_NOOP("Quenta", "plug it into another slot");
constexpr size_t kBriefsShown = 5;
constexpr size_t kBeforeShown = 3;

std::string LocalClock(int64_t unixMs, int offsetMinutes) {
  int64_t s = (unixMs / 1000 + static_cast<int64_t>(offsetMinutes) * 60) % 86400;
  if (s < 0) s += 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text;
}

// A unit without a serial number, as the station names it in its records.
bool Unnamed(const std::string& unit) { return !unit.empty() && unit[0] == '~'; }

}  // namespace

const char* SlotLabel(unsigned slot) {
  return slot < bindingfile::kStationSlots ? bindingfile::kSlotLabels[slot] : "";
}

const char* EvidenceText(Evidence e) {
  switch (e) {
    case Evidence::kPath: return "slot";
    case Evidence::kUnit: return "unit";
    case Evidence::kNone: break;
  }
  return "";
}

Evidence EvidenceOf(const std::string& code) {
  switch (causes::SideOf(code)) {
    case causes::Side::kUnit: return Evidence::kUnit;
    case causes::Side::kPath: return Evidence::kPath;
    case causes::Side::kStation: break;
  }
  return Evidence::kNone;
}

bool TellsToSetAside(const std::string& next) { return next.rfind(kSetAside, 0) == 0; }

void ShiftMemory::SetSuspectAfter(unsigned n) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_suspectAfter = n;
}

unsigned ShiftMemory::SuspectAfter() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_suspectAfter;
}

void ShiftMemory::SetRunTag(const std::string& tag) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_runTag = tag;
}

std::string ShiftMemory::NewUnnamed(unsigned slot) {
  return "~" + std::string(SlotLabel(slot)) + "-" + std::to_string(++m_unnamed) + (m_runTag.empty() ? "" : "/" + m_runTag);
}

Unit ShiftMemory::JobStarted(const JobStart& start) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!start.serial.empty()) return {start.serial, false, ++m_units[start.serial].jobs};
  // Plugged again where it was told, soon enough: the unit that waits for it.
  m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                 [&](const Waiting& w) { return start.unixMs - w.sinceMs > kSameUnitWindowMs; }),
                  m_waiting.end());
  auto chosen = m_waiting.end();
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
    if (it->sameSlot && it->slot == start.slot) chosen = it;
  if (chosen == m_waiting.end()) {
    size_t moving = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
      if (!it->sameSlot && it->slot != start.slot) {
        ++moving;
        chosen = it;
      }
    if (moving != 1) chosen = m_waiting.end();  // none, or which of them cannot be told
  }
  if (chosen != m_waiting.end()) {
    const std::string unit = chosen->unit;
    m_waiting.erase(chosen);
    return {unit, true, ++m_units[unit].jobs};
  }
  const std::string unit = NewUnnamed(start.slot);
  return {unit, true, ++m_units[unit].jobs};
}

bool ShiftMemory::Suspect(unsigned slot) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return slot < 10 && m_slots[slot].suspect;
}

Text ShiftMemory::Mended(unsigned slot) {
  if (slot >= 10) return {};
  std::lock_guard<std::mutex> guard(m_lock);
  Slot& s = m_slots[slot];
  const bool was = s.suspect;
  s = Slot{};
  return (was ? Tr("Quenta", "%1: the line engineer says the slot is mended; it is no longer suspect.")
              : Tr("Quenta", "%1: the line engineer says the slot is mended."))
      .Arg(SlotLabelText(slot));
}

// Only units that have not failed elsewhere speak of a slot: a failure of a
// unit that failed on another slot too, or that the terminal itself refused,
// may be the unit's.
bool ShiftMemory::CountsAgainstSlot(const Job& job, unsigned slot) const {
  if (job.success || job.evidence != Evidence::kPath) return false;
  const auto it = m_units.find(job.unit);
  if (it == m_units.end()) return true;
  for (const UnitFailure& f : it->second.failures)
    if (f.evidence == Evidence::kUnit || f.slot != slot) return false;
  return true;
}

// The slot's recent failures that speak of it, in order; a unit that
// repeats its own failure word for word there counts once: a worn port fails
// a unit anywhere, a bad unit the same way each time.
std::vector<const ShiftMemory::Job*> ShiftMemory::Counted(unsigned slot) const {
  std::vector<const Job*> counted;
  const std::deque<Job>& recent = m_slots[slot].recent;
  for (size_t i = 0; i < recent.size(); ++i) {
    if (!CountsAgainstSlot(recent[i], slot)) continue;
    bool repeat = false;
    for (const Job* earlier : counted)
      repeat = repeat || (earlier->unit == recent[i].unit && earlier->brief == recent[i].brief);
    if (!repeat) counted.push_back(&recent[i]);
  }
  return counted;
}

// Whether a failure of `unit` on `slot` is the slot's: the slot is suspect,
// or other units have failed there on the way to the terminal lately.
bool ShiftMemory::Explained(unsigned slot, const std::string& unit) const {
  if (m_slots[slot].suspect) return true;
  for (const Job* job : Counted(slot))
    if (job->unit != unit) return true;
  return false;
}

// The unit is the likelier cause: it failed on two slots where nothing else
// explains it, or the terminal refused it twice where nothing else did.
bool ShiftMemory::UnitIsBad(const std::string& unit) const {
  const auto it = m_units.find(unit);
  if (it == m_units.end()) return false;
  std::set<unsigned> slots;
  size_t refusals = 0;
  for (const UnitFailure& f : it->second.failures) {
    if (f.slotSuspect || Explained(f.slot, unit)) continue;
    slots.insert(f.slot);
    if (f.evidence == Evidence::kUnit) ++refusals;
  }
  return slots.size() >= 2 || refusals >= 2;
}

// The slot becomes suspect by its run or by its rate; `why` says which.
bool ShiftMemory::Judge(unsigned slot, Text& why) const {
  if (m_suspectAfter == 0) return false;
  const Slot& s = m_slots[slot];
  const Text label = SlotLabelText(slot);
  auto briefs = [](const std::vector<const Job*>& jobs) {
    Text text;
    const size_t from = jobs.size() > kBriefsShown ? jobs.size() - kBriefsShown : 0;
    for (size_t i = from; i < jobs.size(); ++i)
      text = i == from ? jobs[i]->briefShown : Tr("Quenta", "%1, %2").Arg(text).Arg(jobs[i]->briefShown);
    return text;
  };
  const Text check = Tr("Quenta", "Check its cable and USB port; use another slot meanwhile.");
  auto units = [](const std::vector<const Job*>& jobs, bool& unnamed) {
    std::set<std::string> seen;
    unnamed = false;
    for (const Job* j : jobs) {
      seen.insert(j->unit);
      unnamed = unnamed || Unnamed(j->unit);
    }
    return seen.size();
  };
  // The run: its failures since its last success (those that speak of the
  // unit neither count nor break it), of SuspectAfter units or more.
  const std::vector<const Job*> counted = Counted(slot);
  size_t runJobs = 0;
  for (auto it = s.recent.rbegin(); it != s.recent.rend() && !it->success; ++it) ++runJobs;
  const Job* runStart = runJobs == 0 ? nullptr : &s.recent[s.recent.size() - runJobs];
  std::vector<const Job*> run;
  for (const Job* job : counted)
    if (runStart && job >= runStart) run.push_back(job);
  bool unnamed = false;
  size_t terminals = units(run, unnamed);
  if (terminals >= m_suspectAfter && terminals >= 2) {
    const Text count = terminals == runJobs && !unnamed ? Tr("Quenta", "%1 terminals in a row failed here").Arg(terminals)
                       : unnamed ? Tr("Quenta", "%1 jobs in a row failed here, of terminals without a serial number")
                                       .Arg(runJobs)
                                 : Tr("Quenta", "%1 jobs in a row failed here, of %2 terminals").Arg(runJobs).Arg(terminals);
    why = Tr("Quenta", "%1: %2 (%3). %4").Arg(label).Arg(count).Arg(briefs(run)).Arg(check);
    return true;
  }
  // The rate: enough of its recent jobs, of two units or more; or as many
  // units as a run needs, with successes between them.
  const size_t needed = std::max<size_t>(kRecentFailures, m_suspectAfter);
  const std::vector<const Job*>& failed = counted;
  terminals = units(failed, unnamed);
  if ((failed.size() >= needed && terminals >= 2) || (terminals >= m_suspectAfter && terminals >= 3)) {
    // Failures one after the other are said so.
    const bool inARow = runJobs > 0 && failed.size() == run.size();
    const Text count =
        inARow ? (unnamed ? Tr("Quenta", "%1 jobs in a row failed here, of terminals without a serial number")
                          : Tr("Quenta", "%1 jobs in a row failed here, of %2 terminals"))
                     .Arg(runJobs)
                     .Arg(terminals)
               : (unnamed ? Tr("Quenta", "%1 of its last %2 jobs failed on the way to the terminal, of terminals "
                                         "without a serial number")
                          : Tr("Quenta", "%1 of its last %2 jobs failed on the way to the terminal, of %3 terminals"))
                     .Arg(failed.size())
                     .Arg(s.recent.size())
                     .Arg(terminals);
    why = Tr("Quenta", "%1: %2 (%3). %4").Arg(label).Arg(count).Arg(briefs(failed)).Arg(check);
    return true;
  }
  return false;
}

Verdict ShiftMemory::JobEnded(const JobEnd& end) {
  Verdict v;
  if (end.slot >= 10) return v;
  std::lock_guard<std::mutex> guard(m_lock);
  Slot& slot = m_slots[end.slot];
  const Text label = SlotLabelText(end.slot);
  const Text briefShown = end.briefShown.Empty() ? Text::Verbatim(end.brief) : end.briefShown;
  std::string unitKey = !end.unit.empty() ? end.unit : !end.serial.empty() ? end.serial : NewUnnamed(end.slot);
  // A unit without a serial number that could not be told apart as it
  // started, failing word for word as a unit told to use another slot did:
  // that unit.
  if (Unnamed(unitKey) && !end.success && causes::DeviceSide(end.cause) && !end.brief.empty()) {
    const UnitState& fresh = m_units[unitKey];
    if (fresh.jobs <= 1 && fresh.failures.empty()) {
      for (auto w = m_waiting.begin(); w != m_waiting.end(); ++w) {
        const UnitState& moving = m_units[w->unit];
        if (w->sameSlot || w->slot == end.slot || end.unixMs - w->sinceMs > 2 * kSameUnitWindowMs ||
            moving.failures.empty() || moving.failures.back().brief != end.brief)
          continue;
        m_units.erase(unitKey);
        unitKey = w->unit;
        ++m_units[unitKey].jobs;
        v.unit = unitKey;
        m_waiting.erase(w);
        break;
      }
    }
  }
  UnitState& unit = m_units[unitKey];
  const size_t window = std::max<size_t>(kRecentJobs, 2 * static_cast<size_t>(m_suspectAfter));
  auto remember = [&](Job job) {
    slot.recent.push_back(std::move(job));
    while (slot.recent.size() > window) slot.recent.pop_front();
  };
  if (end.success) {
    remember({unitKey, true, Evidence::kNone, {}, {}});
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [&](const Waiting& w) { return w.unit == unitKey; }),
                    m_waiting.end());
    if (slot.suspect) {
      if (std::find(slot.flashedSinceMark.begin(), slot.flashedSinceMark.end(), unitKey) ==
          slot.flashedSinceMark.end())
        slot.flashedSinceMark.push_back(unitKey);
      if (slot.flashedSinceMark.size() >= kClearingUnits) {
        slot = Slot{};
        v.cleared = true;
        v.say = Tr("Quenta", "%1: %2 terminals in a row were flashed here; the slot is no longer suspect.")
                    .Arg(label)
                    .Arg(kClearingUnits);
      }
    }
    v.suspect = slot.suspect;
    return v;
  }
  if (!unit.failures.empty()) {
    const size_t from = unit.failures.size() > kBeforeShown ? unit.failures.size() - kBeforeShown : 0;
    Text where;
    for (size_t i = from; i < unit.failures.size(); ++i) {
      const UnitFailure& f = unit.failures[i];
      const Text one = Tr("Quenta", "on %1 at %2").Arg(SlotLabelText(f.slot)).Arg(LocalClock(f.unixMs, f.utcOffsetMinutes));
      where = i == from ? one : Tr("Quenta", "%1, %2").Arg(where).Arg(one);
    }
    v.before = Tr("Quenta", "failed before %1").Arg(where);
  }
  // A failure of the station's own set-up says nothing of the slot or the
  // unit: it neither counts nor breaks a run.
  const Evidence evidence = EvidenceOf(end.cause);
  if (evidence == Evidence::kNone) {
    v.suspect = slot.suspect;
    return v;
  }
  slot.flashedSinceMark.clear();
  const bool hereBefore = std::any_of(unit.failures.begin(), unit.failures.end(),
                                      [&](const UnitFailure& f) { return f.slot == end.slot; });
  // A unit failing here word for word as it did before speaks of itself.
  const bool repeats = std::any_of(unit.failures.begin(), unit.failures.end(), [&](const UnitFailure& f) {
    return f.slot == end.slot && !end.brief.empty() && f.brief == end.brief;
  });
  unit.failures.push_back({end.slot, evidence, end.brief, end.unixMs, end.utcOffsetMinutes, slot.suspect});
  remember({unitKey, false, evidence, end.brief, briefShown});
  if (!slot.suspect) {
    Text why;
    if (Judge(end.slot, why)) {
      slot.suspect = true;
      v.becameSuspect = true;
      v.say = why;
    }
  }
  v.suspect = slot.suspect;
  const bool bad = UnitIsBad(unitKey);
  v.evidence = bad || repeats || evidence == Evidence::kUnit ? Evidence::kUnit : Evidence::kPath;
  bool sameSlot = false;
  if (bad) {
    v.setAside = true;
    v.next = Text::Ours("Quenta", kSetAside);
  } else if (slot.suspect) {
    v.next = Tr("Quenta", "plug it into another slot; slot %1 needs the line engineer (its cable or USB port)").Arg(label);
  } else if (hereBefore) {
    v.next = Text::Ours("Quenta", kAnotherSlot);
  } else {
    v.next = Text::Ours("Quenta", causes::kPlugAgain);
    sameSlot = true;
  }
  if (Unnamed(unitKey)) {
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [&](const Waiting& w) { return w.unit == unitKey; }),
                    m_waiting.end());
    if (!bad) m_waiting.push_back({unitKey, end.slot, sameSlot, end.unixMs});
  }
  return v;
}

}  // namespace shift
