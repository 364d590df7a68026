/*
 * Fetches a firmware package over HTTP, opens its RSA-encrypted header block and leaves the plain
 * image in the station's cache. LoadFirmwarePackage drives this: Fetch collects the answer through
 * PackageReceiver, VerifyPackageHeader has a HeaderKey open the first 256 bytes and checks the
 * SHA-256 inside, then the opened header and the rest of the package are joined. The key is either
 * the eight numbers of the settings or one held elsewhere and reached through Mbed TLS's pk layer.
 * The cache is shared, so callers hold its lock from the load until they have copied the image
 * out.
 */
#include "package.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/version.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "http_get.h"
#include "md5.h"
#include "system.h"
#include "trace.h"

namespace package {
namespace {

// The package's rules over the platform's GET: status 200, a Content-Length
// of 1..capacity (refused before any body byte is kept), the whole body.
class PackageReceiver : public platform::HttpReceiver {
 public:
  explicit PackageReceiver(uint32_t capacity) : m_capacity(capacity) {}
  // The buffer is allocated after the last test, so a refused answer costs no memory and leaves
  // m_body null, which OnBody and Complete both test.
  bool OnHeaders(long status, long long contentLength) override {
    if (status != 200) return Refuse("the server answered HTTP status " + std::to_string(status) + ", not 200");
    if (contentLength < 0) return Refuse("the answer has no Content-Length");
    if (contentLength == 0) return Refuse("the answer is empty (Content-Length 0)");
    if (contentLength > static_cast<long long>(m_capacity))
      return Refuse("length refused: " + std::to_string(contentLength) + " bytes, more than the " +
                    std::to_string(m_capacity) + " a package may have");
    m_contentLength = static_cast<size_t>(contentLength);
    m_body.reset(new uint8_t[m_contentLength + 8]());
    return true;
  }
  bool OnBody(const uint8_t* data, size_t length) override {
    // Tested before the copy, as the buffer is sized from the announced length. With 1000 bytes
    // announced and 900 received, a piece of 200 is refused whole.
    if (!m_body || m_received + length > m_contentLength) return Refuse("the answer is longer than its Content-Length");
    std::memcpy(m_body.get() + m_received, data, length);
    m_received += length;
    return true;
  }
  const std::string& Why() const { return m_why; }
  // A connection that ends early leaves no reason in m_why, so the byte count has to be compared
  // as well.
  bool Complete() const { return m_body && m_why.empty() && m_received == m_contentLength; }
  const uint8_t* Body() const { return m_body.get(); }
  size_t Received() const { return m_received; }

