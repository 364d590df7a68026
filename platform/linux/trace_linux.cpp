#include "trace.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "shown.h"

namespace platform {
namespace {

std::atomic<bool> g_traceEnabled{true};

void WriteLine(int fd, const char* fmt, va_list ap) {
  char line[4096];
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  if (n < 0) return;
  size_t len = std::min<size_t>(static_cast<size_t>(n), sizeof line - 2);
  if (len > 0 && line[len - 1] == '\n') --len;
  // A trace may quote a device or a file: one line, read as text, on
  // whatever terminal shows it.
  std::string shown = say::Shown(std::string_view(line, len));
  shown += '\n';
  const char* p = shown.data();
  len = shown.size();
  while (len > 0) {
    ssize_t w = ::write(fd, p, len);
    if (w <= 0) return;
    p += w;
    len -= static_cast<size_t>(w);
  }
}

}  // namespace

void SetTraceEnabled(bool enabled) { g_traceEnabled = enabled; }

void Trace(const char* fmt, ...) {
  if (!g_traceEnabled) return;
  va_list ap;
  va_start(ap, fmt);
  WriteLine(STDERR_FILENO, fmt, ap);
  va_end(ap);
}

void StdoutLine(const char* fmt, ...) {
  // stdio may hold earlier output of the process; keep the order.
  std::fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  WriteLine(STDOUT_FILENO, fmt, ap);
  va_end(ap);
}

}  // namespace platform
