// The shapes of a shift a line meets every week, and what a shift of each
// came to: good units set aside, sound slots marked, failing slots marked and
// after how many of their jobs, bad units set aside and after how many jobs.
// Replayed on the station's memory by a test and on the real station by a
// benchmark, tallied alike.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shapes {

inline constexpr int kSlots = 10;
// A slot failing this share of its jobs or more must be marked.
inline constexpr double kMustMark = 0.4;
// ...within this many of its jobs.
inline constexpr int kMarkWithin = 8;

struct Shape {
  const char* name;
  std::map<int, double> failing;  // slot (0..9) -> share of jobs its port fails
  double badUnits = 0;            // share of units that fail wherever they go
  bool serials = true;
};

inline const std::vector<Shape>& All() {
  static const std::vector<Shape> shapes = {
      {"one worn slot", {{6, 1.0}}},
      {"an intermittent slot (60 %)", {{6, 0.6}}},
      {"a bad lot (10 %)", {}, 0.10},
      {"two worn slots", {{2, 1.0}, {6, 1.0}}},
      {"two intermittent slots", {{2, 0.6}, {6, 0.6}}},
      {"a worn slot, units without serials", {{6, 1.0}}, 0, false},
      {"bad units without serials (5 %)", {}, 0.05, false},
      {"a bad lot and a worn slot", {{6, 1.0}}, 0.10},
  };
  return shapes;
}

inline bool MustMark(const Shape& shape, int slot) {
  const auto f = shape.failing.find(slot);
  return f != shape.failing.end() && f->second >= kMustMark;
}

// One shift.
struct Counts {
  int goodSetAside = 0, soundMarked = 0;
  int failingSlots = 0, failingMarkedInTime = 0;  // marked within kMarkWithin of its jobs
  std::vector<int> jobsToMark;                     // per failing slot marked
  int badUnits = 0, badSetAside = 0;
  std::vector<int> jobsToSetAside;                 // per bad unit set aside
  int goodUnits = 0, goodJobs = 0;
  // What quenta-report flags over the shift's records.
  int reportSoundFlagged = 0, reportFailingFlagged = 0;

  // A unit the operator was told to set aside after `jobs` of its jobs.
  void SetAside(bool bad, int jobs) {
    if (!bad) {
      ++goodSetAside;
      return;
    }
    ++badSetAside;
    jobsToSetAside.push_back(jobs);
  }

  // A slot's end of shift: whether the station ever marked it, and after how
  // many of its jobs.
  void Slot(const Shape& shape, int slot, bool marked, int jobsToItsMark) {
    if (!MustMark(shape, slot)) {
      soundMarked += marked;
      return;
    }
    ++failingSlots;
    if (marked) jobsToMark.push_back(jobsToItsMark);
    failingMarkedInTime += marked && jobsToItsMark <= kMarkWithin;
  }
};

// The operator over a shift: each unit goes where the station's next step
// sent it (the same slot again, or the next free one that is not amber and
// not where it failed); new units fill the free slots that are not amber.
class Operator {
 public:
  explicit Operator(int units) {
    for (int u = 0; u < units; ++u) m_fresh.push_back(u);
  }
  // This round's units, slot (0..9) -> unit; none when the shift is over.
  template <typename Amber>
  std::map<int, int> Plug(Amber amber) {
    std::map<int, int> plugged;
    for (auto& [slot, unit] : m_again)
      if (unit) plugged[slot] = *unit, unit.reset();
    for (auto it = m_moving.begin(); it != m_moving.end();) {
      const int from = m_movedFrom[*it];
      int slot = -1;
      for (int k = 1; k < kSlots && slot < 0; ++k) {
        const int s = (from + k) % kSlots;
        if (!plugged.count(s) && !amber(s)) slot = s;
      }
      if (slot < 0) {
        ++it;
        continue;
      }
      plugged[slot] = *it;
      it = m_moving.erase(it);
    }
    for (int s = 0; s < kSlots && !m_fresh.empty(); ++s)
      if (!plugged.count(s) && !amber(s)) {
        plugged[s] = m_fresh.front();
        m_fresh.pop_front();
      }
    return plugged;
  }
  // A unit that failed on `slot` and is neither set aside nor given up:
  // where `next` sends it.
  void Follow(int unit, int slot, const std::string& next) {
    if (next.find("another slot") != std::string::npos) {
      m_movedFrom[unit] = slot;
      m_moving.push_back(unit);
    } else {
      m_again[slot] = unit;
    }
  }

