// The binding tool on a simulated system root:
//   velbind-sim --root DIR [--headless]
// DIR/station stands for the program's folder. Row changes and message boxes
// are echoed on standard output; lines "click <id>" on standard input click
// the control with that id, as the operator would.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher.h"
#include "velbinddlg.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: velbind-sim --root DIR [--headless]\n"
      "Runs the binding tool on the system root DIR; DIR/station is its program folder\n"
      "(libZRUtil.so, libPorvex.so, DevPath.ini). Writes 'row <n> <column> <text>' and\n"
      "'message <text>' lines; reads 'click <control id>' lines from standard input.\n"
      "--headless runs without a display and answers every box with OK.\n";
  platform::qt::LauncherOptions options;
  if (int code = platform::qt::ParseLauncherArgs(argc, argv, "velbind-sim", kUsage, options); code >= 0) return code;
  platform::qt::PrepareLauncher(options);
  QApplication app(argc, argv);

  int result;
  {
    CVelbindDlg dlg;
    dlg.SetEventLines(true);
    auto closeOnSignal = platform::qt::CloseOnSignal(dlg);
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &dlg, [&] {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        commands.setEnabled(false);
        return;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        int id = 0;
        if (std::sscanf(line.c_str(), "click %d", &id) == 1 && !dlg.Click(id))
          std::fprintf(stderr, "velbind-sim: no control %d\n", id);
      }
    });
    result = dlg.DoModal() == QDialog::Accepted ? 0 : 1;
  }
  return result;
}
