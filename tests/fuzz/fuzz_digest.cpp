// The image digest check with arbitrary expected texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "md5.h"
#include "package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t split = size > 0 ? data[0] % (size + 1) : 0;
  const std::string expected(reinterpret_cast<const char*>(data) + split, size - split);
  const int r = package::CheckImageDigest(data, static_cast<uint32_t>(split), expected);
  // It matches exactly the 32 digits of the image's MD5, in any case.
  if (split > 0 && package::CheckImageDigest(data, static_cast<uint32_t>(split), Md5::Hex(data, split)) != 0)
    std::abort();
  if (r == 0 && expected.size() != 32) std::abort();
  return 0;
}
