// A fault at every phase of a download, through quenta-sim --headless: each
// ends with its slot report or box, the port closed, no job thread left, and
// the next job on the same slot succeeding.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "e2e_fixture.h"
#include "http_servers.h"

using namespace std::chrono_literals;
using e2e::kPayload;

namespace {

struct FaultCase {
  const char* name;
  std::vector<std::string> faults{};
  // Runs once the station is up, before the terminal is plugged.
  std::function<void(harness::Station&)> before{};
  // Runs right after the terminal is plugged.
  std::function<void(harness::Station&)> after{};
  std::string expected;
};

// A package server that sends half a body and hangs up, or says nothing.
std::unique_ptr<testsupport::RawServer> g_raw;

const FaultCase kFaults[] = {
    {.name = "unplug_during_goto_ccid", .faults = {"unplug@goto"}, .expected = "slot 1 3 [GOTO CCID] Recv Data is NULL"},
    {.name = "unplug_during_key_hash_query", .faults = {"unplug@keyhash"}, .expected = "slot 1 3 Failed to get public key hash"},
    {.name = "unplug_during_package_fetch",
     .before = [](harness::Station& s) { s.SetServeDelay(1500); },
     .after =
         [](harness::Station& s) {
           s.WaitForLine("slot 1 2 Switching channels...", 10000);
           std::this_thread::sleep_for(500ms);
           s.Unplug("1-1");
           s.SetServeDelay(0);
         },
     .expected = "slot 1 3 update start error"},
    {.name = "unplug_during_start_frame", .faults = {"unplug@start"}, .expected = "slot 1 3 update start error"},
    {.name = "unplug_during_first_data_frame", .faults = {"unplug@data:0"}, .expected = "slot 1 3 update down error"},
    {.name = "unplug_during_middle_data_frame", .faults = {"unplug@data:2"}, .expected = "slot 1 3 update down error"},
    {.name = "unplug_during_last_data_frame", .faults = {"unplug@data:3"}, .expected = "slot 1 3 update down error"},
    {.name = "unplug_during_digest_frame", .faults = {"unplug@hash"}, .expected = "slot 1 3 upate hash error"},
    {.name = "unplug_during_revert_app", .faults = {"unplug@revert"}, .expected = "slot 1 3 The security chip failed to reset"},
    // Still plugged but taking no more data: the next frame's write is bounded.
    {.name = "terminal_stops_taking_data", .faults = {"stall@data:1"}, .expected = "slot 1 3 update down error"},
    {.name = "server_closes_mid_body",
     .before =
         [](harness::Station& s) {
           g_raw = std::make_unique<testsupport::RawServer>([](int fd) {
             testsupport::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(3000, 'x'));
           });
           s.SetIni("DATABASE", "URLZel-0", g_raw->Url());
         },
     .expected = "message Failed to read the App, please contact the manufacturer!"},
    {.name = "server_stalls",
     .before =
         [](harness::Station& s) {
           g_raw = std::make_unique<testsupport::RawServer>([](int) { std::this_thread::sleep_for(3s); });
           s.SetIni("DATABASE", "URLZel-0", g_raw->Url());
         },
     .expected = "message Failed to read the App, please contact the manufacturer!"},
    {.name = "devpath_removed_while_running",
     .before = [](harness::Station& s) { std::filesystem::remove(s.DevPath()); },
     .expected = "message Firmware key N length is incorrect!"},
    {.name = "devpath_unreadable_while_running",
     .before =
         [](harness::Station& s) {
           std::filesystem::remove(s.DevPath());
           std::filesystem::create_directory(s.DevPath());  // unreadable as a file, even for root
         },
     .expected = "message Firmware key N length is incorrect!"},
};

class FaultE2E : public e2e::StationTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    e2e::StationTest::TearDown();
    station.reset();
    g_raw.reset();
  }
};

TEST_P(FaultE2E, EndsCleanlyAndTheSlotWorksAgain) {
  const FaultCase& c = GetParam();
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  if (c.before) c.before(*station);
  Plug("1-1", 1, g.keyHash, c.faults);
  if (c.after) c.after(*station);
  EXPECT_TRUE(station->WaitForLine(c.expected, 60000)) << station->AllLines();
  ExpectStationIdle();
  ExpectNextJobSucceeds();
  ExpectStationIdle();
}

INSTANTIATE_TEST_SUITE_P(Phases, FaultE2E, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The same COM number arrives again while its first job still runs: the two
// jobs share the slot; one of them gets the terminal's firmware through.
TEST_F(FaultE2E, SameComNumberAgainWhileItsJobRuns) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash, {"delay=600@goto"});
  ASSERT_TRUE(station->WaitForLine("slot 1 1 AT device insertion", 10000));
  station->Unplug("1-1");
  std::this_thread::sleep_for(100ms);
  auto& second = Plug("1-1", 1, g.keyHash);
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  second.WaitUntilDone(5000);
  EXPECT_TRUE(second.Complete());
  ExpectStationIdle();
  ExpectNextJobSucceeds();
}

}  // namespace
