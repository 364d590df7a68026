#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "shown.h"
#include "trace.h"

namespace platform {
namespace {

std::atomic<bool> g_traceEnabled{true};

// One line, read as text wherever it is shown (a debugger's view, a
// console): a trace may quote a device or a file. Empty when it cannot be made.
std::string Format(const char* fmt, va_list ap) {
  char line[4096];
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  if (n < 0) return {};
  size_t len = std::min<size_t>(static_cast<size_t>(n), sizeof line - 2);
  if (len > 0 && line[len - 1] == '\n') --len;
  return say::Shown(std::string_view(line, len)) + "\n";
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
  va_list ap;
  va_start(ap, fmt);
  const std::string line = Format(fmt, ap);
  va_end(ap);
  if (line.empty()) return;
  ::OutputDebugStringA(line.c_str());
  WriteTo(STD_ERROR_HANDLE, line.data(), static_cast<int>(line.size()));
}

void StdoutLine(const char* fmt, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  const std::string line = Format(fmt, ap);
  va_end(ap);
  if (!line.empty()) WriteTo(STD_OUTPUT_HANDLE, line.data(), static_cast<int>(line.size()));
}

}  // namespace platform
