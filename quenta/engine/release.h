// Which release made an image: the firmware's release signs the SHA-256 of
// the whole image (the 128-byte plain header and the payload) with a key of
// its own, ECDSA P-256. The signature travels in the header record past the
// plain header's digest (bytes 160 to 245): a station without a release key
// ignores those bytes, the package keeps its layout and its one GET, and the
// signature can never be served apart from (or out of step with) its image.
// The header proves only that the station's public key locked it, which
// anyone holding DevPath.ini's RSA_N and RSA_E can do; the signature proves
// who released the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace release {

// [PACKAGE] ReleaseKey: the release keys; unset, packages are not asked for a signature.
inline constexpr char kSection[] = "PACKAGE";
inline constexpr char kKey[] = "ReleaseKey";

// Where the signature sits in the header record, and what it is made of: a
// mark, the kind of signature, the signing key's id and r and s.
inline constexpr size_t kOffset = 160;
inline constexpr uint8_t kMark[4] = {'Q', 'R', 'E', 'L'};
inline constexpr uint8_t kEcdsaP256Sha256 = 1;
inline constexpr size_t kKeyIdSize = 16;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kTrailerSize = sizeof kMark + 1 + kKeyIdSize + kSignatureSize;
// A PKCS #1 v1.5 block of 256 bytes holds at most 245: the signature fills it.
static_assert(kOffset + kTrailerSize == 256 - 11, "the signed record is as long as an RSA-2048 block holds");

// The header record's bytes from kOffset on, as the package brought them
// (none for a record of 160 bytes).
struct Trailer {
  std::array<uint8_t, kTrailerSize> bytes{};
  size_t length = 0;
};
// The trailer of a header record of `length` bytes.
Trailer TrailerOfRecord(const uint8_t* record, size_t length);

// A key's id: the first 16 bytes of the SHA-256 of its SubjectPublicKeyInfo
// (DER), as `openssl pkey -pubin -outform DER | sha256sum` begins.
using KeyId = std::array<uint8_t, kKeyIdSize>;
std::string KeyIdText(const KeyId& id);  // 32 lowercase hex digits

struct PublicKey {
  std::string from;          // where it was read: "release-2027.pem", "entry 2 of [PACKAGE] ReleaseKey"
  KeyId id{};
  std::vector<uint8_t> der;  // SubjectPublicKeyInfo of a P-256 key
};

// A P-256 public key from its DER or PEM text; false with `why` for anything
// else (another curve, RSA, not a key).
bool ParsePublicKey(const uint8_t* data, size_t length, std::string from, PublicKey& out, std::string& why);
// A P-256 public key from its point (04 X Y, 65 bytes), as a token or a key
// storage gives it.
bool PublicKeyFromPoint(const uint8_t* point, size_t length, std::string from, PublicKey& out, std::string& why);
// The key's PEM text, and its one-line form for [PACKAGE] ReleaseKey.
std::string PemOf(const PublicKey& key);
std::string SettingOf(const PublicKey& key);

// The release keys [PACKAGE] ReleaseKey names: entries separated by ";" or
// ",", each either a key's base64 SubjectPublicKeyInfo (the lines of its
// PEM file between the BEGIN and END lines, joined) or the name of a .pem
// file holding one key, absolute or in `folder` (never read through a
// link). `why` is set when an entry cannot be used: a station then flashes
// nothing rather than trust fewer keys than it was told.
struct KeySet {
  std::vector<PublicKey> keys;
  std::string why;  // "" when every entry was read
};
KeySet ReadKeys(const std::string& value, const std::string& folder);
// Whether an entry names a file rather than holding a key, and where the
// station reads that file.
bool EntryIsFile(const std::string& entry);
std::string KeyFilePath(const std::string& entry, const std::string& folder);
// The entries of the setting, trimmed, empty ones dropped.
std::vector<std::string> Entries(const std::string& value);

enum class Verdict {
  kSigned,       // by `by`
  kUnsigned,     // no signature in the record
  kCut,          // a signature's mark, but not all of it
  kUnknownKind,  // a signature of a kind this station does not check
  kOtherKey,     // signed by a key not among the release keys
  kMismatch,     // by a release key, but not over this image
};
struct Check {
  Verdict verdict = Verdict::kUnsigned;
  const PublicKey* by = nullptr;  // kSigned, kMismatch: the key named by the signature
  KeyId id{};                     // the signing key's id, where the record names one
  std::string words;              // what was found, for the log and the record
};
// The image (as the terminal receives it) against its signature and the
// release keys.
Check CheckImage(const uint8_t* image, uint32_t length, const Trailer& trailer, const std::vector<PublicKey>& keys);

// Who signed, without judging: the key id the trailer names, when it holds
// a whole signature of the known kind.
bool SignerOf(const Trailer& trailer, KeyId& id);

// The signing side (quenta-pkg). The trailer for a signature (r and s, 32
// bytes each) by the key `id`.
Trailer MakeTrailer(const KeyId& id, const uint8_t* signature);
// SHA-256 of the image, as the release signs it.
std::array<uint8_t, 32> ImageDigest(const uint8_t* image, size_t length);
// Between the DER ECDSA-Sig-Value (what openssl and most tokens' callers
// write) and r and s of 32 bytes each.
bool SignatureFromDer(const uint8_t* der, size_t length, uint8_t* raw64);
std::vector<uint8_t> DerOfSignature(const uint8_t* raw64);
// Whether `raw64` is a signature of `digest` by `key`.
bool Verifies(const PublicKey& key, const uint8_t* digest, const uint8_t* raw64);

}  // namespace release
