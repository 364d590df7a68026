// The station key held in a PKCS #11 token (a smart card, a USB HSM, the
// PC's TPM through tpm2-pkcs11, SoftHSM): the header is opened by the token
// and the private key never enters the station's memory. Named by an RFC
// 7512 URI in [DATABASE] Key, e.g.
//   pkcs11:token=line;object=station?module-path=/usr/lib/softhsm/libsofthsm2.so&pin-source=file:/etc/quenta/pin
// Without module-path, p11-kit's proxy (every module the system registers).
// The PIN comes only from the pin-source file, which has the key's rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package.h"

namespace package {

struct TokenUri {
  std::string token;       // the token's label
  std::string object;      // the key's label
  std::string id;          // the key's id (bytes), "" any
  std::string modulePath;  // "" p11-kit's proxy
  std::string pinFile;     // "" no PIN
};
// The URI's parts, or nullopt with `why` for anything this station cannot use.
std::optional<TokenUri> ParseTokenUri(const std::string& text, std::string& why);

class TokenHeaderKey : public HeldHeaderKey {
 public:
  explicit TokenHeaderKey(TokenUri uri);
  ~TokenHeaderKey() override;
  TokenHeaderKey(const TokenHeaderKey&) = delete;
  TokenHeaderKey& operator=(const TokenHeaderKey&) = delete;
  struct Module;  // a loaded module, the process's

 protected:
  // One session per header: the token may have gone and come back since.
  Opened HolderDecrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) override;

 private:
  TokenUri m_uri;
};

// Whether this build reaches PKCS #11 tokens at all.
bool TokenKeysBuilt();

// What keeps a key: a software token (files), the PC's TPM, a hardware token.
enum class HolderKind { kSoftware, kTpm, kHardware, kUnknown };
// What a token is made of, as its module and the token say of themselves:
// `maker` their words ("SoftHSM project, SoftHSM v2"). "" when told, else
// why the token could not be asked.
std::string TokenKindOf(const TokenUri& uri, HolderKind& kind, std::string& maker);

// What the line engineer's tools do with a token; never the station. Each
// names the key as the URI does (its label, and its id where given) and
// logs in with the URI's PIN file. "" when done, else why not.
// A 2048-bit RSA key made inside the token, which never lets its private
// half out (sensitive, not extractable); its public half in hex (N 512
// digits, E as the station reads it). Refused when the token holds a key of
// that label already.
std::string TokenMakeKey(const TokenUri& uri, std::string& n, std::string& e);
// The station key of DevPath.ini (hex, as it holds them) put into the token
// the same way: from then on it never leaves it. Refused when the token holds
// a key of that label already.
struct KeyInHex {
  std::string n, e, d, p, q, dp, dq, qp;
};
std::string TokenPutKey(const TokenUri& uri, const KeyInHex& key);
// Whether the token holds a private key of the URI's label (false, "" when
// it does not), and its modulus in hex.
std::string TokenFindKey(const TokenUri& uri, bool& found, std::string& n);

// The firmware release's signing key in a token, for quenta-pkg (a station
// never signs): an ECDSA P-256 key pair made inside it, the private half for
// signing only, never extractable. `point` is the public point, uncompressed
// (04 X Y). Each "" when done, else why not.
std::string TokenMakeSigningKey(const TokenUri& uri, std::vector<uint8_t>& point);
// The public point of the URI's signing key; found false when there is none.
std::string TokenSigningKeyPoint(const TokenUri& uri, bool& found, std::vector<uint8_t>& point);
// r and s (32 bytes each) of the ECDSA signature of a SHA-256 `digest`.
std::string TokenSignDigest(const TokenUri& uri, const uint8_t* digest, uint8_t* raw64);

}  // namespace package
