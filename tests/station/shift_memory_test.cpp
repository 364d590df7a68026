// The station's memory of its shift: when a slot becomes suspect and is
// cleared, and the next step each failure gets from the unit's and the
// slot's history.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>

#include "causes.h"
#include "shiftmemory.h"

namespace {

using shift::JobEnd;
using shift::ShiftMemory;

constexpr int64_t k0825 = 20804LL * 86400000 + (8 * 3600 + 25 * 60 + 49) * 1000LL;  // 2026-12-17 08:25:49Z

// One job's end and what is expected of it ("" expects nothing).
struct Step {
  unsigned slot;
  const char* serial;
  const char* cause;  // causes::kNone for a success
  const char* next = "";      // a piece of the next step
  int suspect = -1;           // 0/1: the slot's state after the job
  const char* say = "";       // a piece of the event-log line
  const char* before = "";    // a piece of "failed before ..."
  const char* judged = "";    // what the record says the failure spoke of: "slot", "unit"
};

struct Shift {
  const char* name;
  std::vector<Step> steps;
  unsigned suspectAfter = 3;
  bool sameWords = false;  // each failure's words are its cause's (a unit failing the same way says the same)
};

const char* const kOk = causes::kNone;

const Shift kShifts[] = {
    {"first_failure_plugs_again", {{6, "A1", causes::kUnplugged, "plug it in again", 0}}},
    {"same_unit_same_slot_goes_to_another",
     {{6, "A1", causes::kNoAnswer, "plug it in again"},
      {6, "A1", causes::kNoAnswer, "plug it into another slot", 0, "", "failed before on Seven at 08:25:49"}}},
    {"same_unit_two_slots_is_set_aside",
     {{6, "A1", causes::kRefused, "plug it in again"}, {2, "A1", causes::kRefused, "set the terminal aside"}}},
    {"one_bad_unit_again_and_again_does_not_make_a_suspect",
     {{6, "A1", causes::kBadAnswer}, {6, "A1", causes::kBadAnswer}, {6, "A1", causes::kBadAnswer, "", 0},
      {6, "A1", causes::kBadAnswer, "another slot", 0}}},
    {"three_units_in_a_row_make_a_suspect",
     {{6, "A1", causes::kUnplugged}, {6, "A2", causes::kNoAnswer, "plug it in again", 0},
      {6, "A3", causes::kSequence, "another slot; slot Seven needs the line engineer", 1,
       "Seven: 3 terminals in a row failed here (b0, b1, b2). Check its cable and USB port; use another slot meanwhile."}}},
    // One lucky success does not clear a worn port: three units in a row do.
    {"three_successes_of_three_units_clear_it",
     {{6, "A1", causes::kUnplugged}, {6, "A2", causes::kUnplugged}, {6, "A3", causes::kUnplugged, "", 1},
      {6, "A4", kOk, "", 1}, {6, "A4", kOk, "", 1}, {6, "A5", kOk, "", 1},
      {6, "A6", kOk, "", 0, "Seven: 3 terminals in a row were flashed here; the slot is no longer suspect."},
      {6, "A7", causes::kUnplugged, "plug it in again", 0}}},
    {"a_failure_starts_the_count_again",
     {{6, "A1", causes::kUnplugged}, {6, "A2", causes::kUnplugged}, {6, "A3", causes::kUnplugged, "", 1},
      {6, "A4", kOk, "", 1}, {6, "A5", kOk, "", 1}, {6, "A6", causes::kNoAnswer, "another slot", 1},
      {6, "A7", kOk, "", 1}}},
    {"station_side_causes_neither_count_nor_break",
     {{6, "A1", causes::kUnplugged}, {6, "A2", causes::kPackage, "", 0}, {6, "A3", causes::kUnknownKey, "", 0},
      {6, "A4", causes::kPortOpen, "", 0}, {6, "A5", causes::kUnplugged, "", 0},
      {6, "A6", causes::kUnplugged, "another slot; slot Seven", 1},
      {6, "A7", causes::kImage, "", 1}}},
    // Plugged again where it was told within two minutes: the same unit, so
    // one terminal without a serial number never marks a sound slot; after
    // "another slot", the next one plugged here is another unit.
    {"a_unit_without_a_serial_plugged_again_is_the_same",
     {{6, "", causes::kNoAnswer, "plug it in again"}, {6, "", causes::kNoAnswer, "plug it into another slot", 0}}},
    {"a_unit_without_a_serial_moved_to_another_slot_is_followed",
     {{6, "", causes::kBadAnswer, "plug it in again"}, {6, "", causes::kBadAnswer, "plug it into another slot"},
      {2, "", causes::kBadAnswer, "set the terminal aside", 0, "", "failed before on Seven"}}},
    {"units_without_a_serial_mark_a_worn_slot_counted_as_jobs",
     {{6, "", causes::kNoAnswer}, {6, "", causes::kNoAnswer, "another slot", 0},
      {6, "", causes::kNoAnswer, "needs the line engineer", 1,
       "3 jobs in a row failed here, of terminals without a serial number"}}},
    {"same_unit_in_the_run_counts_as_one",
     {{6, "A1", causes::kNoAnswer}, {6, "A1", causes::kNoAnswer}, {6, "A2", causes::kNoAnswer, "", 1,
                                                                      "3 jobs in a row failed here, of 2 terminals"}}},
    {"a_failure_on_a_suspect_slot_is_not_the_units",
     {{6, "A1", causes::kNoAnswer}, {6, "A2", causes::kNoAnswer}, {6, "A3", causes::kNoAnswer, "", 1},
      {2, "A3", causes::kNoAnswer, "plug it in again", 0, "", "failed before on Seven at 08:27:49"}}},
    {"other_slots_stay_apart",
     {{6, "A1", causes::kNoAnswer}, {5, "A2", causes::kNoAnswer}, {6, "A3", causes::kNoAnswer, "", 0},
      {4, "A4", causes::kNoAnswer, "", 0}}},
    // A unit that failed on another slot, or that the terminal refused, is
    // evidence against the unit, not the slot.
    {"a_known_bad_unit_does_not_mark_a_slot",
     {{0, "B", causes::kBadAnswer, "plug it in again"}, {0, "B", causes::kBadAnswer, "another slot"},
      {1, "B", causes::kBadAnswer, "set the terminal aside", 0}, {0, "A1", causes::kNoAnswer, "plug it in again", 0},
      {0, "A2", causes::kNoAnswer, "plug it in again", 0}}},
    {"refusals_speak_of_the_unit",
     {{3, "A1", causes::kRefused, "plug it in again"}, {3, "A2", causes::kRefused, "plug it in again", 0},
      {3, "A3", causes::kRefused, "plug it in again", 0}, {3, "A4", causes::kRefused, "plug it in again", 0}}},
    {"a_unit_refused_twice_is_set_aside",
     {{3, "A1", causes::kRefused, "plug it in again"}, {3, "A1", causes::kRefused, "set the terminal aside", 0}}},
    // An intermittent port: half of its recent jobs, of several units.
    {"an_intermittent_slot_is_marked_by_its_rate",
     {{4, "A1", causes::kUnplugged}, {4, "A2", kOk}, {4, "A3", causes::kNoAnswer, "", 0}, {4, "A4", kOk},
      {4, "A5", causes::kSequence, "needs the line engineer", 1,
       "3 of its last 5 jobs failed on the way to the terminal, of 3 terminals"}}},
    // A bad unit failing word for word counts once against the slot.
    {"a_unit_failing_word_for_word_counts_once",
     {{4, "B1", causes::kBadAnswer, "plug it in again", -1, "", "", "slot"},
      {4, "B1", causes::kBadAnswer, "another slot", 0, "", "", "unit"},
      {4, "A1", kOk}, {4, "B2", causes::kBadAnswer, "plug it in again", 0, "", "", "slot"}},
     3, true},
    // What the record says each failure spoke of: a refusal the unit, a
    // repeat in other words still the slot.
    {"each_failure_is_judged_for_the_record",
     {{4, "A1", causes::kUnplugged, "", -1, "", "", "slot"}, {4, "A1", causes::kNoAnswer, "", -1, "", "", "slot"},
      {4, "A2", causes::kRefused, "", -1, "", "", "unit"}, {4, "A3", causes::kPackage, "", -1, "", "", ""}}},
    // A good unit sent on from a failing slot to one whose port just went bad
    // is not the likelier cause while the first slot's failures are others'
    // too.
    {"a_unit_from_a_failing_slot_is_not_set_aside",
     {{4, "A1", causes::kUnplugged}, {4, "A2", causes::kUnplugged, "plug it in again"},
      {4, "A2", causes::kUnplugged, "another slot"}, {5, "A2", causes::kNoAnswer, "plug it in again", 0}}},
    {"suspect_after_two", {{1, "A1", causes::kNoAnswer, "", 0}, {1, "A2", causes::kNoAnswer, "another slot", 1}}, 2},
    {"never_suspect_with_zero",
     {{1, "A1", causes::kNoAnswer}, {1, "A2", causes::kNoAnswer}, {1, "A3", causes::kNoAnswer, "plug it in again", 0},
      {1, "A4", causes::kNoAnswer, "plug it in again", 0}},
     0},
};

class ShiftTable : public ::testing::TestWithParam<Shift> {};

TEST_P(ShiftTable, SlotsAndUnitsAsTheShiftWent) {
  const Shift& s = GetParam();
  ShiftMemory memory(s.suspectAfter);
  for (size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    const int64_t at = k0825 + static_cast<int64_t>(i) * 60000;
    const shift::Unit unit = memory.JobStarted({step.slot, step.serial, at - 30000});
    JobEnd end;
    end.slot = step.slot;
    end.serial = step.serial;
    end.unit = unit.key;
    end.success = std::string(step.cause) == kOk;
    end.cause = step.cause;
    end.brief = s.sameWords ? std::string(step.cause) + " at the key-hash query" : "b" + std::to_string(i);
    end.unixMs = at;
    const shift::Verdict verdict = memory.JobEnded(end);
    // As the records keep them.
    const struct {
      std::string next, say, before;
    } v{verdict.next.English(), verdict.say.English(), verdict.before.English()};
    SCOPED_TRACE("step " + std::to_string(i) + ": next \"" + v.next + "\", say \"" + v.say + "\"");
    EXPECT_NE(v.next.find(step.next), std::string::npos);
    if (step.suspect >= 0) {
      EXPECT_EQ(verdict.suspect, step.suspect == 1);
      EXPECT_EQ(memory.Suspect(step.slot), step.suspect == 1);
    }
    if (*step.say) {
      EXPECT_NE(v.say.find(step.say), std::string::npos);
    }
    EXPECT_EQ(!v.say.empty(), verdict.becameSuspect || verdict.cleared) << "told once, when it changes";
    EXPECT_NE(v.before.find(step.before), std::string::npos) << v.before;
    if (*step.judged || !causes::DeviceSide(step.cause)) {
      EXPECT_STREQ(shift::EvidenceText(verdict.evidence), step.judged);
    }
    if (!causes::DeviceSide(step.cause)) {
      EXPECT_EQ(v.next, "") << "a station-side step keeps its own";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, ShiftTable, ::testing::ValuesIn(kShifts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ShiftMemory, AUnitsJobsAreCounted) {
  ShiftMemory memory;
  EXPECT_EQ(memory.JobStarted({0, "A1", k0825}).attempt, 1u);
  EXPECT_EQ(memory.JobStarted({1, "A2", k0825}).attempt, 1u);
  EXPECT_EQ(memory.JobStarted({0, "A1", k0825}).attempt, 2u);
  const shift::Unit unnamed = memory.JobStarted({2, "", k0825});
  EXPECT_EQ(unnamed.attempt, 1u);
  EXPECT_TRUE(unnamed.inferred);
  EXPECT_EQ(unnamed.key, "~Three-1");
  // Plugged again on its slot after it was told to, within two minutes: the
  // same unit; later than that, another.
  memory.JobEnded({2, "", false, causes::kNoAnswer, "b", k0825 + 10000, 0, unnamed.key});
  EXPECT_EQ(memory.JobStarted({2, "", k0825 + 70000}).key, "~Three-1");
  memory.JobEnded({2, "", false, causes::kNoAnswer, "b", k0825 + 80000, 0, "~Three-1"});
  EXPECT_EQ(memory.JobStarted({3, "", k0825 + 80000 + shift::kSameUnitWindowMs + 1}).key, "~Four-2");
}

// The line engineer's word clears a mark that no unit can clear while
// operators keep away from the slot.
TEST(ShiftMemory, AMendedSlotStartsAfresh) {
  ShiftMemory memory;
  for (const char* unit : {"A1", "A2", "A3"}) {
    memory.JobStarted({6, unit, k0825});
    memory.JobEnded({6, unit, false, causes::kUnplugged, "b", k0825 + 1000, 0, unit});
  }
  ASSERT_TRUE(memory.Suspect(6));
  EXPECT_EQ(memory.Mended(6).English(), "Seven: the line engineer says the slot is mended; it is no longer suspect.");
  EXPECT_FALSE(memory.Suspect(6));
  memory.JobStarted({6, "A4", k0825 + 2000});
  const shift::Verdict v = memory.JobEnded({6, "A4", false, causes::kUnplugged, "b", k0825 + 3000, 0, "A4"});
  EXPECT_FALSE(v.suspect) << "the failures before the mending no longer count";
  EXPECT_EQ(v.next.English(), causes::kPlugAgain);
  EXPECT_EQ(memory.Mended(10).English(), "");
}

// The trial's shift replayed: one worn slot (Seven) among ten, every job
// there failing with a cause and slot text drawn as a worn port gives them,
// 150 good units that follow the advice they are given. The words before
// ("plug it in again; if it fails the same way, set the terminal aside")
// set aside a unit whose second failure showed the same slot text; the
// station's memory sets none aside.
TEST(ShiftMemory, AWornSlotSetsNoGoodUnitAside) {
  struct Failure {
    const char* cause;
    const char* shown;
  };
  // Most of a worn port's failures end a transfer: the same slot text.
  const Failure kWorn[] = {{causes::kUnplugged, "update down error"}, {causes::kUnplugged, "update down error"},
                           {causes::kNoAnswer, "update down error"},  {causes::kSequence, "update down error"},
                           {causes::kNoAnswer, "[GOTO CCID] Recv Data is NULL"},
                           {causes::kBadAnswer, "Failed to get public key hash"}};
  auto replay = [&](bool memory, int& jobs, int& suspectMarks) {
    ShiftMemory station;
    std::mt19937 draw(20261217);
    int setAside = 0;
    jobs = suspectMarks = 0;
    int64_t t = k0825;
    for (int unit = 0; unit < 150; ++unit) {
      const std::string serial = "U" + std::to_string(unit);
      unsigned slot = static_cast<unsigned>(unit % 10);
      std::string lastShown;
      for (int attempt = 0; attempt < 6; ++attempt) {
        ++jobs;
        station.JobStarted({slot, serial, t});
        const bool worn = slot == 6;
        const Failure f = kWorn[draw() % std::size(kWorn)];
        const shift::Verdict v =
            station.JobEnded({slot, serial, !worn, worn ? f.cause : kOk, "b", t += 30000, 0, serial});
        suspectMarks += v.becameSuspect;
        if (!worn) break;
        if (memory) {
          if (v.next.English().find("aside") != std::string::npos) {
            ++setAside;
            break;
          }
          if (v.next.English().find("another slot") != std::string::npos) slot = (slot + 1) % 10;
        } else {
          if (f.shown == lastShown) {
            ++setAside;
            break;
          }
          lastShown = f.shown;
        }
      }
    }
    return setAside;
  };
  int jobsBefore = 0, jobsAfter = 0, marksBefore = 0, marksAfter = 0;
  const int before = replay(false, jobsBefore, marksBefore);
  const int after = replay(true, jobsAfter, marksAfter);
  RecordProperty("set_aside_before", before);
  RecordProperty("set_aside_after", after);
  RecordProperty("jobs_after", jobsAfter);
  std::printf("worn slot replay: %d jobs, %d good units set aside by the old words; %d jobs, %d set aside now\n",
              jobsBefore, before, jobsAfter, after);
  EXPECT_EQ(after, 0);
  EXPECT_GT(before, 0) << "the replay no longer shows what the old words did";
  EXPECT_EQ(marksAfter, 1) << "marked once; every job there fails, so it never clears";
  EXPECT_GE(jobsAfter, 150);
}

}  // namespace
