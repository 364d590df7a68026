// The station with its folder named on the command line, for tests and the
// demo under Wine:
//   quenta-sim --folder DIR [--headless]
// DIR stands for the program's folder (ZRUtil.dll, DevPath.ini). Slot changes
// and boxes are written to standard output; --headless answers every box
// with OK. Standard input ending, or a line "close", closes the window like
// its Close button.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "quentadlg_win32.h"
#include "system.h"

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: quenta-sim --folder DIR [--headless]\n"
      "Runs the download station with DIR as its program folder (ZRUtil.dll and DevPath.ini).\n"
      "Slot changes and message boxes are written to standard output. --headless answers every\n"
      "box with OK. Standard input ending, or a line \"close\", closes the window.\n";
  std::string folder;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--folder")) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "quenta-sim: --folder needs a folder\n%s", kUsage);
        return 2;
      }
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quenta-sim: unknown argument '%s'\n%s", argv[i], kUsage);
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
  if (!::LoadLibraryW(L"Msftedit.dll") && !::LoadLibraryW(L"Riched20.dll")) return 1;
  CQuentaDlg dlg(::GetModuleHandleW(nullptr));
  dlg.SetEventLines(true);
  dlg.SetHeadless(headless);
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
  return dlg.DoModal() == -1 ? 1 : 0;
}
