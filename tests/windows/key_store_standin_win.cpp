// The system's key storage in the test builds quenta-core-standin,
// quenta-pkg-standin and quenta-check-standin: the BCrypt stand-in, its keys kept as files in the
// folder QUENTA_STANDIN_STORE names, as the PC's key storage would keep
// them for both programs. Linked in place of the Windows backends; never
// shipped.
#include <cstdlib>

#include "bcrypt_key_store.h"

namespace platform {
namespace {

standin::BCryptKeyStore& Store() {
  static standin::BCryptKeyStore store(std::getenv("QUENTA_STANDIN_STORE") ? std::getenv("QUENTA_STANDIN_STORE") : "");
  return store;
}

}  // namespace

KeyStore& SystemKeyStore() { return Store(); }
KeyMaker& SystemKeyMaker() { return Store(); }
SigningKeys& SystemSigningKeys() { return Store(); }

}  // namespace platform
