/*
 * Answers the token interface in the Windows build, where no token is reached: callers get a
 * reason in words, never a key, a point or a signature. TokenKeysBuilt tells them so beforehand;
 * the Token functions that return a string give non-empty text, which the header defines as not
 * done.
 */
#include "token_key.h"

// A key in a token is opened through PKCS #11 on Linux; the Windows build
// holds its key in Windows' key storage instead (cng_key.h).
namespace package {

struct TokenHeaderKey::Module {};

TokenHeaderKey::TokenHeaderKey(TokenUri uri) : m_uri(std::move(uri)) {}
TokenHeaderKey::~TokenHeaderKey() = default;

// Only why is written: out and length stay as the caller had them.
HeaderKey::Opened TokenHeaderKey::HolderDecrypt(const uint8_t*, uint8_t*, size_t&, std::string& why) {
  why = "this Windows station cannot use a key in a PKCS #11 token ([DATABASE] Key); name a key of Windows' key "
        "storage (cng:<provider>/<key name>)";
  return Opened::kKeyUnusable;
}

namespace {
const char kNotBuilt[] = "this Windows build cannot reach a PKCS #11 token";
}

bool TokenKeysBuilt() { return false; }

std::string TokenMakeKey(const TokenUri&, std::string&, std::string&) { return kNotBuilt; }
std::string TokenPutKey(const TokenUri&, const KeyInHex&) { return kNotBuilt; }
std::string TokenKindOf(const TokenUri&, HolderKind& kind, std::string&) {
  kind = HolderKind::kUnknown;
  return kNotBuilt;
}
// found is set although the call fails, so no leftover value is taken for an answer.
std::string TokenFindKey(const TokenUri&, bool& found, std::string&) {
  found = false;
  return kNotBuilt;
}

std::string TokenMakeSigningKey(const TokenUri&, std::vector<uint8_t>&) { return kNotBuilt; }
std::string TokenSigningKeyPoint(const TokenUri&, bool& found, std::vector<uint8_t>&) {
  found = false;
  return kNotBuilt;
}
std::string TokenSignDigest(const TokenUri&, const uint8_t*, uint8_t*) { return kNotBuilt; }

}  // namespace package
