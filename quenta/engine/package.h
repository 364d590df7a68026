// The firmware package: fetched over HTTP(S), its RSA-encrypted header opened
// with the station's key and checked by SHA-256, turned into the image, and
// the image checked against its expected MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "release.h"

namespace package {

inline constexpr uint32_t kCacheCapacity = 524288;
inline constexpr size_t kHeaderBlockSize = 256;
inline constexpr size_t kPlainHeaderSize = 128;
inline constexpr size_t kKeyTextSize = 1024;
// The image is sent from here on; the bytes before it never leave the station.
inline constexpr uint32_t kBodyOffset = 65536;

// Whether the station sends an image of this length: a shorter one has no
// body and is refused before anything reaches a terminal.
inline bool ImageHasBody(uint32_t imageLength) { return imageLength >= kBodyOffset; }

// The eight key components as read from DevPath.ini: N, E, D, P, Q, DP, DQ,
// QP. Key material: never traced or shown, wiped when it goes.
struct KeyComponents {
  enum { kN, kE, kD, kP, kQ, kDP, kDQ, kQP, kCount };
  char text[kCount][kKeyTextSize] = {};
  KeyComponents() = default;
  KeyComponents(const KeyComponents&) = delete;
  KeyComponents& operator=(const KeyComponents&) = delete;
  ~KeyComponents();
};

// The station-wide package cache. A job holds `lock` from its fetch through
// its copy-out, so no job checks or copies another job's package. The
// release signature the header carried stays with the image it signs.
struct PackageCache {
  std::mutex lock;
  std::unique_ptr<uint8_t[]> data{new uint8_t[kCacheCapacity]()};
  uint32_t length = 0;       // guarded by lock
  release::Trailer trailer;  // guarded by lock: the header record's bytes past 160, once the image stands
};
PackageCache& StationPackageCache();

// A configured key hash (KEYHASH-<i>): 64 hex digits, any case; anything
// else matches no terminal.
bool KeyHashTextWellFormed(const char* text);

// The job's length rule for a key component's text: N and D 512 digits, E 5
// or 6; the others have none.
bool KeyTextLengthAccepted(int component, size_t length);

// The station key as opening a package needs it: one private RSA-2048
// operation (PKCS #1 v1.5) on a header block. Where the key lives is the
// key's own business (DevPath.ini's eight components here; a token or the
// PC's TPM keeps its key where nothing reads it); nothing else ever sees it.
class HeaderKey {
 public:
  enum class Opened { kOpened, kKeyUnusable, kDoesNotOpen };
  virtual ~HeaderKey() = default;
  // Decrypts the kHeaderBlockSize bytes at `block` into `out` (room for as
  // many), `length` what it holds. kKeyUnusable: `why` says why, in words a
  // line engineer understands, never any part of the key.
  virtual Opened Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) = 0;
};

// A key held where it cannot be read out (a token, Windows' key storage):
// the header is opened through mbed TLS's pk layer, an RSA-alt context whose
// one private operation the holder does.
class HeldHeaderKey : public HeaderKey {
 public:
  Opened Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) final;

 protected:
  // The holder's PKCS #1 v1.5 decryption of the kHeaderBlockSize bytes at
  // `block`, as Decrypt promises it.
  virtual Opened HolderDecrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) = 0;

 private:
  // For the pk layer's callback, which holds a key of any holder.
  static Opened Forward(HeldHeaderKey& key, const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
    return key.HolderDecrypt(block, out, length, why);
  }
};

// Whether `key` opens a block locked with the public half `n`, `e` (hex, as
// DevPath.ini holds them): whether packages built from that half open here.
// False with `why` when not.
bool OpensWithPublicHalf(const std::string& n, const std::string& e, HeaderKey& key, std::string& why);

// Whether two moduli in hex are one number (case and leading zeros aside);
// false when either is empty.
bool SameModulus(const std::string& a, const std::string& b);

// The key of DevPath.ini's eight components.
class IniHeaderKey : public HeaderKey {
 public:
  explicit IniHeaderKey(const KeyComponents& keys) : m_keys(keys) {}
  Opened Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) override;

 private:
  const KeyComponents& m_keys;
};

// The key checks the header verification makes (N of 2048 bits, the public
// and private checks); empty when they pass, else why, in words a line
// engineer understands. Never any part of the key.
std::string CheckStationKey(const KeyComponents& keys);

// What a package load came to, for the station's log and the self-check:
// the cause of a failure, never key material or header bytes.
struct LoadReport {
  bool fetched = false;
  uint32_t packageLength = 0;  // bytes received, when fetched
  int fetchMs = 0;             // how long the fetch took, success or not
  std::string why;             // empty on success
  bool keyUnusable = false;    // the station key could not be used (a token away, its PIN refused)
};

// 0 image ready; -5 fetch failed (a package under 256 bytes included);
// -4 header verification failed. An empty URL returns 0 and changes nothing.
// The caller holds cache.lock.
int LoadFirmwarePackage(const std::string& url, HeaderKey& key, PackageCache& cache, LoadReport* report = nullptr);
int LoadFirmwarePackage(const std::string& url, const KeyComponents& keys, PackageCache& cache,
                        LoadReport* report = nullptr);

// How long a fetch may take. Nothing received for `silenceMs` fails it in any
// phase, before the answer or inside the body; `totalMs` bounds the whole
// fetch: 524288 bytes in 16 s is 32 KiB/s, far below any line network, and
// a fetch holds the package cache that every other slot waits for.
struct FetchLimits {
  int silenceMs = 2000;
  int totalMs = 20000;
};

// `length`: capacity in, bytes received out. Status 200 and a Content-Length
// of 1..capacity only; a larger one fails before anything is allocated.
// Nothing reaches `buffer` unless the fetch succeeds; `why` gets the cause
// of a failure.
bool FetchUrl(const std::string& url, uint8_t* buffer, uint32_t& length, const FetchLimits& limits = {},
              std::string* why = nullptr);

// True when the header block opens with the key and carries the SHA-256 of
// its own first 128 bytes; `record` (256 bytes) receives the header record
// and `recordLength` its length, `why` the cause of a refusal.
bool VerifyPackageHeader(const uint8_t* headerBlock, HeaderKey& key, uint8_t* record, std::string* why = nullptr,
                         bool* keyUnusable = nullptr, size_t* recordLength = nullptr);
bool VerifyPackageHeader(const uint8_t* headerBlock, const KeyComponents& keys, uint8_t* record,
                         std::string* why = nullptr);

// A URL as it may be shown: without user name, password or query, which
// may carry credentials.
std::string UrlForDisplay(const std::string& url);

// The image's MD5 as 32 lowercase hex digits, as the check compares it.
std::string ImageMd5(const uint8_t* image, uint32_t length);

// 0 when the image's MD5 equals the expected text (32 hex digits, any case).
int CheckImageDigest(const uint8_t* image, uint32_t length, const std::string& expected);

// The image's SHA-256 as 64 lowercase hex digits; 0 when it equals the
// expected text (64 hex digits, any case). MD5 guards against a broken
// transfer, not against whoever made the image: SHA-256 does both.
std::string ImageSha256(const uint8_t* image, uint32_t length);
int CheckImageSha256(const uint8_t* image, uint32_t length, const std::string& expected);

}  // namespace package
