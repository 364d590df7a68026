// The binding tool: no arguments.
#include <windows.h>

#include "dialog_support_win32.h"
#include "velbinddlg_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (!platform::win32::PrepareProgram(CVelbindDlg::kTitle, false)) return 1;
  CVelbindDlg dlg(instance);
  // Status 0 stands for IDOK; a cancel or a -1 from DialogBoxParamW gives 1.
  return dlg.DoModal() == IDOK ? 0 : 1;
}
