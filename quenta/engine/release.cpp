/*
 * Handles release signatures on firmware images: which public keys a station accepts, what a
 * package's trailer says, and whether an image matches. ReadKeys splits a setting into entries and
 * brings each, file or base64 text, through ParsePublicKey, which gives a key its DER form and an
 * id hashed from it. TrailerOfRecord cuts the trailer out of an opened header record, and
 * CheckImage picks the key by the trailer's id and verifies the ECDSA signature over the image's
 * SHA-256. MakeTrailer builds the same layout for signing. SignatureFromDer and DerOfSignature
 * convert between the DER form and the trailer's 64 raw bytes.
 */
#include "release.h"

#include <mbedtls/asn1.h>
#include <mbedtls/base64.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "file_reader.h"
#include "system.h"

namespace release {
namespace {

// A public key file is a few hundred bytes; anything much larger is not one.
constexpr size_t kMostKeyFile = 16384;

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte over
// 0x7f can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An mbed TLS pk context for one use.
class Pk {
 public:
  Pk() { mbedtls_pk_init(&m_pk); }
  ~Pk() { mbedtls_pk_free(&m_pk); }
  Pk(const Pk&) = delete;
  Pk& operator=(const Pk&) = delete;
  // Taking the address of a Pk yields the wrapped context, so `&pk` goes straight into mbed TLS
  // calls.
  mbedtls_pk_context* operator&() { return &m_pk; }
  mbedtls_pk_context& get() { return m_pk; }

 private:
  mbedtls_pk_context m_pk;
};

// The type is tested first because only an EC context has a group to look at.
bool IsP256(mbedtls_pk_context& pk) {
  return mbedtls_pk_get_type(&pk) == MBEDTLS_PK_ECKEY && mbedtls_pk_ec(pk)->grp.id == MBEDTLS_ECP_DP_SECP256R1;
}

// Compares only as much of the mark as arrived. A trailer cut inside the mark, say after 2
// matching bytes, still counts as begun, so CheckImage calls it cut rather than unsigned. An empty
// trailer does not open with the mark.
bool MarkOpens(const Trailer& t) {
  const size_t n = std::min(t.length, sizeof kMark);
  return n > 0 && std::memcmp(t.bytes.data(), kMark, n) == 0;
}

// Where each part lies in a whole trailer.
constexpr size_t kKindAt = sizeof kMark;
constexpr size_t kIdAt = kKindAt + 1;
constexpr size_t kSignatureAt = kIdAt + kKeyIdSize;

// A drive letter with a colon is enough, so "C:key.pem" counts as absolute too and gets no folder
// put before it.
bool Absolute(const std::string& name) {
  return !name.empty() && (name[0] == '/' || name[0] == '\\' ||
                           (name.size() > 1 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))));
}

// Makes configured text fit for a one-line message: control characters become '?', and text over
// 80 bytes is cut there and ends in "...".
std::string Shown(const std::string& text) {
  std::string s = text.substr(0, 80);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s + (text.size() > 80 ? "..." : "");
}

}  // namespace

// A record that ends at or before kOffset gives a trailer left as constructed. A longer one gives
// at most kTrailerSize bytes, and `length` tells how many are real, which the later checks rely
// on.
Trailer TrailerOfRecord(const uint8_t* record, size_t length) {
  Trailer t;
  if (length <= kOffset) return t;
  t.length = std::min(length - kOffset, kTrailerSize);
  std::memcpy(t.bytes.data(), record + kOffset, t.length);
  return t;
}

// Each snprintf writes two digits and a zero; the next pair overwrites that zero, and the last one
// falls in the array's extra byte.
std::string KeyIdText(const KeyId& id) {
  char text[2 * kKeyIdSize + 1];
  for (size_t i = 0; i < kKeyIdSize; ++i) std::snprintf(text + 2 * i, 3, "%02x", id[i]);
  return text;
}

