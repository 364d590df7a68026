#include "zrutil.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <array>
#include <string>
#include <vector>

#include "ini_text.h"
#include "zrutil_system.h"

namespace {

// Copies text cut to capacity - 1 characters, always terminated.
template <typename Ch>
uint32_t CopyOut(const std::basic_string<Ch>& text, Ch* buf, uint32_t capacity) {
  // Zero must be turned away first, since capacity - 1 would wrap to the largest uint32_t. With
  // capacity 5, "abcdef" becomes "abcd" and 4 is returned, the terminator not counted.
  if (!buf || capacity == 0) return 0;
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), capacity - 1));
  std::memcpy(buf, text.data(), n * sizeof(Ch));
  buf[n] = 0;
  return n;
}

// A random (version 4) GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty
// when no randomness is had.
std::string NewGuid() {
  unsigned char b[16] = {};
  if (!zrutil::RandomBytes(b, sizeof b)) return {};
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// The file holds the station's key: every copy made here is wiped. Names go
// in and the value comes out in UTF-8; the file is read in its own encoding.
std::optional<std::string> ReadValue(const std::string& section, const std::string& key, const std::string& file) {
  std::string content;
  if (!ini::ReadIniFile(file, content)) {
    ini::WipeString(content);
    return std::nullopt;
  }
  std::optional<std::string> value;
  {
    const ini::IniText text(content);
    ini::WipeString(content);
    if (text.encoding() == ini::Encoding::kUtf16)
      zrutil::WriteTrace(file + ini::kUtf16Refusal + "\n");
    value = text.Get(section, key);
  }
  // As the platform's profile reader: "http://..." reads without its quotes.
  if (value) {
    const std::string_view inner = ini::Unquote(*value);
    if (inner.size() != value->size()) {
      std::string unquoted(inner);
      ini::WipeString(*value);
      *value = std::move(unquoted);
    }
  }
  return value;
}

// The "A" entry points' texts (file names too) are in the system's narrow
// code page; the INI core's in UTF-8.
std::string FromAnsi(const char* text) { return ini::AnsiToUtf8(text); }
std::string ToAnsi(const std::string& utf8) {
  std::string ansi;
  ini::Utf8ToAnsi(utf8, ansi);  // what the code page lacks reads as '?'
  return ansi;
}
std::string FromWide(const wchar_t* text) { return ini::WideToUtf8(text); }

// A write of UTF-8 names and value: ERANGE when the file's encoding cannot
// hold one of them, EILSEQ for a file saved as UTF-16, EINVAL for a text
// that would break the line structure.
int WriteValues(const std::string& file, const std::vector<std::array<std::string, 3>>& entries) {
  bool cannotHold = false;
  const int result = ini::UpdateIniFile(file, [&](ini::IniText& t) {
    for (const auto& [section, key, value] : entries) {
      if (!t.CanHold(section) || !t.CanHold(key) || !t.CanHold(value)) {
        cannotHold = true;
        return false;
      }
      if (!t.Set(section, key, value)) return false;
    }
    return true;
  });
  if (result == ini::kSavedAsUtf16) zrutil::WriteTrace(file + ini::kUtf16Refusal + "\n");
  return cannotHold ? ini::kCannotHold : result;
}

std::vector<std::string> KeyNames(const std::string& section, const std::string& file) {
  std::string content;
  if (!ini::ReadIniFile(file, content)) return {};
  std::vector<std::string> keys = ini::IniText(content).Keys(section);
  ini::WipeString(content);
  return keys;
}

// " 12ab" gives 12, while "", "abc" and "-5" give def, since a sign is not a digit.
uint32_t ParseLeadingDigits(const std::string& value, uint32_t def) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  if (i == value.size() || value[i] < '0' || value[i] > '9') return def;
  uint64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(value[i] - '0');
    // Checked after each digit, so n is at most UINT32_MAX before the next multiplication and the
    // 64-bit sum cannot overflow, however long the number is.
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

// Taking uint32_t lets narrow and wide characters share this test: a negative char turns into a
// huge value and falls outside all three ranges.
int HexDigit(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <typename Ch>
int ToHex(const unsigned char* data, uint32_t length, Ch* out, uint32_t outSize) {
  // The size is worked out in 64 bits because a length of 0x80000000 doubled would wrap to 0 in 32
  // bits. Three bytes need room for 7 characters; null data is accepted with length 0 and gives an
  // empty text.
  if (!out || (!data && length > 0) || outSize == 0 || (static_cast<uint64_t>(length) * 2 + 1) > outSize) return -1;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < length; ++i) {
    out[2 * i] = static_cast<Ch>(kDigits[data[i] >> 4]);
    out[2 * i + 1] = static_cast<Ch>(kDigits[data[i] & 0xF]);
  }
  out[2 * length] = 0;
  return static_cast<int>(2 * length);
}

// "0aFF" gives the bytes 0x0A and 0xFF and returns 2; an empty text returns 0. Digits are checked
// pair by pair, so on -1 for a bad digit the bytes before it are already in out. No terminator is
// added.
template <typename Ch>
int FromHex(const Ch* hex, unsigned char* out, uint32_t outSize) {
  if (!hex || !out) return -1;
  size_t len = 0;
  while (hex[len]) ++len;
  if (len % 2 != 0 || len / 2 > outSize) return -1;
  for (size_t i = 0; i < len; i += 2) {
    int hi = HexDigit(static_cast<uint32_t>(hex[i]));
    int lo = HexDigit(static_cast<uint32_t>(hex[i + 1]));
    if (hi < 0 || lo < 0) return -1;
    out[i / 2] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return static_cast<int>(len / 2);
}

}  // namespace

extern "C" {

int ZRUtil_AnsiToUnicode(const char* src, wchar_t* dst, int dstChars) {
  if (!src || !dst || dstChars <= 0) return 0;
  std::wstring w = zrutil::Widen(src);
  // Nothing is cut here: "abc" needs dstChars of at least 4 and then returns 4, otherwise dst
  // stays untouched.
  if (w.size() + 1 > static_cast<size_t>(dstChars)) return 0;
  std::wmemcpy(dst, w.c_str(), w.size() + 1);
  return static_cast<int>(w.size() + 1);
}

int ZRUtil_UnicodeToAnsi(const wchar_t* src, char* dst, int dstBytes) {
  if (!src || !dst || dstBytes <= 0) return 0;
  std::string s = zrutil::Narrow(src);
  if (s.size() + 1 > static_cast<size_t>(dstBytes)) return 0;
  std::memcpy(dst, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size() + 1);
}

uint32_t ZRUtil_GetIniStringA(const char* section, const char* key, const char* def, char* buf, uint32_t* size,
                              const char* file) {
  if (!buf || !size) return 0;
  std::optional<std::string> value;
  if (section && key && file) value = ReadValue(FromAnsi(section), FromAnsi(key), FromAnsi(file));
  std::string text = value ? ToAnsi(*value) : std::string(def ? def : "");
  uint32_t n = CopyOut(text, buf, *size);
  *size = n;
  if (value) ini::WipeString(*value);
  ini::WipeString(text);
  return n;
}

uint32_t ZRUtil_GetIniStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def, wchar_t* buf,
                              uint32_t* size, const wchar_t* file) {
  if (!buf || !size) return 0;
  std::optional<std::string> value;
  if (section && key && file) value = ReadValue(FromWide(section), FromWide(key), FromWide(file));
  std::wstring text = value ? ini::Utf8ToWide(*value) : std::wstring(def ? def : L"");
  uint32_t n = CopyOut(text, buf, *size);
  *size = n;
  if (value) ini::WipeString(*value);
  ini::WipeBytes(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t));
  return n;
}