 private:
  bool Refuse(std::string why) {
    m_why = std::move(why);
    return false;
  }
  uint32_t m_capacity;
  size_t m_contentLength = 0;
  std::unique_ptr<uint8_t[]> m_body;  // Content-Length + 8, zeroed
  size_t m_received = 0;
  std::string m_why;
};

// Fits the generator to the callback type Mbed TLS's RSA calls take; `ctx` must be a seeded
// CTR_DRBG context.
int Rng(void* ctx, unsigned char* out, size_t len) {
  return mbedtls_ctr_drbg_random(ctx, out, len);
}

}  // namespace

// A plain memset just before the memory goes could be dropped by the compiler; this call is not.
KeyComponents::~KeyComponents() { mbedtls_platform_zeroize(text, sizeof text); }

PackageCache& StationPackageCache() {
  // Built on the first call, and C++ makes that safe between threads. The contents are not covered
  // by that: users take `lock`, as the download job does.
  static PackageCache cache;
  return cache;
}

namespace {

// The fetch, with a least length: anything shorter fails like a broken
// answer and, like every failed fetch, leaves `buffer` as it was.
bool Fetch(const std::string& url, uint8_t* buffer, uint32_t& length, uint32_t minimum, const FetchLimits& limits,
           std::string* whyOut) {
  platform::HttpGetOptions options;
  options.agent = "zozeve";
  options.connectTimeoutMs = 2000;
  options.silenceMs = limits.silenceMs;
  options.totalMs = limits.totalMs;
  options.maxRedirects = 3;
  options.piece = 2048;
  // `length` carries the buffer's capacity in and the received size out; on failure it keeps the
  // capacity.
  PackageReceiver receiver(length);
  std::string why = platform::HttpGet(url, options, receiver);
  // The transfer's own reason comes first, then the receiver's refusal. Each later test runs only
  // while `why` is empty, so the earliest cause is the one reported.
  if (why.empty()) why = receiver.Why();
  if (why.empty() && !receiver.Complete())
    why = "the answer ended after " + std::to_string(receiver.Received()) + " bytes, before its Content-Length";
  if (why.empty() && receiver.Received() < minimum)
    why = "length refused: " + std::to_string(receiver.Received()) + " bytes, shorter than a package's header block";
  if (!why.empty()) {
    platform::Trace("FetchUrl failed: %s", why.c_str());
    if (whyOut) *whyOut = why;
    return false;
  }
  // The answer was gathered in the receiver's own memory, and the caller's buffer is written only
  // now that the tests have passed.
  std::memcpy(buffer, receiver.Body(), receiver.Received());
  length = static_cast<uint32_t>(receiver.Received());
  return true;
}

}  // namespace

bool FetchUrl(const std::string& url, uint8_t* buffer, uint32_t& length, const FetchLimits& limits, std::string* why) {
  // A least length of 1 adds nothing to the receiver's refusal of an empty answer; the
  // header-block minimum is for packages alone.
  return Fetch(url, buffer, length, 1, limits, why);
}

// 64 digits spell the 32 bytes of a key hash. `text` must be terminated; either case passes, since
// the job upper-cases the digits when it compares.
bool KeyHashTextWellFormed(const char* text) {
  if (std::strlen(text) != 64) return false;
  for (int i = 0; i < 64; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// 512 hex digits are 2048 bits, so N and D must be written with their leading zeros. E may be
// "10001" or "010001". The other components pass at any length here and are judged when the key is
// loaded.
bool KeyTextLengthAccepted(int component, size_t length) {
  switch (component) {
    case KeyComponents::kN:
    case KeyComponents::kD:
      return length == 512;
    case KeyComponents::kE:
      return length == 5 || length == 6;
    default:
      return true;
  }
}

namespace {

// The station key as an RSA context: the eight components, key length fixed
// at 256 bytes, private operations by CRT. Every number is wiped when it goes.
class StationKey {
 public:
  // Everything is initialised before Load can fail, so the destructor may free the numbers however
  // far Load got.
  StationKey() {
    mbedtls_rsa_init(&m_rsa, MBEDTLS_RSA_PKCS_V15, 0);
    for (mbedtls_mpi& m : m_parts) mbedtls_mpi_init(&m);
  }
  ~StationKey() {
    for (mbedtls_mpi& m : m_parts) mbedtls_mpi_free(&m);  // zeroizes
    mbedtls_rsa_free(&m_rsa);
  }
  // The Mbed TLS contexts own heap memory through raw pointers; a member-wise copy would free it
  // twice.
  StationKey(const StationKey&) = delete;
  StationKey& operator=(const StationKey&) = delete;

  // Empty when the key passes the checks, else why.
  std::string Load(const KeyComponents& keys) {
    using K = KeyComponents;
    std::string missing, unreadable;
    // The loop goes through all eight before judging, so one message names each missing or
    // unreadable component instead of the first.
    for (int i = 0; i < K::kCount; ++i) {
      if (keys.text[i][0] == '\0')
        missing += std::string(missing.empty() ? "" : ", ") + kComponentNames[i];
      else if (mbedtls_mpi_read_string(&m_parts[i], 16, keys.text[i]) != 0)
        unreadable += std::string(unreadable.empty() ? "" : ", ") + kComponentNames[i];
    }
    if (!missing.empty()) return "missing: " + missing;
    if (!unreadable.empty()) return "not a hexadecimal number: " + unreadable;
    // The import takes N, P, Q, D, E in that order, which is not the order of the settings. It has
    // no place for DP, DQ and QP, so those are copied into the context directly.
    if (mbedtls_rsa_import(&m_rsa, &m_parts[K::kN], &m_parts[K::kP], &m_parts[K::kQ], &m_parts[K::kD],
                           &m_parts[K::kE]) != 0 ||
        mbedtls_mpi_copy(&m_rsa.DP, &m_parts[K::kDP]) != 0 || mbedtls_mpi_copy(&m_rsa.DQ, &m_parts[K::kDQ]) != 0 ||
        mbedtls_mpi_copy(&m_rsa.QP, &m_parts[K::kQP]) != 0)
      return "the components could not be taken in";
    // Counted in bytes: a 2048-bit N gives 256, the size of a header block.
    m_rsa.len = mbedtls_mpi_size(&m_rsa.N);
    if (m_rsa.len != kHeaderBlockSize)
      return "N is " + std::to_string(mbedtls_mpi_bitlen(&m_rsa.N)) + " bits long, not 2048";
    if (mbedtls_rsa_check_pubkey(&m_rsa) != 0) return "N and E do not form a public key (both must be odd)";
    // This check gives the verdict; PrivateKeyProblem runs afterwards just to find words for it.
    if (mbedtls_rsa_check_privkey(&m_rsa) != 0) return PrivateKeyProblem();
    return {};
  }
  // Fit for use only after Load has returned an empty string.
  mbedtls_rsa_context& Rsa() { return m_rsa; }

 private:
  // Indexed by the same number as the key texts, so the order must follow KeyComponents' own.
  static constexpr const char* kComponentNames[KeyComponents::kCount] = {"RSA_N",  "RSA_E",  "RSA_D",  "RSA_P",
                                                                         "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"};
  // Which relation fails, for the line engineer; the verdict is the
  // library's check above.
  std::string PrivateKeyProblem() {
    using K = KeyComponents;
    mbedtls_mpi t, p1, q1, g, l, r;
    mbedtls_mpi* all[] = {&t, &p1, &q1, &g, &l, &r};
    for (mbedtls_mpi* m : all) mbedtls_mpi_init(m);
    // Stays as the answer when no relation below is found broken, or when the arithmetic itself
    // fails, for instance for lack of memory.
    std::string why = "the private key check failed";
    const mbedtls_mpi &n = m_parts[K::kN], &e = m_parts[K::kE], &d = m_parts[K::kD], &p = m_parts[K::kP],
                      &q = m_parts[K::kQ];
    // Each branch is taken only if its arithmetic succeeded and its relation is broken; otherwise
    // the next is tried. A toy key that passes them: P=11, Q=3, N=33, E=3, D=7. P-1=10 and Q-1=2
    // have gcd 2 and lcm 20/2=10, and 7*3=21 is 1 modulo 10. DP is 7, DQ is 1, and QP is 4, as
    // 4*3=12 is 1 modulo 11.
    if (mbedtls_mpi_mul_mpi(&t, &p, &q) == 0 && mbedtls_mpi_cmp_mpi(&t, &n) != 0) {
      why = "N is not P times Q";
    } else if (mbedtls_mpi_sub_int(&p1, &p, 1) == 0 && mbedtls_mpi_sub_int(&q1, &q, 1) == 0 &&
               mbedtls_mpi_gcd(&g, &p1, &q1) == 0 && mbedtls_mpi_mul_mpi(&t, &p1, &q1) == 0 &&
               mbedtls_mpi_div_mpi(&l, nullptr, &t, &g) == 0 && mbedtls_mpi_mul_mpi(&t, &d, &e) == 0 &&
               mbedtls_mpi_mod_mpi(&r, &t, &l) == 0 && mbedtls_mpi_cmp_int(&r, 1) != 0) {
      // The lcm accepts a D computed modulo (P-1)(Q-1) too, since the lcm divides that product.
      // P-1 and Q-1 from this branch's test are used again below.
      why = "D is not the inverse of E (D times E is not 1 modulo lcm(P-1, Q-1))";
    } else if (mbedtls_mpi_mod_mpi(&r, &d, &p1) == 0 && mbedtls_mpi_cmp_mpi(&r, &m_parts[K::kDP]) != 0) {
      why = "DP is not D modulo P-1";
    } else if (mbedtls_mpi_mod_mpi(&r, &d, &q1) == 0 && mbedtls_mpi_cmp_mpi(&r, &m_parts[K::kDQ]) != 0) {
      why = "DQ is not D modulo Q-1";
    } else if (mbedtls_mpi_mul_mpi(&t, &m_parts[K::kQP], &q) == 0 && mbedtls_mpi_mod_mpi(&r, &t, &p) == 0 &&
               mbedtls_mpi_cmp_int(&r, 1) != 0) {
      why = "QP is not the inverse of Q modulo P";
    }
    // The temporaries hold values derived from the private key; freeing them also wipes them.
    for (mbedtls_mpi* m : all) mbedtls_mpi_free(m);
    return why;
  }

  mbedtls_rsa_context m_rsa;
  mbedtls_mpi m_parts[KeyComponents::kCount];
};

// An answer that is a web page, not a package: a server's error or login
// page served with status 200.
bool LooksLikeWebPage(const uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length && i < 64 && std::isspace(data[i])) ++i;
  if (i + 5 > length) return false;
  // 14 characters are enough for the longest marker, "<!doctype" with 9, and the minimum keeps the
  // copy inside the block.
  std::string start(reinterpret_cast<const char*>(data + i), std::min<size_t>(length - i, 14));
  for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return start.rfind("<!doctype", 0) == 0 || start.rfind("<html", 0) == 0 || start.rfind("<?xml", 0) == 0 ||
         start.rfind("<head", 0) == 0 || start.rfind("<body", 0) == 0;
}

}  // namespace

std::string CheckStationKey(const KeyComponents& keys) {
  // The parsed numbers live for this call alone; the returned text is empty for a usable key.
  StationKey key;
  return key.Load(keys);
}

// Loads the key afresh on each call, so its parsed numbers exist only while a header is being
// opened. `out` must have room for kHeaderBlockSize bytes. `why` is filled only for an unusable
// key.
HeaderKey::Opened IniHeaderKey::Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
  StationKey key;
  why = key.Load(m_keys);
  if (!why.empty()) return Opened::kKeyUnusable;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  Opened opened = Opened::kOpened;
  static const char kPersonal[] = "quenta package header";
  // Mbed TLS uses the generator to blind the private operation, so a failed seed counts against
  // the station's side and not against the package.
  if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, reinterpret_cast<const unsigned char*>(kPersonal),
                            sizeof kPersonal) != 0) {
    why = "no random source for the decryption";
    opened = Opened::kKeyUnusable;
  } else if (mbedtls_rsa_pkcs1_decrypt(&key.Rsa(), Rng, &drbg, MBEDTLS_RSA_PRIVATE, &length, block, out,
                                       kHeaderBlockSize) != 0) {
    // A failure of the decryption itself is laid to the block, as the key has just passed its
    // checks.
    opened = Opened::kDoesNotOpen;
  }
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return opened;
}

