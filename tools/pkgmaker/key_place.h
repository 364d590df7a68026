// Where quenta-pkg puts a station key that never leaves what holds it: a
// PKCS #11 token (pkcs11:..., the Linux build) or Windows' key storage
// (cng:<provider>/<key name>, the Windows build), named as [DATABASE] Key
// names it.
#pragma once

#include <memory>
#include <string>

#include "cng_key.h"
#include "key_store.h"
#include "package.h"
#include "token_key.h"

namespace keyplace {

class KeyPlace {
 public:
  virtual ~KeyPlace() = default;
  // For people: the token "line" (key "station").
  virtual std::string Name() const = 0;
  // What holds the key: the token "line".
  virtual std::string Holder() const = 0;
  virtual std::string KeyName() const = 0;
  // How to name another key there.
  virtual std::string AnotherName() const = 0;
  // Each "" when done, else why not.
  // A 2048-bit RSA key made inside; its public half out in hex.
  virtual std::string Make(std::string& n, std::string& e) = 0;
  // The key of DevPath.ini put in, from then on never to leave.
  virtual std::string Put(const package::KeyInHex& key) = 0;
  // Whether a key of this name is there, and its modulus.
  virtual std::string Find(bool& found, std::string& n) = 0;
  // The key as the station opens headers with it.
  virtual std::unique_ptr<package::HeaderKey> HeaderKey() = 0;
};

// What a key storage answered about the key `name`, in words for the
// engineer ("" for done): `machine` for the station key (a machine key the
// station's `group` uses), else the release's own signing key.
std::string StorageWords(const platform::KeyStoreResult& r, const package::CngKeyName& name, bool machine,
                         const std::string& group = {});

// The place `text` names, or null with `why`. `group` is the station's
// group: Windows' key storage lets it alone (and the administrators) use
// the key.
std::unique_ptr<KeyPlace> KeyPlaceFor(const std::string& text, const std::string& group, std::string& why);

}  // namespace keyplace
