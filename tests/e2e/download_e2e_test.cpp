// The download job end to end: quenta-sim --headless on a simulated root, a
// real HTTP server on 127.0.0.1 and simulated terminals on real ptys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "download_cases.h"
#include "e2e_fixture.h"
#include "jobrecord.h"
#include "pkgmaker.h"
#include "shown.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;
using harness::Station;

using namespace std::chrono_literals;
using harness::Station;
using e2e::BodyOf;
using e2e::kBody;
using e2e::kPayload;

namespace {

using downloadcases::Case;

class DownloadE2E : public e2e::StationTest, public ::testing::WithParamInterface<Case> {
 protected:
  void ExpectRecord(const Case& c, const harness::Group& g);
};

void ExpectFrames(termsim::TerminalSimulator& t, const std::vector<std::pair<int, uint32_t>>& dataFrames,
                  int hashSeq) {
  std::vector<std::vector<uint8_t>> frames;
  for (auto& r : t.Requests())
    if (r.size() > 10 && r[0] == 'Q' && r[1] == 'R') frames.push_back(r);
  ASSERT_EQ(frames.size(), dataFrames.size() + 2);
  EXPECT_EQ(frames.front()[10], 0x00);
  EXPECT_EQ(frames.front()[5], 0);
  for (size_t i = 0; i < dataFrames.size(); ++i) {
    const auto& f = frames[i + 1];
    EXPECT_EQ(f[10], 0x01);
    EXPECT_EQ(f[5], dataFrames[i].first) << "frame " << i;
    uint32_t off = (uint32_t{f[13]} << 24) | (uint32_t{f[14]} << 16) | (uint32_t{f[15]} << 8) | f[16];
    EXPECT_EQ(off, dataFrames[i].second) << "frame " << i;
  }
  EXPECT_EQ(frames.back()[10], 0x02);
  EXPECT_EQ(frames.back()[5], hashSeq);
}

// Read at once: the record is on disk before the end is shown.
void DownloadE2E::ExpectRecord(const Case& c, const harness::Group& g) {
  const std::vector<std::string> lines = station->RecordLines();
  ASSERT_EQ(lines.size(), 1u) << station->AllLines();
  const std::optional<records::JobRecord> r = records::FromJsonLine(lines[0]);
  ASSERT_TRUE(r) << lines[0];
  const bool success = std::string(c.cause) == "none";
  EXPECT_EQ(r->result, success ? records::kSuccess : records::kFailed) << lines[0];
  EXPECT_EQ(r->cause, c.cause) << lines[0];
  EXPECT_NE(r->causeWords.find(c.why), std::string::npos) << lines[0];
  // The record keeps what the slot was given; the slot shows it as text.
  EXPECT_EQ(say::Shown(r->shown), c.expected.substr(c.expected.rfind("message ", 0) == 0 ? 8 : 9)) << lines[0];
  EXPECT_EQ(r->shownInBox, c.expected.rfind("message ", 0) == 0);
  EXPECT_EQ(r->slot, 1);
  EXPECT_EQ(r->port, "COM1");
  EXPECT_EQ(r->usbLocation, "1-1");
  EXPECT_EQ(r->usbSerial, Station::SerialOf("1-1"));
  EXPECT_LE(r->startedMs, r->endedMs);
  EXPECT_FALSE(r->station.empty());
  if (success) {
    EXPECT_EQ(r->group, 0);
    EXPECT_EQ(r->blocksSent, r->blocksTotal);
    EXPECT_EQ(r->imageMd5, g.md5) << lines[0];
    EXPECT_EQ(r->packageBytes, static_cast<int64_t>(station->ServedBytes("/group0.pkg").size()));
    EXPECT_EQ(r->packageUrl, g.url);
    EXPECT_GE(r->fetchMs, 0);
    EXPECT_GE(r->transferMs, 0);
  }
}

// What some cases check beyond their end and record.
using Check = std::function<void(Station&, termsim::TerminalSimulator&, const harness::Group&)>;
const std::map<std::string, Check>& Checks() {
  static const std::map<std::string, Check> checks = {
      {"success",
       [](Station&, termsim::TerminalSimulator& t, const harness::Group& g) {
         t.WaitUntilDone(5000);
         EXPECT_TRUE(t.Complete());
         EXPECT_EQ(t.Body(), BodyOf(g));
       }},
      {"image_of_exactly_65536",
       [](Station&, termsim::TerminalSimulator& t, const harness::Group&) { ExpectFrames(t, {}, 2); }},
      {"image_of_66560",
       [](Station& s, termsim::TerminalSimulator& t, const harness::Group&) {
         ExpectFrames(t, {{2, 0}, {4, 512}}, 6);
         std::vector<std::string> progress;
         for (const auto& l : s.Lines())
           if (l.rfind("slot 1 1 Downloading", 0) == 0) progress.push_back(l);
         EXPECT_EQ(progress, (std::vector<std::string>{"slot 1 1 Downloading firmware   [0 %]",
                                                       "slot 1 1 Downloading firmware   [50 %]"}));
       }},
      {"image_of_66536",
       [](Station& s, termsim::TerminalSimulator& t, const harness::Group&) {
         ExpectFrames(t, {{2, 0}, {4, 512}}, 6);
         EXPECT_EQ(t.Requests()[4].size(), 23u + 488u);
         int reports = 0;
         for (const auto& l : s.Lines()) reports += l.rfind("slot 1 1 Downloading", 0) == 0;
         EXPECT_EQ(reports, 1);
       }},
      {"sequence_wraps_after_254",
       [](Station&, termsim::TerminalSimulator& t, const harness::Group&) {
         std::vector<std::pair<int, uint32_t>> expected;
         int seq = 0;
         for (uint32_t k = 0; k < 130; ++k) {
           seq = seq + 2 >= 255 ? 0 : seq + 2;
           expected.push_back({seq, k * 512});
         }
         EXPECT_EQ(expected[127].first, 0);  // the frame after 254
         ExpectFrames(t, expected, (seq + 2) % 256);
       }},
  };
  return checks;
}

TEST_P(DownloadE2E, Case) {
  const Case& c = GetParam();
  const harness::Group& group = station->AddGroup(0, c.payload);
  if (c.setup) c.setup(*station);
  LaunchAndSettle();
  harness::KeyHash hash = c.unknownKeyHash ? Station::HashOf(4) : group.keyHash;
  termsim::TerminalSimulator& t = Plug("1-1", 1, hash, c.faults);
  EXPECT_TRUE(station->WaitForLine(c.expected, 60000)) << "lines:\n" << station->AllLines();
  ExpectRecord(c, group);
  if (c.expected.rfind("message ", 0) == 0) {
    // A box never leaves its slot green or blue: the failure is on the slot
    // before the box opens.
    const std::vector<std::string> lines = station->Lines();
    const auto box = std::find(lines.begin(), lines.end(), c.expected);
    const auto red = std::find(lines.begin(), lines.end(), "slot 1 3 " + c.expected.substr(8));
    EXPECT_TRUE(red < box) << "lines:\n" << station->AllLines();
  }
  if (c.sendsNothing) {
    EXPECT_TRUE(t.Requests().empty());
  }
  if (c.flashesNothing) {
    EXPECT_FALSE(downloadcases::AnyFrameSent(t));
  }
  if (auto it = Checks().find(c.name); it != Checks().end()) it->second(*station, t, group);
  ExpectStationIdle();
  ExpectNextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Rows, DownloadE2E, ::testing::ValuesIn(downloadcases::All()),
                         [](const auto& p) { return std::string(p.param.name); });

// The same cases on a station that speaks Chinese: every text it shows on
// the way has its translation, and the launchers' lines (and the records)
// keep the English the line's tools read.
class ChineseDownloadE2E : public DownloadE2E {};

TEST_P(ChineseDownloadE2E, Case) {
  const Case& c = GetParam();
  const harness::Group& group = station->AddGroup(0, c.payload);
  station->SetIni("STATION", "Language", "zh-CN");
  if (c.setup) c.setup(*station);
  LaunchAndSettle();
  harness::KeyHash hash = c.unknownKeyHash ? Station::HashOf(4) : group.keyHash;
  Plug("1-1", 1, hash, c.faults);
  EXPECT_TRUE(station->WaitForLine(c.expected, 60000)) << "lines:\n" << station->AllLines();
  ExpectRecord(c, group);
  ExpectStationIdle();
  ExpectNextJobSucceeds();
  for (const std::string& line : station->Lines())
    EXPECT_NE(line.rfind("untranslated ", 0), 0u) << "shown in English for want of its translation: " << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, ChineseDownloadE2E, ::testing::ValuesIn(downloadcases::All()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadE2E, TwoTerminalsAtOnce) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  auto& a = Plug("1-1", 1, g.keyHash);
  auto& b = Plug("1-2", 2, g.keyHash);
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  EXPECT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000));
  a.WaitUntilDone(5000);
  b.WaitUntilDone(5000);
  EXPECT_EQ(a.Body(), BodyOf(g));
  EXPECT_EQ(b.Body(), BodyOf(g));
  ExpectStationIdle();
}

