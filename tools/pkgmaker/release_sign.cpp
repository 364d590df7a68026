/*
 * Makes P-256 signing keys and signs image digests with them, whether the key lies in a PEM file,
 * a PKCS #11 token or Windows' key storage. The start of the key's location picks the kind, and
 * SignerFor hands out a Signer only after its Open has succeeded, so Key() is filled by then.
 * SignImage takes the digest, has the signer sign it, verifies the result and only then makes the
 * trailer. DetachedText and ParseDetached carry a signature as lines of text instead. Open, Sign,
 * MakeKey, SignImage and ParseDetached return an empty string on success, else the reason in
 * words.
 */
#include "release_sign.h"

#include <mbedtls/base64.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cng_key.h"
#include "key_store.h"
#include "file_reader.h"
#include "key_place.h"
#include "pkgmaker.h"
#include "system.h"
#include "token_key.h"

namespace releasesign {
namespace {

// A private key file's text is never larger.
constexpr size_t kMostKeyFile = 16384;

using pkgmaker::Random;

// The public half of a P-256 key pair held in `pk`.
bool PublicOf(mbedtls_pk_context& pk, const std::string& from, release::PublicKey& out, std::string& why) {
  uint8_t der[256];
  // The DER is written at the end of the buffer, not at its start, and the return value is its
  // length or a negative error. A P-256 public key takes 91 bytes, so it begins at der + 165.
  const int written = mbedtls_pk_write_pubkey_der(&pk, der, sizeof der);
  if (written <= 0) return why = "its public half cannot be written", false;
  return release::ParsePublicKey(der + sizeof der - written, static_cast<size_t>(written), from, out, why);
}

// A key in a PEM file (SEC 1 or PKCS #8, as openssl writes them), read
// once; its private half wiped when the signer goes.
class FileSigner : public Signer {
 public:
  // Initialised here so that the destructor can free the context even when Open was never called
  // or failed halfway.
  FileSigner() { mbedtls_pk_init(&m_pk); }
  ~FileSigner() override { mbedtls_pk_free(&m_pk); }
  // Two copies would free the same key.
  FileSigner(const FileSigner&) = delete;
  FileSigner& operator=(const FileSigner&) = delete;

  std::string Open(const std::string& path) {
    m_path = path;
    std::string text;
    bool tooLarge = false;
    if (const uint32_t error = platform::ReadWholeFile(path, kMostKeyFile, text, tooLarge); error != 0)
      return path + " cannot be read (" + platform::ErrorText(error) + ")";
    if (tooLarge) return path + " is larger than any key file";
    // For PEM the parser wants the terminating null inside the length it is given; without it the
    // text is not recognised as PEM.
    text.push_back('\0');
    const int rc = mbedtls_pk_parse_key(&m_pk, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                        nullptr, 0);
    // Done before the result is looked at, so the returns below need no wipe of their own.
    mbedtls_platform_zeroize(text.data(), text.size());
    if (rc == MBEDTLS_ERR_PK_PASSWORD_REQUIRED)
      return path + " is protected by a password; quenta-pkg takes a key kept by its file's rights or a token";
    if (rc != 0) return path + " holds no private key";
    std::string why;
    if (!PublicOf(m_pk, path, m_public, why)) return path + " " + why;
    return {};
  }
  const release::PublicKey& Key() const override { return m_public; }
  std::string Name() const override { return m_path; }
  std::string Sign(const uint8_t* digest, uint8_t* raw64) override {
    // Needs an Open that succeeded: the context is taken as an EC key pair without asking.
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(m_pk);
    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    // Used to blind the computation, not to choose the nonce: the same key and digest give the
    // same signature. A source that cannot be seeded still stops the signing.
    Random rng;
    // Deterministic (RFC 6979): no signature hangs on the random source.
    const bool ok = rng.ok() &&
                    mbedtls_ecdsa_sign_det_ext(&ec->grp, &r, &s, &ec->d, digest, 32, MBEDTLS_MD_SHA256, Random::Fill,
                                               rng.ctx()) == 0 &&
                    mbedtls_mpi_write_binary(&r, raw64, 32) == 0 && mbedtls_mpi_write_binary(&s, raw64 + 32, 32) == 0;
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return ok ? std::string() : "the signature could not be made with " + m_path;
  }

