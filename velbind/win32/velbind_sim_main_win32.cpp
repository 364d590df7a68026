// The binding tool with its folder named on the command line, for tests
// under Wine:
//   velbind-sim --folder DIR [--headless]
// DIR stands for the program's folder (ZRUtil.dll, Porvex.dll, DevPath.ini).
// Writes "row <n> <column> <text>" and "message <text>" lines; reads
// "click <control id>" lines from standard input and clicks that control, as
// the operator would. Exit status 0 after a save, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dialog_support_win32.h"
#include "system.h"
#include "velbinddlg_win32.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: velbind-sim --folder DIR [--headless]\n"
      "Runs the binding tool with DIR as its program folder (ZRUtil.dll, Porvex.dll, DevPath.ini).\n"
      "Writes 'row <n> <column> <text>' and 'message <text>' lines; reads 'click <control id>'\n"
      "lines from standard input. --headless answers every box with OK.\n";
  platform::win32::LauncherOptions options;
  if (int code = platform::win32::ParseLauncherArgs(argc, argv, "velbind-sim", kUsage, options); code >= 0) return code;
  platform::SetProgramFolderOverride(options.folder);
  if (!platform::win32::PrepareProgram(CVelbindDlg::kTitle, false)) return 1;
  CVelbindDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(options.headless);
  std::thread input([] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
      int id = 0;
      if (std::sscanf(line, "click %d", &id) != 1) continue;
      HWND window = CVelbindDlg::Current();
      HWND control = window ? ::GetDlgItem(window, id) : nullptr;
      if (control)
        ::PostMessageW(control, BM_CLICK, 0, 0);
      else
        std::fprintf(stderr, "velbind-sim: no control %d\n", id);
    }
  });
  input.detach();  // may be blocked in a read; touches nothing of the dialog
  return dlg.DoModal() == IDOK ? 0 : 1;
}
