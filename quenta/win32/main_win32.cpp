// The station program: no arguments.
#include <windows.h>
#include <commctrl.h>

#include "quentadlg_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
  ::InitCommonControlsEx(&controls);
  // The log pane's control class; the window cannot be made without it.
  if (!::LoadLibraryW(L"Msftedit.dll") && !::LoadLibraryW(L"Riched20.dll")) return 1;
  CQuentaDlg dlg(instance);
  // A start that failed (helper library, another station) is an error.
  return dlg.DoModal() == -1 ? 1 : 0;
}
