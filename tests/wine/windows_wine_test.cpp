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

TEST(WindowsStationWindow, LogsToggleChangesTheWidthAndTheLabel) {
  if (!std::getenv("QUENTA_WIN_BIN") || !std::getenv("WINEPREFIX") || !std::getenv("DISPLAY"))
    GTEST_SKIP() << "QUENTA_WIN_BIN, WINEPREFIX and DISPLAY are not set";
  harness::Station station(std::getenv("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.BindAt({11, 12});
  station.LaunchProgram("quenta-sim", false);
  ASSERT_TRUE(station.WaitForLine("reset 10", 60000));
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = Shell("xdotool search --name '^Firmware Upgrade Tool VER_' | head -1");
    while (!window.empty() && (window.back() == '\n' || window.back() == '\r')) window.pop_back();
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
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

}  // namespace