 private:
  std::deque<int> m_fresh, m_moving;
  std::map<int, int> m_movedFrom;
  std::map<int, std::optional<int>> m_again;  // slot -> a unit told to plug it in again there
};

// Median and range, "3 (2-5)"; "-" for none.
inline std::string Spread(std::vector<int> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return std::to_string(v[v.size() / 2]) + " (" + std::to_string(v.front()) + "-" + std::to_string(v.back()) + ")";
}

// The shifts of one shape over its seeds.
struct Tally {
  Counts all;
  int seeds = 0, seedsInTime = 0;  // seeds whose failing slots were all marked in time

  void Add(const Counts& c) {
    ++seeds;
    seedsInTime += c.failingMarkedInTime == c.failingSlots;
    all.goodSetAside += c.goodSetAside;
    all.soundMarked += c.soundMarked;
    all.failingSlots += c.failingSlots;
    all.failingMarkedInTime += c.failingMarkedInTime;
    all.jobsToMark.insert(all.jobsToMark.end(), c.jobsToMark.begin(), c.jobsToMark.end());
    all.badUnits += c.badUnits;
    all.badSetAside += c.badSetAside;
    all.jobsToSetAside.insert(all.jobsToSetAside.end(), c.jobsToSetAside.begin(), c.jobsToSetAside.end());
    all.goodUnits += c.goodUnits;
    all.goodJobs += c.goodJobs;
    all.reportSoundFlagged += c.reportSoundFlagged;
    all.reportFailingFlagged += c.reportFailingFlagged;
  }
  int MedianJobsToSetAside() const {
    std::vector<int> jobs = all.jobsToSetAside;
    if (jobs.empty()) return 0;
    std::sort(jobs.begin(), jobs.end());
    return jobs[jobs.size() / 2];
  }

  // A row of the table (Markdown); `withReport` adds the report's flags.
  static std::string Head(bool withReport) {
    std::string h = "| shape | seeds | good units set aside | sound slots marked | failing slots marked within " +
                    std::to_string(kMarkWithin) +
                    " jobs (seeds) | jobs to mark, median (range) | bad units set aside | jobs to set aside, median "
                    "(range) | jobs per good unit |";
    std::string rule = "|---|---|---|---|---|---|---|---|---|";
    if (withReport) {
      h += " report: sound slots flagged | report: failing slots flagged |";
      rule += "---|---|";
    }
    return h + "\n" + rule + "\n";
  }
  std::string Row(const Shape& shape, bool withReport) const {
    char jobsPerGood[32];
    std::snprintf(jobsPerGood, sizeof jobsPerGood, "%.2f",
                  all.goodUnits ? static_cast<double>(all.goodJobs) / all.goodUnits : 0.0);
    std::string row = std::string("| ") + shape.name + " | " + std::to_string(seeds) + " | " +
                      std::to_string(all.goodSetAside) + " | " + std::to_string(all.soundMarked) + " | " +
                      (all.failingSlots ? std::to_string(seedsInTime) + " of " + std::to_string(seeds) : "-") + " | " +
                      Spread(all.jobsToMark) + " | " +
                      (all.badUnits ? std::to_string(all.badSetAside) + " of " + std::to_string(all.badUnits) : "-") +
                      " | " + Spread(all.jobsToSetAside) + " | " + jobsPerGood + " |";
    if (withReport)
      row += " " + std::to_string(all.reportSoundFlagged) + " | " +
             (all.failingSlots ? std::to_string(all.reportFailingFlagged) + " of " + std::to_string(all.failingSlots)
                               : "-") +
             " |";
    return row + "\n";
  }
};

}  // namespace shapes
