// What a release signature's readers take from outside: the bytes a header
// record carries past its digest (the package's), the keys of [PACKAGE]
// ReleaseKey and a signature file beside an image (the line engineer's),
// each with arbitrary bytes. The first byte chooses which.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "release.h"
#include "release_sign.h"

namespace {

// One real key, so that inputs naming its id reach the verification.
const std::vector<release::PublicKey>& Keys() {
  static const std::vector<release::PublicKey> keys = [] {
    release::KeySet set = release::ReadKeys(
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEBJNT7rSTJTATzyvf7Ch/qH8uO9X3WceW8uu+6Pi/QGzbOG7aBtCI006ro2RNLA9z/"
        "Gkv/SvgccyO1o04LfiuHw==",
        {});
    return set.keys;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: {
      // A record's tail, then the image it speaks of.
      release::Trailer t = release::TrailerOfRecord(rest, std::min(length, release::kOffset + 100));
      if (t.length >= release::kTrailerSize && !Keys().empty())
        std::memcpy(t.bytes.data() + 5, Keys()[0].id.data(), release::kKeyIdSize);
      const size_t imageAt = std::min(length, release::kOffset + 100);
      release::CheckImage(rest + imageAt, static_cast<uint32_t>(length - imageAt), t, Keys());
      release::KeyId id{};
      release::SignerOf(t, id);
      break;
    }
    case 1:  // a setting of keys written into DevPath.ini (no files read)
      release::ReadKeys(std::string(reinterpret_cast<const char*>(rest), length), {});
      break;
    case 2: {  // a key's DER or PEM
      release::PublicKey key;
      std::string why;
      release::ParsePublicKey(rest, length, "fuzz", key, why);
      uint8_t raw[64];
      release::SignatureFromDer(rest, length, raw);
      break;
    }
    case 3: {  // a signature file
      releasesign::Detached d;
      releasesign::ParseDetached(std::string(reinterpret_cast<const char*>(rest), length), d);
      break;
    }
  }
  return 0;
}