// Without a writable COM-number file the numbers are the station's own; the
// number the hound posts still opens the terminal the hound saw, also after
// tty names have been reused by other terminals.
TEST_F(DownloadE2E, StandInComNumbersOpenTheirOwnTerminals) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  testsupport::RemoveTree(station->Sim().Path("var/lib/quenta"));
  testsupport::WriteFile(station->Sim().Path("var/lib/quenta"), "");  // a file where the folder should be
  station->BindAt({1, 3});  // A's AT port comes first (COM1, its DIAG COM2), then B's (COM3)
  LaunchAndSettle();
  auto& a = Plug("1-2", 0, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  a.WaitUntilDone(5000);
  EXPECT_EQ(a.Body(), BodyOf(g));
  station->Unplug("1-2");
  std::this_thread::sleep_for(200ms);

  auto& b = Plug("1-1", 0, g.keyHash);  // on the tty names A had
  ASSERT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  b.WaitUntilDone(5000);
  EXPECT_EQ(b.Body(), BodyOf(g));
  const size_t bRequests = b.Requests().size();

  const size_t from = station->Lines().size();
  auto& again = Plug("1-2", 0, g.keyHash);  // A again: COM1, on new tty names
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
  again.WaitUntilDone(5000);
  EXPECT_EQ(again.Body(), BodyOf(g));
  EXPECT_EQ(b.Requests().size(), bRequests) << "B was sent A's download";
  ExpectStationIdle();
}

