// The station key held by Windows' key storage (CNG), named in [DATABASE]
// Key as
//   cng:<provider>/<key name>
// e.g. cng:Microsoft Platform Crypto Provider/quenta-station (the PC's TPM)
// or cng:Microsoft Software Key Storage Provider/quenta-station (a machine
// key that cannot be exported, where there is no TPM). The header is opened
// by the provider; the private key never enters the station's memory.
#pragma once

#include <optional>
#include <string>

#include "key_store.h"
#include "package.h"

namespace package {

struct CngKeyName {
  std::string provider;
  std::string key;
};
// The name's parts, or nullopt with `why`.
std::optional<CngKeyName> ParseCngKeyName(const std::string& text, std::string& why);

class CngHeaderKey : public HeldHeaderKey {
 public:
  CngHeaderKey(CngKeyName name, platform::KeyStore& store) : m_name(std::move(name)), m_store(store) {}

 protected:
  Opened HolderDecrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) override;

 private:
  CngKeyName m_name;
  platform::KeyStore& m_store;
};

}  // namespace package
