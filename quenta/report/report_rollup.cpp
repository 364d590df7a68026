// The figures from the database's rollups, table by table as a read of the
// records sums them.
#include "report_rollup.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "report_internal.h"
#include "shiftmemory.h"

namespace report {

using namespace detail;

namespace {

constexpr int64_t kHourMs = 3600000;

// Rounds toward minus infinity, where plain division truncates toward zero: hour -1 over 24 gives
// day -1, not day 0. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The figures of a group of rows as they are summed.
struct Sums {
  uint64_t jobs = 0, succeeded = 0, failed = 0, refused = 0, units = 0, firstPass = 0, final = 0;
  struct Cover {
    // Bit m of `minutes` is minute m of the hour with a job running; bit m of `points` is a job
    // that took no time there. `spill` is the latest local ms reached by jobs that ran on past the
    // hour.
    uint64_t minutes = 0, points = 0;
    int64_t spill = 0;
  };
  std::map<int64_t, Cover> hours;
  std::map<int32_t, uint64_t> times;                      // tenth of a second -> jobs

  std::vector<std::pair<int64_t, int64_t>> spans;  // local ms, of rows of few jobs

  // A row feeds either `spans` or `hours`, not both, so its time enters the production once.
  void Add(const RollupRow& r) {
    jobs += r.jobs;
    (r.result == 0 ? succeeded : r.result == 2 ? refused : failed) += r.jobs;
    units += r.units;
    firstPass += r.firstPass;
    final += r.final;
    if (r.spans.size() == 2 * r.jobs) {
      // A few jobs, each timed: their own spans, not the minutes they touched.
      for (size_t i = 0; i + 1 < r.spans.size(); i += 2) spans.emplace_back(r.spans[i], r.spans[i + 1]);
    } else {
      // Several rows can share an hour, so the bits are ORed: a minute worked by two of them still
      // counts once.
      Cover& c = hours[r.hour];
      c.minutes |= r.minutes;
      c.points |= r.points;
      c.spill = std::max(c.spill, r.spill);
    }
    for (const auto& [tenth, n] : r.times) times[tenth] += n;
  }

  // Production: the time with a job running (to the minute, or the jobs'
  // own spans), gaps up to `gapMs` between them included, as the records'
  // spans are joined.
  int64_t ProductionMs(int64_t gapMs) const {
    std::vector<std::pair<int64_t, int64_t>> runs = spans;  // local ms, [from, to)
    for (const auto& [hour, cover] : hours) {
      const uint64_t bits = cover.minutes;
      const int64_t spill = cover.spill;
      // A job that took no time joins the runs around it and adds none.
      for (int m = 0; m < 60; ++m)
        if ((cover.points >> m & 1) && !(bits >> m & 1))
          runs.emplace_back((hour * 60 + m) * 60000, (hour * 60 + m) * 60000);
      // Each unbroken stretch of set bits becomes one run. Bits 10 to 14 give m = 10 and to = 15,
      // five minutes from :10 up to :15.
      for (int m = 0; m < 60;) {
        if (!(bits >> m & 1)) {
          ++m;
          continue;
        }
        int to = m;
        while (to < 60 && (bits >> to & 1)) ++to;
        runs.emplace_back((hour * 60 + m) * 60000, (hour * 60 + to) * 60000);
        m = to;
      }
      // The part past the hour's end is rounded up to a whole minute. Taking 1 off first leaves an
      // end already on the minute alone: 60000 stays 60000, 60001 becomes 120000.
      if (spill > (hour + 1) * kHourMs) runs.emplace_back((hour + 1) * kHourMs, (FloorDiv(spill - 1, 60000) + 1) * 60000);
    }
    // The sweep below compares each run only with the one still open, so the starts must ascend.
    std::sort(runs.begin(), runs.end());
    int64_t production = 0, from = 0, to = 0;
    bool any = false;
    // A gap of exactly `gapMs` is still joined. With gapMs 300000, the runs 0-60000 and
    // 240000-300000 lie 180000 apart and yield 300000, gap included. An overlap makes the
    // difference negative and joins too; the max keeps a run inside another from shortening it.
    for (const auto& [a, b] : runs) {
      if (!any) {
        from = a, to = b, any = true;
      } else if (a - to > gapMs) {
        production += to - from;
        from = a, to = b;
      } else {
        to = std::max(to, b);
      }
    }
    // The last run is still open when the loop ends.
    if (any) production += to - from;
    return production;
  }

