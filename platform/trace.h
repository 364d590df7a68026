// Debugger output and the process's standard output.
//
// Trace() stands for OutputDebugString: one line per call on standard error,
// formatted in the caller's own buffer and written with one system call, so
// lines of different threads never interleave. Never pass key material.
#pragma once

#if defined(__MINGW32__)
#define QUENTA_PRINTF_FORMAT(a, b) __attribute__((format(gnu_printf, a, b)))  // mingw's C99 printf
#else
#define QUENTA_PRINTF_FORMAT(a, b) __attribute__((format(printf, a, b)))
#endif

namespace platform {

void Trace(const char* fmt, ...) QUENTA_PRINTF_FORMAT(1, 2);

// One line on standard output, flushed at once (serial diagnostics and the
// simulation launchers' event lines).
void StdoutLine(const char* fmt, ...) QUENTA_PRINTF_FORMAT(1, 2);

// Silences Trace() (benchmarks and soak runs); standard output is unaffected.
void SetTraceEnabled(bool enabled);

}  // namespace platform
