// The firmware package: fetched over HTTP(S), its RSA-encrypted header opened
// with the station's key and checked by SHA-256, turned into the image, and
// the image checked against its expected MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace package {

inline constexpr uint32_t kCacheCapacity = 524288;
inline constexpr size_t kHeaderBlockSize = 256;
inline constexpr size_t kPlainHeaderSize = 128;
inline constexpr size_t kKeyTextSize = 1024;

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
// its copy-out, so no job checks or copies another job's package.
struct PackageCache {
  std::mutex lock;
  std::unique_ptr<uint8_t[]> data{new uint8_t[kCacheCapacity]()};
  uint32_t length = 0;  // guarded by lock
};
PackageCache& StationPackageCache();

// 0 image ready; -5 fetch failed (a package under 256 bytes included);
// -4 header verification failed. An empty URL returns 0 and changes nothing.
// The caller holds cache.lock.
int LoadFirmwarePackage(const std::string& url, const KeyComponents& keys, PackageCache& cache);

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
// Nothing reaches `buffer` unless the fetch succeeds.
bool FetchUrl(const std::string& url, uint8_t* buffer, uint32_t& length, const FetchLimits& limits = {});

// True when the header block opens with the key and carries the SHA-256 of
// its own first 128 bytes; `record` (256 bytes) receives the header record.
bool VerifyPackageHeader(const uint8_t* headerBlock, const KeyComponents& keys, uint8_t* record);

// 0 when the image's MD5 equals the expected text (32 hex digits, any case).
int CheckImageDigest(const uint8_t* image, uint32_t length, const std::string& expected);

}  // namespace package
