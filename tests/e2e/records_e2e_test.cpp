// What the station keeps through quenta-sim: a record per job in the day's
// file, the daily log file, what a killed station leaves, a folder that
// cannot be written, and quenta-report over a morning's records.
#include <signal.h>

#include "e2e_fixture.h"
#include "jobrecord.h"

using namespace std::chrono_literals;

namespace {

class Records : public e2e::StationTest {
 protected:
  size_t CountLines(const std::string& piece) {
    size_t n = 0;
    for (const std::string& l : station->Lines()) n += l.find(piece) != std::string::npos;
    return n;
  }
};

// Three terminals, three endings, and the report sums them as the log did.
TEST_F(Records, AMorningsRecordsSumUpInTheReport) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->BindAt({1, 2, 3});
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  Plug("1-2", 2, g.keyHash, {"unplug@data:1"});
  Plug("1-3", 3, harness::Station::HashOf(4));
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  ASSERT_TRUE(station->WaitForLine("slot 2 3 update down error", 60000));
  ASSERT_TRUE(station->WaitForLine("slot 3 3 public key hash data error", 60000));
  const std::vector<records::JobRecord> jobs = JobRecords();
  ASSERT_EQ(jobs.size(), 3u);
  std::map<int, records::JobRecord> bySlot;
  for (const auto& r : jobs) bySlot[r.slot] = r;
  EXPECT_EQ(bySlot[1].result, records::kSuccess);
  EXPECT_EQ(bySlot[2].cause, "unplugged");
  EXPECT_EQ(bySlot[2].blocksSent, 1u);
  EXPECT_EQ(bySlot[2].blocksTotal, 4u);
  EXPECT_EQ(bySlot[3].cause, "unknown-key-hash");
  EXPECT_EQ(bySlot[3].group, -1);

  const auto out = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --csv '" +
                                           station->StationDir() + "/records'");
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.output.find("\nall,all,3,1,2,0,3,1,0.3333,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("\ncause,unplugged,1,0,1,0,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("\ncause,unknown-key-hash,1,0,1,0,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("\nslot,01 One,1,1,0,0,"), std::string::npos) << out.output;

  // The daily log file holds what the pane showed.
  const std::string folder = station->RecordsFolderText();
  EXPECT_NE(folder.find("Two (COM2) QT1-2: failed after "), std::string::npos);
  EXPECT_NE(folder.find("Station: since "), std::string::npos);
}

// Killed mid-transfer: the records of the jobs that ended are whole lines,
// and the one in flight is simply not there.
TEST_F(Records, AKilledStationLeavesWholeEarlierRecords) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  termsim::Config slow;
  slow.keyHash = g.keyHash;
  slow.deviceTimeMs = 400;
  station->Plug("1-2", 2, slow);
  ASSERT_TRUE(station->WaitForPrefix("slot 2 1 Downloading firmware", 60000).size());
  ASSERT_EQ(::kill(station->Pid(), SIGKILL), 0);
  station->WaitForExit(10000);
  const std::vector<records::JobRecord> jobs = JobRecords();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].slot, 1);
  EXPECT_EQ(jobs[0].result, records::kSuccess);
}

// A records folder the station cannot make: the downloads go on as before,
// and the log says so once.
TEST_F(Records, AFolderThatCannotBeWrittenChangesNoResult) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  testsupport::WriteFile(station->StationDir() + "/blocked", "a file where a folder should be");
  station->SetIni("RECORDS", "Folder", "blocked/records");
  LaunchAndSettle();
  for (int round = 0; round < 2; ++round) {
    const size_t from = station->Lines().size();
    Plug("1-1", 1, g.keyHash);
    ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
    station->Unplug("1-1");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(CountLines("job records cannot be written to " + station->StationDir() + "/blocked/records: "), 1u)
      << station->AllLines();
  EXPECT_EQ(CountLines(": 2 job(s), 2 flashed, 0 failed, 0 refused"), 1u) << station->AllLines();
}

// Another folder, named in DevPath.ini, takes the records.
TEST_F(Records, DevPathNamesAnotherFolder) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  const std::string elsewhere = station->Root() + "/line/records";
  station->SetIni("RECORDS", "Folder", elsewhere);
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  EXPECT_TRUE(station->RecordLines().empty());
  const std::string text = testsupport::ReadFile(elsewhere + "/" +
                                                 records::DayFileName(platform::WallClock(), ".jsonl"));
  EXPECT_NE(text.find("\"result\":\"success\""), std::string::npos) << text;
  EXPECT_NE(CountLines("Station: job records and this log go to " + elsewhere), 0u);
}

// What DevPath.ini names goes into the records: the station's own name
// (cloned PCs share host names) and the group's firmware label; each record
// has an id of its own, and a unit's jobs are counted.
TEST_F(Records, TheStationsNameTheFirmwareAndTheUnitsAttempts) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->SetIni("RECORDS", "Station", "Line 2 station 7");
  station->SetIni("COS", "NAME-0", "TK21-A v1.2.0");
  LaunchAndSettle();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const size_t from = station->Lines().size();
    Plug("1-1", 1, g.keyHash, {}, "A2601047");
    ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
    station->Unplug("1-1");
    std::this_thread::sleep_for(500ms);  // seen to leave before the same port comes back
  }
  const std::vector<records::JobRecord> kept = JobRecords();
  ASSERT_EQ(kept.size(), 2u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].station, "Line 2 station 7");
    EXPECT_EQ(kept[i].firmware, "TK21-A v1.2.0");
    EXPECT_EQ(kept[i].usbSerial, "A2601047");
    EXPECT_EQ(kept[i].unitAttempt, i + 1);
    EXPECT_FALSE(kept[i].slotSuspect);
    EXPECT_EQ(kept[i].recordId.size(), 36u);
  }
  EXPECT_NE(kept[0].recordId, kept[1].recordId);
  EXPECT_NE(CountLines("One (COM1) A2601047: key group 0 (TK21-A v1.2.0)"), 0u) << station->AllLines();
  EXPECT_NE(CountLines("One (COM1) A2601047: terminal arrived (job 2 of this unit since the station started)"), 0u);
}

// A terminal plugged in before the station starts waits for a new plug; the
// log says so instead of leaving its slot silent.
TEST_F(Records, ATerminalPluggedBeforeTheStartIsNamed) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  Plug("1-2", 2, g.keyHash);
  LaunchAndSettle();
  std::string line;
  for (int i = 0; i < 50 && line.empty(); ++i, std::this_thread::sleep_for(100ms))
    for (const std::string& l : station->Lines())
      if (l.find("Two (COM2): was plugged in before the station started: it is flashed when plugged in again") !=
          std::string::npos)
        line = l;
  EXPECT_FALSE(line.empty()) << station->AllLines();
  EXPECT_EQ(CountLines("slot 2 1"), 0u) << "the first pass starts no job";
}

}  // namespace
