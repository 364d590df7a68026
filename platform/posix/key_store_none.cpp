/*
 * Serves as the KeyStore where there is no provider: it reports itself unavailable and answers
 * Decrypt with kNoProvider and an output length of zero.
 */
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

}  // namespace

KeyStore& SystemKeyStore() {
  static NoKeyStore store;
  return store;
}

}  // namespace platform