// Takes PEM or DER. `out` is touched only once every check has passed. `why` is worded as the end
// of a sentence, since the caller puts the file name or entry before it.
bool ParsePublicKey(const uint8_t* data, size_t length, std::string from, PublicKey& out, std::string& why) {
  // A PEM text is parsed with its terminating zero, as mbed TLS asks.
  std::vector<uint8_t> text(data, data + length);
  const std::string all(text.begin(), text.end());
  if (all.find("-----BEGIN") != std::string::npos) {
    size_t blocks = 0;
    for (size_t at = all.find("-----BEGIN"); at != std::string::npos; at = all.find("-----BEGIN", at + 1)) ++blocks;
    if (blocks > 1) return why = "holds " + std::to_string(blocks) + " PEM blocks; a file holds one key", false;
    if (all.find("PRIVATE KEY") != std::string::npos)
      return why = "is a private key: the station takes the public half only (quenta-pkg release-key prints it)", false;
    // Only PEM gets the zero; DER is parsed at its exact length.
    text.push_back(0);
  }
  Pk pk;
  if (mbedtls_pk_parse_public_key(&pk, text.data(), text.size()) != 0)
    return why = "is not a public key (a PEM \"PUBLIC KEY\" or its base64 text)", false;
  if (!IsP256(pk.get())) return why = "is not an ECDSA P-256 key, the kind release signatures are made with", false;
  // The key is written out again so that the id depends on the key and not on the form it came in:
  // a PEM file and the base64 text of one key give the same id.
  uint8_t der[256];
  const int written = mbedtls_pk_write_pubkey_der(&pk, der, sizeof der);
  if (written <= 0) return why = "cannot be written back as a key", false;
  out.from = std::move(from);
  // mbed TLS writes DER at the end of the buffer, so the key is its last `written` bytes.
  out.der.assign(der + sizeof der - written, der + sizeof der);
  uint8_t digest[32];
  mbedtls_sha256_ret(out.der.data(), out.der.size(), digest, 0);
  std::memcpy(out.id.data(), digest, kKeyIdSize);
  return true;
}

// The order of the chain matters: setup creates the EC part, the group must be loaded before a
// point can be read into it, and the point is checked to lie on the curve before it is written
// out. The DER then goes through ParsePublicKey, so the id is computed in one place.
bool PublicKeyFromPoint(const uint8_t* point, size_t length, std::string from, PublicKey& out, std::string& why) {
  Pk pk;
  uint8_t der[256];
  int written = 0;
  if (mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
      mbedtls_ecp_group_load(&mbedtls_pk_ec(pk.get())->grp, MBEDTLS_ECP_DP_SECP256R1) != 0 ||
      mbedtls_ecp_point_read_binary(&mbedtls_pk_ec(pk.get())->grp, &mbedtls_pk_ec(pk.get())->Q, point, length) != 0 ||
      mbedtls_ecp_check_pubkey(&mbedtls_pk_ec(pk.get())->grp, &mbedtls_pk_ec(pk.get())->Q) != 0 ||
      (written = mbedtls_pk_write_pubkey_der(&pk, der, sizeof der)) <= 0)
    return why = "is not a point of an ECDSA P-256 key", false;
  return ParsePublicKey(der + sizeof der - written, static_cast<size_t>(written), std::move(from), out, why);
}

std::string PemOf(const PublicKey& key) {
  Pk pk;
  unsigned char pem[512] = {};
  if (mbedtls_pk_parse_public_key(&pk, key.der.data(), key.der.size()) != 0 ||
      mbedtls_pk_write_pubkey_pem(&pk, pem, sizeof pem) != 0)
    return {};
  return reinterpret_cast<const char*>(pem);
}

// A P-256 key's DER is 91 bytes, so its base64 is 124 characters, without line breaks or either
// separator of Entries: ReadKeys takes it back as one entry.
std::string SettingOf(const PublicKey& key) {
  unsigned char text[256] = {};
  size_t written = 0;
  if (mbedtls_base64_encode(text, sizeof text, &written, key.der.data(), key.der.size()) != 0) return {};
  return std::string(reinterpret_cast<const char*>(text), written);
}

// Splits at ';' or ',', trims blanks and tabs and drops empty pieces: "a; ,b" gives "a" and "b".
// The last piece sets `end` to the size, so `start` passes it and the loop stops.
std::vector<std::string> Entries(const std::string& value) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(";,", start);
    if (end == std::string::npos) end = value.size();
    std::string e = value.substr(start, end - start);
    const size_t first = e.find_first_not_of(" \t");
    const size_t last = e.find_last_not_of(" \t");
    if (first != std::string::npos) entries.push_back(e.substr(first, last - first + 1));
    start = end + 1;
  }
  return entries;
}

// Something must stand before the ending: a bare ".pem" is not a file name here and is tried as
// base64.
bool EntryIsFile(const std::string& entry) {
  const std::string lower = Lower(entry);
  return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pem") == 0;
}

