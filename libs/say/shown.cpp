#include "shown.h"

#include <cstdint>

namespace say {
namespace {

// One UTF-8 sequence at `at`: its code point and length, or length 0 when
// the bytes are no well-formed sequence (overlong, a surrogate, past U+10FFFF,
// cut short).
struct Decoded {
  uint32_t cp = 0;
  size_t length = 0;
};
Decoded DecodeAt(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) return {b0, 1};
  size_t n = 0;
  uint32_t cp = 0, least = 0;
  if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, least = 0x80;
  else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, least = 0x800;
  else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, least = 0x10000;
  else return {};
  if (at + n > s.size()) return {};
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, n};
}

// Code points that change how a display shows what follows, or hide text.
bool Steers(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
         cp == 0x061C ||                     // Arabic letter mark
         cp == 0x200E || cp == 0x200F ||     // left-to-right and right-to-left marks
         (cp >= 0x202A && cp <= 0x202E) ||   // embeddings, pop, overrides
         (cp >= 0x2066 && cp <= 0x2069) ||   // isolates
         cp == 0x2028 || cp == 0x2029 ||     // line and paragraph separators
         cp == 0xFEFF ||                     // byte-order mark, zero-width no-break space
         (cp >= 0xFFF9 && cp <= 0xFFFB) ||   // interlinear annotation
         (cp >= 0xE0000 && cp <= 0xE007F);   // tags
}

// "\x1B" for a byte, "\u202E" (or "\u0E0041") for a code point.
void Escape(std::string& out, bool byte, uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  out += byte ? "\\x" : "\\u";
  const int digits = byte ? 2 : value > 0xFFFF ? 6 : 4;
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 0xF];
}

}  // namespace

std::string Shown(std::string_view text) {
  if (ShownAsIs(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (d.length == 0) {
      Escape(out, true, static_cast<uint8_t>(text[at]));
      ++at;
    } else if (d.cp < 0x80 && Steers(d.cp)) {
      Escape(out, true, d.cp);
      ++at;
    } else if (Steers(d.cp)) {
      Escape(out, false, d.cp);
      at += d.length;
    } else {
      out.append(text.substr(at, d.length));
      at += d.length;
    }
  }
  return out;
}

bool ShownAsIs(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[at]);
    if (b >= 0x20 && b < 0x7F) {
      ++at;
      continue;
    }
    const Decoded d = DecodeAt(text, at);
    if (d.length == 0 || Steers(d.cp)) return false;
    at += d.length;
  }
  return true;
}

size_t BlankAt(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') return 1;
  const Decoded d = DecodeAt(text, at);
  const uint32_t cp = d.cp;
  const bool blank = d.length > 1 &&
                     (cp == 0x00A0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F ||
                      cp == 0x205F || cp == 0x3000 || cp == 0xFEFF || cp == 0x180E || cp == 0x2060);
  return blank ? d.length : 0;
}

size_t Columns(std::string_view text) {
  size_t columns = 0;
  for (size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    if (d.length == 0) {
      ++columns, ++at;
      continue;
    }
    const uint32_t cp = d.cp;
    const bool combining = (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
                           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
                           cp == 0x200B || cp == 0x200C || cp == 0x200D;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                      (cp >= 0x20000 && cp <= 0x3FFFD);
    columns += combining ? 0 : wide ? 2 : 1;
    at += d.length;
  }
  return columns;
}

}  // namespace say
