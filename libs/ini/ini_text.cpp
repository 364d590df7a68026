/*
 * Keeps an INI text as a list of lines, each split into body and line ending, and parses the
 * bodies afresh for lookups and edits, so there is no index to keep in step with them. The
 * constructor settles the encoding once from the raw bytes, and later calls rely on it: names and
 * values arrive as UTF-8, go through ToFile to be compared or stored in the file's own bytes, and
 * leave through FromFile. Text joins the lines again and puts back the UTF-8 mark that the
 * constructor took off. The free functions supply the trimming, case folding, wiping and UTF-8
 * steps underneath.
 */
#include "ini_text.h"

#include <cstdint>
#include <cstring>

namespace ini {
namespace {

// Folds A to Z and nothing else, whatever the C locale; other bytes must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Unquote(std::string_view v) {
  // The size test stops a lone quote from serving as both its own opening and closing: one quote
  // stays as it is, two become empty.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// The result is a view into the caller's characters, so it lives no longer than they do.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void WipeBytes(char* bytes, size_t n) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* p = bytes;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void WipeString(std::string& s) {
  // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  WipeBytes(s.data(), s.size());
  s.clear();
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool IsAscii(std::string_view s) {
  // The cast matters where char is signed: bytes above 127 would be negative there and pass as
  // ASCII.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
size_t Utf8Sequence(std::string_view s, size_t at, uint32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  size_t n = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // 0xC0 and 0xC1 could start only overlong forms, and 0xF5 upwards only values above U+10FFFF, so
  // they are refused as first bytes. The masks keep the payload bits.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (at + n > s.size()) return 0;
  // Each further byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  // Catches what the first byte alone cannot: E0 80 80 decodes to 0 (overlong), ED A0 80 to the
  // surrogate 0xD800. Two-byte forms need no test, since C2 already starts at 0x80. On a 0 return
  // cp may hold a partial value, so callers must look at the length first.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// Does not check cp: the caller must have replaced surrogates and values above U+10FFFF. U+20AC,
// for example, becomes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool IsUtf8(std::string_view text) {
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Sequence(text, i, cp);
    // Also keeps the loop moving, since a length of 0 would never advance i. An empty text counts
    // as UTF-8.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Encoding DetectEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == kUtf8Mark) return Encoding::kUtf8Bom;
  if (bytes.size() >= 2) {
    const unsigned char a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return Encoding::kUtf16;
    // Without its mark: a first character of ASCII in UTF-16 has a zero byte
    // beside it, which no INI text in a narrow encoding has.
    if ((a == 0 && b != 0 && b < 0x80) || (b == 0 && a != 0 && a < 0x80)) return Encoding::kUtf16;
  }
  // Must precede the UTF-8 test, which ASCII would pass too. The choice is not revisited: a
  // non-ASCII value set later in such a file is stored in the code page.
  if (IsAscii(bytes)) return Encoding::kAnsi;
  return IsUtf8(bytes) ? Encoding::kUtf8 : Encoding::kAnsi;
}

std::string EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kAnsi: return "ANSI (code page " + std::to_string(AnsiCodePage()) + ")";
    case Encoding::kUtf8: return "UTF-8";
    case Encoding::kUtf8Bom: return "UTF-8 with BOM";
    case Encoding::kUtf16: return "UTF-16";
  }
  return "ANSI";
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  // One unit per byte is enough, as even a four-byte sequence yields at most two units; the buffer
  // never grows and leaves a copy behind.
  out.reserve(utf8.size());
  uint32_t cp = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = Utf8Sequence(utf8, i, cp);
    if (n == 0) {
      // Skips a single byte and tries again at the next, so a cut-off E4 B8 at the end gives two
      // U+FFFD.
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: the upper ten bits give D83D, the lower ten DE00.
        out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      cp &= 0xFFFF;
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
        const uint32_t low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The reverse of the split in Utf8ToWide: D83D DE00 gives U+1F600 again. The extra step
          // of i passes over the low half.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // A surrogate still here had no partner; replacing it keeps the output well-formed UTF-8.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    AppendUtf8(cp, out);
  }
  return out;
}

IniText::~IniText() {
  for (Line& line : lines_) WipeString(line.body);
}

IniText::IniText(std::string_view text) {
  encoding_ = DetectEncoding(text);
  if (encoding_ == Encoding::kUtf8Bom) text.remove_prefix(kUtf8Mark.size());
  size_t pos = 0;
  // A final line break ends its line and starts no empty one, so "a\n" is one line and an empty
  // text has none.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.body = std::string(text.substr(pos));
      pos = text.size();
    } else {
      size_t end = nl;
      // The end > pos test keeps a text that starts with a line break from being read before its
      // first byte. A '\r' without '\n' after it stays in the body.
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.body = std::string(text.substr(pos, end - pos));
      pos = nl + 1;
    }
    lines_.push_back(std::move(line));
  }
}

