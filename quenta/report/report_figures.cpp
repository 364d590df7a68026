// The figures: every table summed from the jobs read.
#include "report_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "json_text.h"
#include "record_fields.h"
#include "report_units.h"
#include "shiftmemory.h"

namespace report {

using namespace detail;

Summary Collector::Finish(const Options& o, bool withUnits) const {
  Summary s;
  s.since = o.window.since;
  s.until = o.window.until;
  s.skipped = m_skipped;
  s.unreadableLines = m_skipped.Total();
  s.duplicates = m_duplicates;
  // In the report's window, with its filters (a conflict whose record could
  // not be read again counts whatever they are).
  s.conflicts = static_cast<unsigned>(std::count_if(m_conflicting.begin(), m_conflicting.end(),
                                                    [&](const records::JobRecord& r) { return Selected(r, o); })) +
                (m_conflicts - m_conflictsKnown);
  s.recordsRead = static_cast<unsigned>(m_jobs.size()) + m_summarized;
  s.versions = m_versions;
  const std::vector<uint8_t> unitMark = UnitMarks();
  const std::vector<uint32_t> jobs = SelectJobs(o, s);
  {
    std::vector<int32_t> times;
    s.all = FiguresOf(jobs, unitMark, o.gapMs, times);
  }
  AddKeyedTables(jobs, unitMark, o.gapMs, s);
  AddNextSteps(jobs, s);
  AddSuspectSlots(jobs, s);
  AddHeatMap(jobs, s);
  if (withUnits) AddUnits(jobs, o, s);
  return s;
}

std::vector<uint8_t> Collector::UnitMarks() const {
  // Each unit's first and last job that reached it, over every record read.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> first(UnitCount(), kNone), last(UnitCount(), kNone);
  for (uint32_t i = 0; i < m_jobs.size(); ++i) {
    const Job& j = m_jobs[i];
    if (j.result == 2) continue;
    uint32_t& f = first[j.unit];
    uint32_t& l = last[j.unit];
    if (f == kNone || j.started < m_jobs[f].started) f = i;
    if (l == kNone || j.started >= m_jobs[l].started) l = i;
  }
  std::vector<uint8_t> unitMark(m_jobs.size(), 0);
  for (uint32_t u = 0; u < first.size(); ++u) {
    bool flashed = false;
    if (first[u] != kNone && FirstOfAll(u, first[u], last[u], flashed))
      unitMark[first[u]] = static_cast<uint8_t>(1 | (flashed ? 2 : 0));
  }
  return unitMark;
}

std::vector<uint32_t> Collector::SelectJobs(const Options& o, Summary& s) const {
  std::vector<uint32_t> jobs;
  int64_t firstStart = 0, lastEnd = 0;
  bool any = false;
  int firstOffset = 0, lastOffset = 0;
  const LocalWindow window = LocalWindow::Of(o.window);
  for (uint32_t i = 0; i < m_jobs.size(); ++i) {
    const Job& j = m_jobs[i];
    if (!JobSelected(j, o, window)) continue;
    jobs.push_back(i);
    s.jobsWithoutSerial += j.serialless != 0;
    s.jobsToldApart += j.serialless == 1;
    if (!any || j.started < firstStart) firstStart = j.started, firstOffset = j.offsetMinutes;
    if (!any || j.Ended() > lastEnd) lastEnd = j.Ended(), lastOffset = j.offsetMinutes;
    any = true;
  }
  // By start, once: every table's groups keep this order, so production
  // time is summed without sorting each group again.
  std::sort(jobs.begin(), jobs.end(), [&](uint32_t a, uint32_t b) {
    return m_jobs[a].started < m_jobs[b].started || (m_jobs[a].started == m_jobs[b].started && a < b);
  });
  if (any) {
    s.first = records::LocalText(firstStart, firstOffset);
    s.last = records::LocalText(lastEnd, lastOffset);
  }
  return jobs;
}

// The jobs must come in start order, or the production time is wrong. `times` is the caller's
// scratch buffer, cleared here and reused from group to group to save allocations.
Figures Collector::FiguresOf(const std::vector<uint32_t>& jobs, const std::vector<uint8_t>& unitMark, int64_t gapMs,
                             std::vector<int32_t>& times) const {
  Figures f;
  times.clear();
  // Production: the jobs' time with the gaps between them of at most gapMs.
  int64_t production = 0, from = 0, to = 0;
  for (uint32_t i : jobs) {
    const Job& j = m_jobs[i];
    ++f.jobs;
    if (j.result == 0) ++f.succeeded;
    else if (j.result == 2) ++f.refused;
    else ++f.failed;
    if (f.jobs == 1) {
      from = j.started;
      to = std::max(j.started, j.Ended());
    } else {
      if (j.started - to > gapMs) {
        production += to - from;
        from = j.started;
      }
      // Jobs on several slots overlap, so a short job inside a longer one must not pull the end
      // back. Overlapping time is counted once.
      to = std::max(to, j.Ended());
    }
    // Only successful jobs go into the median and the 90th percentile, so failures that end early
    // do not shorten them.
    if (j.result == 0) times.push_back(j.lasted);
    // A unit counts where its first job ran.
    if (j.result == 2 || !(unitMark[i] & 1)) continue;
    // The unit's final result is booked here too. One that fails on slot 3 and then succeeds on
    // slot 5 gives slot 3 a unit and a final success but no first pass, and slot 5 just a job. No
    // unit is counted in two groups of a table.
    ++f.units;
    if (j.result == 0) ++f.firstPassUnits;
    if (unitMark[i] & 2) ++f.finalUnits;
  }
  // The loop adds a stretch only when the next one opens, so the last is still to be added.
  if (f.jobs > 0) production += to - from;
  if (f.units > 0) {
    f.firstPassYield = static_cast<double>(f.firstPassUnits) / f.units;
    f.finalYield = static_cast<double>(f.finalUnits) / f.units;
  }
  f.productionHours = static_cast<double>(production) / 3600000.0;
  // Below a minute of production the rate stays unset: one job of 6 seconds would read as 600 an
  // hour, and a production time of zero would divide by zero.
  if (f.jobs > 0 && f.productionHours * 60 >= 1) f.unitsPerHour = f.succeeded / f.productionHours;
  MedianAndP90(times, f.medianJobS, f.p90JobS);
  return f;
}

void Collector::AddKeyedTables(const std::vector<uint32_t>& all, const std::vector<uint8_t>& unitMark, int64_t gapMs,
                               Summary& s) const {
  // The tables by number while jobs are sorted in; named once at the end.
  enum Table { kDay, kHour, kSlot, kGroup, kCause, kStation, kFirmware, kSlotHour, kSlotCause, kTables };
  static const char* const kTableNames[kTables] = {"day",     "hour",     "slot",      "group",     "cause",
                                                   "station", "firmware", "slot_hour", "slot_cause"};
  // A table's key for a job; false: the job is not in that table.
  auto keyOf = [&](int table, const Job& j, int64_t& key) {
    const int64_t hour = (j.started + j.offsetMinutes * 60000LL) / 3600000;
    switch (table) {
      case kDay: key = hour / 24; return true;
      case kHour: key = hour; return true;
      case kSlot: key = j.slot; return true;
      case kGroup: key = j.group; return true;
      case kCause: key = j.cause; return j.result != 0;
      case kStation: key = j.station; return true;
      case kFirmware: key = j.firmware; return true;
      case kSlotHour: key = (static_cast<int64_t>(j.slot) << 40) + hour; return true;
      case kSlotCause: key = (static_cast<int64_t>(j.slot) << 32) + j.cause; return j.result == 1;
    }
    return false;
  };
  auto slotName = [](int64_t slot) { return SlotKey(slot); };
  auto hourName = [](int64_t hour) { return HourKey(hour); };
  auto named = [](const std::vector<std::string>& names, int64_t index) {
    return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)]
                                                                    : std::string("other");
  };
  auto nameOf = [&](int table, int64_t key) -> std::string {
    switch (table) {
      case kDay: return DayKey(key);
      case kHour: return hourName(key);
      case kSlot: return slotName(key);
      case kGroup: return GroupKey(key);
      case kCause: return named(m_causes, key);
      case kStation: return named(m_stations, key);
      case kFirmware: return named(m_firmware, key);
      case kSlotHour: return slotName(key >> 40) + "|" + hourName(key & ((1LL << 40) - 1));
      case kSlotCause: return slotName(key >> 32) + " / " + named(m_causes, key & 0xFFFFFFFF);
    }
    return {};
  };
  // The tables one at a time in each of two threads (the second core is idle
  // once the records are read): a year's jobs are sorted into the groups of
  // two tables at most, never of all at once. Both only read the jobs; each
  // writes its own tables.
  std::array<std::map<std::string, Figures>, kTables> tables;
  auto makeTables = [&](int firstTable) {
    std::vector<int32_t> times;
    for (int table = firstTable; table < kTables; table += 2) {
      std::vector<std::vector<uint32_t>> groups;
      std::unordered_map<int64_t, uint32_t> groupOf;
      int64_t lastKey = 0;
      uint32_t lastGroup = UINT32_MAX;  // jobs in start order mostly share the last one's group
      for (uint32_t i : all) {
        int64_t key = 0;
        if (!keyOf(table, m_jobs[i], key)) continue;
        if (lastGroup == UINT32_MAX || key != lastKey) {
          const auto [it, made] = groupOf.try_emplace(key, static_cast<uint32_t>(groups.size()));
          if (made) groups.emplace_back();
          lastKey = key;
          lastGroup = it->second;
        }
        groups[lastGroup].push_back(i);
      }
      std::vector<std::pair<int64_t, uint32_t>> keys(groupOf.begin(), groupOf.end());
      std::sort(keys.begin(), keys.end());
      for (const auto& [key, g] : keys) tables[table][nameOf(table, key)] = FiguresOf(groups[g], unitMark, gapMs, times);
    }
  };
  std::thread second;
  try {
    second = std::thread(makeTables, 1);
  } catch (const std::system_error&) {
    makeTables(1);  // no thread to be had: one after the other
  }
  makeTables(0);
  if (second.joinable()) second.join();
  for (int table = 0; table < kTables; ++table) s.tables[kTableNames[table]] = std::move(tables[table]);
}

