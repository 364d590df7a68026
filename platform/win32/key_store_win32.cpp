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
#include "ncrypt_win32.h"

namespace platform {
namespace {

using win32::NCryptApi;
using Handle = win32::NCryptHandle;

class CngKeyStore : public KeyStore {
 public:
  bool Available() const override { return true; }
  KeyStoreResult Decrypt(const std::string& provider, const std::string& keyName, const uint8_t* in, size_t inLength,
                         uint8_t* out, size_t& outLength) override {
    outLength = 0;
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    const win32::NCrypt& api = NCryptApi();
    const std::wstring name = win32::Wide(keyName);
    NCRYPT_KEY_HANDLE k = 0;
    SECURITY_STATUS s = api.NCryptOpenKey(store.h, &k, name.c_str(), 0, NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return {win32::KindOf(s), static_cast<uint32_t>(s)};
    key.h = k;
    // An RSA key of 2048 bits, as the headers are made for.
    wchar_t group[32] = {};
    DWORD bits = 0, got = 0;
    if (api.NCryptGetProperty(k, NCRYPT_ALGORITHM_GROUP_PROPERTY, reinterpret_cast<PBYTE>(group), sizeof group, &got,
                            NCRYPT_SILENT_FLAG) != ERROR_SUCCESS ||
        std::wstring(group) != NCRYPT_RSA_ALGORITHM_GROUP ||
        api.NCryptGetProperty(k, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(&bits), sizeof bits, &got,
                            NCRYPT_SILENT_FLAG) != ERROR_SUCCESS ||
        bits != 2048)
      return {KeyStoreResult::Kind::kNotRsa2048, 0};
    DWORD written = 0;
    s = api.NCryptDecrypt(k, const_cast<PBYTE>(in), static_cast<DWORD>(inLength), nullptr, out,
                        static_cast<DWORD>(inLength), &written, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS)
      return {win32::DecryptKindOf(s), static_cast<uint32_t>(s)};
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
