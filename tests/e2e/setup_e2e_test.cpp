// A station set up as a line engineer would: velbind-sim binds ten AT ports
// as one terminal is plugged into ten USB ports in turn and saves; then
// quenta-sim starts and a terminal in port 7 shows on slot Seven.
#include <gtest/gtest.h>

#include <algorithm>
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

// quenta-check's line of check `name`, or "".
std::string CheckLine(const std::string& out, const std::string& name) {
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.size() > 6 && line.compare(6, name.size() + 1, name + " ") == 0) return line;
    at = end + 1;
  }
  return {};
}

// DevPath.ini as each Windows tool saves it: quenta-check, the station's
// job and quenta-pkg set read it as meant and keep its encoding, or say in
// words why not (a UTF-16 file, a name the code page lacks).
class SavedBy : public ::testing::TestWithParam<encodingcases::Case> {};

TEST_P(SavedBy, EveryReaderAndWriterTakesItOrSaysWhy) {
  const encodingcases::Case& c = GetParam();
  const bool utf16 = c.form == encodingcases::Form::kUtf16Le;
  harness::Station station(testsupport::BinDir());
  station.WriteKey();
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 2048);
  station.BindAt({3});
  station.SetIni("RECORDS", "Station", "@STATION@");
  const std::string ascii = testsupport::ReadFile(station.DevPath());
  const std::string saved = encodingcases::Saved(c, ascii, "@STATION@");
  testsupport::WriteFile(station.DevPath(), saved);

  testsupport::CommandResult r = testsupport::RunCommand(testsupport::BinDir() + "/quenta-check --folder '" +
                                                         station.StationDir() + "' --root '" + station.Root() + "' 2>&1");
  if (utf16) {
    EXPECT_EQ(r.status, 1) << r.output;
    const std::string line = CheckLine(r.output, "file.encoding");
    EXPECT_EQ(line.rfind("FAIL", 0), 0u) << r.output;
    EXPECT_NE(line.find("DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("missing"), std::string::npos) << "a wrong cause:\n" << r.output;
  } else {
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string line = CheckLine(r.output, "file.encoding");
    EXPECT_EQ(line.rfind("PASS", 0), 0u) << r.output;
    EXPECT_NE(line.find(std::string("DevPath.ini is saved as ") + c.savedAs), std::string::npos) << r.output;
    EXPECT_EQ(CheckLine(r.output, "key.RSA_N").rfind("PASS", 0), 0u) << r.output;
  }

  station.Launch();
  ASSERT_TRUE(station.WaitForLine("reset 10", 20000));
  std::this_thread::sleep_for(300ms);
  if (utf16) {
    EXPECT_TRUE(station.WaitForLine(
        "message DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8. No terminal can be flashed until it is. "
        "Tell the line engineer.",
        10000))
        << station.AllLines();
  } else {
    termsim::Config t;
    t.keyHash = g.keyHash;
    station.Plug("2-3", 3, t);
    EXPECT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 30000)) << station.AllLines();
    const std::vector<std::string> records = station.RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(std::string("\"station\":\"") + c.station + "\""), std::string::npos) << records[0];
  }
  station.Terminate();
  EXPECT_EQ(testsupport::ReadFile(station.DevPath()), saved) << "a reader changed the file";

  r = testsupport::RunCommand("cd '" + station.StationDir() + "' && " + testsupport::BinDir() +
                              "/quenta-pkg set --ini DevPath.ini RECORDS Station '" + c.newStation + "' 2>&1");
  if (c.newStationBytes) {
    EXPECT_EQ(r.status, 0) << r.output;
    encodingcases::Case after = c;
    after.stationBytes = c.newStationBytes;
    EXPECT_EQ(testsupport::ReadFile(station.DevPath()), encodingcases::Saved(after, ascii, "@STATION@"));
  } else {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(utf16 ? "DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8"
                                  : "which has no character for some of"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(testsupport::ReadFile(station.DevPath()), saved);
  }
  EXPECT_EQ(encodingcases::Count(c, testsupport::ReadFile(station.DevPath()), "[DATABASE]"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tools, SavedBy, ::testing::ValuesIn(encodingcases::For(65001)),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