int ZRUtil_WriteIniStringA(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !key || !value || !file) return EINVAL;
  return WriteValues(FromAnsi(file), {{FromAnsi(section), FromAnsi(key), FromAnsi(value)}});
}

int ZRUtil_WriteIniStringsA(const char* const* entries, uint32_t count, const char* file) {
  if (!entries || !file) return EINVAL;
  for (uint32_t i = 0; i < 3 * count; ++i)
    if (!entries[i]) return EINVAL;
  std::vector<std::array<std::string, 3>> values;
  for (uint32_t i = 0; i < count; ++i)
    values.push_back({FromAnsi(entries[3 * i]), FromAnsi(entries[3 * i + 1]), FromAnsi(entries[3 * i + 2])});
  return WriteValues(FromAnsi(file), values);
}

int ZRUtil_WriteIniStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* file) {
  if (!section || !key || !value || !file) return EINVAL;
  return WriteValues(FromWide(file), {{FromWide(section), FromWide(key), FromWide(value)}});
}

int ZRUtil_GetIniEncodingA(const char* file) {
  if (!file) return -1;
  std::string content;
  if (!ini::ReadIniFile(FromAnsi(file), content)) return -1;
  const ini::Encoding encoding = ini::DetectEncoding(content);
  ini::WipeString(content);
  switch (encoding) {
    case ini::Encoding::kAnsi: return 0;
    case ini::Encoding::kUtf8: return 1;
    case ini::Encoding::kUtf8Bom: return 2;
    case ini::Encoding::kUtf16: return 3;
  }
  return -1;
}

