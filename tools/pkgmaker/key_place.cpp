/*
 * Turns the text that names a key's place, together with a group, into an object that makes,
 * stores and finds a key there. KeyPlaceFor picks one of two kinds: a PKCS #11 token, whose work
 * goes to the package functions, or a Windows key storage provider, reached through
 * platform::SystemKeyMaker. Make, Put and Find answer with a message for the user. On the Windows
 * side an empty message means success, and StorageWords words each result kind.
 */
#include "key_place.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <vector>

#include "cng_key.h"
#include "key_hex.h"
#include "key_store.h"

namespace keyplace {
namespace {

// Holds only the parsed URI and hands it to each token call, so no session or handle is kept here
// between calls.
class TokenPlace : public KeyPlace {
 public:
  explicit TokenPlace(package::TokenUri uri) : m_uri(std::move(uri)) {}
  std::string Name() const override { return Holder() + " (key \"" + m_uri.object + "\")"; }
  std::string Holder() const override { return "the token \"" + m_uri.token + "\""; }
  std::string KeyName() const override { return m_uri.object; }
  std::string AnotherName() const override { return "object=..."; }
  std::string Make(std::string& n, std::string& e) override { return package::TokenMakeKey(m_uri, n, e); }
  std::string Put(const package::KeyInHex& key) override { return package::TokenPutKey(m_uri, key); }
  std::string Find(bool& found, std::string& n) override { return package::TokenFindKey(m_uri, found, n); }
  std::unique_ptr<package::HeaderKey> HeaderKey() override {
    return std::make_unique<package::TokenHeaderKey>(m_uri);
  }

 private:
  package::TokenUri m_uri;
};

// A key storage takes numbers without leading zero bytes.
std::vector<uint8_t> Number(const std::string& hex) {
  // With nothing but zeros the search gives npos, and the clamp keeps the last digit: "0000"
  // starts at 3 and leaves "0". An empty text starts at 0, which keeps substr in range.
  const size_t first = std::min(hex.find_first_not_of('0'), hex.empty() ? 0 : hex.size() - 1);
  return package::BytesOfHex(std::string_view(hex).substr(first));
}

// The group goes along with Make and Put but not with Find, which only reads the public half.
class CngPlace : public KeyPlace {
 public:
  CngPlace(package::CngKeyName name, std::string group) : m_name(std::move(name)), m_group(std::move(group)) {}
  std::string Name() const override { return "the key \"" + m_name.key + "\" of " + Holder(); }
  std::string Holder() const override { return "\"" + m_name.provider + "\""; }
  std::string KeyName() const override { return m_name.key; }
  std::string AnotherName() const override { return "cng:" + m_name.provider + "/<another key name>"; }
  std::string Make(std::string& n, std::string& e) override {
    platform::RsaPublicHalf half;
    const platform::KeyStoreResult r = platform::SystemKeyMaker().Make(m_name.provider, m_name.key, m_group, half);
    // Both are written whatever the result was, so a caller must read the returned text before
    // using n and e.
    n = package::HexOf(half.n), e = package::HexOf(half.e);
    return Words(r);
  }
  std::string Put(const package::KeyInHex& key) override {
    platform::RsaKeyParts parts{Number(key.n), Number(key.e), Number(key.p), Number(key.q)};
    const platform::KeyStoreResult r = platform::SystemKeyMaker().Put(m_name.provider, m_name.key, m_group, parts);
    // Wiped before the result is looked at, so a refused key is cleared as well. Only these copies
    // of the primes are wiped; the caller's hex texts in key stay as they are.
    for (std::vector<uint8_t>* secret : {&parts.p, &parts.q}) mbedtls_platform_zeroize(secret->data(), secret->size());
    return Words(r);
  }
  std::string Find(bool& found, std::string& n) override {
    platform::RsaPublicHalf half;
    const platform::KeyStoreResult r = platform::SystemKeyMaker().PublicHalf(m_name.provider, m_name.key, half);
    found = r.kind == platform::KeyStoreResult::Kind::kOk;
    n = package::HexOf(half.n);
    // A missing key is an answer and not a failure: it gives an empty text with found false.
    // Callers need both values to tell it from a real error.
    return found || r.kind == platform::KeyStoreResult::Kind::kNoKey ? std::string() : Words(r);
  }
  std::unique_ptr<package::HeaderKey> HeaderKey() override {
    return std::make_unique<package::CngHeaderKey>(m_name, platform::SystemKeyStore());
  }

