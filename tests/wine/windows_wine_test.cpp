// The Windows station window as a person uses it, under Wine on the run's
// Xvfb, driven with xdotool; screenshots go into the build folder
// (QUENTA_SHOT_DIR) for a reader to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "station_harness.h"

using namespace std::chrono_literals;

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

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

// The station window's X window id, once it is up; empty after a while.
std::string FindStationWindow() {
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = Shell("xdotool search --name '^Firmware Upgrade Tool VER_' | head -1");
    while (!window.empty() && (window.back() == '\n' || window.back() == '\r')) window.pop_back();
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  return window;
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

// Close while a job runs: the window says it closes when the downloads end,
// the job finishes, and then the program ends.
TEST(WindowsStationWindow, CloseWithAJobRunningWaitsForIt) {
  if (!HaveDisplay()) GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
  harness::Station station(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.WriteKey();
  station.BindAt({11, 12});
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 4 * 512);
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

}  // namespace
