/*
 * Turns the endings of jobs into a verdict on the slot and advice to the operator. JobStarted
 * numbers a unit's jobs, and JobEnded updates the slot's run and the unit's history under one
 * lock. A success empties the slot's run but leaves the unit's failures in place. A device-side
 * failure is judged for the slot first, because the advice for the unit depends on whether the
 * slot is suspect.
 */
#include "shiftmemory.h"

#include <cstdio>
#include <set>

#include "causes.h"

namespace shift {
namespace {

constexpr char kAnotherSlot[] = "plug it into another slot";
constexpr char kSetAside[] = "set the terminal aside for repair";
constexpr size_t kBriefsShown = 5;
constexpr size_t kBeforeShown = 3;

// Time of day only, with the date dropped. The remainder is negative for a moment before local
// midnight of day zero: unixMs 0 with offset -60 gives -3600, which becomes 82800, or 23:00:00.
std::string LocalClock(int64_t unixMs, int offsetMinutes) {
  int64_t s = (unixMs / 1000 + static_cast<int64_t>(offsetMinutes) * 60) % 86400;
  if (s < 0) s += 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return text;
}

}  // namespace

const char* SlotLabel(unsigned slot) {
  static const char* const kLabels[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
  return slot < 10 ? kLabels[slot] : "";
}

void ShiftMemory::SetSuspectAfter(unsigned n) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_suspectAfter = n;
}

unsigned ShiftMemory::SuspectAfter() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_suspectAfter;
}

unsigned ShiftMemory::JobStarted(const std::string& serial) {
  if (serial.empty()) return 0;
  std::lock_guard<std::mutex> guard(m_lock);
  return ++m_units[serial].jobs;
}

bool ShiftMemory::Suspect(unsigned slot) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return slot < 10 && m_slots[slot].suspect;
}

// The last N failures of the run came from at least two units (a job
// without a serial number is a unit of its own): one bad terminal plugged
// in again and again does not make its slot suspect.
bool ShiftMemory::RunIsSuspect(const Slot& s) const {
  if (m_suspectAfter == 0 || s.run.size() < m_suspectAfter) return false;
  std::set<std::string> units;
  bool unnamed = false;
  for (size_t i = s.run.size() - m_suspectAfter; i < s.run.size(); ++i) {
    if (s.run[i].unit.empty()) {
      // A second nameless failure, or a nameless one beside a named one, already makes two units.
      if (unnamed || !units.empty()) return true;
      unnamed = true;
    } else {
      units.insert(s.run[i].unit);
      if (units.size() + (unnamed ? 1 : 0) >= 2) return true;
    }
  }
  return false;
}

Verdict ShiftMemory::JobEnded(const JobEnd& end) {
  Verdict v;
  if (end.slot >= 10) return v;
  std::lock_guard<std::mutex> guard(m_lock);
  Slot& slot = m_slots[end.slot];
  const std::string label = SlotLabel(end.slot);
  if (end.success) {
    slot.run.clear();
    if (slot.suspect) {
      slot.suspect = false;
      v.cleared = true;
      v.say = label + ": a terminal was flashed here; the slot is no longer suspect.";
    }
    return v;
  }
  // A reference into the map, valid while the lock is held; a serial not seen before gets an entry
  // here.
  Unit* unit = end.serial.empty() ? nullptr : &m_units[end.serial];
  // Built before this failure is added to the history, so it lists earlier ones only, at most the
  // last kBeforeShown.
  if (unit && !unit->failures.empty()) {
    const size_t from = unit->failures.size() > kBeforeShown ? unit->failures.size() - kBeforeShown : 0;
    v.before = "failed before";
    for (size_t i = from; i < unit->failures.size(); ++i) {
      const UnitFailure& f = unit->failures[i];
      v.before += std::string(i == from ? " on " : ", on ") + SlotLabel(f.slot) + " at " +
                  LocalClock(f.unixMs, f.utcOffsetMinutes);
    }
  }
  // A failure of the station's own set-up says nothing of the slot or the
  // unit: it neither counts in the run nor breaks it.
  if (!causes::DeviceSide(end.cause)) {
    v.suspect = slot.suspect;
    return v;
  }
  slot.run.push_back({end.serial, end.brief});
  // Tested only while the slot is not yet suspect, so becameSuspect and its log line come once
  // until a success clears the slot.
  if (!slot.suspect && RunIsSuspect(slot)) {
    slot.suspect = true;
    v.becameSuspect = true;
    std::set<std::string> units;
    size_t unnamed = 0;
    for (const Failure& f : slot.run) {
      if (f.unit.empty()) ++unnamed;
      else units.insert(f.unit);
    }
    // Counts over the whole run, which can be longer than the threshold. With 3, the run A, A, A,
    // B reads "4 jobs in a row failed here, of 2 terminals".
    const size_t terminals = units.size() + unnamed;
    const std::string count = terminals == slot.run.size()
                                  ? std::to_string(terminals) + " terminals in a row failed here"
                                  : std::to_string(slot.run.size()) + " jobs in a row failed here, of " +
                                        std::to_string(terminals) + " terminals";
    std::string briefs;
    const size_t from = slot.run.size() > kBriefsShown ? slot.run.size() - kBriefsShown : 0;
    for (size_t i = from; i < slot.run.size(); ++i) briefs += (i == from ? "" : ", ") + slot.run[i].brief;
    v.say = label + ": " + count + " (" + briefs + "). Check its cable and USB port; use another slot meanwhile.";
  }
  v.suspect = slot.suspect;
  // Stored after the slot is judged, so the failure that makes a slot suspect is already marked as
  // the slot's.
  if (unit) unit->failures.push_back({end.slot, end.unixMs, end.utcOffsetMinutes, slot.suspect});
  if (slot.suspect) {
    v.next = std::string(kAnotherSlot) + "; slot " + label + " needs the line engineer (its cable or USB port)";
    return v;
  }
  if (!unit) {
    v.next = causes::kPlugAgain;
    return v;
  }
  // Failures on a slot that was suspect then are the slot's; of the rest,
  // two slots are the unit's own fault.
  std::set<unsigned> slots;
  bool hereBefore = false;
  for (size_t i = 0; i < unit->failures.size(); ++i) {
    const UnitFailure& f = unit->failures[i];
    if (!f.slotSuspect) slots.insert(f.slot);
    // The last entry is the failure just added, so it is left out of the search for an earlier one
    // here.
    if (i + 1 < unit->failures.size() && f.slot == end.slot) hereBefore = true;
  }
  // Failures on Two and Five, neither suspect then, set the unit aside; two on Two alone send it
  // to another slot; a first failure asks for another try.
  if (slots.size() >= 2) v.next = kSetAside;
  else if (hereBefore) v.next = kAnotherSlot;
  else v.next = causes::kPlugAgain;
  return v;
}

}  // namespace shift
