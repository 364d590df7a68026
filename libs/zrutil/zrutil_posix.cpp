#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zrutil_system.h"

namespace zrutil {

// Narrow texts are UTF-8 here; wide texts are UTF-32.
std::wstring Widen(const char* s) {
  std::wstring out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t c = *p;
    // The top bits of the lead byte tell how many continuation bytes follow; -1 marks a stray
    // continuation byte or a value from 0xF8 up. For 0xC3 0xA9, extra is 1, the mask leaves 3, and
    // 3 << 6 | 0x29 gives U+00E9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    if (extra > 0) c &= (0x3Fu >> extra);
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i, ++p) {
      // The ending zero fails this test too, so a text cut off in mid-character never runs past
      // its end. p stays on the offending byte, which the outer loop then reads as a new start.
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (*p & 0x3F);
    }
    out.push_back(ok ? static_cast<wchar_t>(c) : 0xFFFD);
  }
  return out;
}

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; *s; ++s) {
    uint32_t c = static_cast<uint32_t>(*s);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string ConfigPath() {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  std::string path(cwd);
  // The root folder already ends in a slash and gets no second one.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string OsVersion() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return std::string(u.sysname) + " " + u.release;
}

bool RandomBytes(unsigned char* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(out + got, count - got, 0);
    if (n <= 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t OsVersionCode() {
  utsname u{};
  if (::uname(&u) != 0) return 0;
  unsigned major = 0, minor = 0;
  // "6.1.0" gives 601; whatever follows the minor number is ignored.
  if (std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return 0;
  return major * 100 + minor;
}

void WriteTrace(const std::string& line) {
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace zrutil
