#include "ncrypt_win32.h"

#include "system_dll_win32.h"

namespace platform::win32 {

const NCrypt& NCryptApi() {
  static const NCrypt api = [] {
    NCrypt a;
    HMODULE lib = LoadSystemDll(L"ncrypt.dll");
    if (!lib) return a;
    bool all = true;
    Bind(lib, a.NCryptOpenStorageProvider, "NCryptOpenStorageProvider", all);
    Bind(lib, a.NCryptOpenKey, "NCryptOpenKey", all);
    Bind(lib, a.NCryptGetProperty, "NCryptGetProperty", all);
    Bind(lib, a.NCryptDecrypt, "NCryptDecrypt", all);
    Bind(lib, a.NCryptCreatePersistedKey, "NCryptCreatePersistedKey", all);
    Bind(lib, a.NCryptImportKey, "NCryptImportKey", all);
    Bind(lib, a.NCryptSetProperty, "NCryptSetProperty", all);
    Bind(lib, a.NCryptFinalizeKey, "NCryptFinalizeKey", all);
    Bind(lib, a.NCryptExportKey, "NCryptExportKey", all);
    Bind(lib, a.NCryptFreeObject, "NCryptFreeObject", all);
    a.loaded = all;
    return a;
  }();
  return api;
}

}  // namespace platform::win32
