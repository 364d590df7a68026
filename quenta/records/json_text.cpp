#include "json_text.h"

#include <cstdio>

namespace jsontext {

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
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
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& s) : m_s(s) {}

  std::optional<std::map<std::string, Value>> Object() {
    std::map<std::string, Value> out;
    Space();
    if (!Take('{')) return std::nullopt;
    Space();
    if (Take('}')) return End(out);
    for (;;) {
      Space();
      std::string key;
      if (!String(key)) return std::nullopt;
      Space();
      if (!Take(':')) return std::nullopt;
      Space();
      Value v;
      if (!Scalar(v)) return std::nullopt;
      out[key] = std::move(v);
      Space();
      if (Take('}')) return End(out);
      if (!Take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<std::map<std::string, Value>> End(std::map<std::string, Value>& out) {
    Space();
    if (m_at != m_s.size()) return std::nullopt;
    return std::move(out);
  }
  void Space() {
    while (m_at < m_s.size() && (m_s[m_at] == ' ' || m_s[m_at] == '\t' || m_s[m_at] == '\r' || m_s[m_at] == '\n'))
      ++m_at;
  }
  bool Take(char c) {
    if (m_at < m_s.size() && m_s[m_at] == c) return ++m_at, true;
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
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
      const char c = m_s[m_at++];
      if (c == '"') return true;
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
    v.kind = Value::Kind::kNumber;
    return Number(v.text);
  }

  const std::string& m_s;
  size_t m_at = 0;
};

}  // namespace

std::optional<std::map<std::string, Value>> ParseFlatObject(const std::string& line) { return Parser(line).Object(); }

}  // namespace jsontext