// The name and value are views into body, so they must be used before that line is wiped, replaced
// or moved. Early returns leave the kind at kOther.
IniText::Parsed IniText::Parse(const std::string& body) {
  Parsed p;
  std::string_view s = TrimBlanks(body);
  if (s.empty() || s.front() == ';') return p;
  if (s.front() == '[') {
    // The first ']' closes the name and the rest of the line is ignored: "[a] ; note" is section
    // "a".
    size_t close = s.find(']');
    if (close == std::string_view::npos) return p;
    p.kind = Kind::kSection;
    p.name = TrimBlanks(s.substr(1, close - 1));
    return p;
  }
  // The first '=' divides, so "k = a=b" has the value "a=b". A ';' after the value is part of it,
  // and quotes stay for Unquote.
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return p;
  std::string_view key = TrimBlanks(s.substr(0, eq));
  if (key.empty()) return p;
  p.kind = Kind::kKey;
  p.name = key;
  p.value = TrimBlanks(s.substr(eq + 1));
  return p;
}

std::optional<std::string> IniText::ToFile(std::string_view text) const {
  // ASCII has the same bytes in the narrow encodings, so it needs no conversion. UTF-16 refuses
  // even ASCII, which is why Get and Set fail on such a file.
  if (IsAscii(text)) return encoding_ == Encoding::kUtf16 ? std::nullopt : std::optional<std::string>(text);
  switch (encoding_) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      if (IsUtf8(text)) return std::string(text);
      return std::nullopt;
    case Encoding::kAnsi: {
      std::string ansi;
      if (Utf8ToAnsi(text, ansi)) return ansi;
      // A failed conversion can still have filled part of the buffer with a value.
      WipeString(ansi);
      return std::nullopt;
    }
    case Encoding::kUtf16: break;
  }
  return std::nullopt;
}

std::string IniText::FromFile(std::string_view stored) const {
  if (encoding_ != Encoding::kAnsi || IsAscii(stored)) return std::string(stored);
  return AnsiToUtf8(stored);
}

bool IniText::CanHold(std::string_view text) const {
  std::optional<std::string> held = ToFile(text);
  if (!held) return false;
  // The trial conversion may be a copy of a secret value, so it is wiped and not just dropped.
  WipeString(*held);
  return true;
}

size_t IniText::FindSection(std::string_view section) const {
  section = TrimBlanks(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection && EqualsNoCase(p.name, section)) return i;
  }
  return std::string::npos;
}

size_t IniText::Remove(std::string_view sectionText, std::string_view keyText) {
  const std::optional<std::string> sectionName = ToFile(TrimBlanks(sectionText)), keyName = ToFile(TrimBlanks(keyText));
  if (!sectionName || !keyName) return 0;
  const std::string_view section = *sectionName, key = *keyName;
  size_t removed = 0;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size();) {
    const Parsed p = Parse(lines_[i].body);
    // Each section line decides anew, so a later section of the same name is searched as well.
    if (p.kind == Kind::kSection) inSection = EqualsNoCase(p.name, section);
    if (inSection && p.kind == Kind::kKey && EqualsNoCase(p.name, key)) {
      WipeString(lines_[i].body);
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
      // The next line has moved into index i, so i must not advance.
      continue;
    }
    ++i;
  }
  return removed;
}

std::optional<std::string> IniText::Get(std::string_view section, std::string_view key) const {
  const std::optional<std::string> sectionName = ToFile(TrimBlanks(section)), keyName = ToFile(TrimBlanks(key));
  if (!sectionName || !keyName) return std::nullopt;
  size_t start = FindSection(*sectionName);
  if (start == std::string::npos) return std::nullopt;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    // The search stops at the next header: a key that stands only in a second section of the same
    // name is not found, though Remove would reach it.
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey && EqualsNoCase(p.name, *keyName)) return FromFile(p.value);
  }
  return std::nullopt;
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const std::optional<std::string> sectionName = ToFile(TrimBlanks(section));
  if (!sectionName) return keys;
  size_t start = FindSection(*sectionName);
  if (start == std::string::npos) return keys;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) break;
    // Names come in file order and as the file spells them; a key written twice is listed twice.
    if (p.kind == Kind::kKey) keys.push_back(FromFile(p.name));
  }
  return keys;
}