uint32_t ZRUtil_GetIniUIntA(const char* section, const char* key, uint32_t def, const char* file) {
  if (!section || !key || !file) return def;
  std::optional<std::string> value = ReadValue(FromAnsi(section), FromAnsi(key), FromAnsi(file));
  return value ? ParseLeadingDigits(*value, def) : def;
}

uint32_t ZRUtil_GetIniUIntW(const wchar_t* section, const wchar_t* key, uint32_t def, const wchar_t* file) {
  if (!section || !key || !file) return def;
  std::optional<std::string> value = ReadValue(FromWide(section), FromWide(key), FromWide(file));
  return value ? ParseLeadingDigits(*value, def) : def;
}

int ZRUtil_WriteIniUIntA(const char* section, const char* key, uint32_t value, const char* file) {
  return ZRUtil_WriteIniStringA(section, key, std::to_string(value).c_str(), file);
}

int ZRUtil_WriteIniUIntW(const wchar_t* section, const wchar_t* key, uint32_t value, const wchar_t* file) {
  return ZRUtil_WriteIniStringW(section, key, std::to_wstring(value).c_str(), file);
}

uint32_t ZRUtil_GetIniKeyNamesA(const char* section, char* buf, uint32_t size, const char* file) {
  if (!buf || size < 2) return 0;
  buf[0] = buf[1] = 0;
  if (!section || !file) return 0;
  uint32_t used = 0;
  for (const std::string& name : KeyNames(FromAnsi(section), FromAnsi(file))) {
    const std::string k = ToAnsi(name);
    if (used + k.size() + 2 > size) break;
    std::memcpy(buf + used, k.c_str(), k.size() + 1);
    used += static_cast<uint32_t>(k.size() + 1);
  }
  buf[used] = 0;
  return used;
}

uint32_t ZRUtil_GetIniKeyNamesW(const wchar_t* section, wchar_t* buf, uint32_t size, const wchar_t* file) {
  if (!buf || size < 2) return 0;
  buf[0] = buf[1] = 0;
  if (!section || !file) return 0;
  uint32_t used = 0;
  for (const std::string& k : KeyNames(FromWide(section), FromWide(file))) {
    std::wstring w = ini::Utf8ToWide(k);
    if (used + w.size() + 2 > size) break;
    std::wmemcpy(buf + used, w.c_str(), w.size() + 1);
    used += static_cast<uint32_t>(w.size() + 1);
  }
  buf[used] = 0;
  return used;
}

void ZRUtil_DebugTraceA(const char* text) {
  if (!text) return;
  std::string line(text);
  // Text that already ends in a line break does not get a second one; an empty text becomes an
  // empty line.
  if (line.empty() || line.back() != '\n') line += '\n';
  zrutil::WriteTrace(line);
}

