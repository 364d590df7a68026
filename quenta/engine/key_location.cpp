/*
 * Turns the key setting into an object that can open headers, or into words about what holds the
 * key. The "cng:" prefix picks Windows' key storage, and other text is read as a token URI.
 * KeyFromSetting builds the key, CheckKeyLocation runs it for its reason alone, and HolderOf takes
 * the same fork to describe the holder.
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
    // The name is parsed before the build is asked, so a malformed setting is reported as
    // malformed on either platform.
    if (!store.Available()) return why = "a key in Windows' key storage (cng:) is for the Windows build", nullptr;
    where = "the key \"" + name->key + "\" of \"" + name->provider + "\"";
    // The key object keeps a reference to the store, so the store must outlive it.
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
  // The key built here is dropped at once. `why` alone carries the verdict, so a null return in
  // KeyFromSetting must set it.
  KeyFromSetting(location, why, where);
  return why;
}

namespace {

std::string WordsOf(HolderKind kind, const std::string& maker) {
  const std::string said = maker.empty() ? std::string() : " (" + maker + ")";
  switch (kind) {
    case HolderKind::kSoftware:
      return "a software token" + said +
             ": its keys are files (SoftHSM2 keeps them in its token folder, Windows' software provider under "
             "ProgramData), protected exactly as well as those files' rights; a copy of them with the PIN opens every "
             "package made for this station on another PC. Only a TPM or a hardware token keeps the key out of a copy";
    case HolderKind::kTpm:
      return "the PC's TPM" + said +
             ": the key is used inside this TPM only; a copy of the disk, the token's store or the PIN does not "
             "open packages elsewhere";
    case HolderKind::kHardware:
      return "a hardware token" + said + ": the key is used inside it and never leaves it";
    // Leaves the switch for the cautious wording below.
    case HolderKind::kUnknown: break;
  }
  return "a token whose kind cannot be told" + said +
         ": take it for a software token, whose key files a copy takes along, unless its maker says it keeps keys "
         "in hardware";
}

HolderKind CngKind(const std::string& provider) {
  // The match is exact, case included. Another spelling falls through to kUnknown, which WordsOf
  // tells the engineer to treat as a software token.
  if (provider == "Microsoft Platform Crypto Provider") return HolderKind::kTpm;
  if (provider == "Microsoft Smart Card Key Storage Provider") return HolderKind::kHardware;
  if (provider == "Microsoft Software Key Storage Provider") return HolderKind::kSoftware;
  return HolderKind::kUnknown;
}

}  // namespace

std::string HolderOf(const std::string& location, KeyHolder& out) {
  std::string why;
  if (location.rfind("cng:", 0) == 0) {
    const auto name = ParseCngKeyName(location, why);
    if (!name) return why;
    // The provider's name decides by itself; no key store is opened, so this branch answers even
    // where KeyFromSetting would refuse the setting.
    out.kind = CngKind(name->provider);
    out.words = WordsOf(out.kind, name->provider);
    return {};
  }
  const auto uri = ParseTokenUri(location, why);
  if (!uri) return why;
  std::string maker;
  // The assignment runs first, then the test: a non-empty reason ends the call before `words` is
  // written.
  if (why = TokenKindOf(*uri, out.kind, maker); !why.empty()) return why;
  out.words = WordsOf(out.kind, maker);
  return {};
}

}  // namespace package