 private:
  mbedtls_pk_context m_pk;
  std::string m_path;
  release::PublicKey m_public;
};

// The file comes last, after the key has been generated, written as PEM and its public half read
// back, so a failure in those steps leaves no file behind. `out` is filled before the file is
// made, so it counts only when the returned text is empty.
std::string MakeFileKey(const std::string& path, release::PublicKey& out) {
  Random rng;
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  std::string why;
  unsigned char pem[1024] = {};
  if (!rng.ok() || mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
      mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(pk), Random::Fill, rng.ctx()) != 0 ||
      mbedtls_pk_write_key_pem(&pk, pem, sizeof pem) != 0) {
    why = "no key could be made";
  } else if (!PublicOf(pk, path, out, why)) {
    why = "the key made " + why;
  } else if (const uint32_t error = platform::CreateProtectedFile(
                 path, reinterpret_cast<const char*>(pem), {}, platform::AccessRights{.ownerHeld = true});
             error != 0) {
    why = path + " cannot be made (" + platform::ErrorText(error) + "); a key is never written over another";
  }
  // Each branch above ends here, so the private key's text is wiped and the context freed on
  // failure too.
  mbedtls_platform_zeroize(pem, sizeof pem);
  mbedtls_pk_free(&pk);
  return why;
}

// A key in a PKCS #11 token: each signature made inside it, the private
// half never in this process.
class TokenSigner : public Signer {
 public:
  explicit TokenSigner(package::TokenUri uri) : m_uri(std::move(uri)) {}
  // Fetches only the public point. No session or handle is kept in the signer; Sign names the key
  // again by its URI.
  std::string Open() {
    bool found = false;
    std::vector<uint8_t> point;
    if (std::string why = package::TokenSigningKeyPoint(m_uri, found, point); !why.empty()) return why;
    // A token that answers but lacks the key is no error to the lookup, so `found` has to be asked
    // separately.
    if (!found) return Name() + " is not there";
    std::string why;
    if (!release::PublicKeyFromPoint(point.data(), point.size(), Name(), m_public, why)) return Name() + " " + why;
    return {};
  }
  const release::PublicKey& Key() const override { return m_public; }
  std::string Name() const override { return "the key \"" + m_uri.object + "\" of the token \"" + m_uri.token + "\""; }
  std::string Sign(const uint8_t* digest, uint8_t* raw64) override { return package::TokenSignDigest(m_uri, digest, raw64); }

 private:
  package::TokenUri m_uri;
  release::PublicKey m_public;
};

// A key of Windows' key storage, the release engineer's own: each
// signature made by the provider (the PC's TPM, or the software provider).
class CngSigner : public Signer {
 public:
  // Opens nothing yet: Open looks up an existing key, Make creates one.
  explicit CngSigner(package::CngKeyName name) : m_name(std::move(name)) {}
  std::string Open() {
    std::vector<uint8_t> point;
    if (std::string why = Words(platform::SystemSigningKeys().Point(m_name.provider, m_name.key, point)); !why.empty())
      return why;
    std::string why;
    if (!release::PublicKeyFromPoint(point.data(), point.size(), Name(), m_public, why)) return Name() + " " + why;
    return {};
  }
  // The public half goes to `out` and not to m_public, so a signer used for Make still needs Open
  // before Key() is of use.
  std::string Make(release::PublicKey& out) {
    std::vector<uint8_t> point;
    if (std::string why = Words(platform::SystemSigningKeys().Make(m_name.provider, m_name.key, point)); !why.empty())
      return why;
    std::string why;
    if (!release::PublicKeyFromPoint(point.data(), point.size(), Name(), out, why)) return "the key made " + why;
    return {};
  }
  const release::PublicKey& Key() const override { return m_public; }
  std::string Name() const override { return "the key \"" + m_name.key + "\" of \"" + m_name.provider + "\""; }
  std::string Sign(const uint8_t* digest, uint8_t* raw64) override {
    return Words(platform::SystemSigningKeys().Sign(m_name.provider, m_name.key, digest, raw64));
  }