std::vector<std::string> IniText::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    Parsed p = Parse(line.body);
    if (p.kind == Kind::kSection) names.push_back(FromFile(p.name));
  }
  return names;
}

std::string IniText::NewLineEnding() const {
  // The first ending found decides, so in a file of mixed endings added lines follow the earliest
  // one.
  for (const Line& line : lines_)
    if (!line.eol.empty()) return line.eol;
  return "\n";
}

bool IniText::Set(std::string_view sectionText, std::string_view keyText, std::string_view valueText) {
  sectionText = TrimBlanks(sectionText);
  keyText = TrimBlanks(keyText);
  // These tests run before any line is touched. A key starting with '[' is refused too, as it
  // would be read back as a section or not at all; the empty tests come first so that front() has
  // a character to read.
  if (sectionText.empty() || keyText.empty() || HasLineBreak(sectionText) || HasLineBreak(keyText) ||
      HasLineBreak(valueText) || sectionText.find(']') != std::string_view::npos ||
      keyText.find('=') != std::string_view::npos || keyText.front() == ';' || keyText.front() == '[')
    return false;
  const std::optional<std::string> sectionName = ToFile(sectionText), keyName = ToFile(keyText);
  std::optional<std::string> valueStored = ToFile(TrimBlanks(valueText));
  // Wipes the stored value on every way out, early returns included. It holds a reference, so it
  // must be declared after valueStored in order to be destroyed first.
  struct WipeValue {
    std::optional<std::string>& v;
    ~WipeValue() {
      if (v) WipeString(*v);
    }
  } wipeValue{valueStored};
  if (!sectionName || !keyName || !valueStored) return false;
  const std::string_view section = *sectionName, key = *keyName, value = *valueStored;
  const std::string eol = NewLineEnding();
  const std::string newKeyLine = std::string(key) + "=" + std::string(value);

  size_t start = FindSection(section);
  if (start == std::string::npos) {
    // Without an ending on the old last line, "a=1" and the new header would join into "a=1[s]".
    if (!lines_.empty() && lines_.back().eol.empty()) {
      if (lines_.back().body.empty())
        lines_.pop_back();
      else
        lines_.back().eol = eol;
    }
    lines_.push_back({"[" + std::string(section) + "]", eol});
    lines_.push_back({newKeyLine, eol});
    return true;
  }
  // Tracks the last line of the section that is not blank, so a new key goes above the blank lines
  // that separate it from the next section. Comments count as content.
  size_t lastContent = start;
  for (size_t i = start + 1; i < lines_.size(); ++i) {
    Parsed p = Parse(lines_[i].body);
    if (p.kind == Kind::kSection) break;
    if (p.kind == Kind::kKey && EqualsNoCase(p.name, key)) {
      // Keep the key as the file spells it.
      std::string body = std::string(p.name) + "=" + std::string(value);
      // The new body has to be built before this, because p.name points into the old one. The
      // line's own ending is left alone.
      WipeString(lines_[i].body);
      lines_[i].body = std::move(body);
      return true;
    }
    if (!TrimBlanks(lines_[i].body).empty()) lastContent = i;
  }
  // Happens when the section's last line ends the file without a line break; the added key would
  // otherwise run on from it.
  if (lines_[lastContent].eol.empty()) lines_[lastContent].eol = eol;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1, Line{newKeyLine, eol});
  return true;
}

std::string IniText::Text() const {
  std::string out;
  size_t size = encoding_ == Encoding::kUtf8Bom ? kUtf8Mark.size() : 0;
  for (const Line& line : lines_) size += line.body.size() + line.eol.size();
  // Sized once: the text may hold the key, and a grown buffer leaves copies.
  out.reserve(size);
  if (encoding_ == Encoding::kUtf8Bom) out += kUtf8Mark;
  for (const Line& line : lines_) {
    out += line.body;
    out += line.eol;
  }
  return out;
}

}  // namespace ini