namespace {

// What one header's opening through the pk layer hands the holder and gets
// back from it.
struct HeldCall {
  HeldHeaderKey* key;
  HeaderKey::Opened (*decrypt)(HeldHeaderKey&, const uint8_t*, uint8_t*, size_t&, std::string&);
  std::string* why;
  // Holds if the pk layer gives up before it reaches the holder.
  HeaderKey::Opened opened = HeaderKey::Opened::kDoesNotOpen;
};

// The pk layer calls this with the HeldCall as its context. Its integer result cannot tell a block
// that does not open from an unusable key, so the exact outcome is kept in `call.opened` for
// HeldHeaderKey::Decrypt to read.
int HeldDecrypt(void* context, size_t* length, const unsigned char* input, unsigned char* output, size_t room) {
  auto& call = *static_cast<HeldCall*>(context);
  if (room < kHeaderBlockSize) return MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE;
  call.opened = call.decrypt(*call.key, input, output, *length, *call.why);
  return call.opened == HeaderKey::Opened::kOpened ? 0 : MBEDTLS_ERR_RSA_PRIVATE_FAILED;
}
#if MBEDTLS_VERSION_MAJOR < 3
// Mbed TLS 2 passes an extra mode argument, which is ignored: the holder does private decryption
// and nothing else.
int HeldDecryptWithMode(void* context, int, size_t* length, const unsigned char* input, unsigned char* output,
                        size_t room) {
  return HeldDecrypt(context, length, input, output, room);
}
int HeldSign(void*, int (*)(void*, unsigned char*, size_t), void*, int, mbedtls_md_type_t, unsigned int,
             const unsigned char*, unsigned char*) {
  return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;  // a station key only opens headers
}
#else
int HeldSign(void*, int (*)(void*, unsigned char*, size_t), void*, mbedtls_md_type_t, unsigned int,
             const unsigned char*, unsigned char*) {
  return MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}
#endif
// The pk layer compares the input's length with this before it calls the decrypt callback.
size_t HeldLength(void*) { return kHeaderBlockSize; }

}  // namespace