  // Figures with nothing to divide by keep the defaults of `Figures`: no units leaves the yields,
  // no times leaves the median and the p90.
  Figures Finish(int64_t gapMs) const {
    Figures f;
    f.jobs = static_cast<unsigned>(jobs);
    f.succeeded = static_cast<unsigned>(succeeded);
    f.failed = static_cast<unsigned>(failed);
    f.refused = static_cast<unsigned>(refused);
    f.units = static_cast<unsigned>(units);
    f.firstPassUnits = static_cast<unsigned>(firstPass);
    f.finalUnits = static_cast<unsigned>(final);
    if (f.units > 0) {
      f.firstPassYield = static_cast<double>(f.firstPassUnits) / f.units;
      f.finalYield = static_cast<double>(f.finalUnits) / f.units;
    }
    f.productionHours = static_cast<double>(ProductionMs(gapMs)) / 3600000.0;
    // The rate counts succeeded jobs, and needs at least one minute of production so that a tiny
    // divisor can't inflate it.
    if (f.jobs > 0 && f.productionHours * 60 >= 1) f.unitsPerHour = f.succeeded / f.productionHours;
    // The nearest rank as a read of the records takes it, to the tenth: the
    // middle of the tenth it falls in.
    uint64_t n = 0;
    for (const auto& [tenth, count] : times) n += count;
    if (n > 0) {
      const size_t m = Rank(static_cast<size_t>(n), 0.5), p = Rank(static_cast<size_t>(n), 0.9);
      uint64_t seen = 0;
      // The ranks count from 0. With 3 jobs at tenth 12 and 2 at tenth 15, rank 2 falls in the
      // first (0 + 3 > 2) and reads 1.25 s. The median is tested before the p90 since both may
      // fall in one tenth, and the p90 ends the loop.
      for (const auto& [tenth, count] : times) {
        if (f.medianJobS < 0 && seen + count > m) f.medianJobS = (tenth * 100 + 50) / 1000.0;
        if (seen + count > p) {
          f.p90JobS = (tenth * 100 + 50) / 1000.0;
          break;
        }
        seen += count;
      }
    }
    return f;
  }
};

// The hours are half-open. A negative slot and an empty station select everything, as does a group
// of -2 or less, which leaves -1 usable as a group to ask for.
bool Selected(const RollupRow& r, const Options& o, int64_t fromHour, int64_t toHour) {
  if (r.hour < fromHour || r.hour >= toHour) return false;
  if (o.slot >= 0 && r.slot != o.slot) return false;
  if (o.group > -2 && r.group != o.group) return false;
  return o.station.empty() || r.station == o.station;
}

}  // namespace

// Open ends pass through undivided, so they stay beyond any hour.
std::pair<int64_t, int64_t> RollupHours(const Options& o) {
  const LocalWindow w = LocalWindow::Of(o.window);
  return {w.from == INT64_MIN ? INT64_MIN : FloorDiv(w.from, kHourMs), w.to == INT64_MAX ? INT64_MAX : FloorDiv(w.to, kHourMs)};
}

// Rows hold whole hours and no single unit, so a window from 02:00 can be answered, but one from
// 02:30 or a question about one unit can't.
bool RollupsAnswer(const Options& o) {
  if (!o.unit.empty()) return false;
  const LocalWindow w = LocalWindow::Of(o.window);
  return (w.from == INT64_MIN || w.from % kHourMs == 0) && (w.to == INT64_MAX || w.to % kHourMs == 0);
}

Summary SummaryOfRollups(const std::vector<RollupRow>& rows, const std::vector<FailureRow>& failures,
                         const Options& o, const RollupExtras& extras) {
  Summary s;
  s.since = o.window.since;
  s.until = o.window.until;
  s.skipped = extras.skipped;
  s.unreadableLines = extras.skipped.Total();
  s.conflicts = extras.conflicts;
  s.recordsRead = extras.records;
  s.versions = extras.versions;
  const auto [fromHour, toHour] = RollupHours(o);
  // The tables, as the records' reader keys them.
  static const char* const kTables[] = {"day",     "hour",     "slot",      "group",     "cause",
                                        "station", "firmware", "slot_hour", "slot_cause"};
  std::array<std::map<std::string, Sums>, 9> tables;
  Sums all;
  std::map<std::string, std::map<std::string, uint64_t>> steps;  // cause -> next step -> jobs
  // Indexed by slot number directly, 1 to 10; entry 0 stays unused.
  std::array<SlotWeight, 11> weight;
  bool any = false;
  int64_t firstStart = 0, lastEnd = 0;
  int firstOffset = 0, lastOffset = 0;
  for (const RollupRow& r : rows) {
    if (!Selected(r, o, fromHour, toHour)) continue;
    all.Add(r);
    const std::string slot = SlotKey(r.slot), hour = HourKey(r.hour);
    tables[0][DayKey(FloorDiv(r.hour, 24))].Add(r);
    tables[1][hour].Add(r);
    tables[2][slot].Add(r);
    tables[3][GroupKey(r.group)].Add(r);
    // Refused jobs count under their cause here, while the slot and cause table takes result 1
    // alone.
    if (r.result != 0) tables[4][r.cause].Add(r);
    tables[5][r.station].Add(r);
    tables[6][r.firmware].Add(r);
    tables[7][slot + "|" + hour].Add(r);
    if (r.result == 1) tables[8][slot + " / " + r.cause].Add(r);
    s.jobsWithoutSerial += static_cast<unsigned>(r.withoutSerial);
    s.jobsToldApart += static_cast<unsigned>(r.toldApart);
    // The offset travels with the time it came from, so each end is written in its own local time.
    if (!any || r.firstStart < firstStart) firstStart = r.firstStart, firstOffset = r.firstOffset;
    if (!any || r.lastEnd > lastEnd) lastEnd = r.lastEnd, lastOffset = r.lastOffset;
    any = true;
    if (r.result != 0 && !r.nextStep.empty()) steps[r.cause][r.nextStep] += r.jobs;
    // A refused job doesn't count as having reached the slot.
    if (r.slot >= 1 && r.slot <= 10 && r.result != 2) {
      SlotWeight& w = weight[static_cast<size_t>(r.slot)];
      w.reached += static_cast<unsigned>(r.jobs);
      if (r.markedEnd && (!w.marked || r.markedEnd->first < w.markedEnd))
        w.marked = true, w.markedEnd = r.markedEnd->first, w.markedOffset = r.markedEnd->second;
    }
  }
  if (any) {
    s.first = records::LocalText(firstStart, firstOffset);
    s.last = records::LocalText(lastEnd, lastOffset);
  }
  s.all = all.Finish(o.gapMs);
  // Each group joins its own gaps, so a table's production hours needn't add up to the total: a
  // minute worked by two slots counts in both, but once in `all`.
  for (size_t t = 0; t < tables.size(); ++t) {
    auto& into = s.tables[kTables[t]];
    for (const auto& [key, sums] : tables[t]) into[key] = sums.Finish(o.gapMs);
  }
  for (const auto& [cause, given] : steps) {
    // Steps that tie for the most jobs are all kept, in the map's key order.
    uint64_t most = 0;
    for (const auto& [step, n] : given) most = std::max(most, n);
    for (const auto& [step, n] : given)
      if (n == most) s.nextSteps[cause].push_back(step);
  }
  // The slots weighed as the station weighs them: failures on the path of
  // units that failed on no other slot.
  std::unordered_map<std::string, uint64_t> unitIds;
  uint64_t ownUnits = 0;
  struct Failure {
    const FailureRow* row;
    uint64_t unit;  // 0: each job a unit of its own
  };
  std::vector<Failure> picked;
  constexpr uint64_t kSeveral = UINT64_MAX;
  std::unordered_map<uint64_t, std::string> placeOf;  // unit -> its one place ("" several)
  for (const FailureRow& f : failures) {
    // Only the fields that `Selected` reads are filled in.
    RollupRow probe;
    probe.hour = f.hour;
    probe.station = f.station;
    probe.slot = f.slot;
    probe.group = f.group;
    if (!Selected(probe, o, fromHour, toHour)) continue;
    if (shift::EvidenceOf(f.cause) == shift::Evidence::kNone) continue;
    Failure one{&f, 0};
    if (f.unitKey) {
      const auto [it, made] = unitIds.try_emplace(*f.unitKey, unitIds.size() + 1);
      one.unit = it->second;
      const std::string where = f.station + '\x1f' + std::to_string(f.slot);
      const auto [at, first] = placeOf.try_emplace(one.unit, where);
      // A place always holds the separator, so empty can only mean several, and once cleared it
      // stays so.
      if (!first && at->second != where) at->second.clear();
    }
    picked.push_back(one);
  }
  // A second pass, because whether a unit failed in several places is known only after all the
  // failures are seen.
  for (const Failure& one : picked) {
    const FailureRow& f = *one.row;
    if (f.slot < 1 || f.slot > 10) continue;
    SlotWeight& w = weight[static_cast<size_t>(f.slot)];
    const shift::Evidence e = shift::EvidenceOf(f.cause);
    if (e == shift::Evidence::kUnit) w.refusals += static_cast<unsigned>(f.jobs);
    if (e != shift::Evidence::kPath) continue;
    // Unit 0 must be tested first: it has no place, and the lookup would insert an empty one that
    // reads as several.
    const bool several = one.unit != 0 && placeOf[one.unit].empty();
    if (several) {
      w.elsewhere += static_cast<unsigned>(f.jobs);
      w.elsewhereUnits.insert(one.unit);
      continue;
    }
    if (f.judgedUnit) {
      w.judgedUnit += static_cast<unsigned>(f.jobs);
      continue;
    }
    w.counted += static_cast<unsigned>(f.jobs);
    w.causes[f.cause] += static_cast<unsigned>(f.jobs);
    if (one.unit != 0) {
      w.units.insert(one.unit);
    } else {
      // Each job without a key gets a number of its own, counted down from the top, away from the
      // keyed units that count up from 1. Three such jobs weigh as three units.
      for (uint64_t n = 0; n < f.jobs; ++n) w.units.insert(kSeveral - ++ownUnits);
    }
  }
  FlagSlots(weight, s);
  return s;
}

}  // namespace report
