// Keys held by the system's key storage, used and never read out: on
// Windows CNG's key storage providers (the Microsoft Platform Crypto
// Provider keeps its keys in the PC's TPM; the Microsoft Software Key
// Storage Provider keeps machine keys on the disk, not exportable). Other
// systems have none here (their tokens go through PKCS #11).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct KeyStoreResult {
  enum class Kind {
    kOk,
    kNoProvider,  // the provider is not on this PC
    kNoKey,       // the provider has no machine key of that name
    kNotRsa2048,  // the key is of another kind or size
    kNotP256,     // a signing key that is not ECDSA P-256
    kDenied,      // this account may not use the key
    kNotOpened,   // the key does not open the block (another key's)
    kFailed,      // the provider failed otherwise (a TPM in trouble)
    kExists,      // a machine key of that name is there already
    kRefused,     // the provider takes no key from outside (a TPM makes its own)
    kNoGroup,     // the group named to use the key is not found
    kAccessNotKept,  // the key's access list reads back otherwise than it was set
  };
  Kind kind = Kind::kOk;
  uint32_t status = 0;  // the provider's own code, for the words
};

// The provider's own code as people quote it: "0x80090016".
inline std::string StatusCode(const KeyStoreResult& r) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(r.status >> shift) & 0xF];
  return text;
}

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

// RSA numbers as big-endian bytes without leading zero bytes.
struct RsaPublicHalf {
  std::vector<uint8_t> n, e;
};
// What a key storage needs of a private key; whoever fills it wipes it.
struct RsaKeyParts {
  std::vector<uint8_t> n, e, p, q;
};

// Who may use a machine key, as its access list reads back: besides SYSTEM
// and the administrators, by name.
struct KeyAccessList {
  std::vector<std::string> users;  // "LINE\\QuentaStation"
  bool everyUser = false;          // a group of every user (Users, Everyone, ...) may use it
  bool inherits = false;           // the list takes entries from elsewhere
};

// Putting the station key into the key storage, for the line engineer's
// tools; the station itself only uses a key. A key made or put here is a
// machine key that decrypts and nothing else, can never be exported, and
// is used by the administrators and `group` alone.
class KeyMaker {
 public:
  virtual ~KeyMaker() = default;
  virtual bool Available() const = 0;
  // The public half of the machine key `keyName`; kNoKey when there is none.
  virtual KeyStoreResult PublicHalf(const std::string& provider, const std::string& keyName, RsaPublicHalf& out) = 0;
  // A new RSA-2048 key made inside the provider; its public half out.
  // kExists when the name is taken.
  virtual KeyStoreResult Make(const std::string& provider, const std::string& keyName, const std::string& group,
                              RsaPublicHalf& out) = 0;
  // The key put in the same way: from then on it never leaves. kExists when
  // the name is taken, kRefused by a provider that takes no key from outside.
  virtual KeyStoreResult Put(const std::string& provider, const std::string& keyName, const std::string& group,
                             const RsaKeyParts& key) = 0;
  // Who may use the machine key `keyName`, read back from the key itself.
  virtual KeyStoreResult Access(const std::string& provider, const std::string& keyName, KeyAccessList& out) = 0;
};

KeyMaker& SystemKeyMaker();

// The firmware release's signing keys in the key storage, for quenta-pkg
// (a station never signs): an ECDSA P-256 key of the account that makes it
// (its own, not the machine's), for signing alone, never exportable, made
// only under a name not yet taken. `point` is its public point, 04 X Y.
class SigningKeys {
 public:
  virtual ~SigningKeys() = default;
  virtual bool Available() const = 0;
  virtual KeyStoreResult Make(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) = 0;
  // kNoKey when there is none of that name; kNotP256 for a key of another kind.
  virtual KeyStoreResult Point(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) = 0;
  // r and s (32 bytes each) of the signature of a SHA-256 `digest`, without any prompt.
  virtual KeyStoreResult Sign(const std::string& provider, const std::string& keyName, const uint8_t* digest,
                              uint8_t* raw64) = 0;
};

SigningKeys& SystemSigningKeys();

}  // namespace platform
