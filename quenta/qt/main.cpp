// The station program: the system root "/", its folder the executable's.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "quentadlg.h"
#include "texts.h"

namespace {
constexpr char kUsage[] =
    "usage: quenta\n"
    "The download station's window: flashes the terminals plugged into the slots bound in\n"
    "DevPath.ini beside this program. It takes no arguments (Qt's own, such as -platform,\n"
    "are passed to Qt). Check the configuration first with quenta-check; the job records\n"
    "are summed by quenta-report.\n"
    "Exit status: 0 closed, 1 the start failed (helper library, another station running).\n";
}  // namespace

int main(int argc, char** argv) {
  // Asked for help, the station does not start: starting would claim the
  // station's ports and show its window.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return std::fputs(kUsage, stdout), 0;
  QApplication app(argc, argv);
  platform::UseProgramTranslations();
  CQuentaDlg dlg;
  // A start that failed (helper library, another station) is an error.
  return dlg.DoModal() == -1 ? 1 : 0;
}
