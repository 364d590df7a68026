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

}  // namespace platform::win32
