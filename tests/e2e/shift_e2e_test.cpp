// A shift on one station through quenta-sim: slots that turn suspect and
// are cleared, the next step each failure gets from what the station saw,
// and records that cannot be written being loud.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <regex>

#include "e2e_fixture.h"
#include "jobrecord.h"
#include "test_support.h"

using namespace std::chrono_literals;
using harness::Station;

namespace {

// One terminal plugged, its job ended, and what is expected of it.
struct Job {
  int slot;            // 1.. (COM<slot>, location 1-<slot>)
  std::string serial;  // the unit
  std::vector<std::string> faults{};
  int keyGroup = 0;  // 4: a key hash no group has (a station-side failure)
  std::string next{};     // a piece of the record's next step ("" success or no check)
  int suspect = -1;       // 0/1: the record's slot_suspect
  std::string lines{};    // a launcher line expected after the job ("suspect 1 1")
  std::string log{};      // a piece of an event-log line expected after the job
};

struct ShiftCase {
  const char* name;
  std::vector<Job> jobs;
  std::string never{};  // a line that must not appear in the whole shift
};

class Shift : public e2e::StationTest, public ::testing::WithParamInterface<ShiftCase> {
 protected:
  // Plugs the terminal, waits for its end, unplugs it; its record.
  records::JobRecord RunJob(const Job& j, const harness::Group& g) {
    const std::string location = "1-" + std::to_string(j.slot);
    const size_t from = station->Lines().size();
    const size_t records = station->RecordLines().size();
    Plug(location, j.slot, j.keyGroup == 0 ? g.keyHash : Station::HashOf(j.keyGroup), j.faults, j.serial);
    EXPECT_FALSE(station->WaitForSlotEnd(j.slot, 60000, from).empty())
        << "no end on slot " << j.slot << ":\n" << station->AllLines();
    station->Unplug(location);
    // The next unit goes into the same port: the station must see this one
    // leave first, as a person's hands take longer than a port scan.
    std::this_thread::sleep_for(500ms);
    const std::vector<std::string> lines = station->RecordLines();
    EXPECT_EQ(lines.size(), records + 1) << "the record is on disk before the end shows";
    auto r = lines.empty() ? std::nullopt : records::FromJsonLine(lines.back());
    if (!r) return {};
    // What follows the end (the slot's change, the totals) comes at once.
    if (!j.lines.empty()) {
      EXPECT_TRUE(station->WaitForLine(j.lines, 5000, from)) << j.lines << "\n" << station->AllLines();
    }
    if (!j.log.empty()) {
      bool found = false;
      for (int i = 0; i < 50 && !found; ++i, std::this_thread::sleep_for(100ms)) {
        const std::vector<std::string> now = station->Lines();
        for (size_t k = from; k < now.size() && !found; ++k)
          found = now[k].rfind("log ", 0) == 0 && now[k].find(j.log) != std::string::npos;
      }
      EXPECT_TRUE(found) << "no log line with \"" << j.log << "\":\n" << station->AllLines();
    }
    return *r;
  }
};

TEST_P(Shift, SlotsAndUnitsAsTheShiftWent) {
  const ShiftCase& c = GetParam();
  station->BindAt({1, 2, 3});
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  LaunchAndSettle();
  for (size_t i = 0; i < c.jobs.size(); ++i) {
    const Job& j = c.jobs[i];
    SCOPED_TRACE("job " + std::to_string(i + 1) + " of unit " + j.serial + " on slot " + std::to_string(j.slot));
    const records::JobRecord r = RunJob(j, g);
    EXPECT_EQ(r.usbSerial, j.serial);
    if (!j.next.empty()) {
      EXPECT_NE(r.nextStep.find(j.next), std::string::npos) << r.nextStep;
    }
    if (j.suspect >= 0) {
      EXPECT_EQ(r.slotSuspect, j.suspect == 1);
    }
  }
  if (!c.never.empty()) {
    EXPECT_EQ(station->AllLines().find(c.never), std::string::npos) << station->AllLines();
  }
  ExpectStationIdle();
}

const ShiftCase kShifts[] = {
    {"a_worn_slot_turns_suspect_and_three_good_terminals_clear_it",
     {{1, "A1", {"unplug@data:3"}, 0, "plug it in again", 0},
      {1, "A2", {"unplug@data:1"}, 0, "plug it in again", 0},
      {1, "A3", {"wrongseq@data:0"}, 0, "plug it into another slot; slot One needs the line engineer", 1,
       "suspect 1 1",
       "Station: One: 3 terminals in a row failed here (unplugged at block 4, unplugged at block 2, out of sequence "
       "at block 1). Check its cable and USB port; use another slot meanwhile."},
      // One lucky success does not clear a worn port.
      {1, "A4", {}, 0, "", 1},
      {1, "A5", {}, 0, "", 1},
      {1, "A6", {}, 0, "", 0, "suspect 1 0",
       "Station: One: 3 terminals in a row were flashed here; the slot is no longer suspect."}}},
    // The terminal's own refusal speaks of the terminal, not of the slot.
    {"refusing_terminals_do_not_mark_their_slot",
     {{1, "E1", {"text=FAIL@goto"}, 0, "plug it in again", 0},
      {1, "E2", {"text=FAIL@goto"}, 0, "plug it in again", 0},
      {1, "E3", {"text=FAIL@goto"}, 0, "plug it in again", 0}},
     "suspect 1 1"},
    {"a_unit_failing_twice_on_one_slot_goes_to_another",
     {{2, "B1", {"badstatus=171D@keyhash"}, 0, "plug it in again", 0},
      {2, "B1", {"badstatus=171D@keyhash"}, 0, "plug it into another slot", 0, "",
       "Two (COM2) B1: failed after "},
      {3, "B1", {}, 0, "", 0}},
     "suspect 2 1"},
    {"a_unit_failing_on_two_slots_is_set_aside",
     {{1, "C1", {"unplug@data:0"}, 0, "plug it in again", 0},
      {2, "C1", {"unplug@data:0"}, 0, "set the terminal aside for repair", 0, "", "; it failed before on One at "}}},
    {"station_side_failures_neither_count_nor_clear",
     {{1, "D1", {"unplug@data:0"}, 0, "plug it in again", 0},
      {1, "D2", {"unplug@data:0"}, 0, "plug it in again", 0},
      {1, "D3", {}, 4, "tell the line engineer", 0},
      {1, "D4", {"unplug@data:0"}, 0, "another slot", 1, "suspect 1 1"},
      {1, "D5", {}, 4, "tell the line engineer", 1}},
     "suspect 1 0"},
};

INSTANTIATE_TEST_SUITE_P(Shifts, Shift, ::testing::ValuesIn(kShifts),
                         [](const auto& p) { return std::string(p.param.name); });

class LoudRecords : public e2e::StationTest {
 protected:
  std::string RecordsDir() const { return station->StationDir() + "/records"; }
  // The folder's place taken by a file.
  void BlockRecords() {
    testsupport::RemoveTree(RecordsDir());
    testsupport::WriteFile(RecordsDir(), "a file where the folder should be");
  }
};

// At start: the box and the log line; the terminal is flashed all the same
// and its log line says its record was lost; no second box in the period.
TEST_F(LoudRecords, AFolderThatCannotBeWrittenIsToldInABoxAtStart) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  BlockRecords();
  LaunchAndSettle();
  const std::string box = "message Job records and the station's log file cannot be written. Tell the line engineer: "
                          "the folder " + RecordsDir() + " cannot be written (";
  EXPECT_FALSE(station->WaitForPrefix(box, 5000).empty()) << station->AllLines();
  EXPECT_NE(station->AllLines().find("Downloads go on; the station keeps their records until they can be written"),
            std::string::npos);
  auto& t = Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_TRUE(t.WaitUntilDone(5000));
  EXPECT_FALSE(station->WaitForPrefix("log ", 5000).empty());
  std::this_thread::sleep_for(300ms);
  const std::string all = station->AllLines();
  EXPECT_NE(all.find("One (COM1) QT1-1: firmware downloaded in "), std::string::npos) << all;
  EXPECT_NE(all.find(". Its record could not be written yet: the station keeps it until it can."), std::string::npos)
      << all;
  size_t boxes = 0;
  for (const std::string& l : station->Lines()) boxes += l.rfind("message ", 0) == 0;
  EXPECT_EQ(boxes, 1u) << "one box per failure period:\n" << all;
}

