#include "package.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "http_get.h"
#include "md5.h"
#include "trace.h"

namespace package {
namespace {

// The package's rules over the platform's GET: status 200, a Content-Length
// of 1..capacity (refused before any body byte is kept), the whole body.
class PackageReceiver : public platform::HttpReceiver {
 public:
  explicit PackageReceiver(uint32_t capacity) : m_capacity(capacity) {}
  bool OnHeaders(long status, long long contentLength) override {
    if (status != 200) return Refuse("status not 200");
    if (contentLength < 0) return Refuse("no Content-Length");
    if (contentLength == 0) return Refuse("Content-Length 0");
    if (contentLength > static_cast<long long>(m_capacity)) return Refuse("Content-Length above the capacity");
    m_contentLength = static_cast<size_t>(contentLength);
    m_body.reset(new uint8_t[m_contentLength + 8]());
    return true;
  }
  bool OnBody(const uint8_t* data, size_t length) override {
    if (!m_body || m_received + length > m_contentLength) return Refuse("more data than Content-Length");
    std::memcpy(m_body.get() + m_received, data, length);
    m_received += length;
    return true;
  }
  const char* Why() const { return m_why; }
  bool Complete() const { return m_body && !m_why && m_received == m_contentLength; }
  const uint8_t* Body() const { return m_body.get(); }
  size_t Received() const { return m_received; }

 private:
  bool Refuse(const char* why) {
    m_why = why;
    return false;
  }
  uint32_t m_capacity;
  size_t m_contentLength = 0;
  std::unique_ptr<uint8_t[]> m_body;  // Content-Length + 8, zeroed
  size_t m_received = 0;
  const char* m_why = nullptr;
};

int Rng(void* ctx, unsigned char* out, size_t len) {
  return mbedtls_ctr_drbg_random(ctx, out, len);
}

}  // namespace

KeyComponents::~KeyComponents() { mbedtls_platform_zeroize(text, sizeof text); }

PackageCache& StationPackageCache() {
  static PackageCache cache;
  return cache;
}

namespace {

// The fetch, with a least length: anything shorter fails like a broken
// answer and, like every failed fetch, leaves `buffer` as it was.
bool Fetch(const std::string& url, uint8_t* buffer, uint32_t& length, uint32_t minimum, const FetchLimits& limits) {
  platform::HttpGetOptions options;
  options.agent = "zozeve";
  options.connectTimeoutMs = 2000;
  options.silenceMs = limits.silenceMs;
  options.totalMs = limits.totalMs;
  options.maxRedirects = 3;
  options.piece = 2048;
  PackageReceiver receiver(length);
  std::string why = platform::HttpGet(url, options, receiver);
  if (why.empty() && receiver.Why()) why = receiver.Why();
  if (why.empty() && !receiver.Complete()) why = "answer incomplete";
  if (why.empty() && receiver.Received() < minimum) why = "package shorter than its header block";
  if (!why.empty()) {
    platform::Trace("FetchUrl failed: %s", why.c_str());
    return false;
  }
  std::memcpy(buffer, receiver.Body(), receiver.Received());
  length = static_cast<uint32_t>(receiver.Received());
  return true;
}

}  // namespace

bool FetchUrl(const std::string& url, uint8_t* buffer, uint32_t& length, const FetchLimits& limits) {
  return Fetch(url, buffer, length, 1, limits);
}

bool VerifyPackageHeader(const uint8_t* headerBlock, const KeyComponents& keys, uint8_t* record) {
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  mbedtls_mpi n, e, d, p, q, dp, dq, qp;
  mbedtls_mpi* parts[] = {&n, &e, &d, &p, &q, &dp, &dq, &qp};
  for (mbedtls_mpi* m : parts) mbedtls_mpi_init(m);
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  uint8_t plain[kHeaderBlockSize] = {};

  bool ok = false;
  do {
    // A malformed text leaves its number invalid; the key checks catch it.
    for (int i = 0; i < KeyComponents::kCount; ++i) mbedtls_mpi_read_string(parts[i], 16, keys.text[i]);
    if (mbedtls_rsa_import(&rsa, &n, &p, &q, &d, &e) != 0) break;
    if (mbedtls_mpi_copy(&rsa.DP, &dp) != 0 || mbedtls_mpi_copy(&rsa.DQ, &dq) != 0 ||
        mbedtls_mpi_copy(&rsa.QP, &qp) != 0)
      break;
    rsa.len = mbedtls_mpi_size(&rsa.N);
    if (rsa.len != kHeaderBlockSize) break;  // the key length is fixed at 256 bytes
    if (mbedtls_rsa_check_pubkey(&rsa) != 0 || mbedtls_rsa_check_privkey(&rsa) != 0) break;
    static const char kPersonal[] = "quenta package header";
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                              reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal) != 0)
      break;
    size_t olen = 0;
    if (mbedtls_rsa_pkcs1_decrypt(&rsa, Rng, &drbg, MBEDTLS_RSA_PRIVATE, &olen, headerBlock, plain, sizeof plain) != 0)
      break;
    std::memcpy(record, plain, olen);
    if (olen < kPlainHeaderSize + 32) break;
    uint8_t digest[32];
    mbedtls_sha256_ret(record, kPlainHeaderSize, digest, 0);
    ok = std::memcmp(digest, record + kPlainHeaderSize, sizeof digest) == 0;
  } while (false);

  mbedtls_platform_zeroize(plain, sizeof plain);
  for (mbedtls_mpi* m : parts) mbedtls_mpi_free(m);  // zeroizes
  mbedtls_rsa_free(&rsa);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return ok;
}

int CheckImageDigest(const uint8_t* image, uint32_t length, const std::string& expected) {
  if (length == 0 || !image) return -1;
  const std::string actual = Md5::Hex(image, length);
  std::string wanted = expected;
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return wanted == actual ? 0 : -1;
}

int LoadFirmwarePackage(const std::string& url, const KeyComponents& keys, PackageCache& cache) {
  if (url.empty()) return 0;
  cache.length = kCacheCapacity;
  uint32_t length = kCacheCapacity;
  // A package without a whole header block fails as a fetch does.
  if (!Fetch(url, cache.data.get(), length, kHeaderBlockSize, FetchLimits{})) return -5;
  cache.length = length;

  uint8_t plainData[kHeaderBlockSize] = {};
  const bool verified = VerifyPackageHeader(cache.data.get(), keys, plainData);
  if (!verified) {
    mbedtls_platform_zeroize(plainData, sizeof plainData);
    return -4;
  }
  const uint32_t imageLength = length - static_cast<uint32_t>(kPlainHeaderSize);
  std::vector<uint8_t> image(imageLength);
  std::memcpy(image.data(), plainData, kPlainHeaderSize);
  std::memcpy(image.data() + kPlainHeaderSize, cache.data.get() + kHeaderBlockSize, length - kHeaderBlockSize);
  mbedtls_platform_zeroize(plainData, sizeof plainData);
  std::memset(cache.data.get(), 0, kCacheCapacity);
  std::memcpy(cache.data.get(), image.data(), imageLength);
  cache.length = imageLength;
  return 0;
}

}  // namespace package
