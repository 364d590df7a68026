// The firmware release's side of the signature: its key (a PEM file, a
// PKCS #11 token on Linux, Windows' key storage on Windows), made and used
// by quenta-pkg, never by a station. A station only holds the public half.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "release.h"

namespace releasesign {

class Signer {
 public:
  virtual ~Signer() = default;
  // The key's public half, as a station's [PACKAGE] ReleaseKey takes it.
  virtual const release::PublicKey& Key() const = 0;
  // For people: "release.key", "the token "release" (key "fw-2027")".
  virtual std::string Name() const = 0;
  // r and s (32 bytes each) of an ECDSA signature of the SHA-256 `digest`;
  // "" when done, else why not.
  virtual std::string Sign(const uint8_t* digest, uint8_t* raw64) = 0;
};

// The release key `where` names: a pkcs11: URI, a cng:<provider>/<key name>,
// else a PEM file. Null with `why`.
std::unique_ptr<Signer> SignerFor(const std::string& where, std::string& why);
// A new P-256 release key there (a file is made for its owner alone, never
// over another); its public half out. "" or why not.
std::string MakeKey(const std::string& where, release::PublicKey& out);

// The image signed, the signature checked with the public half before it is
// used: the trailer a package's header record carries.
std::string SignImage(Signer& signer, const std::vector<uint8_t>& image, release::Trailer& out);

// A signature apart from any package, as the release hands it to the line
// with its image: the image's SHA-256, the signing key's public half and
// the signature (DER, as `openssl dgst -sha256 -verify` takes it), one
// "name=value" line each. quenta-pkg build --signature puts it into the
// packages it builds for each station's key.
struct Detached {
  release::PublicKey key;
  std::array<uint8_t, 32> digest{};
  uint8_t signature[release::kSignatureSize] = {};
};
std::string DetachedText(const Detached& d);
// The file's text read back; "" when it is whole and its signature verifies
// with the key it names (which proves nothing of who signed: the station
// judges that by its own release keys), else why not.
std::string ParseDetached(const std::string& text, Detached& out);

}  // namespace releasesign
