#include <windows.h>

#include "launcher_args.h"

namespace platform {
namespace {

// Set once, before the handler is installed; then only read.
std::function<void()> g_close;

// How long the handler holds the process once its console window is
// closed, the user signs out or Windows shuts down: Windows ends a console
// program as soon as the handler returns from such an event, and at the
// latest about 5 s after it came (SPI_GETHUNGAPPTIMEOUT; 5 s for a sign-out
// or shutdown too). Meanwhile the close path runs on the program's own
// thread and ends the process itself.
constexpr DWORD kCloseGraceMs = 4500;

// Runs on a thread the system makes for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_close();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_close();
      ::Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CallOnCloseSignal(std::function<void()> close) {
  if (g_close) return;
  g_close = std::move(close);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace platform
