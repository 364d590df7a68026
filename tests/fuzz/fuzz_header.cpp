// The package header check with arbitrary 256-byte blocks and key texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 256) return 0;
  package::KeyComponents keys;
  // After the block: the eight texts, one per line.
  std::string rest(reinterpret_cast<const char*>(data) + 256, size - 256);
  for (int i = 0; i < package::KeyComponents::kCount; ++i) {
    size_t nl = rest.find('\n');
    std::string part = rest.substr(0, nl);
    std::snprintf(keys.text[i], sizeof keys.text[i], "%s", part.c_str());
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  }
  uint8_t record[256] = {};
  package::VerifyPackageHeader(data, keys, record);
  return 0;
}
