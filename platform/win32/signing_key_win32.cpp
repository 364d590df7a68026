// The firmware release's signing key in CNG's key storage, as Microsoft
// documents it, for quenta-pkg alone: made by NCryptCreatePersistedKey as an
// ECDSA P-256 key of the account that makes it (no machine key: the release
// engineer's own), never over another; before NCryptFinalizeKey its export
// policy is 0 and its usage signing alone. Only its public point is ever
// exported; a signature is made without any prompt.
#include <windows.h>
#include <ncrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "key_store.h"
#include "ncrypt_win32.h"

namespace platform {
namespace {

using win32::NCryptApi;
using Handle = win32::NCryptHandle;

// The status keeps its bits as an unsigned number beside the kind KindOf sorts it into, so a
// caller can still report the exact CNG error.
KeyStoreResult Failed(SECURITY_STATUS s) { return {win32::KindOf(s), static_cast<uint32_t>(s)}; }

// Asks twice, first for the size and then for the blob. `point` is touched only once the blob has
// passed its checks, so a failure leaves the caller's bytes as they were.
KeyStoreResult ExportPoint(NCRYPT_KEY_HANDLE key, std::vector<uint8_t>& point) {
  const win32::NCrypt& api = NCryptApi();
  DWORD size = 0;
  SECURITY_STATUS s = api.NCryptExportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0);
  if (s != ERROR_SUCCESS) return Failed(s);
  std::vector<BYTE> blob(size);
  s = api.NCryptExportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0);
  if (s != ERROR_SUCCESS) return Failed(s);
  // BCRYPT_ECCKEY_BLOB, then X and Y.
  const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
  // The size is tested first, so the header's fields are never read from a blob too short to hold
  // them. A P-256 blob is 72 bytes: 8 of header, 32 of X and 32 of Y.
  if (size < sizeof *header || header->dwMagic != BCRYPT_ECDSA_PUBLIC_P256_MAGIC || header->cbKey != 32 ||
      size < sizeof *header + 64)
    return {KeyStoreResult::Kind::kNotP256, 0};
  // 0x04 marks an uncompressed point, so the result is 65 bytes: the mark, X, Y.
  point.assign(1, 0x04);
  point.insert(point.end(), blob.begin() + sizeof *header, blob.begin() + sizeof *header + 64);
  return {};
}

// Both handles are the caller's, and the key is opened through the store. Callers declare `store`
// before `key`, so that `key` is destroyed first.
KeyStoreResult OpenKey(const std::string& provider, const std::string& keyName, Handle& store, Handle& key) {
  if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
  NCRYPT_KEY_HANDLE k = 0;
  const SECURITY_STATUS s =
      NCryptApi().NCryptOpenKey(store.h, &k, win32::Wide(keyName).c_str(), 0, NCRYPT_SILENT_FLAG);
  if (s != ERROR_SUCCESS) return Failed(s);
  key.h = k;
  return {};
}

class CngSigningKeys : public SigningKeys {
 public:
  bool Available() const override { return true; }

  KeyStoreResult Make(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) override {
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    const win32::NCrypt& api = NCryptApi();
    NCRYPT_KEY_HANDLE k = 0;
    // With flags 0, without NCRYPT_OVERWRITE_KEY_FLAG, a name already in use makes this call fail
    // and the key there stays.
    SECURITY_STATUS s = api.NCryptCreatePersistedKey(store.h, &k, BCRYPT_ECDSA_P256_ALGORITHM,
                                                     win32::Wide(keyName).c_str(), 0, 0);
    if (s != ERROR_SUCCESS) return Failed(s);
    // Given to `key` before the properties are set, so every return below leaves the handle with
    // its holder.
    key.h = k;
    DWORD policy = 0, usage = NCRYPT_ALLOW_SIGNING_FLAG;
    s = api.NCryptSetProperty(k, NCRYPT_EXPORT_POLICY_PROPERTY, reinterpret_cast<PBYTE>(&policy), sizeof policy,
                              NCRYPT_PERSIST_FLAG);
    if (s == ERROR_SUCCESS)
      s = api.NCryptSetProperty(k, NCRYPT_KEY_USAGE_PROPERTY, reinterpret_cast<PBYTE>(&usage), sizeof usage,
                                NCRYPT_PERSIST_FLAG);
    // Reached only when both properties were accepted: a refused one skips the finalizing, and no
    // key is stored without its limits.
    if (s == ERROR_SUCCESS) s = api.NCryptFinalizeKey(k, NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return Failed(s);
    return ExportPoint(k, point);
  }

  KeyStoreResult Point(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) override {
    Handle store, key;
    if (const KeyStoreResult r = OpenKey(provider, keyName, store, key); r.kind != KeyStoreResult::Kind::kOk) return r;
    return ExportPoint(key.h, point);
  }

  // `digest` must be 32 bytes and `raw64` have room for 64. `raw64` is written only on success.
  KeyStoreResult Sign(const std::string& provider, const std::string& keyName, const uint8_t* digest,
                      uint8_t* raw64) override {
    Handle store, key;
    if (const KeyStoreResult r = OpenKey(provider, keyName, store, key); r.kind != KeyStoreResult::Kind::kOk) return r;
    std::vector<uint8_t> point;
    // The point itself is not used: the export shows that the key under this name is P-256 before
    // anything is signed with it.
    if (const KeyStoreResult r = ExportPoint(key.h, point); r.kind != KeyStoreResult::Kind::kOk) return r;
    // An ECDSA signature: no padding information; r and s, 32 bytes each.
    BYTE signature[64];
    DWORD written = 0;
    const SECURITY_STATUS s = NCryptApi().NCryptSignHash(key.h, nullptr, const_cast<PBYTE>(digest), 32, signature,
                                                         sizeof signature, &written, NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return Failed(s);
    if (written != sizeof signature) return {KeyStoreResult::Kind::kNotP256, 0};
    std::memcpy(raw64, signature, sizeof signature);
    return {};
  }
};

}  // namespace

// Made at the first call and shared by all callers. It has no fields, and each call opens handles
// of its own.
SigningKeys& SystemSigningKeys() {
  static CngSigningKeys keys;
  return keys;
}

}  // namespace platform