// Wraps the holder in a pk context whose callbacks lead to HolderDecrypt by way of Forward. The
// context points at `call` on this stack frame, so it is freed before the function returns.
// `length` is set only on success.
HeaderKey::Opened HeldHeaderKey::Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
  HeldCall call{this, &HeldHeaderKey::Forward, &why};
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
#if MBEDTLS_VERSION_MAJOR < 3
  int rc = mbedtls_pk_setup_rsa_alt(&pk, &call, HeldDecryptWithMode, HeldSign, HeldLength);
#else
  int rc = mbedtls_pk_setup_rsa_alt(&pk, &call, HeldDecrypt, HeldSign, HeldLength);
#endif
  if (rc != 0) {
    mbedtls_pk_free(&pk);
    why = "the key's holder cannot be set up for the decryption";
    return Opened::kKeyUnusable;
  }
  size_t opened = 0;
  rc = mbedtls_pk_decrypt(&pk, block, kHeaderBlockSize, out, &opened, kHeaderBlockSize, nullptr, nullptr);
  mbedtls_pk_free(&pk);
  // If the holder reported success and the pk layer still failed, the block counts as not opening;
  // otherwise the holder's own outcome stands.
  if (rc != 0) return call.opened == Opened::kOpened ? Opened::kDoesNotOpen : call.opened;
  length = opened;
  return Opened::kOpened;
}

