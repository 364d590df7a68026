// The location library's texts: at most 39 characters in a 40-byte buffer.
#pragma once

#include <cstring>
#include <string>

namespace porvex {
inline constexpr size_t kTextCapacity = 40;
// 1 when `text` was copied whole; 0 (nothing written) when empty or too long.
inline int CopyText(const std::string& text, char* out) {
  if (!out || text.empty() || text.size() >= kTextCapacity) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}
}  // namespace porvex
