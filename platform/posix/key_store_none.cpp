#include "key_store.h"

namespace platform {
namespace {

class NoKeyStore : public KeyStore {
 public:
  bool Available() const override { return false; }
  KeyStoreResult Decrypt(const std::string&, const std::string&, const uint8_t*, size_t, uint8_t*,
                         size_t& outLength) override {
    outLength = 0;
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
};

class NoKeyMaker : public KeyMaker {
 public:
  bool Available() const override { return false; }
  KeyStoreResult PublicHalf(const std::string&, const std::string&, RsaPublicHalf&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
  KeyStoreResult Make(const std::string&, const std::string&, const std::string&, RsaPublicHalf&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
  KeyStoreResult Put(const std::string&, const std::string&, const std::string&, const RsaKeyParts&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
  KeyStoreResult Access(const std::string&, const std::string&, KeyAccessList&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
};

class NoSigningKeys : public SigningKeys {
 public:
  bool Available() const override { return false; }
  KeyStoreResult Make(const std::string&, const std::string&, std::vector<uint8_t>&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
  KeyStoreResult Point(const std::string&, const std::string&, std::vector<uint8_t>&) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
  KeyStoreResult Sign(const std::string&, const std::string&, const uint8_t*, uint8_t*) override {
    return {KeyStoreResult::Kind::kNoProvider, 0};
  }
};

}  // namespace

SigningKeys& SystemSigningKeys() {
  static NoSigningKeys keys;
  return keys;
}

KeyStore& SystemKeyStore() {
  static NoKeyStore store;
  return store;
}

KeyMaker& SystemKeyMaker() {
  static NoKeyMaker maker;
  return maker;
}

}  // namespace platform
