#include "package.h"

#include <curl/curl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

#include "md5.h"
#include "trace.h"

namespace package {
namespace {

constexpr long kPhaseTimeoutMs = 2000;
constexpr long kMaxRedirects = 3;
constexpr size_t kReadPiece = 2048;

// One fetch's state across curl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  uint32_t capacity = 0;
  curl_off_t contentLength = -1;
  std::unique_ptr<uint8_t[]> body;  // Content-Length + 8, zeroed
  size_t received = 0;
  bool refused = false;
  const char* why = nullptr;
};

size_t OnHeader(char* line, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const bool endOfHeaders = (n == 2 && line[0] == '\r' && line[1] == '\n') || (n == 1 && line[0] == '\n');
  if (!endOfHeaders) return n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || (code >= 300 && code < 400)) return n;  // interim or redirect: not the answer
  auto refuse = [&](const char* why) {
    t->refused = true;
    t->why = why;
    return size_t{0};
  };
  if (code != 200) return refuse("status not 200");
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) return refuse("no Content-Length");
  if (length == 0) return refuse("Content-Length 0");
  if (length > static_cast<curl_off_t>(t->capacity)) return refuse("Content-Length above the capacity");
  t->contentLength = length;
  t->body.reset(new uint8_t[static_cast<size_t>(length) + 8]());
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->body || t->received + n > static_cast<size_t>(t->contentLength)) {
    t->refused = true;
    t->why = "more data than Content-Length";
    return 0;
  }
  std::memcpy(t->body.get() + t->received, data, n);
  t->received += n;
  return n;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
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
  static CurlGlobal global;  // thread-safe once, before any handle
  Transfer t;
  t.capacity = length;
  t.curl = curl_easy_init();
  if (!t.curl) return false;
  CURLM* multi = curl_multi_init();
  if (!multi) {
    curl_easy_cleanup(t.curl);
    return false;
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "zozeve");
  curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, kPhaseTimeoutMs);
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalMs));
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, t.curl);

  // curl's own low-speed limit looks once a second; the silence bound is
  // kept here, to the poll's resolution.
  using Clock = std::chrono::steady_clock;
  const auto silence = std::chrono::milliseconds(limits.silenceMs);
  auto lastActivity = Clock::now();
  curl_off_t lastMark = -1;
  CURLcode rc = CURLE_OK;
  const char* why = nullptr;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      why = "transfer engine failure";
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) rc = m->data.result;
      break;
    }
    // Progress: header and body bytes, and each new request being sent
    // (a redirect's connection is bounded by the connect time-out).
    long headerBytes = 0;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t.curl, CURLINFO_HEADER_SIZE, &headerBytes);
    curl_easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    const curl_off_t mark = headerBytes + static_cast<curl_off_t>(t.received) + pretransfer;
    const auto now = Clock::now();
    if (mark != lastMark) {
      lastMark = mark;
      lastActivity = now;
    } else if (now - lastActivity >= silence) {
      why = "nothing received for 2000 ms";
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  curl_multi_remove_handle(multi, t.curl);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_easy_cleanup(t.curl);

  if (!why && rc != CURLE_OK) why = rc == CURLE_OPERATION_TIMEDOUT ? "time-out" : curl_easy_strerror(rc);
  if (!why && t.refused) why = t.why;
  if (!why && (!t.body || t.received != static_cast<size_t>(t.contentLength))) why = "answer incomplete";
  if (!why && t.received < minimum) why = "package shorter than its header block";
  if (why) {
    platform::Trace("FetchUrl failed: %s", why);
    return false;
  }
  std::memcpy(buffer, t.body.get(), t.received);
  length = static_cast<uint32_t>(t.received);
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
