// The binding tool: no arguments.
#include <windows.h>
#include <commctrl.h>

#include "velbinddlg_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
  ::InitCommonControlsEx(&controls);
  CVelbindDlg dlg(instance);
  return dlg.DoModal() == IDOK ? 0 : 1;
}
