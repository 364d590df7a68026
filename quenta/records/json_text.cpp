/*
 * Writes JSON string literals and reads back one flat object per line. The reader is a single
 * forward pass: Object drives the pass, String and Scalar take a key and its value at the shared
 * position m_at, and a false from either one ends the whole parse. Numbers stay as text for the
 * caller to convert. Object overwrites the caller's entries in place and trims the surplus only at
 * the end, so `out` is meaningful only after true.
 */
#include "json_text.h"

#include <cstdio>

namespace jsontext {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF); 0 for none.
size_t Utf8Length(const std::string& text, size_t at) {
  // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end of
  // the text fails the tail test without bounds checks of its own.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(at);
  const auto tail = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = byte(at + 1);
    // The second byte decides here: after E0, one below A0 would be an overlong form; after ED,
    // one above 9F would be a surrogate. F0 and F4 below are narrowed likewise.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;
    return tail(at + 1) && tail(at + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = byte(at + 1);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
    return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  }
  // Left over are lone continuation bytes (80 to BF), C0 and C1, which could only start overlong
  // forms, and F5 upwards.
  return 0;
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else if (const size_t n = Utf8Length(text, i); n == 0) {
          // Bytes that are no UTF-8 would make the whole text no JSON.
          out += "\\ufffd";
        } else {
          out.append(text, i, n);
          i += n;
          continue;
        }
    }
    ++i;
  }
  return out + "\"";
}

namespace {

// Keeps a reference to the line, which must outlive the parser. m_at never passes the line's size;
// Word relies on that, as compare throws for a start beyond the end.
class Parser {
 public:
  explicit Parser(const std::string& s) : m_s(s) {}

  bool Object(FlatObject& out) {
    size_t used = 0;
    Space();
    if (!Take('{')) return false;
    Space();
    if (!Take('}')) {
      for (;;) {
        Space();
        // Grows only when the entries of earlier lines are used up. A reused entry still holds its
        // old key and value, hence the clearing below.
        if (used == out.size()) out.emplace_back();
        auto& [key, v] = out[used];
        key.clear();
        v.text.clear();
        v.flag = false;
        if (!String(key)) return false;
        Space();
        if (!Take(':')) return false;
        Space();
        if (!Scalar(v)) return false;
        ++used;
        Space();
        if (Take('}')) break;
        // After a comma the loop demands another key, so {"a":1,} is refused.
        if (!Take(',')) return false;
      }
    }
    Space();
    // Anything but white space after the closing brace makes the line invalid, such as two objects
    // run together.
    if (m_at != m_s.size()) return false;
    // Drops the entries a longer earlier line left behind; without it Find could return a value
    // from that line.
    out.resize(used);
    return true;
  }

 private:
  void Space() {
    while (m_at < m_s.size() && (m_s[m_at] == ' ' || m_s[m_at] == '\t' || m_s[m_at] == '\r' || m_s[m_at] == '\n'))
      ++m_at;
  }
  bool Take(char c) {
    if (m_at < m_s.size() && m_s[m_at] == c) return ++m_at, true;
    return false;
  }
  bool Word(std::string_view word) {
    if (m_s.compare(m_at, word.size(), word) != 0) return false;
    m_at += word.size();
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Three bytes are enough because `cp` comes from four hex digits and is at most FFFF. For 00E9
  // the two-byte branch gives C3 A9.
  static void Utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (m_at < m_s.size()) {
      // A run of plain characters in one step.
      size_t run = m_at;
      while (run < m_s.size() && m_s[run] != '"' && m_s[run] != '\\' && static_cast<unsigned char>(m_s[run]) >= 0x20)
        ++run;
      out.append(m_s, m_at, run - m_at);
      m_at = run;
      if (m_at >= m_s.size()) return false;
      const char c = m_s[m_at++];
      if (c == '"') return true;
      // A raw control character inside a string is refused; Quote writes these as escapes.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_at >= m_s.size()) return false;
      const char e = m_s[m_at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Checked once for all four digits, so the loop below can read without looking at the
          // end.
          if (m_at + 4 > m_s.size()) return false;
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = Hex(m_s[m_at++]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<uint32_t>(h);
          }
          // Halves of a pair stand for themselves: no record writes them.
          Utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool Number(std::string& out) {
    const size_t from = m_at;
    Take('-');
    size_t digits = 0;
    while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++digits;
    // This also turns away whatever is no scalar: Scalar sends a nested "{" or "[" here, and it
    // fails for want of digits.
    if (digits == 0) return false;
    if (Take('.')) {
      size_t frac = 0;
      while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++frac;
      if (frac == 0) return false;
    }
    if (m_at < m_s.size() && (m_s[m_at] == 'e' || m_s[m_at] == 'E')) {
      ++m_at;
      // At most one sign is taken: "e+-3" fails below, as no digit follows the plus.
      if (!Take('+')) Take('-');
      size_t exp = 0;
      while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++exp;
      if (exp == 0) return false;
    }
    out.assign(m_s, from, m_at - from);
    return true;
  }
  // The first character or word picks the kind. Word does not look at what follows, so "nullx"
  // passes here and fails in Object, which expects a comma or brace.
  bool Scalar(Value& v) {
    if (m_at >= m_s.size()) return false;
    const char c = m_s[m_at];
    if (c == '"') return v.kind = Value::Kind::kString, String(v.text);
    if (Word("null")) return v.kind = Value::Kind::kNull, true;
    if (Word("true")) return v.kind = Value::Kind::kBool, v.flag = true, true;
    if (Word("false")) return v.kind = Value::Kind::kBool, v.flag = false, true;
    v.kind = Value::Kind::kNumber;
    return Number(v.text);
  }

  const std::string& m_s;
  size_t m_at = 0;
};

}  // namespace

bool ParseFlatObject(const std::string& line, FlatObject& out) { return Parser(line).Object(out); }

// The pointer leads into `object` and is good only until that is changed, for instance by parsing
// the next line into it.
const Value* Find(const FlatObject& object, std::string_view key) {
  for (auto it = object.rbegin(); it != object.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

}  // namespace jsontext
