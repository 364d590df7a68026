// The station on a simulated system root:
//   quenta-sim --root DIR [--folder DIR] [--headless]
// DIR/station stands for the program's folder; slot changes and message
// boxes are echoed on standard output. The launchers' input protocol closes
// it (launcher_args.h).
#include <QApplication>

#include "launcher.h"
#include "quentadlg.h"
#include "texts.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: quenta-sim --root DIR [--folder DIR] [--headless]\n"
      "Runs the download station on the system root DIR; DIR/station is its program folder\n"
      "(libZRUtil.so and DevPath.ini) unless --folder names another. Slot changes and message\n"
      "boxes are written to standard output. --headless runs without a display and answers\n"
      "every box with OK. A line \"close\" on standard input, its end, SIGTERM or SIGINT closes\n"
      "the window like its Close button.\n";
  platform::LauncherOptions options;
  if (int code = platform::ParseLauncherArgs(argc, argv, {"quenta-sim", kUsage}, options); code >= 0) return code;
  platform::qt::PrepareLauncher(options);
  QApplication app(argc, argv);
  platform::UseProgramTranslations();
  CQuentaDlg dlg;
  dlg.SetEventLines(true);
  auto closer = platform::qt::CloseOnSignalOrInput(dlg);
  return dlg.DoModal() == -1 ? 1 : 0;
}
