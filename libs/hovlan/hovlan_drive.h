// The drive text under which the USB device library opens a device on
// Windows, shared by the location library that hands it out.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hovlan {

// The binding tool keeps a drive text in 40 bytes: at most 39 characters.
inline constexpr size_t kDriveTextMax = 39;

// The device instance id when it fits; a longer one (a long USB serial
// number) keeps its start and ends with a digest of the whole id, which the
// USB device library matches the same way. Instance ids ignore case.
inline std::string DriveTextOf(const std::string& instance) {
  if (instance.size() <= kDriveTextMax) return instance;
  uint64_t hash = 1469598103934665603ull;
  for (char c : instance) hash = (hash ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 1099511628211ull;
  char digest[18];
  std::snprintf(digest, sizeof digest, "~%016llX", static_cast<unsigned long long>(hash));
  return instance.substr(0, kDriveTextMax - 17) + digest;
}

}  // namespace hovlan
