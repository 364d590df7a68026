// Keys held by the system's key storage, used and never read out: on
// Windows CNG's key storage providers (the Microsoft Platform Crypto
// Provider keeps its keys in the PC's TPM; the Microsoft Software Key
// Storage Provider keeps machine keys on the disk, not exportable). Other
// systems have none here (their tokens go through PKCS #11).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct KeyStoreResult {
  enum class Kind {
    kOk,
    kNoProvider,  // the provider is not on this PC
    kNoKey,       // the provider has no machine key of that name
    kNotRsa2048,  // the key is of another kind or size
    kDenied,      // this account may not use the key
    kNotOpened,   // the key does not open the block (another key's)
    kFailed,      // the provider failed otherwise (a TPM in trouble)
  };
  Kind kind = Kind::kOk;
  uint32_t status = 0;  // the provider's own code, for the words
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Whether this system has key storage at all.
  virtual bool Available() const = 0;
  // PKCS #1 v1.5 decryption of `in` by the machine key `keyName` of
  // `provider`, without any prompt; `out` has room for `inLength` bytes and
  // `outLength` is set to what it holds.
  virtual KeyStoreResult Decrypt(const std::string& provider, const std::string& keyName, const uint8_t* in,
                                 size_t inLength, uint8_t* out, size_t& outLength) = 0;
};

// The system's key storage.
KeyStore& SystemKeyStore();

}  // namespace platform
