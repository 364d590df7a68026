// The station with its folder named on the command line, for tests and the
// demo under Wine:
//   quenta-sim --folder DIR [--headless]
// DIR stands for the program's folder (ZRUtil.dll, DevPath.ini). Slot changes
// and boxes are written to standard output; --headless answers every box
// with OK. Standard input ending, or a line "close", closes the window like
// its Close button.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "quentadlg_win32.h"
#include "dialog_support_win32.h"
#include "system.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: quenta-sim --folder DIR [--headless]\n"
      "Runs the download station with DIR as its program folder (ZRUtil.dll and DevPath.ini).\n"
      "Slot changes and message boxes are written to standard output. --headless answers every\n"
      "box with OK. Standard input ending, or a line \"close\", closes the window.\n";
  platform::win32::LauncherOptions options;
  if (int code = platform::win32::ParseLauncherArgs(argc, argv, "quenta-sim", kUsage, options); code >= 0) return code;
  platform::SetProgramFolderOverride(options.folder);
  if (!platform::win32::PrepareProgram(CQuentaDlg::kTitle, true)) return 1;
  CQuentaDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(options.headless);
  std::thread input([] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin))
      if (!std::strncmp(line, "close", 5)) break;
    // The window may not be up yet when the input ends at once.
    for (int i = 0; i < 600; ++i) {
      if (HWND window = CQuentaDlg::Current()) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return;
      }
      ::Sleep(50);
    }
  });
  input.detach();  // may be blocked in a read; touches nothing of the dialog
  return dlg.DoModal() < 0 ? 1 : 0;
}
