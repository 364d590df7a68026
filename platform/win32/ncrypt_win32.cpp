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
    Bind(lib, a.NCryptSignHash, "NCryptSignHash", all);
    Bind(lib, a.NCryptFreeObject, "NCryptFreeObject", all);
    a.loaded = all;
    return a;
  }();
  return api;
}

KeyStoreResult OpenProvider(const std::string& provider, NCryptHandle& store) {
  const NCrypt& api = NCryptApi();
  if (!api.loaded) return {KeyStoreResult::Kind::kNoProvider, static_cast<uint32_t>(::GetLastError())};
  const std::wstring name = Wide(provider);
  NCRYPT_PROV_HANDLE prov = 0;
  const SECURITY_STATUS s = api.NCryptOpenStorageProvider(&prov, name.c_str(), 0);
  if (s != ERROR_SUCCESS) return {KeyStoreResult::Kind::kNoProvider, static_cast<uint32_t>(s)};
  store.h = prov;
  return {};
}

}  // namespace platform::win32
