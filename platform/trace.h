// Debugger output and the process's standard output.
//
// Trace() stands for OutputDebugString: one line per call on standard error,
// formatted in the caller's own buffer and written with one system call, so
// lines of different threads never interleave. Never pass key material.
#pragma once

namespace platform {

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One line on standard output, flushed at once (serial diagnostics and the
// simulation launchers' event lines).
void StdoutLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Silences Trace() (benchmarks and soak runs); standard output is unaffected.
void SetTraceEnabled(bool enabled);

}  // namespace platform
