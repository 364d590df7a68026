// The station on a simulated system root:
//   quenta-sim --root DIR [--headless]
// DIR/station stands for the program's folder; slot changes and message
// boxes are echoed on standard output.
#include <QApplication>

#include "launcher.h"
#include "quentadlg.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: quenta-sim --root DIR [--headless]\n"
      "Runs the download station on the system root DIR; DIR/station is its program folder\n"
      "(libZRUtil.so and DevPath.ini). Slot changes and message boxes are written to\n"
      "standard output. --headless runs without a display and answers every box with OK.\n";
  platform::qt::LauncherOptions options;
  if (int code = platform::qt::ParseLauncherArgs(argc, argv, "quenta-sim", kUsage, options); code >= 0) return code;
  platform::qt::PrepareLauncher(options);
  QApplication app(argc, argv);
  CQuentaDlg dlg;
  dlg.SetEventLines(true);
  auto closeOnSignal = platform::qt::CloseOnSignal(dlg);
  return dlg.DoModal() == -1 ? 1 : 0;
}
