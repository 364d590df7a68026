// Key numbers between DevPath.ini's hex text and big-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace package {

// Big-endian bytes of a hex number (an odd first digit is a byte of its
// own); the callers have checked the digits. No copy of the text is made.
std::vector<uint8_t> BytesOfHex(std::string_view hex);
// Upper-case hex, two digits a byte, as DevPath.ini holds key numbers.
std::string HexOf(const uint8_t* bytes, size_t count);
inline std::string HexOf(const std::vector<uint8_t>& bytes) { return HexOf(bytes.data(), bytes.size()); }

}  // namespace package
