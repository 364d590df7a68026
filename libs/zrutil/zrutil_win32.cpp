#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "ini_text.h"
#include "system_dll_win32.h"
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
  wchar_t cwd[MAX_PATH + 1];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, cwd);
  if (n == 0 || n >= MAX_PATH + 1) return {};
  std::string path = ini::WideToUtf8(std::wstring_view(cwd, n));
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

// bcrypt.dll is no KnownDLL: imported, it would be looked for first in the
// program folder, which the binding tool writes; taken from the system folder.
bool RandomBytes(unsigned char* out, size_t count) {
  using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
  static const GenRandom generate = [] {
    GenRandom fn = nullptr;
    bool all = true;
    if (HMODULE lib = platform::win32::LoadSystemDll(L"bcrypt.dll")) platform::win32::Bind(lib, fn, "BCryptGenRandom", all);
    return fn;
  }();
  return generate && count <= ULONG_MAX &&
         BCRYPT_SUCCESS(generate(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void WriteTrace(const std::string& line) { ::OutputDebugStringA(line.c_str()); }

}  // namespace zrutil