void ZRUtil_DebugTraceW(const wchar_t* text) {
  if (text) ZRUtil_DebugTraceA(zrutil::Narrow(text).c_str());
}

void ZRUtil_SwapBytes(void* data, uint32_t length) {
  if (!data) return;
  auto* p = static_cast<unsigned char*>(data);
  // j is one past the last byte still to swap, so length 0 needs no subtraction that could wrap.
  // With length 3, bytes 0 and 2 change places, then i = 1 and j = 2 end the loop and the middle
  // byte stays.
  for (uint32_t i = 0, j = length; i + 1 < j; ++i, --j) std::swap(p[i], p[j - 1]);
}

int ZRUtil_AnsiToHexA(const unsigned char* data, uint32_t length, char* out, uint32_t outSize) {
  return ToHex(data, length, out, outSize);
}
int ZRUtil_AnsiToHexW(const unsigned char* data, uint32_t length, wchar_t* out, uint32_t outSize) {
  return ToHex(data, length, out, outSize);
}
int ZRUtil_HexToAnsiA(const char* hex, unsigned char* out, uint32_t outSize) { return FromHex(hex, out, outSize); }
int ZRUtil_HexToAnsiW(const wchar_t* hex, unsigned char* out, uint32_t outSize) { return FromHex(hex, out, outSize); }

uint32_t ZRUtil_GetConfigPathA(char* buf, uint32_t size) {
  std::string p = ToAnsi(zrutil::ConfigPath());
  if (!buf || p.empty() || p.size() + 1 > size) return 0;
  return CopyOut(p, buf, size);
}
uint32_t ZRUtil_GetConfigPathW(wchar_t* buf, uint32_t size) {
  std::wstring p = ini::Utf8ToWide(zrutil::ConfigPath());
  if (!buf || p.empty() || p.size() + 1 > size) return 0;
  return CopyOut(p, buf, size);
}

// CopyOut with an empty text writes just the terminator, or nothing when buf is null or size is 0.
uint32_t ZRUtil_GetCurrentLanguagePathA(char* buf, uint32_t size) { return CopyOut(std::string(), buf, size); }
uint32_t ZRUtil_GetCurrentLanguagePathW(wchar_t* buf, uint32_t size) { return CopyOut(std::wstring(), buf, size); }
uint32_t ZRUtil_GetDisplayTextA(const char*, char* buf, uint32_t size) { return CopyOut(std::string(), buf, size); }
uint32_t ZRUtil_GetDisplayTextW(const wchar_t*, wchar_t* buf, uint32_t size) {
  return CopyOut(std::wstring(), buf, size);
}

int ZRUtil_CreateGUIDA(char* buf, uint32_t size) {
  std::string g = NewGuid();
  if (!buf || g.empty() || size < g.size() + 1) return -1;
  CopyOut(g, buf, size);
  return 0;
}
int ZRUtil_CreateGUIDW(wchar_t* buf, uint32_t size) {
  std::string g = NewGuid();
  if (!buf || g.empty() || size < g.size() + 1) return -1;
  CopyOut(zrutil::Widen(g.c_str()), buf, size);
  return 0;
}

uint32_t ZRUtil_GetOSVerCode(void) { return zrutil::OsVersionCode(); }
// Unlike the configuration path, this text may be cut: with size 6, "Linux 6.1.0" becomes "Linux"
// and 5 is returned.
uint32_t ZRUtil_GetOSVersionA(char* buf, uint32_t size) { return CopyOut(zrutil::OsVersion(), buf, size); }
uint32_t ZRUtil_GetOSVersionW(wchar_t* buf, uint32_t size) { return CopyOut(zrutil::Widen(zrutil::OsVersion().c_str()), buf, size); }

uint32_t ZRUtil_GetIEBitlenA(void) { return 0; }
uint32_t ZRUtil_GetIEBitlenW(void) { return 0; }

int ZRUtil_AddAccessFileA(const char*) { return -1; }
int ZRUtil_AddAccessFileW(const wchar_t*) { return -1; }

}  // extern "C"
