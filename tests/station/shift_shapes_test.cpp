// The station's judgement over the shapes a line meets every week, replayed
// on its memory of the shift: ten slots, units plugged where the operator's
// next step sends them, failures drawn from each shape's worn or
// intermittent slots and bad units. Counted per shape over ten seeds: good
// units set aside, sound slots marked, failing slots marked and after how
// many of their jobs, bad units set aside and after how many jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "causes.h"
#include "shiftmemory.h"

namespace {

constexpr int kSlots = 10;
constexpr int kUnits = 140;
constexpr int kMostJobsPerUnit = 6;
constexpr int kSeeds = 10;

struct Shape {
  const char* name;
  std::map<int, double> failing;  // slot (0..9) -> share of jobs its port fails
  double badUnits = 0;            // share of units that fail wherever they go
  bool serials = true;
};

const Shape kShapes[] = {
    {"one worn slot", {{6, 1.0}}},
    {"an intermittent slot (60 %)", {{6, 0.6}}},
    {"a bad lot (10 %)", {}, 0.10},
    {"two worn slots", {{2, 1.0}, {6, 1.0}}},
    {"two intermittent slots", {{2, 0.6}, {6, 0.6}}},
    {"a worn slot, units without serials", {{6, 1.0}}, 0, false},
    {"bad units without serials (5 %)", {}, 0.05, false},
    {"a bad lot and a worn slot", {{6, 1.0}}, 0.10},
};

struct Counts {
  int goodSetAside = 0, soundMarked = 0;
  int failingSlots = 0, failingMarkedInTime = 0;  // marked within 8 of its jobs
  std::vector<int> jobsToMark;                     // per failing slot marked
  int badUnits = 0, badSetAside = 0;
  std::vector<int> jobsToSetAside;                 // per bad unit set aside
  int goodUnits = 0, goodJobs = 0;
};

struct UnitState {
  std::string serial;
  bool bad = false;
  int jobs = 0;
  bool done = false;
};

// A worn or intermittent port's causes; a bad unit's (mostly its own refusal).
const char* const kPathCauses[] = {causes::kUnplugged, causes::kNoAnswer, causes::kSequence, causes::kBadAnswer};

Counts Replay(const Shape& shape, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  shift::ShiftMemory memory;
  std::vector<UnitState> units(kUnits);
  Counts c;
  for (int u = 0; u < kUnits; ++u) {
    units[u].serial = shape.serials ? "U" + std::to_string(u) : "";
    units[u].bad = chance(draw) < shape.badUnits;
    (units[u].bad ? c.badUnits : c.goodUnits)++;
  }
  std::deque<int> fresh;
  for (int u = 0; u < kUnits; ++u) fresh.push_back(u);
  std::deque<int> moving;                  // told to use another slot, with where they were
  std::map<int, int> movedFrom;
  std::map<int, std::optional<int>> again;  // slot -> a unit told to plug it in again there
  int slotJobs[kSlots] = {};
  int markedAfter[kSlots] = {};
  bool everMarked[kSlots] = {};
  int64_t t = 20804LL * 86400000 + 6 * 3600000;
  for (int round = 0; round < 400; ++round) {
    std::map<int, int> plugged;  // slot -> unit
    for (int s = 0; s < kSlots; ++s)
      if (again[s]) {
        plugged[s] = *again[s];
        again[s].reset();
      }
    // Units that move go first to a free slot that is not suspect, not where they failed.
    for (auto it = moving.begin(); it != moving.end();) {
      int slot = -1;
      for (int k = 1; k <= kSlots && slot < 0; ++k) {
        const int s = (movedFrom[*it] + k) % kSlots;
        if (!plugged.count(s) && !memory.Suspect(static_cast<unsigned>(s)) && s != movedFrom[*it]) slot = s;
      }
      if (slot < 0) {
        ++it;
        continue;
      }
      plugged[slot] = *it;
      it = moving.erase(it);
    }
    for (int s = 0; s < kSlots && !fresh.empty(); ++s)
      if (!plugged.count(s) && !memory.Suspect(static_cast<unsigned>(s))) {
        plugged[s] = fresh.front();
        fresh.pop_front();
      }
    if (plugged.empty()) break;
    t += 45000;
    for (const auto& [slot, u] : plugged) {
      UnitState& unit = units[u];
      const unsigned s = static_cast<unsigned>(slot);
      const shift::Unit taken = memory.JobStarted({s, unit.serial, t});
      ++unit.jobs;
      ++slotJobs[slot];
      if (!unit.bad) ++c.goodJobs;
      const auto f = shape.failing.find(slot);
      const bool pathFails = f != shape.failing.end() && chance(draw) < f->second;
      // A worn port fails a transfer anywhere; a bad unit the same way each time.
      std::string cause = causes::kNone, brief;
      if (pathFails) {
        cause = kPathCauses[draw() % std::size(kPathCauses)];
        brief = cause + " at block " + std::to_string(draw() % 130 + 1);
      } else if (unit.bad) {
        cause = u % 10 < 7 ? causes::kRefused : causes::kBadAnswer;
        brief = cause + " at the key-hash query";
      }
      const bool success = cause == causes::kNone;
      const shift::Verdict v =
          memory.JobEnded({s, unit.serial, success, cause, brief, t + 30000, 0, taken.key});
      if (v.becameSuspect && !everMarked[slot]) {
        everMarked[slot] = true;
        markedAfter[slot] = slotJobs[slot];
      }
      if (success) {
        unit.done = true;
        continue;
      }
      if (v.setAside) {
        unit.done = true;
        if (unit.bad) {
          ++c.badSetAside;
          c.jobsToSetAside.push_back(unit.jobs);
        } else {
          ++c.goodSetAside;
        }
        continue;
      }
      if (unit.jobs >= kMostJobsPerUnit) {
        unit.done = true;
        continue;
      }
      if (v.next.find("another slot") != std::string::npos) {
        movedFrom[u] = slot;
        moving.push_back(u);
      } else {
        again[slot] = u;
      }
    }
  }
  for (int s = 0; s < kSlots; ++s) {
    const auto f = shape.failing.find(s);
    const bool failing = f != shape.failing.end() && f->second >= 0.4;
    if (!failing) {
      c.soundMarked += everMarked[s];
      continue;
    }
    ++c.failingSlots;
    if (everMarked[s]) c.jobsToMark.push_back(markedAfter[s]);
    c.failingMarkedInTime += everMarked[s] && markedAfter[s] <= 8;
  }
  return c;
}

std::string Spread(std::vector<int> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return std::to_string(v[v.size() / 2]) + " (" + std::to_string(v.front()) + "-" + std::to_string(v.back()) + ")";
}

TEST(ShiftShapes, JudgeTheSlotAndTheUnitByTheEvidence) {
  std::printf("| shape | good units set aside | sound slots marked | failing slots marked within 8 jobs (seeds) | "
              "jobs to mark, median (range) | bad units set aside | jobs to set aside, median (range) | jobs per good "
              "unit |\n|---|---|---|---|---|---|---|---|\n");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Counts all;
    int seedsInTime = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
      const Counts c = Replay(shape, 20261218 + static_cast<unsigned>(seed));
      all.goodSetAside += c.goodSetAside;
      all.soundMarked += c.soundMarked;
      all.failingSlots += c.failingSlots;
      all.failingMarkedInTime += c.failingMarkedInTime;
      seedsInTime += c.failingMarkedInTime == c.failingSlots;
      all.jobsToMark.insert(all.jobsToMark.end(), c.jobsToMark.begin(), c.jobsToMark.end());
      all.badUnits += c.badUnits;
      all.badSetAside += c.badSetAside;
      all.jobsToSetAside.insert(all.jobsToSetAside.end(), c.jobsToSetAside.begin(), c.jobsToSetAside.end());
      all.goodUnits += c.goodUnits;
      all.goodJobs += c.goodJobs;
    }
    std::printf("| %s | %d | %d | %s | %s | %s | %s | %.2f |\n", shape.name, all.goodSetAside, all.soundMarked,
                all.failingSlots ? (std::to_string(seedsInTime) + " of " + std::to_string(kSeeds)).c_str() : "-",
                Spread(all.jobsToMark).c_str(),
                all.badUnits ? (std::to_string(all.badSetAside) + " of " + std::to_string(all.badUnits)).c_str() : "-",
                Spread(all.jobsToSetAside).c_str(), all.goodUnits ? double(all.goodJobs) / all.goodUnits : 0.0);
    EXPECT_EQ(all.goodSetAside, 0) << "good units set aside";
    EXPECT_EQ(all.soundMarked, 0) << "sound slots marked";
    if (all.failingSlots > 0) {
      EXPECT_GE(seedsInTime, 9) << "seeds whose failing slots were all marked within 8 of their jobs";
    }
    if (all.badUnits > 0) {
      // Without a serial number a unit moved while others move too cannot
      // always be told apart: it may end at the operator's last try instead.
      if (shape.serials) {
        EXPECT_EQ(all.badSetAside, all.badUnits) << "bad units set aside";
      } else {
        EXPECT_GE(all.badSetAside * 10, all.badUnits * 8) << "bad units without a serial number set aside";
      }
      std::vector<int> jobs = all.jobsToSetAside;
      std::sort(jobs.begin(), jobs.end());
      if (!jobs.empty()) {
        EXPECT_LE(jobs[jobs.size() / 2], 3) << "median jobs before a bad unit is set aside";
      }
    }
  }
}

}  // namespace
