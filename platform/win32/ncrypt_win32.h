// What the key storage's user (the station) and its maker (quenta-pkg)
// share: NCrypt, loaded from the system folder (ncrypt.dll is no KnownDLL
// and the program folder is writable), a handle freed on every path, and
// NCrypt's statuses as the key storage's answers.
#pragma once

#include <windows.h>
#include <ncrypt.h>

#include <string>

#include "key_store.h"
#include "text_win32.h"

namespace platform::win32 {

struct NCrypt {
  decltype(&::NCryptOpenStorageProvider) NCryptOpenStorageProvider = nullptr;
  decltype(&::NCryptOpenKey) NCryptOpenKey = nullptr;
  decltype(&::NCryptGetProperty) NCryptGetProperty = nullptr;
  decltype(&::NCryptDecrypt) NCryptDecrypt = nullptr;
  decltype(&::NCryptCreatePersistedKey) NCryptCreatePersistedKey = nullptr;
  decltype(&::NCryptImportKey) NCryptImportKey = nullptr;
  decltype(&::NCryptSetProperty) NCryptSetProperty = nullptr;
  decltype(&::NCryptFinalizeKey) NCryptFinalizeKey = nullptr;
  decltype(&::NCryptExportKey) NCryptExportKey = nullptr;
  decltype(&::NCryptSignHash) NCryptSignHash = nullptr;
  decltype(&::NCryptFreeObject) NCryptFreeObject = nullptr;
  bool loaded = false;  // every one of them bound
};
const NCrypt& NCryptApi();

struct NCryptHandle {
  NCryptHandle() = default;
  ~NCryptHandle() {
    if (h) NCryptApi().NCryptFreeObject(h);
  }
  NCryptHandle(const NCryptHandle&) = delete;
  NCryptHandle& operator=(const NCryptHandle&) = delete;
  NCRYPT_HANDLE h = 0;
};

// The key storage provider `provider` into `store`; kNoProvider (with the
// provider's status) when it is not on this PC or NCrypt is not there.
KeyStoreResult OpenProvider(const std::string& provider, NCryptHandle& store);

inline KeyStoreResult::Kind KindOf(SECURITY_STATUS s) {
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
    case static_cast<uint32_t>(NTE_EXISTS):
      return KeyStoreResult::Kind::kExists;
    case static_cast<uint32_t>(NTE_NOT_SUPPORTED):
    case static_cast<uint32_t>(NTE_BAD_TYPE):
      return KeyStoreResult::Kind::kRefused;
    default:
      return KeyStoreResult::Kind::kFailed;
  }
}

// What NCryptDecrypt's status says of a key that opened and is RSA-2048: a
// block it cannot open (a header made for another key) is NTE_BAD_DATA from
// the software provider, but from the Platform Crypto Provider the TPM's own
// code for the input it was handed (TPM 2.0 format-1 codes, about a
// parameter or handle: TPM_RC_VALUE, TPM_RC_SIZE, ...; TPM 1.2's
// TPM_E_DECRYPT_ERROR), mapped into FACILITY_TPM_SOFTWARE (0x8028xxxx).
// Anything else is the provider failing (a TPM locked out or in trouble).
inline KeyStoreResult::Kind DecryptKindOf(SECURITY_STATUS s) {
  const uint32_t status = static_cast<uint32_t>(s);
  if (status == static_cast<uint32_t>(NTE_BAD_DATA) || status == static_cast<uint32_t>(NTE_INVALID_PARAMETER))
    return KeyStoreResult::Kind::kNotOpened;
  constexpr uint32_t kTpm = 0x80280000u, kDecryptError12 = 0x80280021u;
  if (status == kDecryptError12) return KeyStoreResult::Kind::kNotOpened;
  if ((status & 0xFFFFF000u) == kTpm && (status & 0x080u) != 0) return KeyStoreResult::Kind::kNotOpened;
  const KeyStoreResult::Kind kind = KindOf(s);
  return kind == KeyStoreResult::Kind::kNoKey ? KeyStoreResult::Kind::kFailed : kind;
}

}  // namespace platform::win32