// Compares hex numbers as text, without regard to case or leading zeros: "00ab" equals "AB". An
// empty setting matches nothing, not even another empty one.
bool SameModulus(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? std::string() : out.substr(first);
  };
  return !a.empty() && !b.empty() && digits(a) == digits(b);
}

// Proves that `key` is the private half of N and E without needing a package: random bytes are
// encrypted with the public half and must come back the same from `key`.
bool OpensWithPublicHalf(const std::string& n, const std::string& e, HeaderKey& key, std::string& why) {
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  mbedtls_mpi mn, me;
  mbedtls_mpi_init(&mn);
  mbedtls_mpi_init(&me);
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  static const char kPersonal[] = "quenta key check";
  // PKCS #1 v1.5 padding takes at least 11 bytes, so 245 is the longest message a 256-byte block
  // can carry.
  uint8_t plain[kHeaderBlockSize - 11] = {}, locked[kHeaderBlockSize] = {}, opened[kHeaderBlockSize] = {};
  bool ok = false;
  if (mbedtls_mpi_read_string(&mn, 16, n.c_str()) != 0 || mbedtls_mpi_read_string(&me, 16, e.c_str()) != 0 ||
      mbedtls_rsa_import(&rsa, &mn, nullptr, nullptr, nullptr, &me) != 0 || mbedtls_rsa_complete(&rsa) != 0 ||
      mbedtls_rsa_check_pubkey(&rsa) != 0 || mbedtls_rsa_get_len(&rsa) != kHeaderBlockSize) {
    why = "RSA_N and RSA_E are no 2048-bit public key";
  } else if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                   reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal) != 0 ||
             mbedtls_ctr_drbg_random(&drbg, plain, sizeof plain) != 0 ||
             mbedtls_rsa_pkcs1_encrypt(&rsa, Rng, &drbg, MBEDTLS_RSA_PUBLIC, sizeof plain, plain, locked) != 0) {
    why = "no test block could be locked";
  } else {
    size_t length = 0;
    switch (key.Decrypt(locked, opened, length, why)) {
      case HeaderKey::Opened::kOpened:
        // A different private key could still yield some result, so both the length and the bytes
        // must agree.
        ok = length == sizeof plain && std::memcmp(opened, plain, sizeof plain) == 0;
        if (!ok) why = "it opens the test block to something else";
        break;
      case HeaderKey::Opened::kDoesNotOpen: why = "it does not open the test block"; break;
      // Decrypt has already put its reason in `why`.
      case HeaderKey::Opened::kKeyUnusable: break;
    }
  }
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  mbedtls_mpi_free(&mn);
  mbedtls_mpi_free(&me);
  mbedtls_rsa_free(&rsa);
  return ok;
}