// Broken while running: the first job that cannot write its record shows
// its end, then the box; the daily log file is not the records file.
TEST_F(LoudRecords, AFolderThatBreaksIsToldAtTheFirstJob) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  LaunchAndSettle();
  testsupport::MakeDirs(RecordsDir());
  for (const auto& e : std::filesystem::directory_iterator(RecordsDir()))
    if (e.path().extension() == ".jsonl") std::filesystem::remove(e.path());
  // The day's records file cannot be made (around midnight too); the log
  // file still can.
  for (int offset : {-1, 0, 1}) {
    const auto t = std::chrono::system_clock::now() + std::chrono::hours(24 * offset);
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.jsonl", std::localtime(&tt));
    testsupport::MakeDirs(RecordsDir() + "/" + name);
  }
  Plug("1-1", 1, g.keyHash);
  const size_t end = [&] {
    EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
    return station->Lines().size();
  }();
  EXPECT_FALSE(station->WaitForPrefix("message Job records cannot be written. Tell the line engineer: the folder " +
                                          RecordsDir() + " cannot be written (",
                                      10000, end - 1)
                   .empty())
      << station->AllLines();
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(station->RecordsFolderText().find("Its record could not be written yet"), std::string::npos)
      << "the daily log file goes on";
}

// Someone holds the day's records file locked while a job ends: the job
// ends all the same (after about a second), its record is kept, and it is
// written before the next job's, in order, once the lock is gone.
TEST_F(LoudRecords, ARecordHeldBackByALockArrivesInOrderLater) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  LaunchAndSettle();
  testsupport::MakeDirs(RecordsDir());
  const std::time_t now = std::time(nullptr);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.jsonl", std::localtime(&now));
  const std::string day = RecordsDir() + "/" + name;
  const int holder = ::open(day.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_FALSE(station->WaitForPrefix("message Job records cannot be written.", 10000).empty()) << station->AllLines();
  EXPECT_TRUE(station->RecordLines().empty());
  ::close(holder);
  station->Unplug("1-1");
  const size_t from = station->Lines().size();
  Plug("1-2", 2, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
  const std::vector<std::string> kept = station->RecordLines();
  ASSERT_EQ(kept.size(), 2u) << station->AllLines();
  EXPECT_EQ(records::FromJsonLine(kept[0])->port, "COM1");
  EXPECT_EQ(records::FromJsonLine(kept[1])->port, "COM2");
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(station->AllLines().find("job records are written to " + RecordsDir() + " again, with the 1 kept meanwhile"),
            std::string::npos)
      << station->AllLines();
}

// An audited line: with [RECORDS] Required a terminal whose record cannot
// be written is refused, with a box, and nothing reaches it.
TEST_F(LoudRecords, RequiredRefusesAJobThatCannotBeRecorded) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->SetIni("RECORDS", "Required", "1");
  BlockRecords();
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, g.keyHash);
  EXPECT_TRUE(station->WaitForLine("slot 1 3 No record can be kept: not flashed", 30000)) << station->AllLines();
  EXPECT_FALSE(station->WaitForPrefix("message This station keeps a record of every terminal, and records cannot be "
                                      "written now. Nothing was sent to the terminal. Tell the line engineer: ",
                                      10000)
                   .empty())
      << station->AllLines();
  std::this_thread::sleep_for(1500ms);  // past when a job would have opened the port
  EXPECT_TRUE(t.Requests().empty()) << "a byte reached the terminal";
  EXPECT_EQ(station->AllLines().find("AT device insertion"), std::string::npos);
  ExpectStationIdle();
}

}  // namespace