 private:
  // Callers take an empty text as success, so StorageWords has to give one for a result without
  // error.
  std::string Words(const platform::KeyStoreResult& r) const { return keyplace::StorageWords(r, m_name, false); }

  package::CngKeyName m_name;
  release::PublicKey m_public;
};

// The name is parsed first, so a malformed one gets the parser's message on every platform, and
// only a well-formed one is told that the storage is not available.
std::optional<package::CngKeyName> CngOf(const std::string& where, std::string& why) {
  auto name = package::ParseCngKeyName(where, why);
  if (name && !platform::SystemSigningKeys().Available()) {
    why = "a key in Windows' key storage (cng:) is reached by the Windows build's quenta-pkg";
    name.reset();
  }
  return name;
}

// Same order as CngOf: first the form of the URI, then whether this build reaches tokens at all.
// An empty optional comes with `why` set in the second case.
std::optional<package::TokenUri> TokenOf(const std::string& where, std::string& why) {
  auto uri = package::ParseTokenUri(where, why);
  if (uri && !package::TokenKeysBuilt()) {
    why = "this Windows build reaches no PKCS #11 token: name a key of Windows' key storage (cng:<provider>/<key name>)";
    uri.reset();
  }
  return uri;
}

// The signer once it has its key; null with `why` when it has not.
template <typename S, typename... Args>
std::unique_ptr<Signer> Opened(std::unique_ptr<S> signer, std::string& why, const Args&... args) {
  // Works on the concrete type because the Open calls differ: a file signer takes its path, the
  // other two take nothing. On failure the signer is destroyed here, and with it whatever key it
  // had read.
  if (why = signer->Open(args...); !why.empty()) return nullptr;
  return signer;
}

}  // namespace

// Only the very start of the text counts, and case matters: "CNG:x" is taken as a file path. Once
// a prefix matches, a failure is final and the text is not tried as a file.
std::unique_ptr<Signer> SignerFor(const std::string& where, std::string& why) {
  if (where.rfind("cng:", 0) == 0) {
    auto name = CngOf(where, why);
    return name ? Opened(std::make_unique<CngSigner>(std::move(*name)), why) : nullptr;
  }
  if (where.rfind("pkcs11:", 0) == 0) {
    auto uri = TokenOf(where, why);
    return uri ? Opened(std::make_unique<TokenSigner>(std::move(*uri)), why) : nullptr;
  }
  return Opened(std::make_unique<FileSigner>(), why, where);
}

// Takes the same prefixes as SignerFor, so the location a key was made at can be given there to
// sign with it.
std::string MakeKey(const std::string& where, release::PublicKey& out) {
  if (where.rfind("cng:", 0) == 0) {
    std::string why;
    auto name = CngOf(where, why);
    if (!name) return why;
    // The signer lives for this one call; signing later goes through SignerFor, which opens the
    // key anew.
    return CngSigner(std::move(*name)).Make(out);
  }
  if (where.rfind("pkcs11:", 0) == 0) {
    std::string why;
    auto uri = TokenOf(where, why);
    if (!uri) return why;
    std::vector<uint8_t> point;
    if (why = package::TokenMakeSigningKey(*uri, point); !why.empty()) return why;
    // The token has already made the key by now; a failure here concerns only reading its public
    // point.
    if (!release::PublicKeyFromPoint(point.data(), point.size(), where, out, why)) return "the key made " + why;
    return {};
  }
  return MakeFileKey(where, out);
}

// `out` is written only when signing and verification have both succeeded; on failure it keeps
// what it held.
std::string SignImage(Signer& signer, const std::vector<uint8_t>& image, release::Trailer& out) {
  const std::array<uint8_t, 32> digest = release::ImageDigest(image.data(), image.size());
  // Signers write r and s into it as 64 bytes, without being told its size.
  uint8_t raw[release::kSignatureSize] = {};
  if (std::string why = signer.Sign(digest.data(), raw); !why.empty()) return why;
  // A signature the station would refuse is never put into a package.
  if (!release::Verifies(signer.Key(), digest.data(), raw))
    return signer.Name() + " made a signature its own public half does not verify";
  // The trailer carries the id of the signer's key along with the signature.
  out = release::MakeTrailer(signer.Key().id, raw);
  return {};
}

