#include <windows.h>

#include "launcher_args.h"

namespace platform {
namespace {

// Set once, before the handler is installed; then only read.
std::function<void()> g_close;

// Runs on a thread the system makes for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_close();
  return TRUE;
}

}  // namespace

void CallOnCloseSignal(std::function<void()> close) {
  if (g_close) return;
  g_close = std::move(close);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace platform