// Opens the header block and checks the record inside. `record` needs room for whatever the key
// opens, up to 245 bytes with this padding. `why` ends up empty on success, and `keyUnusable`
// separates a fault of the station's key from one of the package.
bool VerifyPackageHeader(const uint8_t* headerBlock, HeaderKey& key, uint8_t* record, std::string* why,
                         bool* keyUnusable, size_t* recordLength) {
  if (keyUnusable) *keyUnusable = false;
  if (recordLength) *recordLength = 0;
  uint8_t plain[kHeaderBlockSize] = {};
  std::string cause;
  bool ok = false;
  size_t olen = 0;
  switch (key.Decrypt(headerBlock, plain, olen, cause)) {
    case HeaderKey::Opened::kKeyUnusable:
      cause = "the station key is not usable: " + cause;
      if (keyUnusable) *keyUnusable = true;
      break;
    case HeaderKey::Opened::kDoesNotOpen:
      // Asked only once the decryption has failed, to tell a wrong address or a login page from a
      // package made for another key.
      cause = LooksLikeWebPage(headerBlock, kHeaderBlockSize)
                  ? "header check failed: the answer is a web page, not a package"
                  : "header check failed: the header does not open with this station's key "
                    "(a package made for another key, or not a package)";
      break;
    case HeaderKey::Opened::kOpened: {
      // Copied before the tests below, so `record` and `recordLength` can be filled although the
      // result is false.
      std::memcpy(record, plain, olen);
      if (recordLength) *recordLength = olen;
      // The record is a 128-byte plain header followed by its 32-byte SHA-256, hence at least 160
      // bytes.
      if (olen < kPlainHeaderSize + 32) {
        cause = "header check failed: the header record is " + std::to_string(olen) + " bytes, shorter than 160";
        break;
      }
      uint8_t digest[32];
      mbedtls_sha256_ret(record, kPlainHeaderSize, digest, 0);
      ok = std::memcmp(digest, record + kPlainHeaderSize, sizeof digest) == 0;
      if (!ok) cause = "header check failed: the header's SHA-256 does not match (the package was altered)";
      break;
    }
  }
  // Reached from every case, so the opened header does not stay on the stack.
  mbedtls_platform_zeroize(plain, sizeof plain);
  if (why) *why = cause;
  return ok;
}

bool VerifyPackageHeader(const uint8_t* headerBlock, const KeyComponents& keys, uint8_t* record, std::string* why) {
  IniHeaderKey key(keys);
  return VerifyPackageHeader(headerBlock, key, record, why);
}

// Strips the login and the query before an address is logged or shown: "u:p@h/f?k=1" first loses
// "u:p@", then "?k=1", and "h/f" is left.
std::string UrlForDisplay(const std::string& url) {
  std::string shown = url;
  const size_t scheme = shown.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t hostEnd = shown.find_first_of("/?#", hostStart);
  // The search runs backwards from the end of the host part, so an @ in the path is not mistaken
  // for a login, and a password holding an @ is removed whole.
  const size_t at = shown.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at != std::string::npos && at >= hostStart) shown.erase(hostStart, at + 1 - hostStart);
  const size_t query = shown.find_first_of("?#");
  if (query != std::string::npos) shown.erase(query);
  return shown;
}