std::string KeyFilePath(const std::string& entry, const std::string& folder) {
  return Absolute(entry) || folder.empty() ? entry : folder + "/" + entry;
}

// A bad entry is noted in `why` and skipped while the good ones are kept, so a set can hold both
// keys and a complaint. A caller has to look at both.
KeySet ReadKeys(const std::string& value, const std::string& folder) {
  KeySet set;
  const std::vector<std::string> entries = Entries(value);
  auto problem = [&](const std::string& words) { set.why += (set.why.empty() ? "" : "; ") + words; };
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    // Entries are numbered from 1 in messages, and only when there are several.
    const std::string which = entries.size() == 1 ? std::string() : "entry " + std::to_string(i + 1) + ": ";
    PublicKey key;
    std::string why;
    if (EntryIsFile(entry)) {
      const std::string path = KeyFilePath(entry, folder);
      std::string text;
      bool tooLarge = false;
      if (const uint32_t error = platform::ReadWholeFile(path, kMostKeyFile, text, tooLarge); error != 0) {
        problem(which + Shown(path) + " cannot be read (" + platform::ErrorText(error) + ")");
        continue;
      }
      if (tooLarge) {
        problem(which + Shown(path) + " is larger than " + std::to_string(kMostKeyFile) + " bytes: no public key file");
        continue;
      }
      if (!ParsePublicKey(reinterpret_cast<const uint8_t*>(text.data()), text.size(), entry, key, why)) {
        problem(which + Shown(path) + " " + why);
        continue;
      }
    } else {
      unsigned char der[256];
      size_t length = 0;
      if (mbedtls_base64_decode(der, sizeof der, &length, reinterpret_cast<const unsigned char*>(entry.data()),
                                entry.size()) != 0) {
        problem(which + "\"" + Shown(entry) + "\" is neither a key's base64 text nor a .pem file's name");
        continue;
      }
      if (!ParsePublicKey(der, length, "key " + std::to_string(i + 1) + " of [PACKAGE] ReleaseKey", key, why)) {
        problem(which + "\"" + Shown(entry) + "\" " + why);
        continue;
      }
    }
    set.keys.push_back(std::move(key));
  }
  // Reached by a value of separators or blanks alone, such as ";". An empty value gives no keys
  // and no complaint.
  if (entries.empty() && !value.empty()) problem("it names no key");
  return set;
}

std::array<uint8_t, 32> ImageDigest(const uint8_t* image, size_t length) {
  std::array<uint8_t, 32> digest{};
  mbedtls_sha256_ret(image, length, digest.data(), 0);
  return digest;
}

// `raw64` is r then s, 32 bytes each, big-endian. An unparsable key and a signature that does not
// match both give false.
bool Verifies(const PublicKey& key, const uint8_t* digest, const uint8_t* raw64) {
  Pk pk;
  if (mbedtls_pk_parse_public_key(&pk, key.der.data(), key.der.size()) != 0 || !IsP256(pk.get())) return false;
  mbedtls_ecp_keypair* ec = mbedtls_pk_ec(pk.get());
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  // The result is kept rather than returned, so that both numbers are freed on every path.
  const bool ok = mbedtls_mpi_read_binary(&r, raw64, 32) == 0 && mbedtls_mpi_read_binary(&s, raw64 + 32, 32) == 0 &&
                  mbedtls_ecdsa_verify(&ec->grp, digest, 32, &ec->Q, &r, &s) == 0;
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  return ok;
}

// Reads the id the trailer claims, without verifying anything; `id` stays unchanged on false.
bool SignerOf(const Trailer& t, KeyId& id) {
  if (t.length < kTrailerSize || !MarkOpens(t) || t.bytes[kKindAt] != kEcdsaP256Sha256) return false;
  std::memcpy(id.data(), t.bytes.data() + kIdAt, kKeyIdSize);
  return true;
}

