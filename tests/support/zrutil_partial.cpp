// A helper library that lacks the last of the 34 entry points: the binding
// must refuse it.
#include <stdint.h>
#include <wchar.h>

// C linkage keeps the name unmangled, and default visibility exports it even when the build hides
// symbols. The stubs take no arguments and return 0, since looking up their names is what matters.
#define E(name) \
  extern "C" __attribute__((visibility("default"))) int name() { return 0; }
// These are 33 names; adding the remaining one would make the library complete and end the case.
E(ZRUtil_AnsiToUnicode) E(ZRUtil_UnicodeToAnsi) E(ZRUtil_GetIniStringA) E(ZRUtil_GetIniStringW)
E(ZRUtil_WriteIniStringA) E(ZRUtil_WriteIniStringW) E(ZRUtil_GetIniUIntA) E(ZRUtil_GetIniUIntW)
E(ZRUtil_WriteIniUIntA) E(ZRUtil_WriteIniUIntW) E(ZRUtil_GetIniKeyNamesA) E(ZRUtil_GetIniKeyNamesW)
E(ZRUtil_DebugTraceA) E(ZRUtil_DebugTraceW) E(ZRUtil_SwapBytes) E(ZRUtil_AnsiToHexA) E(ZRUtil_AnsiToHexW)
E(ZRUtil_HexToAnsiA) E(ZRUtil_HexToAnsiW) E(ZRUtil_GetConfigPathA) E(ZRUtil_GetConfigPathW)
E(ZRUtil_GetCurrentLanguagePathA) E(ZRUtil_GetCurrentLanguagePathW) E(ZRUtil_GetDisplayTextA)
E(ZRUtil_GetDisplayTextW) E(ZRUtil_CreateGUIDA) E(ZRUtil_CreateGUIDW) E(ZRUtil_GetOSVerCode)
E(ZRUtil_GetOSVersionA) E(ZRUtil_GetOSVersionW) E(ZRUtil_GetIEBitlenA) E(ZRUtil_GetIEBitlenW)
E(ZRUtil_AddAccessFileA)
