// The binding tool on a simulated system root:
//   velbind-sim --root DIR [--folder DIR] [--headless]
// DIR/station stands for the program's folder. Row changes and message boxes
// are echoed on standard output; lines "click <id>" on standard input click
// the control with that id, as the operator would; the launchers' input
// protocol closes it (launcher_args.h).
#include <QApplication>
#include <cstdio>
#include <string>

#include "launcher.h"
#include "texts.h"
#include "velbinddlg.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: velbind-sim --root DIR [--folder DIR] [--headless]\n"
      "Runs the binding tool on the system root DIR; DIR/station is its program folder\n"
      "(libZRUtil.so, libPorvex.so, DevPath.ini) unless --folder names another. Writes\n"
      "'row <n> <column> <text>' and 'message <text>' lines; reads 'click <control id>' lines\n"
      "from standard input. --headless runs without a display and answers every box with OK.\n"
      "A line \"close\" on standard input, its end, SIGTERM or SIGINT closes the window.\n";
  platform::LauncherOptions options;
  if (int code = platform::ParseLauncherArgs(argc, argv, {"velbind-sim", kUsage}, options); code >= 0) return code;
  platform::qt::PrepareLauncher(options);
  QApplication app(argc, argv);
  platform::UseProgramTranslations();

  int result;
  {
    CVelbindDlg dlg;
    dlg.SetEventLines(true);
    auto closer = platform::qt::CloseOnSignalOrInput(dlg, [&dlg](const std::string& line) {
      int id = 0;
      if (std::sscanf(line.c_str(), "click %d", &id) == 1 && !dlg.Click(id))
        std::fprintf(stderr, "velbind-sim: no control %d\n", id);
    });
    result = dlg.DoModal() == QDialog::Accepted ? 0 : 1;
  }
  return result;
}