// A second station on the same system root refuses to start.
TEST_F(DownloadE2E, SecondStationOnTheSameRootRefusesToStart) {
  station->AddGroup(0, kPayload);
  LaunchAndSettle();
  const std::string command = testsupport::BinDir() + "/quenta-sim --headless --root '" + station->Root() + "' 2>/dev/null";
  const testsupport::CommandResult second = testsupport::RunCommand(command);
  EXPECT_GT(second.status, 0) << second.status;
  EXPECT_NE(second.output.find("message The download station is already running on this computer."), std::string::npos)
      << second.output;
  EXPECT_TRUE(station->Running());
}

TEST_F(DownloadE2E, KeyHashOfGroupThreeReadsGroupThreesKeys) {
  station->AddGroup(0, kPayload, 1);
  const harness::Group& g3 = station->AddGroup(3, kPayload + 512, 2);
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, g3.keyHash);
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  t.WaitUntilDone(5000);
  EXPECT_EQ(t.Body(), BodyOf(g3));
}

TEST_F(DownloadE2E, KeyHashEqualInItsFirstHalfOnlyIsUnknown) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  harness::KeyHash half = g.keyHash;
  for (size_t i = 16; i < 32; ++i) half[i] ^= 0xFF;
  Plug("1-1", 1, half);
  EXPECT_TRUE(station->WaitForLine("slot 1 3 public key hash data error", 30000));
}

