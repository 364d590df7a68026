// A station set up as a line engineer would: velbind-sim binds ten AT ports
// as one terminal is plugged into ten USB ports in turn and saves; then
// quenta-sim starts and a terminal in port 7 shows on slot Seven.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "encoding_cases.h"
#include "ini_text.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

TEST(SetupE2E, BindTenPortsThenDownloadOnSlotSeven) {
  harness::Station station(testsupport::BinDir());
  station.WriteKey();
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 2048);

  station.LaunchProgram("velbind-sim");
  station.Send("click 1005");  // "Bind application port"
  std::this_thread::sleep_for(500ms);  // past the hound's first pass
  std::string com7;
  for (int port = 1; port <= 10; ++port) {
    const std::string location = "2-" + std::to_string(port);
    station.Sim().PlugTerminal(location, "/dev/null", "/dev/null");
    const std::string row = station.WaitForPrefix("row " + std::to_string(port) + " 2 COM", 10000);
    ASSERT_FALSE(row.empty()) << "port " << port;
    if (port == 7) com7 = row.substr(row.rfind(' ') + 1);
    station.Sim().Unplug(location);
    std::this_thread::sleep_for(50ms);
  }
  station.Send("click 1001");  // Save
  EXPECT_TRUE(station.WaitForLine("message Port configuration is successful", 10000));
  EXPECT_EQ(station.WaitForExit(10000), 0);

  ini::IniText ini(testsupport::ReadFile(station.DevPath()));
  EXPECT_EQ(ini.Get("COUNTS", "AT"), "10");
  EXPECT_EQ(ini.Get("BINDINGAT", "6"), com7);
  EXPECT_TRUE(ini.Get("DATABASE", "RSA_N").has_value()) << "the save keeps the other sections";

  station.Launch();
  ASSERT_TRUE(station.WaitForLine("reset 10", 20000));
  std::this_thread::sleep_for(300ms);
  termsim::Config c;
  c.keyHash = g.keyHash;
  station.Plug("2-7", std::stoi(com7.substr(3)), c);
  EXPECT_TRUE(station.WaitForLine("slot 7 1 AT device insertion", 10000));
  EXPECT_TRUE(station.WaitForLine("slot 7 2 Firmware downloaded successfully", 30000));
}

// DevPath.ini as each Windows tool saves it: quenta-check, the station's
// job and quenta-pkg set read it as meant and keep its encoding, or say in
// words why not (a UTF-16 file, a name the code page lacks).
class SavedBy : public ::testing::TestWithParam<encodingcases::Case> {};

TEST_P(SavedBy, EveryReaderAndWriterTakesItOrSaysWhy) {
  harness::Station station(testsupport::BinDir());
  const std::string bin = testsupport::BinDir();
  encodingcases::Tools tools;
  tools.check = [&] {
    return testsupport::RunCommand(bin + "/quenta-check --folder '" + station.StationDir() + "' --root '" +
                                   station.Root() + "' 2>&1");
  };
  tools.set = [&](const std::string& name) {
    return testsupport::RunCommand("cd '" + station.StationDir() + "' && " + bin +
                                   "/quenta-pkg set --ini DevPath.ini RECORDS Station '" + name + "' 2>&1");
  };
  tools.launch = [&] {
    station.Launch();
    return station.WaitForLine("reset 10", 20000);
  };
  tools.plug = [&](const harness::KeyHash& hash) {
    termsim::Config t;
    t.keyHash = hash;
    station.Plug("2-3", 3, t);
  };
  encodingcases::Play(GetParam(), station, 3, tools);
}

INSTANTIATE_TEST_SUITE_P(Tools, SavedBy, ::testing::ValuesIn(encodingcases::For(65001)),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
