#include <windows.h>

#include <cstdio>

#include "library.h"
#include "system.h"
#include "text_win32.h"
#include "trace.h"

namespace platform {
namespace {
// Plain characters: a thread_local with a destructor is freed in the wrong
// order when a thread ends under MinGW.
thread_local char t_lastError[256];
}  // namespace

std::string LastLibraryError() { return std::string(t_lastError); }

LibraryHandle LoadLibraryPath(const std::string& path) {
  // Only the library at this full path; what it imports comes from the
  // system folder, never from the writable folder it lies in.
  std::wstring native = win32::Wide(path);
  for (wchar_t& c : native)
    if (c == L'/') c = L'\\';
  wchar_t full[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(native.c_str(), MAX_PATH * 2, full, nullptr);
  if (n > 0 && n < MAX_PATH * 2) native.assign(full, n);
  HMODULE lib = ::LoadLibraryExW(native.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) {
    const std::string why = ErrorText(::GetLastError());
    std::snprintf(t_lastError, sizeof t_lastError, "%s", why.c_str());
    Trace("LoadLibrary %s failed: %s", path.c_str(), t_lastError);
  }
  return reinterpret_cast<LibraryHandle>(lib);
}

void* GetLibrarySymbol(LibraryHandle lib, const char* name) {
  return lib ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}

void FreeLibrary(LibraryHandle lib) {
  if (lib) ::FreeLibrary(static_cast<HMODULE>(lib));
}

std::string LibraryFileName(const std::string& baseName) { return baseName + ".dll"; }

}  // namespace platform
