// CNG's key storage, as Microsoft documents it: the provider opened by name,
// the key as the machine's (NCRYPT_MACHINE_KEY_FLAG: the station runs under
// several accounts), never a prompt (NCRYPT_SILENT_FLAG), PKCS #1 v1.5
// decryption (NCRYPT_PAD_PKCS1_FLAG). The key is never exported. ncrypt.dll
// is no KnownDLL: it is loaded from the system folder, never from the
// program's (writable) folder.
#include <windows.h>
#include <ncrypt.h>

#include <string>
#include <vector>

#include "key_store.h"
#include "system_dll_win32.h"

namespace platform {
namespace {

// Converts in two passes: the first call only measures, the second fills. The -1 length makes the
// count include the terminator, so "abc" measures 4, fills 4 characters and is cut back to 3. When
// the measuring call fails, n is 0 and the result is an empty string.
std::wstring Wide(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

struct NCrypt {
  decltype(&::NCryptOpenStorageProvider) NCryptOpenStorageProvider = nullptr;
  decltype(&::NCryptOpenKey) NCryptOpenKey = nullptr;
  decltype(&::NCryptGetProperty) NCryptGetProperty = nullptr;
  decltype(&::NCryptDecrypt) NCryptDecrypt = nullptr;
  decltype(&::NCryptFreeObject) NCryptFreeObject = nullptr;
  bool loaded = false;
};

// The table is filled once, on the first call, and then shared. A failed load is kept too: later
// calls see loaded still false and do not try again.
const NCrypt& Api() {
  static const NCrypt api = [] {
    NCrypt a;
    HMODULE lib = win32::LoadSystemDll(L"ncrypt.dll");
    if (!lib) return a;
    bool all = true;
    win32::Bind(lib, a.NCryptOpenStorageProvider, "NCryptOpenStorageProvider", all);
    win32::Bind(lib, a.NCryptOpenKey, "NCryptOpenKey", all);
    win32::Bind(lib, a.NCryptGetProperty, "NCryptGetProperty", all);
    win32::Bind(lib, a.NCryptDecrypt, "NCryptDecrypt", all);
    win32::Bind(lib, a.NCryptFreeObject, "NCryptFreeObject", all);
    a.loaded = all;
    return a;
  }();
  return api;
}

// Frees its CNG handle on scope exit, so each early return in Decrypt releases what was opened up
// to then; 0 means nothing to free.
struct Handle {
  NCRYPT_HANDLE h = 0;
  ~Handle() {
    if (h) Api().NCryptFreeObject(h);
  }
};

// Sorts a CNG status into the kinds a caller can tell apart; a status not listed becomes kFailed.
// Decrypt hands the raw code back beside the kind.
KeyStoreResult::Kind KindOf(SECURITY_STATUS s) {
  switch (static_cast<uint32_t>(s)) {
    case static_cast<uint32_t>(NTE_BAD_KEYSET):
    case static_cast<uint32_t>(NTE_NOT_FOUND):
    case static_cast<uint32_t>(NTE_NO_KEY):
      return KeyStoreResult::Kind::kNoKey;
    case static_cast<uint32_t>(NTE_PERM):
    case static_cast<uint32_t>(E_ACCESSDENIED):
      return KeyStoreResult::Kind::kDenied;
    case static_cast<uint32_t>(NTE_BAD_DATA):
      return KeyStoreResult::Kind::kNotOpened;
    default:
      return KeyStoreResult::Kind::kFailed;
  }
}

class CngKeyStore : public KeyStore {
 public:
  // True even if ncrypt.dll cannot be loaded; that shows only in Decrypt, as kNoProvider.
  bool Available() const override { return true; }
  KeyStoreResult Decrypt(const std::string& provider, const std::string& keyName, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t& outLength) override {
    // Zeroed before anything can fail, so a caller never sees a stale length after an error.
    outLength = 0;
    const NCrypt& api = Api();
    if (!api.loaded) return {KeyStoreResult::Kind::kNoProvider, static_cast<uint32_t>(::GetLastError())};
    const std::wstring providerName = Wide(provider), name = Wide(keyName);
    // Locals are destroyed in reverse order, so the key is freed before the provider it came from.
    Handle store, key;
    NCRYPT_PROV_HANDLE prov = 0;
    SECURITY_STATUS s = api.NCryptOpenStorageProvider(&prov, providerName.c_str(), 0);
    if (s != ERROR_SUCCESS) return {KeyStoreResult::Kind::kNoProvider, static_cast<uint32_t>(s)};
    store.h = prov;
    NCRYPT_KEY_HANDLE k = 0;
    s = api.NCryptOpenKey(prov, &k, name.c_str(), 0, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return {KindOf(s), static_cast<uint32_t>(s)};
    key.h = k;
    // An RSA key of 2048 bits, as the headers are made for.
    wchar_t group[32] = {};
    DWORD bits = 0, got = 0;
    // The algorithm group is tested before the length, since 2048 bits mean nothing for another
    // algorithm. A property that cannot be read counts as a mismatch, with code 0.
    if (api.NCryptGetProperty(k, NCRYPT_ALGORITHM_GROUP_PROPERTY, reinterpret_cast<PBYTE>(group), sizeof group, &got,
                            NCRYPT_SILENT_FLAG) != ERROR_SUCCESS ||
        std::wstring(group) != NCRYPT_RSA_ALGORITHM_GROUP ||
        api.NCryptGetProperty(k, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(&bits), sizeof bits, &got,
                            NCRYPT_SILENT_FLAG) != ERROR_SUCCESS ||
        bits != 2048)
      return {KeyStoreResult::Kind::kNotRsa2048, 0};
    DWORD written = 0;
    // The input length is also given as the room in `out`, so the caller's buffer must hold at
    // least inLength bytes. PKCS #1 v1.5 padding takes at least 11 bytes: a 256-byte block yields
    // at most 245.
    s = api.NCryptDecrypt(k, const_cast<PBYTE>(in), static_cast<DWORD>(inLength), nullptr, out,
                        static_cast<DWORD>(inLength), &written, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG);
    // The key is already open here, so a "no key" status would mislead and is reported as kFailed;
    // the other kinds pass unchanged.
    if (s != ERROR_SUCCESS)
      return {KindOf(s) == KeyStoreResult::Kind::kNoKey ? KeyStoreResult::Kind::kFailed : KindOf(s),
              static_cast<uint32_t>(s)};
    outLength = written;
    return {};
  }
};

}  // namespace

// One instance serves all callers; it has no members, and each Decrypt opens and frees its own
// handles.
KeyStore& SystemKeyStore() {
  static CngKeyStore store;
  return store;
}

}  // namespace platform
