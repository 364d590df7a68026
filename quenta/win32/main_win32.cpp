// The station program: no arguments.
#include <windows.h>

#include "dialog_support_win32.h"
#include "quentadlg_win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (!platform::win32::PrepareProgram(CQuentaDlg::kTitle, true)) return 1;
  CQuentaDlg dlg(instance);
  // A start that failed (helper library, another station) is an error.
  return dlg.DoModal() < 0 ? 1 : 0;
}
