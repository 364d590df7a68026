// The binding tool with its folder named on the command line, for tests
// under Wine:
//   velbind-sim --folder DIR [--headless]
// DIR stands for the program's folder (ZRUtil.dll, Porvex.dll, DevPath.ini).
// Writes "row <n> <column> <text>" and "message <text>" lines; reads
// "click <control id>" lines from standard input and clicks that control, as
// the operator would. Exit status 0 after a save, 1 otherwise.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "system.h"
#include "velbinddlg_win32.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: velbind-sim --folder DIR [--headless]\n"
      "Runs the binding tool with DIR as its program folder (ZRUtil.dll, Porvex.dll, DevPath.ini).\n"
      "Writes 'row <n> <column> <text>' and 'message <text>' lines; reads 'click <control id>'\n"
      "lines from standard input. --headless answers every box with OK.\n";
  std::string folder;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--folder")) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "velbind-sim: --folder needs a folder\n%s", kUsage);
        return 2;
      }
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velbind-sim: unknown argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::SetProgramFolderOverride(folder);
  INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
  ::InitCommonControlsEx(&controls);
  CVelbindDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(headless);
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
