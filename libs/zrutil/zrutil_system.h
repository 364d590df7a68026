// What the helper library needs of the system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zrutil {

// Narrow texts in the system's narrow code page (UTF-8 on Linux, the ANSI
// code page on Windows) to wide texts and back.
std::wstring Widen(const char* s);
std::string Narrow(const wchar_t* s);
// The current folder with a trailing separator, in UTF-8.
std::string ConfigPath();
// "Linux 6.1.0", "Windows 10.0".
std::string OsVersion();
// major * 100 + minor.
uint32_t OsVersionCode();
// `count` bytes of the system's randomness; false when none is had.
bool RandomBytes(unsigned char* out, size_t count);
// One finished trace line.
void WriteTrace(const std::string& line);

}  // namespace zrutil