std::string ImageMd5(const uint8_t* image, uint32_t length) { return Md5::Hex(image, length); }

namespace {

// An expected digest text (any case, whole) against the computed one.
int DigestMatches(const uint8_t* image, uint32_t length, std::string (*digest)(const uint8_t*, uint32_t),
                  const std::string& expected) {
  // An empty image matches no digest, not even the correct digest of zero bytes.
  if (length == 0 || !image) return -1;
  std::string wanted = expected;
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The expected text is neither trimmed nor cut, so an empty setting or a stray space fails.
  // `digest` must give lower case for the comparison to hold.
  return wanted == digest(image, length) ? 0 : -1;
}

}  // namespace

int CheckImageDigest(const uint8_t* image, uint32_t length, const std::string& expected) {
  return DigestMatches(image, length, ImageMd5, expected);
}

std::string ImageSha256(const uint8_t* image, uint32_t length) {
  const std::array<uint8_t, 32> digest = release::ImageDigest(image, length);
  char hex[65];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // at index 64.
  for (size_t i = 0; i < digest.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

int CheckImageSha256(const uint8_t* image, uint32_t length, const std::string& expected) {
  return DigestMatches(image, length, ImageSha256, expected);
}

int LoadFirmwarePackage(const std::string& url, const KeyComponents& keys, PackageCache& cache, LoadReport* report) {
  IniHeaderKey key(keys);
  return LoadFirmwarePackage(url, key, cache, report);
}

// Returns 0 when done, -5 when the fetch failed and -4 when the header was refused. It does not
// lock the cache itself, so the caller must hold `cache.lock`.
int LoadFirmwarePackage(const std::string& url, HeaderKey& key, PackageCache& cache, LoadReport* report) {
  LoadReport local;
  LoadReport& r = report ? *report : local;
  r = LoadReport{};
  // Comes before the cache is touched, so without an address the image already held stays in use.
  if (url.empty()) return 0;
  cache.length = kCacheCapacity;
  // Cleared first, so a failed load cannot leave an earlier image's trailer behind.
  cache.trailer = release::Trailer{};
  uint32_t length = kCacheCapacity;
  // A package without a whole header block fails as a fetch does.
  const uint32_t started = platform::GetTickCount();
  const bool fetched = Fetch(url, cache.data.get(), length, kHeaderBlockSize, FetchLimits{}, &r.why);
  // Unsigned subtraction stays right when the tick counter wraps between the two readings.
  r.fetchMs = static_cast<int>(platform::GetTickCount() - started);
  if (!fetched) return -5;
  r.fetched = true;
  r.packageLength = length;
  cache.length = length;

  uint8_t plainData[kHeaderBlockSize] = {};
  size_t recordLength = 0;
  const bool verified = VerifyPackageHeader(cache.data.get(), key, plainData, &r.why, &r.keyUnusable, &recordLength);
  if (!verified) {
    mbedtls_platform_zeroize(plainData, sizeof plainData);
    return -4;
  }
  // Read now, because the record is wiped a few lines below.
  const release::Trailer trailer = release::TrailerOfRecord(plainData, recordLength);
  // The 256-byte encrypted block gives way to the 128-byte plain header, so a package of 1000
  // bytes makes an image of 872: 128 plus the 744 that follow the block.
  const uint32_t imageLength = length - static_cast<uint32_t>(kPlainHeaderSize);
  // Assembled in memory of its own, as the cache still holds the package the body is copied from.
  std::vector<uint8_t> image(imageLength);
  std::memcpy(image.data(), plainData, kPlainHeaderSize);
  std::memcpy(image.data() + kPlainHeaderSize, cache.data.get() + kHeaderBlockSize, length - kHeaderBlockSize);
  mbedtls_platform_zeroize(plainData, sizeof plainData);
  // The image is 128 bytes shorter than the package; without this the package's tail, or that of a
  // longer earlier image, would remain behind it.
  std::memset(cache.data.get(), 0, kCacheCapacity);
  std::memcpy(cache.data.get(), image.data(), imageLength);
  cache.length = imageLength;
  cache.trailer = trailer;
  return 0;
}

}  // namespace package
