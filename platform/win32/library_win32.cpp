#include <windows.h>

#include "library.h"
#include "system.h"
#include "trace.h"

namespace platform {

LibraryHandle LoadLibraryPath(const std::string& path) {
  // Only the library at this path: its own dependencies are looked for
  // beside it, never in the current folder first.
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  HMODULE lib = ::LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!lib) Trace("LoadLibrary %s failed: %s", path.c_str(), ErrorText(::GetLastError()).c_str());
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
