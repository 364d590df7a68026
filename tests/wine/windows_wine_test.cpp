// The Windows station window as a person uses it, under Wine on the run's
// Xvfb, driven with xdotool; screenshots go into the build folder
// (QUENTA_SHOT_DIR) for a reader to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "jobrecord.h"
#include "loopback_ports.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

std::string Shell(const std::string& command) { return testsupport::RunCommand(command).output; }

struct Geometry {
  int width = 0, height = 0;
};

Geometry GeometryOf(const std::string& window) {
  Geometry g;
  const std::string out = Shell("xdotool getwindowgeometry " + window);
  const size_t at = out.find("Geometry: ");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

void Shot(const std::string& name) {
  if (const char* dir = std::getenv("QUENTA_SHOT_DIR")) Shell("import -window root '" + std::string(dir) + "/" + name + "'");
}

bool HaveDisplay() { return std::getenv("QUENTA_WIN_BIN") && std::getenv("WINEPREFIX") && std::getenv("DISPLAY"); }

// The X window id of the window whose name matches `pattern`, once it is up;
// empty after a while.
std::string FindWindow(const std::string& pattern) {
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = Shell("xdotool search --name '" + pattern + "' | head -1");
    while (!window.empty() && (window.back() == '\n' || window.back() == '\r')) window.pop_back();
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  return window;
}

std::string FindStationWindow() { return FindWindow("^Firmware Upgrade Tool VER_"); }

// What quenta-winplug's `verb` says of the station's window ("enabled",
// "foreground", "refused", ...), its line end taken off.
std::string StationSays(const char* verb) {
  std::string out = Shell("wine '" + std::string(std::getenv("QUENTA_WIN_BIN")) + "/quenta-winplug.exe' " + verb +
                          " 'Firmware Upgrade Tool VER_' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A click at a place of the template, in its dialog units.
void ClickUnits(const std::string& window, double unitX, double unitY, int x, int y) {
  Shell("xdotool mousemove --window " + window + " " + std::to_string(static_cast<int>(x * unitX)) + " " +
        std::to_string(static_cast<int>(y * unitY)) + " click 1");
}

TEST(WindowsStationWindow, LogsToggleChangesTheWidthAndTheLabel) {
  if (!HaveDisplay()) GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
  harness::Station station(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.BindAt({11, 12});
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  const std::string window = FindStationWindow();
  ASSERT_FALSE(window.empty()) << "no station window";
  std::this_thread::sleep_for(500ms);
  Shot("station-collapsed.png");

  // Collapsed, the client area ends at the divider's right edge (238 units
  // of 495); the pixel size of a unit follows from it.
  const Geometry collapsed = GeometryOf(window);
  ASSERT_GT(collapsed.width, 0);
  const double unitX = collapsed.width / 238.0, unitY = collapsed.height / 289.0;
  EXPECT_NEAR(unitX, unitY, 0.2) << "dialog units of the template's font are near square here";

  // "Logs>>" sits at 160,271 (50 x 14 units).
  const int x = static_cast<int>(185 * unitX), y = static_cast<int>(278 * unitY);
  Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  std::this_thread::sleep_for(700ms);
  const Geometry expanded = GeometryOf(window);
  EXPECT_NEAR(expanded.width, 495 * unitX, 10.0);  // unit edges round on their own
  EXPECT_EQ(expanded.height, collapsed.height);
  Shot("station-expanded.png");

  Shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(GeometryOf(window).width, collapsed.width);
  EXPECT_EQ(station.Terminate(30000), 0);
}

// The station window on COM11 and COM12 with a key and group 0; each test
// launches it after its own set-up.
class WindowsStationJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
    owned = std::make_unique<harness::Station>(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
    owned->WriteKey();
    owned->BindAt({11, 12});
    group = &owned->AddGroup(0, 65536 - 128 + 4 * 512);
  }
  std::unique_ptr<harness::Station> owned;
  const harness::Group* group = nullptr;
};

// Close while a job runs: the window says it closes when the downloads end,
// the job finishes, and then the program ends.
TEST_F(WindowsStationJobs, CloseWithAJobRunningWaitsForIt) {
  harness::Station& station = *owned;
  const harness::Group& g = *group;
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  const std::string window = FindStationWindow();
  ASSERT_FALSE(window.empty()) << "no station window";
  std::this_thread::sleep_for(500ms);
  const Geometry collapsed = GeometryOf(window);
  const double unitX = collapsed.width / 238.0, unitY = collapsed.height / 289.0;

  termsim::Config terminal;
  terminal.keyHash = g.keyHash;
  std::string error;
  terminal.faults.push_back(*termsim::ParseFault("delay=3000@keyhash", error));  // a job that takes a while
  auto& t = station.Plug("1-1", 11, terminal);
  ASSERT_TRUE(station.WaitForLine("slot 1 2 Switching channels...", 60000));
  ClickUnits(window, unitX, unitY, 65, 278);  // "Close" at 40,271 (50 x 14)
  std::this_thread::sleep_for(700ms);
  EXPECT_NE(Shell("xdotool getwindowname " + window).find("closing when the running downloads end"), std::string::npos);
  Shot("station-closing.png");
  EXPECT_TRUE(station.Running());
  EXPECT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  EXPECT_EQ(station.WaitForExit(30000), 0);
  t.WaitUntilDone(5000);
  EXPECT_TRUE(t.Complete());
}

// A shutdown or an installer's restart asks first: refused while a terminal
// is being flashed (with the reason in the log), allowed once it is done;
// then the session's end closes the station as its Close button does.
TEST_F(WindowsStationJobs, AShutdownWaitsForTheFlashing) {
  harness::Station& station = *owned;
  const harness::Group& g = *group;
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  ASSERT_FALSE(FindStationWindow().empty()) << "no station window";
  termsim::Config terminal;
  terminal.keyHash = g.keyHash;
  std::string error;
  terminal.faults.push_back(*termsim::ParseFault("delay=3000@keyhash", error));  // a job that takes a while
  auto& t = station.Plug("1-1", 11, terminal);
  ASSERT_TRUE(station.WaitForLine("slot 1 2 Switching channels...", 60000));
  EXPECT_EQ(StationSays("query-end-session"), "refused");
  EXPECT_NE(station.AllLines().find("Windows asked to end the session; refused: Flashing 1 terminal"),
            std::string::npos)
      << station.AllLines();
  EXPECT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  t.WaitUntilDone(5000);
  EXPECT_EQ(StationSays("query-end-session"), "allowed");
  StationSays("end-session");
  EXPECT_EQ(station.WaitForExit(30000), 0) << "the station did not close as the session ended";
}

// Three units failing in a row on slot One: its label is marked, as the
// operator sees it (screenshot), and a good terminal there clears it.
TEST_F(WindowsStationJobs, ASuspectSlotIsMarkedAtItsLabel) {
  harness::Station& station = *owned;
  const harness::Group& g = *group;
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  ASSERT_FALSE(FindStationWindow().empty()) << "no station window";
  std::this_thread::sleep_for(500ms);
  // One unit through slot One until the slot's line that ends its job.
  auto throughSlotOne = [&](const std::string& fault, const std::string& serial, const std::string& end) {
    termsim::Config terminal;
    terminal.keyHash = g.keyHash;
    std::string error;
    if (!fault.empty()) terminal.faults.push_back(*termsim::ParseFault(fault, error));
    const size_t from = station.Lines().size();
    station.Plug("1-1", 11, terminal, serial);
    EXPECT_FALSE(station.WaitForPrefix(end, 60000, from).empty()) << station.AllLines();
    station.Unplug("1-1");
    std::this_thread::sleep_for(300ms);
  };
  // A worn port: three units' transfers fail on the way, anywhere.
  auto wornPort = [&](const std::string& serials) {
    const char* const faults[] = {"unplug@data:2", "garbage=300@keyhash", "wrongseq@data:0"};
    for (int i = 0; i < 3; ++i) throughSlotOne(faults[i], serials + std::to_string(i), "slot 1 3 ");
  };
  wornPort("S");
  ASSERT_TRUE(station.WaitForLine("suspect 1 1", 10000)) << station.AllLines();
  EXPECT_TRUE(station.WaitForLine("next 1 Next: another slot; ! = needs line engineer", 10000)) << station.AllLines();
  std::this_thread::sleep_for(700ms);
  // The slot's failure, its amber mark and the next step under its text.
  Shot("station-suspect-slot.png");
  {
    // The line engineer's word from the slot's menu (a right click on its
    // label, at 13,12 in the template's units) clears the mark at once.
    const std::string window = FindStationWindow();
    const Geometry size = GeometryOf(window);
    ASSERT_GT(size.width, 0);
    const double unitX = size.width / 238.0, unitY = size.height / 289.0;
    Shell("xdotool mousemove --window " + window + " " + std::to_string(static_cast<int>(20 * unitX)) + " " +
          std::to_string(static_cast<int>(16 * unitY)) + " click 3");
    std::this_thread::sleep_for(800ms);
    Shot("station-slot-menu.png");
    Shell("xdotool key Down Return");
    EXPECT_TRUE(station.WaitForLine("suspect 1 0", 10000)) << station.AllLines();
    EXPECT_NE(station.AllLines().find("One: the line engineer says the slot is mended; it is no longer suspect."),
              std::string::npos)
        << station.AllLines();
    // Marked again by the next three, for the clearing below.
    const size_t before = station.Lines().size();
    wornPort("T");
    ASSERT_TRUE(station.WaitForLine("suspect 1 1", 10000, before)) << station.AllLines();
  }
  // Three units flashed there in a row clear the mark.
  for (const char* serial : {"S7", "S8", "S9"})
    throughSlotOne("", serial, "slot 1 2 Firmware downloaded successfully");
  EXPECT_TRUE(station.WaitForLine("suspect 1 0", 60000)) << station.AllLines();
  std::this_thread::sleep_for(700ms);
  Shot("station-suspect-cleared.png");
}

// What a Chinese Windows has and a new Wine prefix lacks: its Chinese fonts
// linked to the faces of dialogs and boxes (FontLink\SystemLink), so that a
// box shows Chinese glyphs; here Debian's Noto Sans CJK. For the programs
// started while it lives (Wine reads the link as a program starts); the
// English cases keep Wine's own metrics.
class ChineseFontLink {
 public:
  explicit ChineseFontLink(bool on) : m_on(on) {
    if (on) Set("add", "/t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f");
  }
  ~ChineseFontLink() {
    if (m_on) Set("delete", "/f");
  }
  ChineseFontLink(const ChineseFontLink&) = delete;
  ChineseFontLink& operator=(const ChineseFontLink&) = delete;

 private:
  static void Set(const char* verb, const char* rest) {
    for (const char* face : {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2"})
      Shell(std::string("wine reg ") + verb +
            " 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink' /v '" + face + "' " + rest +
            " >/dev/null 2>&1");
  }
  bool m_on;
};

// The station window as an operator sees it, in each language (taken into
// the build's screenshots): a flashed slot, one downloading, one of each next
// step, a suspect slot, the log, and a box of a station-side outage (the
// package server away). The launchers' lines keep their English.
class WindowsStationLanguages : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsStationLanguages, TheWindowAsTheOperatorSeesIt) {
  if (!HaveDisplay()) GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
  const std::string language = GetParam();
  const bool chinese = language == "zh-CN";
  const ChineseFontLink fonts(chinese);
  harness::Station station(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.WriteKey();
  // COM numbers no other test here uses: a port keeps its unit's serial in
  // the registry once plugged.
  station.BindAt({41, 42, 43, 44, 45, 46, 47, 48, 49, 50});
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 60 * 512);
  station.AddGroup(1, 65536 - 128 + 4 * 512);
  station.SetIni("DATABASE", "URLZel-1", "http://127.0.0.1:" + std::to_string(loopback::FreePort()) + "/away.pkg");
  station.SetIni("STATION", "Language", language);
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  const std::string window = FindWindow(chinese ? "^固件升级工具 VER_" : "^Firmware Upgrade Tool VER_");
  ASSERT_FALSE(window.empty()) << "no station window titled in " << language;
  std::this_thread::sleep_for(500ms);
  const Geometry collapsed = GeometryOf(window);
  const double unitX = collapsed.width / 238.0, unitY = collapsed.height / 289.0;
  ClickUnits(window, unitX, unitY, 185, 278);  // "Logs>>"

  // Each terminal on its slot (COM41 is slot One) with its fault, a round
  // at a time; each round ends with each slot's end.
  struct Unit {
    int slot;
    const char* serial;
    const char* fault;
    bool otherKey = false;
  };
  auto round = [&](const std::vector<Unit>& units) {
    const size_t from = station.Lines().size();
    for (const Unit& u : units) {
      termsim::Config terminal;
      terminal.keyHash = u.otherKey ? harness::Station::HashOf(4) : g.keyHash;
      std::string error;
      if (*u.fault) terminal.faults.push_back(*termsim::ParseFault(u.fault, error));
      station.Plug("1-" + std::to_string(u.slot), 40 + u.slot, terminal, std::string(u.serial));
    }
    for (const Unit& u : units) {
      const std::string end = "slot " + std::to_string(u.slot) + " 3 ";
      EXPECT_FALSE(station.WaitForPrefix(end, 60000, from).empty()) << station.AllLines();
    }
    for (const Unit& u : units) station.Unplug("1-" + std::to_string(u.slot));
    std::this_thread::sleep_for(500ms);
  };
  // Plugged again, another slot, set aside, the line engineer, a suspect slot.
  round({{3, "U3", "unplug@data:2"}, {4, "U4", "", true}, {5, "U5", "text=FAIL@goto"}, {6, "U6", "unplug@data:1"},
         {7, "S1", "unplug@data:2"}});
  round({{5, "U5", "text=FAIL@goto"}, {6, "U6", "unplug@data:1"}, {7, "S2", "garbage=300@keyhash"}});
  round({{7, "S3", "wrongseq@data:0"}});
  for (const char* next : {"next 3 Next: plug it in again", "next 4 Next: tell the line engineer",
                           "next 5 Next: set the terminal aside for repair", "next 6 Next: plug it into another slot",
                           "next 7 Next: another slot; ! = needs line engineer", "suspect 7 1"})
    EXPECT_TRUE(station.WaitForLine(next, 10000)) << next << "\n" << station.AllLines();
  // Flashed on One; Two downloading while the picture is taken.
  termsim::Config good, slow;
  good.keyHash = slow.keyHash = g.keyHash;
  slow.deviceTimeMs = 400;
  station.Plug("1-1", 41, good, std::string("G1"));
  station.Plug("1-2", 42, slow, std::string("G2"));
  ASSERT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station.AllLines();
  ASSERT_FALSE(station.WaitForPrefix("slot 2 1 Downloading firmware", 60000).empty()) << station.AllLines();
  std::this_thread::sleep_for(1500ms);
  Shot("station-win32-" + language + ".png");
  const std::string title = Shell("xdotool getwindowname " + window);
  EXPECT_EQ(title.rfind(chinese ? "固件升级工具 VER_" : "Firmware Upgrade Tool VER_", 0), 0u) << title;

  // The package server away: a terminal of group 1 meets the box.
  termsim::Config outage;
  outage.keyHash = harness::Station::HashOf(1);
  station.Plug("1-8", 48, outage, std::string("O8"));
  ASSERT_TRUE(station.WaitForLine("message Failed to read the App, please contact the manufacturer!", 60000))
      << station.AllLines();
  const std::string box = FindWindow("COM48");
  ASSERT_FALSE(box.empty()) << "no box";
  std::this_thread::sleep_for(800ms);
  Shot("station-win32-box-" + language + ".png");
  EXPECT_EQ(Shell("xdotool getwindowname " + box).rfind(chinese ? "8号 (COM48)" : "Eight (COM48)", 0), 0u);
  Shell("xdotool key --window " + box + " Return");
  for (const std::string& line : station.Lines())
    EXPECT_NE(line.rfind("untranslated ", 0), 0u) << "shown in English for want of its translation: " << line;
  EXPECT_EQ(station.Terminate(60000), 0);
  // The ports go as they came: the registry keeps a plugged port for the
  // next test.
  for (const char* location : {"1-1", "1-2", "1-8"}) station.Unplug(location);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowsStationLanguages, ::testing::Values("en", "zh-CN"),
                         [](const auto& p) { return std::string(p.param) == "en" ? std::string("English") : std::string("Chinese"); });

// Two jobs' boxes at once: closing one leaves the station disabled while the
// other is still up (a box enables its owner as it closes), closing the
// last enables it.
TEST_F(WindowsStationJobs, BoxesOfTwoJobsKeepTheStationDisabledUntilTheLastCloses) {
  harness::Station& station = *owned;
  const harness::Group& g = *group;
  station.SetIni("DATABASE", "RSA_N", std::string(511, 'A'));  // each job ends with a box
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  ASSERT_FALSE(FindStationWindow().empty()) << "no station window";
  std::this_thread::sleep_for(500ms);
  termsim::Config terminal;
  terminal.keyHash = g.keyHash;
  station.Plug("1-1", 11, terminal);
  station.Plug("1-2", 12, terminal);
  ASSERT_TRUE(station.WaitForLine("slot 1 3 Firmware key N length is incorrect!", 60000)) << station.AllLines();
  ASSERT_TRUE(station.WaitForLine("slot 2 3 Firmware key N length is incorrect!", 60000)) << station.AllLines();
  ASSERT_FALSE(FindWindow("^One \\(COM11\\)$").empty() || FindWindow("^Two \\(COM12\\)$").empty())
      << "the two boxes are not up";
  auto stationState = [] { return StationSays("window-state"); };
  EXPECT_EQ(stationState(), "disabled");
  Shot("station-two-boxes.png");
  ASSERT_TRUE(station.WinPlug({"press-ok", "One (COM11)"}));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(stationState(), "disabled") << "the station took input while a box was still open";
  ASSERT_TRUE(station.WinPlug({"press-ok", "Two (COM12)"}));
  std::string state;
  for (int i = 0; i < 20 && (state = stationState()) != "enabled"; ++i) std::this_thread::sleep_for(250ms);
  EXPECT_EQ(state, "enabled");
  // The last OK gives the station back the activation, not another program.
  EXPECT_EQ(StationSays("foreground"), "foreground");
  // The log says why each failed and what to do, wrapped in the pane.
  const std::string window = FindStationWindow();
  const Geometry size = GeometryOf(window);
  ClickUnits(window, size.width / 238.0, size.height / 289.0, 185, 278);  // "Logs>>" at 160,271 (50 x 14)
  std::this_thread::sleep_for(700ms);
  Shot("station-log-causes.png");
  EXPECT_NE(station.AllLines().find("One (COM11): failed after "), std::string::npos);
  EXPECT_NE(station.AllLines().find("Why: RSA_N in DevPath.ini is missing or of the wrong length. Next: tell the line "
                                    "engineer: the station's key is unusable; run quenta-check."),
            std::string::npos)
      << station.AllLines();
  EXPECT_EQ(station.Terminate(30000), 0) << station.AllLines();
}

// The binding tool as the line engineer uses it: radio buttons switch what
// the list collects, ports and a USB arrival fill rows, Save writes the
// bindings, the box says so, and the station then downloads on the port.
// In each language: the clicks go by the template's places, the windows are
// found by their titles in that language.
class WindowsBindingWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowsBindingWindow, ModesRowsAndSaveAsAPersonUsesThem) {
  if (!HaveDisplay()) GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
  const std::string language = GetParam();
  const bool chinese = language == "zh-CN";
  auto shot = [&](const std::string& name) { Shot(name + (chinese ? "-zh-CN" : "") + ".png"); };
  const ChineseFontLink fonts(chinese);
  harness::Station station(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.WriteKey();
  station.SetIni("COUNTS", "AT", "0");
  station.SetIni("STATION", "Language", language);
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 2 * 512);

  // The station window next to it gives the template font's dialog unit.
  harness::Station other(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  other.LaunchProgram("quenta-sim", true);
  ASSERT_TRUE(other.WaitForLine("reset 10", 60000));
  const std::string stationWindow = FindStationWindow();
  ASSERT_FALSE(stationWindow.empty()) << "no station window";
  const Geometry unitSource = GeometryOf(stationWindow);
  const double unitX = unitSource.width / 238.0, unitY = unitSource.height / 289.0;
  EXPECT_EQ(other.Terminate(30000), 0);

  station.LaunchProgram("velbind-sim", false);
  const std::string window = FindWindow(chinese ? "^TK21D 端口配置工具 VER_" : "^TK21D Port Configuration Tool VER_");
  ASSERT_FALSE(window.empty()) << "no binding window";
  std::this_thread::sleep_for(1500ms);  // past the hound's first pass
  const Geometry size = GeometryOf(window);
  EXPECT_NEAR(size.width, 441 * unitX, 6.0) << "the template is 441 x 178 units";
  EXPECT_NEAR(size.height, 178 * unitY, 6.0);
  shot("binding-idle");

  // "Bind Bottom bag port" is checked at start: a DIAG port fills column 1.
  ASSERT_TRUE(station.WinPlug({"plug", "COM21", "SPRD U2S Diag", "1-1"}));
  EXPECT_TRUE(station.WaitForLine("row 1 1 COM21", 20000));

  // "Bind Zel port" at 325,14 (55 x 10): a USB arrival of the terminal's
  // device fills column 3 with its location.
  ClickUnits(window, unitX, unitY, 335, 19);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(station.WinPlug({"plug-usb", "02E3", "0702", "ZEL0001", "Port_#0003.Hub_#0001"}));
  const std::string title = chinese ? "TK21D 端口配置工具" : "TK21D Port Configuration Tool";
  ASSERT_TRUE(station.WinPlug({"notify-usb", "arrival", "02E3", "0702", "ZEL0001", title}));
  EXPECT_TRUE(station.WaitForLine("row 1 3 Port_#0003.Hub_#0001", 20000));
  // Another device's arrival fills nothing.
  ASSERT_TRUE(station.WinPlug({"notify-usb", "arrival", "1234", "5678", "OTHER01", title}));

  // "Bind application port" at 201,14 (83 x 10): an AT port fills column 2.
  ClickUnits(window, unitX, unitY, 206, 19);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(station.WinPlug({"plug", "COM22", "Unisoc Usb Serial Port 0", "1-2"}));
  EXPECT_TRUE(station.WaitForLine("row 1 2 COM22", 20000));
  shot("binding-working");

  // "Save" at 157,150 (56 x 17); the box that follows is closed with Enter.
  ClickUnits(window, unitX, unitY, 185, 158);
  ASSERT_TRUE(station.WaitForLine("message Port configuration is successful", 20000));
  const std::string box = FindWindow(chinese ? "^提示$" : "^Tips$");
  ASSERT_FALSE(box.empty()) << "no box";
  shot("binding-saved-box");
  Shell("xdotool key --window " + box + " Return");
  EXPECT_EQ(station.WaitForExit(30000), 0);
  for (const std::string& line : station.Lines())
    EXPECT_EQ(line.find("OTHER01"), std::string::npos) << line;
  ASSERT_TRUE(station.WinPlug({"unplug", "COM21"}));
  ASSERT_TRUE(station.WinPlug({"unplug", "COM22"}));
  ASSERT_TRUE(station.WinPlug({"unplug-usb", "02E3", "0702", "ZEL0001"}));

  // The station downloads to a terminal on the port just bound.
  station.LaunchProgram("quenta-sim", true);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  std::this_thread::sleep_for(500ms);
  termsim::Config terminal;
  terminal.keyHash = g.keyHash;
  auto& t = station.Plug("1-2", 22, terminal);
  EXPECT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000));
  t.WaitUntilDone(5000);
  EXPECT_TRUE(t.Complete());
  EXPECT_EQ(station.Terminate(30000), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowsBindingWindow, ::testing::Values("en", "zh-CN"),
                         [](const auto& p) { return std::string(p.param) == "en" ? std::string("English") : std::string("Chinese"); });

// A unit's port named by its serial number: quenta-check names the ports'
// device as the terminal setting takes it, and says when the setting is made.
TEST(WindowsCheck, NamesTheTerminalsDeviceForTheSerialSetting) {
  const char* bin = std::getenv("QUENTA_WIN_BIN");
  if (!bin || !std::getenv("WINEPREFIX")) GTEST_SKIP() << "QUENTA_WIN_BIN and WINEPREFIX are not set";
  harness::Station station(bin, harness::Target::kWine);
  station.WriteKey();
  station.BindAt({31});
  std::string folder = "Z:" + station.StationDir();
  for (char& c : folder)
    if (c == '/') c = '\\';
  const std::string pkg = "wine '" + std::string(bin) + "/quenta-pkg.exe' ";
  const std::string check = "wine '" + std::string(bin) + "/quenta-check.exe' --folder '" + folder + "' 2>/dev/null";
  Shell(pkg + "usbflags --clear >/dev/null 2>&1");
  ASSERT_TRUE(station.WinPlug({"plug", "COM31", "Unisoc Usb Serial Port 0", "1-3", "S0001234"}));
  std::string out = Shell(check);
  const size_t at = out.find("ports.serials");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(out.rfind('\n', at) + 1, out.find('\n', at) - out.rfind('\n', at) - 1);
  EXPECT_EQ(line.rfind("WARN", 0), 0u) << line;
  EXPECT_NE(line.find("COM31 (USB\\VID_1782&PID_4D00\\S0001234)"), std::string::npos) << line;
  EXPECT_NE(line.find("IGNORE_TERMINAL_SERIALS=1782:4D00:0100"), std::string::npos) << line;
  EXPECT_NE(line.find("quenta-pkg usbflags --ignore-serials 1782:4D00:0100"), std::string::npos) << line;
  ASSERT_TRUE(station.WinPlug({"unplug", "COM31"}));
  // Set (Wine's device tree never acts on it): said as set once no unit's
  // port is named by its serial.
  EXPECT_NE(Shell(pkg + "usbflags --ignore-serials 1782:4D00:0100").find("serial numbers ignored for 1782:4D00:0100"),
            std::string::npos);
  out = Shell(check);
  const size_t pass = out.find("ports.serials");
  ASSERT_NE(pass, std::string::npos) << out;
  EXPECT_EQ(out.compare(out.rfind('\n', pass) + 1, 4, "PASS"), 0) << out;
  EXPECT_NE(out.find("Windows numbers the ports of 1782:4D00:0100 by the USB port", pass), std::string::npos) << out;
  EXPECT_NE(Shell(pkg + "usbflags --ignore-serials 1 2>&1").find("is not a USB device"), std::string::npos);
  Shell(pkg + "usbflags --clear >/dev/null 2>&1");
  EXPECT_NE(Shell(pkg + "usbflags").find("no USB device's serial number is ignored"), std::string::npos);
}

// quenta-report.exe over the same records gives what the Linux program
// gives: the units, the jobs for a spreadsheet, the page.
TEST(WindowsReport, UnitsJobsAndThePage) {
  const char* bin = std::getenv("QUENTA_WIN_BIN");
  ASSERT_TRUE(bin) << "QUENTA_WIN_BIN is not set (./run windows sets it)";
  testsupport::TempDir dir;
  std::string text;
  const int64_t start = 20804LL * 86400000 + 7 * 3600000LL;  // 2026-12-17T08:00 at +60
  const char* const serials[] = {"W1", "W2", "W2", "W3"};
  const char* const results[] = {records::kSuccess, records::kFailed, records::kSuccess, records::kFailed};
  for (int i = 0; i < 4; ++i) {
    records::JobRecord r;
    r.recordId = "win-" + std::to_string(i);
    r.startedMs = start + i * 60000LL;
    r.endedMs = r.startedMs + 30000;
    r.utcOffsetMinutes = 60;
    r.station = "ST1";
    r.slot = 1 + i % 2;
    r.usbSerial = serials[i];
    r.result = results[i];
    r.cause = results[i] == std::string(records::kSuccess) ? "none" : "unplugged";
    text += records::ToJsonLine(r) + "\r\n";
  }
  testsupport::WriteFile(dir / "2026-12-17.jsonl", text);
  std::string winDir = "Z:" + dir.path();
  for (char& c : winDir)
    if (c == '/') c = '\\';
  const std::string report = "wine '" + std::string(bin) + "/quenta-report.exe' ";
  auto out = testsupport::RunCommand(report + "--units '" + winDir + "' 2>/dev/null");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("3 unit(s), 1 never flashed (listed first)"), std::string::npos) << out.output;
  EXPECT_LT(out.output.find("W3"), out.output.find("W1")) << out.output;
  out = testsupport::RunCommand(report + "--jobs --csv '" + winDir + "' 2>/dev/null");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("record_id,started,ended,utc_offset,station,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("win-3,2026-12-17T08:03:00,2026-12-17T08:03:30,'+01:00,ST1,"), std::string::npos)
      << out.output;
  out = testsupport::RunCommand(report + "--html '" + winDir + "\\shift.html' '" + winDir + "' 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  const std::string page = testsupport::ReadFile(dir / "shift.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<div class=\"value\">3</div><div class=\"label\">units</div>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
