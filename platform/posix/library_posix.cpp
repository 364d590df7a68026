/*
 * Wraps dlopen, dlsym and dlclose, and keeps the text of a failed load per thread, so
 * LastLibraryError has to be asked on the thread that called LoadLibraryPath.
 */
#include "library.h"

#include <dlfcn.h>

#include "trace.h"

namespace platform {
namespace {
thread_local std::string t_lastError;
}  // namespace

LibraryHandle LoadLibraryPath(const std::string& path) {
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message once read, so it is fetched a single time.
    const char* why = ::dlerror();
    t_lastError = why ? why : "unknown";
    Trace("LoadLibrary %s failed: %s", path.c_str(), t_lastError.c_str());
  }
  return lib;
}

std::string LastLibraryError() { return t_lastError; }

void* GetLibrarySymbol(LibraryHandle lib, const char* name) {
  return lib ? ::dlsym(lib, name) : nullptr;
}

void FreeLibrary(LibraryHandle lib) {
  if (lib) ::dlclose(lib);
}

std::string LibraryFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }

}  // namespace platform
