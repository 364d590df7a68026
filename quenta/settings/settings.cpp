/*
 * Turns the text of a setting into the value the station works with. Snapshot::Text fetches a
 * row's text through the reader at its first use and keeps it; the Parse overload picked by the
 * row's type reads that text anew at each call and gives a value with the reason it was refused,
 * if it was. A refused number, flag or language comes back as an unset one would, while a refused
 * text, digest or path is still handed back, so only `why` tells them apart.
 */
#include "settings.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "settings_words.h"
#include "shiftmemory.h"
#include "system.h"
#include "texts.h"

namespace settings {

std::string detail::Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string detail::PlainText(const std::string& v) {
  // Unsigned, since a UTF-8 byte from 0x80 up would be negative in a signed char and be refused as
  // a control character.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return "holds a control character (a line break or a tab, say)";
  // The buffer holds the terminator too: of 1024 bytes, a value of 1023 fits and one of 1024 is
  // refused. Bytes count, not characters.
  if (v.size() >= bindingfile::kValueBufferSize)
    return "is " + std::to_string(v.size()) + " bytes long; the station reads at most " +
           std::to_string(bindingfile::kValueBufferSize - 1);
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return "starts or ends with a blank, which the file drops";
  return {};
}

namespace {
using detail::PlainText;

bool Hex(const std::string& v, size_t digits) {
  if (v.size() != digits) return false;
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Runs while compiling, for the table's own fallbacks: it checks neither digits nor overflow, so
// text from the file must not come here. "12" goes 1, then 1 * 10 + 2.
constexpr unsigned Decimal(const char* text) {
  unsigned n = 0;
  for (; *text; ++text) n = n * 10 + static_cast<unsigned>(*text - '0');
  return n;
}
// The judgement's own default (a ShiftMemory made without the setting) is
// the one the station reads without it.
static_assert(Decimal(kSuspectAfter.fallback) == shift::kDefaultSuspectAfter);

// A relative path is taken from the station's folder, in that folder's
// separators.
std::string ResolvePath(const std::string& path, const std::string& here) {
  // An empty path stays empty; joined, it would name the folder itself.
  if (path.empty()) return path;
  const bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
  if (absolute) return path;
  return here + (here.find('\\') != std::string::npos ? "\\" : "/") + path;
}

}  // namespace

std::string KeyName(const Row& row, int group) {
  return row.key + (row.numbered ? std::to_string(group) : std::string());
}

std::string Name(const Row& row, int group) { return "[" + std::string(row.section) + "] " + KeyName(row, group); }

std::string Keys(const Row& row) {
  return std::string(row.section) + " " + row.key +
         (row.numbered ? "0.." + std::to_string(bindingfile::kGroups - 1) : std::string());
}

std::string Without(const Row& row) { return row.without ? row.without : row.fallback; }

Read<std::string> Parse(const Address&, const std::string& v, const std::string&) {
  std::string why;
  if (v.empty()) return {v, why};
  if (why = PlainText(v); why.empty()) {
    if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
      why = "is not an http:// or https:// address";
    else if (v.find(' ') != std::string::npos)
      why = "holds a blank, which an address cannot";
  }
  return {v, why};
}

namespace {
// A digest or a key hash: taken as written, `digits` hex digits or nothing.
Read<std::string> HexDigits(const std::string& v, size_t digits) {
  return {v, v.empty() || Hex(v, digits) ? std::string()
                                         : "is not " + std::to_string(digits) + " hexadecimal digits"};
}
}  // namespace

Read<std::string> Parse(const KeyHash&, const std::string& v, const std::string&) { return HexDigits(v, 64); }

Read<std::string> Parse(const Digest&, const std::string& v, const std::string&) { return HexDigits(v, 32); }

Read<std::string> Parse(const Text&, const std::string& v, const std::string&) { return {v, PlainText(v)}; }

Read<unsigned> Parse(const Threshold& key, const std::string& v, const std::string&) {
  const unsigned fallback = Decimal(key.fallback);
  if (v.empty()) return {fallback, {}};
  char* end = nullptr;
  const unsigned long n = std::strtoul(v.c_str(), &end, 10);
  // strtoul stops at the first character it cannot use, so "3x" and "abc" leave `end` short of the
  // terminator. It also takes a minus sign and wraps the number round, hence the look at v[0]. 0
  // passes, 1 and 101 do not, and an overflow gives the largest value, which is over 100.
  if (*end != '\0' || v[0] == '-' || (n != 0 && (n < 2 || n > 100)))
    return {fallback, "is not 0 (never) or 2 to 100"};
  return {static_cast<unsigned>(n), {}};
}

Read<bool> Parse(const Flag& key, const std::string& v, const std::string&) {
  for (const char* on : {"1", "yes", "true"})
    if (v == on) return {true, {}};
  for (const char* off : {"0", "no", "false"})
    if (v == off) return {false, {}};
  // Reached by an unset flag and by a word in neither list, such as "Yes"; only the second gets a
  // reason.
  const bool fallback = std::string(key.fallback) == "1";
  return {fallback, v.empty() ? std::string() : std::string("is not 1, yes or true (required) nor 0, no or false")};
}

Read<std::string> Parse(const Path& key, const std::string& v, const std::string& folder) {
  // The text is judged as written, before the folder is joined to it, so the reason is the same
  // whatever the folder.
  return {ResolvePath(v.empty() ? key.fallback : v, folder), PlainText(v)};
}

Read<std::string> Parse(const Sha256&, const std::string& v, const std::string&) { return HexDigits(v, 64); }

Read<say::Language> Parse(const Language&, const std::string& v, const std::string&) {
  say::Language language = say::Language::kEnglish;
  // The setting names a language; only the system's own tag may be "C".
  if (!v.empty() && v != "C" && v != "POSIX" && say::ParseLanguage(v, language)) return {language, {}};
  // The result is not looked at: when no call sets `language`, it keeps the English it began with.
  say::ParseLanguage(platform::SystemLanguageTag(), language);
  return {language, v.empty() ? std::string() : std::string("is neither en nor zh-CN")};
}

// The folder is taken once, here; a later change of the current folder does not move this
// snapshot's paths.
Snapshot::Snapshot() : Snapshot(HelperLibrary(), platform::CurrentFolder()) {}

Snapshot::Snapshot(Reader read, std::string folder) : m_read(std::move(read)), m_folder(std::move(folder)) {}

Snapshot::Reader Snapshot::HelperLibrary(uint32_t capacity) {
  // In UTF-8, through the wide entry point: a name the code page lacks
  // (a UTF-8 file's "站点 2" on a Western PC) is not lost on the way.
  return [capacity](const char* section, const std::string& key) {
    return bindingfile::ReadText(section, key, capacity);
  };
}

const std::string& Snapshot::Text(const Row& row, int group) const {
  // A row outside the table would be read here but neither judged, set nor
  // listed anywhere else.
  if (!Listed(row)) throw std::logic_error(Name(row, group) + " is read but is no row of settings::Table()");
  if (row.numbered && (group < 0 || group >= bindingfile::kGroups))
    throw std::logic_error(Name(row, group) + ": there is no such key group");
  const std::string key = KeyName(row, group);
  const std::string id = std::string(row.section) + "]" + key;
  auto it = m_seen.find(id);
  // The reader is called only on a miss, and an unset setting's "" is kept like any other text.
  // Map entries stay where they are as others are added, so the reference returned holds for later
  // calls too.
  if (it == m_seen.end()) it = m_seen.emplace(id, m_read(row.section, key)).first;
  return it->second;
}

}  // namespace settings
