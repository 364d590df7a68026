/*
 * Writes text as JSON strings and reads one flat JSON object, whose values are strings, numbers,
 * booleans or null. ParseFlatObject runs a Parser once over the line, filling the object's members
 * in the order written, duplicates included. Strings without escapes are views into the line
 * itself, and those with escapes are views into the object's m_room. Both the line and the object
 * must therefore stay unchanged while the members are in use. Numbers stay text, for the caller to
 * convert and check.
 */
#include "json_text.h"

#include <cstdio>

namespace jsontext {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF); 0 for none.
size_t Utf8Length(const std::string& text, size_t at) {
  // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end of
  // the text fails without further checks.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(at);
  const auto tail = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = byte(at + 1);
    // The second byte settles these cases: ED A0 80 would be the surrogate U+D800 and gives 0.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;
    return tail(at + 1) && tail(at + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = byte(at + 1);
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
    return tail(at + 1) && tail(at + 2) && tail(at + 3) ? 4 : 0;
  }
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

// Reads in one pass, with m_at moving forward as text is accepted. A false from any step ends the
// parse, and `out` may then hold the members read so far.
class Parser {
 public:
  Parser(std::string_view s, FlatObject& out) : m_s(s), m_out(out) {
    // Decoded strings are never longer than they are written: the room is
    // made once, and what points into it stays put.
    out.m_room.clear();
    out.m_room.reserve(s.size());
  }

  bool Object() {
    auto& members = m_out.members;
    members.clear();
    Space();
    if (!Take('{')) return false;
    Space();
    if (!Take('}')) {
      for (;;) {
        Space();
        std::string_view key;
        Value v;
        // After a comma a key must follow, so a trailing comma is refused here.
        if (!String(key)) return false;
        Space();
        if (!Take(':')) return false;
        Space();
        if (!Scalar(v)) return false;
        members.emplace_back(key, v);
        Space();
        if (Take('}')) break;
        if (!Take(',')) return false;
      }
    }
    Space();
    // Anything but white space after the closing brace makes the line no object.
    return m_at == m_s.size();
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
    // Compares only the word's own length; in "nullx" the x is refused afterwards, when Object
    // looks for a comma or a brace.
    if (m_s.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  void Utf8(uint32_t cp) {
    std::string& out = m_out.m_room;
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
  // A run of plain characters from `m_at`: where it ends.
  size_t Run() const {
    size_t run = m_at;
    // Stops at control characters too, so String can refuse them. Bytes from 0x80 up pass without
    // a UTF-8 check.
    while (run < m_s.size() && m_s[run] != '"' && m_s[run] != '\\' && static_cast<unsigned char>(m_s[run]) >= 0x20)
      ++run;
    return run;
  }
  bool String(std::string_view& out) {
    if (!Take('"')) return false;
    // Most strings have no escape: the text as it stands in the line.
    const size_t from = m_at;
    m_at = Run();
    if (m_at < m_s.size() && m_s[m_at] == '"') {
      // The length is taken before m_at steps over the closing quote.
      out = m_s.substr(from, m_at++ - from);
      return true;
    }
    std::string& room = m_out.m_room;
    // The room is shared by all strings of the line, so this one begins where the last one ended.
    const size_t start = room.size();
    room.append(m_s.substr(from, m_at - from));
    while (m_at < m_s.size()) {
      // Run stopped here, so this is a quote, a control character or a backslash; once the first
      // two are dealt with, an escape is certain.
      const char c = m_s[m_at++];
      if (c == '"') {
        out = std::string_view(room).substr(start);
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (m_at >= m_s.size()) return false;
      const char e = m_s[m_at++];
      switch (e) {
        case '"': room += '"'; break;
        case '\\': room += '\\'; break;
        case '/': room += '/'; break;
        case 'b': room += '\b'; break;
        case 'f': room += '\f'; break;
        case 'n': room += '\n'; break;
        case 'r': room += '\r'; break;
        case 't': room += '\t'; break;
        case 'u': {
          // All four digits must be there before any is read.
          if (m_at + 4 > m_s.size()) return false;
          uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = Hex(m_s[m_at++]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<uint32_t>(h);
          }
          // Halves of a pair stand for themselves: no record writes them.
          Utf8(cp);
          break;
        }
        default:
          return false;
      }
      const size_t run = Run();
      room.append(m_s.substr(m_at, run - m_at));
      m_at = run;
    }
    // The line ended before the closing quote, as in a line cut off while being written.
    return false;
  }
  bool Number(std::string_view& out) {
    const size_t from = m_at;
    Take('-');
    size_t digits = 0;
    while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++digits;
    // Digits are needed before the point, after it and in an exponent: "-", ".5", "1." and "1e"
    // all fail.
    if (digits == 0) return false;
    if (Take('.')) {
      size_t frac = 0;
      while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++frac;
      if (frac == 0) return false;
    }
    if (m_at < m_s.size() && (m_s[m_at] == 'e' || m_s[m_at] == 'E')) {
      ++m_at;
      if (!Take('+')) Take('-');
      size_t exp = 0;
      while (m_at < m_s.size() && m_s[m_at] >= '0' && m_s[m_at] <= '9') ++m_at, ++exp;
      if (exp == 0) return false;
    }
    out = m_s.substr(from, m_at - from);
    return true;
  }
  bool Scalar(Value& v) {
    if (m_at >= m_s.size()) return false;
    const char c = m_s[m_at];
    if (c == '"') return v.kind = Value::Kind::kString, String(v.text);
    if (Word("null")) return v.kind = Value::Kind::kNull, true;
    if (Word("true")) return v.kind = Value::Kind::kBool, v.flag = true, true;
    if (Word("false")) return v.kind = Value::Kind::kBool, v.flag = false, true;
    // Whatever is left is tried as a number, so a nested object or array fails there for want of a
    // digit.
    v.kind = Value::Kind::kNumber;
    return Number(v.text);
  }

  std::string_view m_s;
  FlatObject& m_out;
  size_t m_at = 0;
};

bool ParseFlatObject(std::string_view line, FlatObject& out) { return Parser(line, out).Object(); }

const Value* Find(const FlatObject& object, std::string_view key) {
  // Searches from the back, so the last of a repeated key wins, as in LineParser::Parse.
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

}  // namespace jsontext
