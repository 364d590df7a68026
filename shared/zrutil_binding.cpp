/*
 * Loads the helper library and fills g_ZRUtil, the table of function pointers through which the
 * programs call it. BindHelperLibrary passes the program's folder to BindHelperLibraryFrom, which
 * sets the working folder, loads the library, looks up the required exports into a local table and
 * publishes that table only when it is complete. The handle is kept, since the pointers are good
 * only while the library stays loaded.
 */
#include "zrutil_binding.h"

#include "library.h"
#include "system.h"
#include "trace.h"

HelperLibrary g_ZRUtil;

namespace {

platform::LibraryHandle g_library = nullptr;
bool g_bound = false;

// Fn is deduced from the slot, so the symbol is cast to the type the library's header declares for
// it.
template <typename Fn>
bool Look(platform::LibraryHandle lib, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(platform::GetLibrarySymbol(lib, name));
  if (!slot) platform::Trace("ZRUtil: export %s missing", name);
  return slot != nullptr;
}

bool LookUpAll(platform::LibraryHandle lib, HelperLibrary& h) {
  // The order is the look-up order of the binding; && stops at the first miss.
  return Look(lib, "ZRUtil_AnsiToUnicode", h.AnsiToUnicode) && Look(lib, "ZRUtil_UnicodeToAnsi", h.UnicodeToAnsi) &&
         Look(lib, "ZRUtil_GetIniStringA", h.GetIniStringA) && Look(lib, "ZRUtil_GetIniStringW", h.GetIniStringW) &&
         Look(lib, "ZRUtil_WriteIniStringA", h.WriteIniStringA) &&
         Look(lib, "ZRUtil_WriteIniStringW", h.WriteIniStringW) && Look(lib, "ZRUtil_GetIniUIntA", h.GetIniUIntA) &&
         Look(lib, "ZRUtil_GetIniUIntW", h.GetIniUIntW) && Look(lib, "ZRUtil_WriteIniUIntA", h.WriteIniUIntA) &&
         Look(lib, "ZRUtil_WriteIniUIntW", h.WriteIniUIntW) &&
         Look(lib, "ZRUtil_GetIniKeyNamesA", h.GetIniKeyNamesA) &&
         Look(lib, "ZRUtil_GetIniKeyNamesW", h.GetIniKeyNamesW) && Look(lib, "ZRUtil_DebugTraceA", h.DebugTraceA) &&
         Look(lib, "ZRUtil_DebugTraceW", h.DebugTraceW) && Look(lib, "ZRUtil_SwapBytes", h.SwapBytes) &&
         Look(lib, "ZRUtil_AnsiToHexA", h.AnsiToHexA) && Look(lib, "ZRUtil_AnsiToHexW", h.AnsiToHexW) &&
         Look(lib, "ZRUtil_HexToAnsiA", h.HexToAnsiA) && Look(lib, "ZRUtil_HexToAnsiW", h.HexToAnsiW) &&
         Look(lib, "ZRUtil_GetConfigPathA", h.GetConfigPathA) && Look(lib, "ZRUtil_GetConfigPathW", h.GetConfigPathW) &&
         Look(lib, "ZRUtil_GetCurrentLanguagePathA", h.GetCurrentLanguagePathA) &&
         Look(lib, "ZRUtil_GetCurrentLanguagePathW", h.GetCurrentLanguagePathW) &&
         Look(lib, "ZRUtil_GetDisplayTextA", h.GetDisplayTextA) &&
         Look(lib, "ZRUtil_GetDisplayTextW", h.GetDisplayTextW) && Look(lib, "ZRUtil_CreateGUIDA", h.CreateGUIDA) &&
         Look(lib, "ZRUtil_CreateGUIDW", h.CreateGUIDW) && Look(lib, "ZRUtil_GetOSVerCode", h.GetOSVerCode) &&
         Look(lib, "ZRUtil_GetOSVersionA", h.GetOSVersionA) && Look(lib, "ZRUtil_GetOSVersionW", h.GetOSVersionW) &&
         Look(lib, "ZRUtil_GetIEBitlenA", h.GetIEBitlenA) && Look(lib, "ZRUtil_GetIEBitlenW", h.GetIEBitlenW) &&
         Look(lib, "ZRUtil_AddAccessFileA", h.AddAccessFileA) && Look(lib, "ZRUtil_AddAccessFileW", h.AddAccessFileW);
}

}  // namespace

BindResult BindHelperLibraryFrom(const std::string& libraryFolder, const std::string& workFolder) {
  const std::string file = platform::LibraryFileName("ZRUtil");
  // Comes before the load, so the working folder stays changed even when binding then fails. A
  // folder that cannot be entered is traced and does not stop the binding.
  if (!workFolder.empty() && !platform::SetCurrentFolder(workFolder))
    platform::Trace("ZRUtil: cannot make %s the working folder", workFolder.c_str());
  platform::LibraryHandle lib =
      platform::LoadLibraryPath(libraryFolder.empty() ? file : libraryFolder + "/" + file);
  if (!lib) return BindResult::kLibraryMissing;
  // Filled aside, so a missing export leaves an earlier binding and g_ZRUtil as they were.
  HelperLibrary h;
  if (!LookUpAll(lib, h)) {
    platform::FreeLibrary(lib);
    return BindResult::kExportMissing;
  }
  // Looked up outside LookUpAll because a null here must not fail the binding; callers have to
  // test these two pointers before use.
  h.WriteIniStringsA =
      reinterpret_cast<decltype(h.WriteIniStringsA)>(platform::GetLibrarySymbol(lib, "ZRUtil_WriteIniStringsA"));
  h.GetIniEncodingA =
      reinterpret_cast<decltype(h.GetIniEncodingA)>(platform::GetLibrarySymbol(lib, "ZRUtil_GetIniEncodingA"));
  // The earlier library goes only once its replacement is complete. Between this line and the
  // assignment to g_ZRUtil the old pointers lead into an unloaded library, so no other thread may
  // be calling through them.
  if (g_library) platform::FreeLibrary(g_library);
  g_library = lib;
  g_ZRUtil = h;
  g_bound = true;
  return BindResult::kBound;
}

BindResult BindHelperLibrary() {
  const std::string folder = platform::ProgramFolder();
  return BindHelperLibraryFrom(folder, folder);
}

bool IsHelperLibraryBound() { return g_bound; }
