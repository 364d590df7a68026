// Run-time loading of shared libraries by path (LoadLibrary/GetProcAddress).
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// nullptr when the library cannot be loaded; one trace line says why.
LibraryHandle LoadLibraryPath(const std::string& path);
// Why this thread's last LoadLibraryPath failed, in the loader's words.
std::string LastLibraryError();
void* GetLibrarySymbol(LibraryHandle lib, const char* name);
void FreeLibrary(LibraryHandle lib);

// The file name a library has on this platform: "ZRUtil" -> "libZRUtil.so".
std::string LibraryFileName(const std::string& baseName);

}  // namespace platform