 private:
  // The true picks the machine-key wording, such as "holds no machine key".
  std::string Words(const platform::KeyStoreResult& r) const { return StorageWords(r, m_name, true, m_group); }

  package::CngKeyName m_name;
  std::string m_group;
};

}  // namespace

// Gives an empty text for kOk alone. With machine set, the messages speak of creating keys for the
// whole PC; without it, of this account using one. The group is named only for kNoGroup and
// kAccessNotKept.
std::string StorageWords(const platform::KeyStoreResult& r, const package::CngKeyName& name, bool machine,
                         const std::string& group) {
  using Kind = platform::KeyStoreResult::Kind;
  const std::string status = " (" + platform::StatusCode(r) + ")";
  const std::string holder = "\"" + name.provider + "\"", key = "the key \"" + name.key + "\" of " + holder;
  switch (r.kind) {
    case Kind::kOk: return {};
    case Kind::kNoProvider: return "the key storage provider " + holder + " is not on this PC" + status;
    case Kind::kExists: return holder + " holds a key named \"" + name.key + "\" already";
    case Kind::kRefused:
      return holder + " takes no private key from outside (a TPM makes its own): make a new key in it with "
                      "quenta-pkg keygen --into";
    case Kind::kDenied:
      return machine ? "this account may not put keys in " + holder + status + ": run it as an administrator"
                     : "this account may not use " + key + status;
    case Kind::kNoGroup: return "the group \"" + group + "\" is not found on this PC";
    case Kind::kNoKey:
      return holder + (machine ? " holds no machine key \"" : " holds no key \"") + name.key + "\"" +
             (machine ? "" : " of this account") + status;
    case Kind::kNotRsa2048: return key + " is not an RSA-2048 key";
    case Kind::kNotP256: return key + " is not an ECDSA P-256 key";
    // The key exists by now, so its name is taken until someone removes it.
    case Kind::kAccessNotKept:
      return key + " was made, but its access list reads back otherwise than it was set (it must let SYSTEM, the "
                   "administrators and \"" + group + "\" alone use it, inheriting nothing): see it with certutil "
                   "-csp \"" + name.provider + "\" -key, and remove the key before trying again";
    // These have no wording of their own and share the general sentence below, where the status
    // code tells them apart.
    case Kind::kNotOpened:
    case Kind::kFailed: break;
  }
  return (machine ? holder : key) + " failed" + status;
}

// Returns null with the reason in why. The group matters for "cng:" names only and is ignored for
// a token.
std::unique_ptr<KeyPlace> KeyPlaceFor(const std::string& text, const std::string& group, std::string& why) {
  // rfind from position 0 tests the prefix alone; any other text is read as a token URI.
  if (text.rfind("cng:", 0) == 0) {
    auto name = package::ParseCngKeyName(text, why);
    if (!name) return nullptr;
    if (!platform::SystemKeyMaker().Available())
      return why = "a key in Windows' key storage (cng:) is made with the Windows build's quenta-pkg", nullptr;
    if (group.empty())
      return why = "give --group NAME: the station's group, which alone (with the administrators) may use the key",
             nullptr;
    return std::make_unique<CngPlace>(std::move(*name), group);
  }
  auto uri = package::ParseTokenUri(text, why);
  if (!uri) return nullptr;
  if (!package::TokenKeysBuilt())
    return why = "this Windows build cannot reach a PKCS #11 token: name a key of Windows' key storage "
                 "(cng:<provider>/<key name>)",
           nullptr;
  return std::make_unique<TokenPlace>(std::move(*uri));
}

}  // namespace keyplace
