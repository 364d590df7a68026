// MD5 (RFC 1321), the station's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A running hash: the state covers the complete blocks so far, and the tail the bytes after them.
class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t length);
  void Final(uint8_t digest[16]);

  static void Digest(const void* data, size_t length, uint8_t digest[16]);
  // 32 lower-case hexadecimal digits.
  static std::string Hex(const void* data, size_t length);

 private:
  void Blocks(const uint8_t* p, size_t count);

  uint32_t m_state[4];
  uint64_t m_bytes = 0;
  // Only the first m_tailLength bytes count.
  uint8_t m_tail[64];
  size_t m_tailLength = 0;
};
