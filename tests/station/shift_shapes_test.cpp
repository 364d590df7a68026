// The station's judgement over the shapes a line meets every week, replayed
// on its memory of the shift: ten slots, units plugged where the operator's
// next step sends them, failures drawn from each shape's worn or
// intermittent slots and bad units. Counted per shape over ten seeds: good
// units set aside, sound slots marked, failing slots marked and after how
// many of their jobs, bad units set aside and after how many jobs, and the
// slots quenta-report flags over the records of the same jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "causes.h"
#include "jobrecord.h"
#include "report.h"
#include "shift_shapes.h"
#include "shiftmemory.h"

namespace {

using shapes::kSlots;
using shapes::Shape;
constexpr int kUnits = 140;
constexpr int kMostJobsPerUnit = 6;
constexpr int kSeeds = 10;

struct UnitState {
  std::string serial;
  bool bad = false;
  int jobs = 0;
};

// A worn or intermittent port's causes; a bad unit's (mostly its own refusal).
const char* const kPathCauses[] = {causes::kUnplugged, causes::kNoAnswer, causes::kSequence, causes::kBadAnswer};

shapes::Counts Replay(const Shape& shape, unsigned seed) {
  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  shift::ShiftMemory memory;
  std::vector<UnitState> units(kUnits);
  shapes::Counts c;
  std::vector<records::JobRecord> jobs;  // as the station records them, for quenta-report
  for (int u = 0; u < kUnits; ++u) {
    units[u].serial = shape.serials ? "U" + std::to_string(u) : "";
    units[u].bad = chance(draw) < shape.badUnits;
    (units[u].bad ? c.badUnits : c.goodUnits)++;
  }
  shapes::Operator op(kUnits);
  int slotJobs[kSlots] = {};
  int markedAfter[kSlots] = {};
  bool everMarked[kSlots] = {};
  int64_t t = 20804LL * 86400000 + 6 * 3600000;
  for (int round = 0; round < 400; ++round) {
    const std::map<int, int> plugged = op.Plug([&](int s) { return memory.Suspect(static_cast<unsigned>(s)); });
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
      records::JobRecord& r = jobs.emplace_back();
      r.recordId = std::to_string(seed) + "-" + std::to_string(jobs.size());
      r.startedMs = t;
      r.endedMs = t + 30000;
      r.station = "replay";
      r.slot = slot + 1;
      r.usbSerial = unit.serial;
      r.unit = v.unit.empty() ? taken.key : v.unit;
      r.result = success ? records::kSuccess : records::kFailed;
      r.cause = cause;
      r.nextStep = v.next.English();
      r.judged = shift::EvidenceText(v.evidence);
      r.slotSuspect = v.suspect;
      if (v.becameSuspect && !everMarked[slot]) {
        everMarked[slot] = true;
        markedAfter[slot] = slotJobs[slot];
      }
      if (success) continue;
      if (v.setAside) {
        c.SetAside(unit.bad, unit.jobs);
        continue;
      }
      if (unit.jobs < kMostJobsPerUnit) op.Follow(u, slot, v.next.English());
    }
  }
  for (int s = 0; s < kSlots; ++s) c.Slot(shape, s, everMarked[s], markedAfter[s]);
  const report::Summary summary = report::Summarize(jobs, report::Options{});
  for (const auto& [name, why] : summary.suspectSlots) {
    const int slot = std::stoi(name) - 1;  // "07 Seven"
    (shapes::MustMark(shape, slot) ? c.reportFailingFlagged : c.reportSoundFlagged)++;
  }
  return c;
}

TEST(ShiftShapes, JudgeTheSlotAndTheUnitByTheEvidence) {
  std::printf("%s", shapes::Tally::Head(true).c_str());
  for (const Shape& shape : shapes::All()) {
    SCOPED_TRACE(shape.name);
    shapes::Tally tally;
    for (int seed = 0; seed < kSeeds; ++seed) tally.Add(Replay(shape, 20261218 + static_cast<unsigned>(seed)));
    std::printf("%s", tally.Row(shape, true).c_str());
    const shapes::Counts& all = tally.all;
    EXPECT_EQ(all.goodSetAside, 0) << "good units set aside";
    EXPECT_EQ(all.soundMarked, 0) << "sound slots marked";
    EXPECT_EQ(all.reportSoundFlagged, 0) << "sound slots flagged by quenta-report";
    if (all.failingSlots > 0) {
      EXPECT_GE(tally.seedsInTime, 9) << "seeds whose failing slots were all marked within 8 of their jobs";
    }
    if (all.badUnits > 0) {
      // Without a serial number a unit moved while others move too cannot
      // always be told apart: it may end at the operator's last try instead.
      if (shape.serials) {
        EXPECT_EQ(all.badSetAside, all.badUnits) << "bad units set aside";
      } else {
        EXPECT_GE(all.badSetAside * 10, all.badUnits * 8) << "bad units without a serial number set aside";
      }
      EXPECT_LE(tally.MedianJobsToSetAside(), 3) << "median jobs before a bad unit is set aside";
    }
  }
}

}  // namespace
