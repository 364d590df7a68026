/*
 * Formats printf-style messages into one bounded line that ends in a newline, then writes it to
 * the debugger and standard error, or to standard output. Both public writers share the formatter;
 * only the debug trace obeys the on/off flag.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "trace.h"

namespace platform {
namespace {

std::atomic<bool> g_traceEnabled{true};

int Format(char (&line)[4096], const char* fmt, va_list ap) {
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  if (n < 0) return -1;
  // vsnprintf returns the length the whole text needs, not what fitted: a 5000-character message
  // is cut to 4094, which leaves index 4094 for the newline and 4095 for the terminator.
  size_t len = std::min<size_t>(static_cast<size_t>(n), sizeof line - 2);
  if (len == 0 || line[len - 1] != '\n') line[len++] = '\n';
  line[len] = '\0';
  return static_cast<int>(len);
}

// A console program's handle, when it has one: the launchers' traces go
// there too, where a test can read them.
void WriteTo(DWORD which, const char* text, int len) {
  HANDLE h = ::GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  ::WriteFile(h, text, static_cast<DWORD>(len), &wrote, nullptr);
}

}  // namespace

void SetTraceEnabled(bool enabled) { g_traceEnabled = enabled; }

void Trace(const char* fmt, ...) {
  if (!g_traceEnabled) return;
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  const int len = Format(line, fmt, ap);
  va_end(ap);
  if (len < 0) return;
  ::OutputDebugStringA(line);
  WriteTo(STD_ERROR_HANDLE, line, len);
}

void StdoutLine(const char* fmt, ...) {
  // WriteFile bypasses the C runtime's buffer, so text printed earlier must be flushed first to
  // keep its order.
  std::fflush(stdout);
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  const int len = Format(line, fmt, ap);
  va_end(ap);
  if (len >= 0) WriteTo(STD_OUTPUT_HANDLE, line, len);
}

}  // namespace platform