void Collector::AddNextSteps(const std::vector<uint32_t>& jobs, Summary& s) const {
  // Each cause's most given next step among the jobs counted, all of them
  // where they tie.
  std::map<std::pair<uint32_t, uint32_t>, unsigned> given;  // (cause, next step) -> jobs
  for (uint32_t i : jobs) {
    if (m_jobs[i].result == 0) continue;
    const auto it = std::lower_bound(m_stepOf.begin(), m_stepOf.end(), std::make_pair(i, 0u));
    if (it != m_stepOf.end() && it->first == i) ++given[{m_jobs[i].cause, it->second}];
  }
  std::map<uint32_t, std::pair<unsigned, std::vector<uint32_t>>> best;
  for (const auto& [pair, n] : given) {
    auto& [most, steps] = best[pair.first];
    if (n > most) most = n, steps.clear();
    if (n == most) steps.push_back(pair.second);
  }
  for (const auto& [cause, step] : best) {
    std::vector<std::string>& into = s.nextSteps[m_causes[cause]];
    for (uint32_t n : step.second) into.push_back(m_nextSteps[n]);
    std::sort(into.begin(), into.end());
  }
}

void Collector::AddSuspectSlots(const std::vector<uint32_t>& all, Summary& s) const {
  // Slots whose failures stand out, weighed as the station weighs them: a
  // failure on the path (not the terminal's own refusal) of a unit that failed
  // on no other slot. A unit that failed elsewhere too is the likelier cause,
  // and its failures here are left out, with their count in the note.
  constexpr uint32_t kNowhere = 0, kSeveral = UINT32_MAX;
  std::vector<shift::Evidence> evidenceOf(m_causes.size());
  for (size_t c = 0; c < m_causes.size(); ++c) evidenceOf[c] = shift::EvidenceOf(m_causes[c]);
  auto evidence = [&](const Job& j) {
    return j.result != 1 || j.cause >= evidenceOf.size() ? shift::Evidence::kNone : evidenceOf[j.cause];
  };
  std::vector<uint32_t> failedAt(UnitCount(), kNowhere);  // (station << 8 | slot) + 1
  for (uint32_t i : all) {
    const Job& j = m_jobs[i];
    if (evidence(j) == shift::Evidence::kNone) continue;
    const uint32_t where = ((static_cast<uint32_t>(j.station) << 8) | static_cast<uint8_t>(j.slot)) + 1;
    uint32_t& at = failedAt[j.unit];
    at = at == kNowhere || at == where ? where : kSeveral;
  }
  std::array<SlotWeight, 11> weight;
  for (uint32_t i : all) {
    const Job& j = m_jobs[i];
    if (j.slot < 1 || j.slot > 10 || j.result == 2) continue;
    SlotWeight& w = weight[static_cast<size_t>(j.slot)];
    ++w.reached;
    if ((j.marks & kStationMarked) && (!w.marked || j.Ended() < w.markedEnd))
      w.marked = true, w.markedEnd = j.Ended(), w.markedOffset = j.offsetMinutes;
    const shift::Evidence e = evidence(j);
    if (e == shift::Evidence::kUnit) ++w.refusals;
    if (e != shift::Evidence::kPath) continue;
    if (failedAt[j.unit] == kSeveral) {
      ++w.elsewhere;
      w.elsewhereUnits.insert(j.unit);
      continue;
    }
    if (j.marks & kJudgedUnit) {
      ++w.judgedUnit;
      continue;
    }
    ++w.counted;
    w.units.insert(j.unit);
    ++w.causes[m_causes[j.cause]];
  }
  FlagSlots(weight, s);
}

void Collector::AddUnits(const std::vector<uint32_t>& all, const Options& o, Summary& s) const {
  // Every unit counted, by its jobs in the selection, never flashed first.
  UnitBook book;
  for (uint32_t i : all) BookJob(m_jobs[i], book);
  s.units.reserve(book.Units());
  EachUnit(book, [&](const Summary::Unit& u) { s.units.push_back(u); });
  if (o.unit.empty()) return;
  // The unit's jobs in order.
  std::vector<uint32_t> order;
  for (uint32_t i : all)
    if (m_jobs[i].result != 2) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Job& x = m_jobs[a];
    const Job& y = m_jobs[b];
    return std::tie(x.unit, x.started, x.lasted, x.slot, x.result) < std::tie(y.unit, y.started, y.lasted, y.slot, y.result);
  });
  for (uint32_t i : order) {
    const Job& j = m_jobs[i];
    s.history.push_back({records::LocalText(j.started, j.offsetMinutes), m_stations[j.station],
                         j.slot ? records::SlotName(j.slot) : "none", j.result == 0 ? records::kSuccess : records::kFailed,
                         j.result == 0 ? "" : m_causes[j.cause]});
  }
}

}  // namespace report
