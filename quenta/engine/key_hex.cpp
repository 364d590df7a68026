/*
 * Turns hex text into bytes and back. An odd digit count is settled at the front, so the remaining
 * digits pair up: "10001" becomes 01 00 01.
 */
#include "key_hex.h"

namespace package {
namespace {

uint8_t Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  // Other characters count as 0 without an error, hence the callers' check beforehand.
  return 0;
}

}  // namespace

std::vector<uint8_t> BytesOfHex(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2 + 1);
  const size_t odd = hex.size() % 2;
  if (odd) out.push_back(Digit(hex[0]));
  for (size_t i = odd; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(Digit(hex[i]) << 4 | Digit(hex[i + 1])));
  return out;
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // High half first: 0x5F gives "5F".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace package