namespace {

// DetachedText writes this line and ParseDetached demands it to the letter, so a change here makes
// texts written before it unreadable.
constexpr char kDetachedFirst[] = "# quenta release signature";

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  // High half first: 0x3c gives '3' from the shift and 'c' from the mask.
  for (size_t i = 0; i < n; ++i) s += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  return s;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  // Four characters for each started group of three bytes, and one for the terminator the encoder
  // adds. 70 bytes give 4 * 24 + 1 = 97, an exact fit; a multiple of three gets four to spare.
  // `written` does not count the terminator.
  std::vector<unsigned char> text(4 * (bytes.size() / 3 + 1) + 1);
  size_t written = 0;
  if (mbedtls_base64_encode(text.data(), text.size(), &written, bytes.data(), bytes.size()) != 0) return {};
  return std::string(reinterpret_cast<const char*>(text.data()), written);
}

}  // namespace

// The signature is held as raw r and s but written as DER in Base64; ParseDetached turns it back.
// The key goes out through SettingOf and has to come back through ReadKeys as exactly one key.
std::string DetachedText(const Detached& d) {
  return std::string(kDetachedFirst) + "\n" + "image-sha256=" + Hex(d.digest.data(), d.digest.size()) + "\n" +
         "key=" + release::SettingOf(d.key) + "\n" + "signature=" + Base64(release::DerOfSignature(d.signature)) +
         "\n";
}

// The reasons returned are predicates, such as "is empty", for the caller to put the text's name
// in front of. `out` is filled step by step, so after a failure it may hold a digest or key from
// the refused text.
std::string ParseDetached(const std::string& text, Detached& out) {
  std::string digest, key, signature;
  bool first = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline is accepted; `at` then steps past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Lets a text with CRLF line ends through, the first line's comparison included.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != kDetachedFirst) return "is not a release signature (its first line is not \"" +
                                         std::string(kDetachedFirst) + "\")";
      first = false;
      continue;
    }
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // Split at the first equals sign only, since Base64 may end in more of them and they belong to
    // the value. Without one, substr takes the whole line as the name, and the test below refuses
    // it.
    const std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    std::string* field = name == "image-sha256" ? &digest : name == "key" ? &key : name == "signature" ? &signature
                                                                                                     : nullptr;
    if (!field || eq == std::string::npos) return "holds a line that is not one of a signature's";
    if (!field->empty()) return "names " + name + " twice";
    *field = value;
  }
  // Still set only when the loop never ran, as a wrong first line has already returned.
  if (first) return "is empty";
  // Has to come before the conversion below, where std::stoi throws on text that is not a number.
  // Capitals are accepted although DetachedText writes small letters.
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return "holds no image-sha256 of 64 hex digits";
  for (size_t i = 0; i < 32; ++i) out.digest[i] = static_cast<uint8_t>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
  const release::KeySet keys = release::ReadKeys(key, {});
  // One key exactly: a setting that names several would leave open which of them made the
  // signature.
  if (key.empty() || !keys.why.empty() || keys.keys.size() != 1) return "names no key it can be checked with";
  out.key = keys.keys[0];
  // Ample for a P-256 signature, whose DER takes at most 72 bytes; Base64 that decodes to more
  // than 128 fails in the decoder. A missing signature decodes to zero bytes, so refusing it falls
  // to SignatureFromDer.
  unsigned char der[128];
  size_t length = 0;
  if (mbedtls_base64_decode(der, sizeof der, &length, reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size()) != 0 ||
      !release::SignatureFromDer(der, length, out.signature))
    return "holds no ECDSA signature";
  // The key comes from the same text, so this shows only that the text agrees with itself. Whether
  // the key is one to accept, and whether the digest is that of a given image, is for the caller
  // to compare.
  if (!release::Verifies(out.key, out.digest.data(), out.signature))
    return "holds a signature its own key does not verify";
  return {};
}

}  // namespace releasesign