// The tests run from the trailer's shape to the signature, each relying on the one before: the
// kind and id are read only once the length is whole, and the image is hashed only when a key
// fits. `by` points into `keys`, so the caller's vector must outlive the result and stay
// unchanged.
Check CheckImage(const uint8_t* image, uint32_t length, const Trailer& t, const std::vector<PublicKey>& keys) {
  Check c;
  if (!MarkOpens(t)) {
    c.verdict = Verdict::kUnsigned;
    c.words = "the package is not signed by a release key (its header carries no signature)";
    return c;
  }
  if (t.length < kTrailerSize) {
    c.verdict = Verdict::kCut;
    c.words = "the package's signature is cut: its header carries " + std::to_string(t.length) + " of its " +
              std::to_string(kTrailerSize) + " bytes";
    return c;
  }
  if (t.bytes[kKindAt] != kEcdsaP256Sha256) {
    c.verdict = Verdict::kUnknownKind;
    c.words = "the package's signature is of a kind this station does not check (" +
              std::to_string(t.bytes[kKindAt]) + ")";
    return c;
  }
  std::memcpy(c.id.data(), t.bytes.data() + kIdAt, kKeyIdSize);
  for (const PublicKey& key : keys)
    if (key.id == c.id) c.by = &key;
  if (!c.by) {
    std::string trusted;
    for (const PublicKey& key : keys) trusted += (trusted.empty() ? "" : ", ") + KeyIdText(key.id);
    c.verdict = Verdict::kOtherKey;
    c.words = "the package is signed by the key " + KeyIdText(c.id) +
              ", which is not a release key of this station ([PACKAGE] ReleaseKey: " + trusted + ")";
    return c;
  }
  const std::array<uint8_t, 32> digest = ImageDigest(image, length);
  if (!Verifies(*c.by, digest.data(), t.bytes.data() + kSignatureAt)) {
    c.verdict = Verdict::kMismatch;
    c.words = "the image does not match its signature by the release key " + KeyIdText(c.id) + " (" + c.by->from +
              "): it was changed after it was signed";
    return c;
  }
  c.verdict = Verdict::kSigned;
  c.words = "signed by the release key " + KeyIdText(c.id) + " (" + c.by->from + ")";
  return c;
}

// `signature` must hold kSignatureSize raw bytes, r then s; a DER signature goes through
// SignatureFromDer first.
Trailer MakeTrailer(const KeyId& id, const uint8_t* signature) {
  Trailer t;
  std::memcpy(t.bytes.data(), kMark, sizeof kMark);
  t.bytes[kKindAt] = kEcdsaP256Sha256;
  std::memcpy(t.bytes.data() + kIdAt, id.data(), kKeyIdSize);
  std::memcpy(t.bytes.data() + kSignatureAt, signature, kSignatureSize);
  t.length = kTrailerSize;
  return t;
}

// The sequence must fill the input exactly and hold nothing after s. Each number is padded on the
// left to 32 bytes, and one that needs more fails. On false, `raw64` may already hold r.
bool SignatureFromDer(const uint8_t* der, size_t length, uint8_t* raw64) {
  unsigned char* p = const_cast<unsigned char*>(der);
  const unsigned char* end = der + length;
  size_t seq = 0;
  if (mbedtls_asn1_get_tag(&p, end, &seq, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 ||
      p + seq != end)
    return false;
  mbedtls_mpi r, s;
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  const bool ok = mbedtls_asn1_get_mpi(&p, end, &r) == 0 && mbedtls_asn1_get_mpi(&p, end, &s) == 0 && p == end &&
                  mbedtls_mpi_write_binary(&r, raw64, 32) == 0 && mbedtls_mpi_write_binary(&s, raw64 + 32, 32) == 0;
  mbedtls_mpi_free(&r);
  mbedtls_mpi_free(&s);
  return ok;
}

std::vector<uint8_t> DerOfSignature(const uint8_t* raw64) {
  // SEQUENCE { INTEGER r, INTEGER s }: at most 2 + 2 * (2 + 33) bytes.
  uint8_t der[72];
  size_t at = 2;
  for (const uint8_t* half : {raw64, raw64 + 32}) {
    // Leading zeros are dropped because DER wants the shortest form, but the last byte always
    // stays, so a zero half still becomes one byte.
    size_t first = 0;
    while (first < 31 && half[first] == 0) ++first;
    // A set top bit would read as negative, so a zero goes before it. A half starting 00 00 9a has
    // `first` 2 and gets length 31: the added zero and 30 bytes.
    const bool pad = half[first] & 0x80;  // an INTEGER is signed
    der[at++] = MBEDTLS_ASN1_INTEGER;
    der[at++] = static_cast<uint8_t>(32 - first + (pad ? 1 : 0));
    if (pad) der[at++] = 0;
    std::memcpy(der + at, half + first, 32 - first);
    at += 32 - first;
  }
  der[0] = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
  // At most 70, so the length fits DER's one-byte form, which ends at 127.
  der[1] = static_cast<uint8_t>(at - 2);
  return std::vector<uint8_t>(der, der + at);
}

}  // namespace release
