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

class TokenHeaderKey : public HeaderKey {
 public:
  explicit TokenHeaderKey(TokenUri uri);
  ~TokenHeaderKey() override;
  TokenHeaderKey(const TokenHeaderKey&) = delete;
  TokenHeaderKey& operator=(const TokenHeaderKey&) = delete;
  // One session per header: the token may have gone and come back since.
  Opened Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) override;

  struct Module;  // a loaded module, the process's

 private:
  TokenUri m_uri;
};

}  // namespace package
