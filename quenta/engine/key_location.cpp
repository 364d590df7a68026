/*
 * Turns a key setting into an object that can open package headers. The "cng:" prefix selects the
 * system key store; every other text goes to the token URI parser. `where` is written only once
 * this build is known to support that kind of key.
 */
#include "key_location.h"

#include "cng_key.h"
#include "key_store.h"
#include "token_key.h"

namespace package {

std::unique_ptr<HeaderKey> KeyFromSetting(const std::string& location, std::string& why, std::string& where) {
  if (location.rfind("cng:", 0) == 0) {
    const auto name = ParseCngKeyName(location, why);
    if (!name) return nullptr;
    platform::KeyStore& store = platform::SystemKeyStore();
    if (!store.Available()) return why = "a key in Windows' key storage (cng:) is for the Windows build", nullptr;
    where = "the key \"" + name->key + "\" of \"" + name->provider + "\"";
    return std::make_unique<CngHeaderKey>(*name, store);
  }
  const auto uri = ParseTokenUri(location, why);
  if (!uri) return nullptr;
  if (!TokenKeysBuilt())
    return why = "this Windows build cannot reach a PKCS #11 token: name a key of Windows' key storage "
                 "(cng:<provider>/<key name>)",
           nullptr;
  where = "the token \"" + uri->token + "\" (key \"" + uri->object + "\")";
  return std::make_unique<TokenHeaderKey>(*uri);
}

std::string CheckKeyLocation(const std::string& location) {
  std::string why, where;
  // The key is built and dropped at once; only the reason left in `why` matters.
  KeyFromSetting(location, why, where);
  return why;
}

}  // namespace package
