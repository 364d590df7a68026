/*
 * Splits a "cng:" setting into provider and key name, and has that provider open package headers.
 * The parsed name goes into CngHeaderKey, whose HolderDecrypt passes a header block to the key
 * store and sorts the store's result into opened, does not open, or key unusable with a reason.
 */
#include "cng_key.h"


namespace package {

std::optional<CngKeyName> ParseCngKeyName(const std::string& text, std::string& why) {
  const std::string scheme = "cng:";
  if (text.compare(0, scheme.size(), scheme) != 0) return why = "not a cng: name", std::nullopt;
  // The last slash splits the text, so a provider's name may hold slashes but a key's name may
  // not. "cng:A/B/k" gives provider "A/B" and key "k".
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash < scheme.size())
    return why = "no provider: cng:<provider>/<key name>, e.g. cng:Microsoft Platform Crypto Provider/quenta-station",
           std::nullopt;
  CngKeyName name{text.substr(scheme.size(), slash - scheme.size()), text.substr(slash + 1)};
  if (name.provider.empty()) return why = "no provider before the key's name", std::nullopt;
  if (name.key.empty()) return why = "no key name after the provider", std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return why = "a control character in the name", std::nullopt;
  return name;
}

HeaderKey::Opened CngHeaderKey::HolderDecrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
  using Kind = platform::KeyStoreResult::Kind;
  const platform::KeyStoreResult r = m_store.Decrypt(m_name.provider, m_name.key, block, kHeaderBlockSize, out, length);
  const std::string status = platform::StatusCode(r);
  const std::string key = "the key \"" + m_name.key + "\" of \"" + m_name.provider + "\"";
  switch (r.kind) {
    case Kind::kOk: return Opened::kOpened;
    // Here the block is at fault and not the key, so `why` stays untouched and the caller words
    // the failure.
    case Kind::kNotOpened: return Opened::kDoesNotOpen;
    case Kind::kNoProvider:
      why = "the key storage provider \"" + m_name.provider + "\" is not on this PC (" + status + ")";
      break;
    case Kind::kNoKey:
      why = "\"" + m_name.provider + "\" holds no machine key \"" + m_name.key + "\" (" + status + ")";
      break;
    case Kind::kNotRsa2048:
    case Kind::kNotP256: why = key + " is not an RSA-2048 key"; break;
    case Kind::kDenied:
      why = "this account may not use " + key + " (" + status + "): its access is for the station's group";
      break;
    case Kind::kFailed:
    case Kind::kExists:
    case Kind::kRefused:
    case Kind::kNoGroup:
    case Kind::kAccessNotKept: why = key + " could not be used (" + status + ")"; break;
  }
  return Opened::kKeyUnusable;
}

}  // namespace package