TEST_F(DownloadE2E, PortHeldByAnotherProgram) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, g.keyHash);
  // Another program opens the port first and holds it.
  int fd = ::open(t.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(station->WaitForLine("slot 1 3 Serial port opening failure", 30000));
  EXPECT_TRUE(t.Requests().empty());
  ::close(fd);
  ExpectStationIdle();
}

// A box waits for the operator: the job has let go of the port first, so a
// terminal unplugged meanwhile gets its port back when plugged again.
TEST_F(DownloadE2E, ABoxLetsGoOfThePortBeforeItWaits) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  station->SetIni("DATABASE", "RSA_N", std::string(511, 'A'));
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // a box that stays up, with no display
  station->Launch(false);
  ASSERT_TRUE(station->WaitForLine("reset 10", 20000));
  std::this_thread::sleep_for(500ms);
  auto& t = Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("message Firmware key N length is incorrect!", 30000)) << station->AllLines();
  int fd = ::open(t.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port is still held while the box waits";
  ::close(fd);
  station->Terminate(5000);  // the box is never answered
}

// Terminals on unbound ports show on the slot after the bindings, one at a
// time: a second while the first runs is refused with its own box and log
// line, the first's result stands, and the slot takes the next once free.
TEST_F(DownloadE2E, UnboundPortsTakeTheirSlotOneAtATime) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  auto& first = Plug("3-1", 40, g.keyHash, {"delay=1500@keyhash"});
  ASSERT_TRUE(station->WaitForLine("slot 3 1 AT device insertion", 10000)) << station->AllLines();
  Plug("3-2", 41, g.keyHash);
  EXPECT_TRUE(station->WaitForLine(
      "message This USB port is not one of the station's slots (COM41), and slot Three already shows another such "
      "port. Plug the terminal into a slot.",
      30000))
      << station->AllLines();
  ASSERT_TRUE(station->WaitForLine("slot 3 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  first.WaitUntilDone(5000);
  EXPECT_EQ(first.Body(), BodyOf(g));
  const std::string all = station->AllLines();
  EXPECT_EQ(all.find("slot 3 3"), std::string::npos) << "the refused terminal showed on the slot:\n" << all;
  EXPECT_NE(all.find("Three (COM40) QT3-1: COM40 is bound to no slot: slot Three shows it"), std::string::npos) << all;
  // The log keeps the engineer's detail.
  EXPECT_NE(all.find(" COM41 QT3-2: refused: COM41 is bound to no slot, and slot Three already shows COM40, the other "
                     "port bound to none; the line engineer binds the station's ports with the binding tool"),
            std::string::npos)
      << all;

  station->Unplug("3-2");
  std::this_thread::sleep_for(300ms);
  const size_t from = station->Lines().size();
  auto& again = Plug("3-2", 41, g.keyHash);
  EXPECT_TRUE(station->WaitForLine("slot 3 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
  again.WaitUntilDone(5000);
  EXPECT_EQ(again.Body(), BodyOf(g));
  ExpectStationIdle();
}

TEST_F(DownloadE2E, StartsUpAndShowsTheArrival) {
  station->AddGroup(0, kPayload);
  LaunchAndSettle();
  Plug("1-2", 2, Station::HashOf(0));
  EXPECT_TRUE(station->WaitForLine("slot 2 1 AT device insertion", 10000));
}

TEST_F(DownloadE2E, CloseWhileAJobRunsWaitsForIt) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 1 AT device insertion", 10000));
  EXPECT_EQ(station->Terminate(60000), 0);
  // The job was not cut off: it ran to its end before the station closed.
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 0));
  EXPECT_TRUE(t.Complete());
}

}  // namespace
