// A DLL of the system's that is no KnownDLL, taken from the system folder
// only (the program folder is writable: a DLL planted there must never be
// loaded), and its functions bound by name.
#pragma once

#include <windows.h>

namespace platform::win32 {

inline HMODULE LoadSystemDll(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// `fn` bound to `name`; `all` false once one is missing.
template <class F>
void Bind(HMODULE lib, F& fn, const char* name, bool& all) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(lib, name)));
  all = all && fn;
}

}  // namespace platform::win32
