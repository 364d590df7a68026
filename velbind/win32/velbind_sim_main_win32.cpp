// The binding tool with its folder named on the command line, for tests
// under Wine:
//   velbind-sim --root DIR [--folder DIR] [--headless]
// DIR\station (or the --folder) stands for the program's folder (ZRUtil.dll,
// Porvex.dll, DevPath.ini). Writes "row <n> <column> <text>" and
// "message <text>" lines; reads "click <control id>" lines from standard
// input and clicks that control, as the operator would; the launchers' input
// protocol closes it (launcher_args.h). Exit status 0 after a save, 1
// otherwise.
#include <windows.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "dialog_support_win32.h"
#include "launcher_args.h"
#include "velbinddlg_win32.h"

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  static const char kUsage[] =
      "usage: velbind-sim --root DIR [--folder DIR] [--headless]\n"
      "Runs the binding tool with DIR\\station, or the --folder, as its program folder\n"
      "(ZRUtil.dll, Porvex.dll, DevPath.ini). Writes 'row <n> <column> <text>' and\n"
      "'message <text>' lines; reads 'click <control id>' lines from standard input.\n"
      "--headless answers every box with OK. A line \"close\" on standard input, its end,\n"
      "Ctrl+C or Ctrl+Break closes the window.\n";
  platform::LauncherOptions options;
  if (int code = platform::ParseLauncherArgs(argc, argv, {"velbind-sim", kUsage}, options); code >= 0) return code;
  platform::ApplyLauncherOptions(options);
  if (!platform::win32::PrepareProgram(CVelbindDlg::kTitle, false)) return 1;
  CVelbindDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(options.headless);
  platform::win32::ServeLauncherInput([] { return CVelbindDlg::Current(); }, [](const std::string& line) {
    int id = 0;
    if (std::sscanf(line.c_str(), "click %d", &id) != 1) return;
    HWND window = CVelbindDlg::Current();
    HWND control = window ? ::GetDlgItem(window, id) : nullptr;
    if (control)
      ::PostMessageW(control, BM_CLICK, 0, 0);
    else
      std::fprintf(stderr, "velbind-sim: no control %d\n", id);
  });
  return dlg.DoModal() == IDOK ? 0 : 1;
}
