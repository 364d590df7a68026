// Binding of the helper library, the same in both programs: loaded by full
// path from the program's own folder, which becomes the working folder, and
// all 34 entry points looked up in a fixed order.
#pragma once

#include <string>

#include "zrutil.h"

struct HelperLibrary {
  decltype(&ZRUtil_AnsiToUnicode) AnsiToUnicode = nullptr;
  decltype(&ZRUtil_UnicodeToAnsi) UnicodeToAnsi = nullptr;
  decltype(&ZRUtil_GetIniStringA) GetIniStringA = nullptr;
  decltype(&ZRUtil_GetIniStringW) GetIniStringW = nullptr;
  decltype(&ZRUtil_WriteIniStringA) WriteIniStringA = nullptr;
  decltype(&ZRUtil_WriteIniStringW) WriteIniStringW = nullptr;
  decltype(&ZRUtil_GetIniUIntA) GetIniUIntA = nullptr;
  decltype(&ZRUtil_GetIniUIntW) GetIniUIntW = nullptr;
  decltype(&ZRUtil_WriteIniUIntA) WriteIniUIntA = nullptr;
  decltype(&ZRUtil_WriteIniUIntW) WriteIniUIntW = nullptr;
  decltype(&ZRUtil_GetIniKeyNamesA) GetIniKeyNamesA = nullptr;
  decltype(&ZRUtil_GetIniKeyNamesW) GetIniKeyNamesW = nullptr;
  decltype(&ZRUtil_DebugTraceA) DebugTraceA = nullptr;
  decltype(&ZRUtil_DebugTraceW) DebugTraceW = nullptr;
  decltype(&ZRUtil_SwapBytes) SwapBytes = nullptr;
  decltype(&ZRUtil_AnsiToHexA) AnsiToHexA = nullptr;
  decltype(&ZRUtil_AnsiToHexW) AnsiToHexW = nullptr;
  decltype(&ZRUtil_HexToAnsiA) HexToAnsiA = nullptr;
  decltype(&ZRUtil_HexToAnsiW) HexToAnsiW = nullptr;
  decltype(&ZRUtil_GetConfigPathA) GetConfigPathA = nullptr;
  decltype(&ZRUtil_GetConfigPathW) GetConfigPathW = nullptr;
  decltype(&ZRUtil_GetCurrentLanguagePathA) GetCurrentLanguagePathA = nullptr;
  decltype(&ZRUtil_GetCurrentLanguagePathW) GetCurrentLanguagePathW = nullptr;
  decltype(&ZRUtil_GetDisplayTextA) GetDisplayTextA = nullptr;
  decltype(&ZRUtil_GetDisplayTextW) GetDisplayTextW = nullptr;
  decltype(&ZRUtil_CreateGUIDA) CreateGUIDA = nullptr;
  decltype(&ZRUtil_CreateGUIDW) CreateGUIDW = nullptr;
  decltype(&ZRUtil_GetOSVerCode) GetOSVerCode = nullptr;
  decltype(&ZRUtil_GetOSVersionA) GetOSVersionA = nullptr;
  decltype(&ZRUtil_GetOSVersionW) GetOSVersionW = nullptr;
  decltype(&ZRUtil_GetIEBitlenA) GetIEBitlenA = nullptr;
  decltype(&ZRUtil_GetIEBitlenW) GetIEBitlenW = nullptr;
  decltype(&ZRUtil_AddAccessFileA) AddAccessFileA = nullptr;
  decltype(&ZRUtil_AddAccessFileW) AddAccessFileW = nullptr;
  // Optional: a library without it is still bound (null then).
  decltype(&ZRUtil_WriteIniStringsA) WriteIniStringsA = nullptr;
  decltype(&ZRUtil_GetIniEncodingA) GetIniEncodingA = nullptr;
};

// Entry points of the bound library. Written only by the binding, which each
// program runs once on its window's thread before any other thread starts;
// read-only afterwards.
extern HelperLibrary g_ZRUtil;

enum class BindResult { kBound, kLibraryMissing, kExportMissing };

// Binds from the program's folder and makes it the working folder.
BindResult BindHelperLibrary();
// Binds `libraryFolder`/libZRUtil.so and makes `workFolder` the working folder
// (the launchers and tests keep the build's library but work elsewhere).
// An empty library folder loads by the normal search.
BindResult BindHelperLibraryFrom(const std::string& libraryFolder, const std::string& workFolder);
bool IsHelperLibraryBound();
