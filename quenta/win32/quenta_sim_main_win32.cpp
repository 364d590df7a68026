// The station with its folder named on the command line, for tests and the
// demo under Wine:
//   quenta-sim --root DIR [--folder DIR] [--headless]
// DIR\station (or the --folder) stands for the program's folder
// (ZRUtil.dll, DevPath.ini). Slot changes and boxes are written to standard
// output; --headless answers every box with OK. The launchers' input protocol
// closes the window like its Close button (launcher_args.h).
#include <windows.h>

#include "cli.h"
#include "dialog_support_win32.h"
#include "launcher_args.h"
#include "quentadlg_win32.h"

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  static const char kUsage[] =
      "usage: quenta-sim --root DIR [--folder DIR] [--headless]\n"
      "Runs the download station with DIR\\station, or the --folder, as its program folder\n"
      "(ZRUtil.dll and DevPath.ini). Slot changes and message boxes are written to standard\n"
      "output. --headless answers every box with OK. A line \"close\" on standard input, its\n"
      "end, Ctrl+C or Ctrl+Break closes the window like its Close button.\n";
  platform::LauncherOptions options;
  if (int code = platform::ParseLauncherArgs(argc, argv, {"quenta-sim", kUsage}, options); code >= 0) return code;
  platform::ApplyLauncherOptions(options);
  if (!platform::win32::PrepareProgram(CQuentaDlg::kTitle, true)) return 1;
  CQuentaDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(options.headless);
  platform::win32::ServeLauncherInput([] { return CQuentaDlg::Current(); });
  return dlg.DoModal() < 0 ? 1 : 0;
}
