/*
 * Supplies the Windows side of the helper library through Win32, ntdll and CNG. Both text
 * conversions call the system twice, first to measure and then to fill. The two version functions
 * share one lookup, and failure comes back as an empty string or 0.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "zrutil_system.h"

namespace zrutil {

// Narrow texts are in the ANSI code page, as the system's "A" functions take them.
std::wstring Widen(const char* s) {
  // With a length of -1 the count includes the ending zero, so "COM" gives 4. A result of 0 is a
  // failure and 1 an empty text; both return empty.
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
  // Drops the ending zero the second call wrote, which size() would otherwise count.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Narrow(const wchar_t* s) {
  const int n = ::WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string ConfigPath() {
  char cwd[MAX_PATH + 1];
  const DWORD n = ::GetCurrentDirectoryA(sizeof cwd, cwd);
  // On success n leaves out the ending zero; when the buffer is too small, n is the size needed
  // and cwd holds no path. Past this test n is at least 1, so back() has a character to read.
  if (n == 0 || n >= sizeof cwd) return {};
  std::string path(cwd, n);
  if (path.back() != '\\') path += '\\';
  return path;
}

namespace {
// The real version, which GetVersionEx hides from programs without a manifest.
bool Version(DWORD& major, DWORD& minor) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  OSVERSIONINFOW info{};
  // The call reads this size to learn which form of the structure it was given, so it must be set
  // first.
  info.dwOSVersionInfoSize = sizeof info;
  if (!fn || fn(&info) != 0) return false;
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
  return true;
}
}  // namespace

std::string OsVersion() {
  DWORD major = 0, minor = 0;
  if (!Version(major, minor)) return {};
  return "Windows " + std::to_string(major) + "." + std::to_string(minor);
}

uint32_t OsVersionCode() {
  DWORD major = 0, minor = 0;
  return Version(major, minor) ? major * 100 + minor : 0;
}

std::string NewGuid() {
  unsigned char b[16] = {};
  // A null algorithm handle is accepted only together with this flag.
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, b, sizeof b, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

void WriteTrace(const std::string& line) { ::OutputDebugStringA(line.c_str()); }

}  // namespace zrutil
