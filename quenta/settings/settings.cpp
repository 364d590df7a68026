#include "settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "key_location.h"
#include "shiftmemory.h"
#include "system.h"
#include "texts.h"

namespace settings {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Hex(const std::string& v, size_t digits) {
  if (v.size() != digits) return false;
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A line of the file: no control character may start another line or cut
// the value where the station reads it; the station reads at most
// kValueBufferSize - 1 bytes of a value.
std::string PlainText(const std::string& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return "holds a control character (a line break or a tab, say)";
  if (v.size() >= bindingfile::kValueBufferSize)
    return "is " + std::to_string(v.size()) + " bytes long; the station reads at most " +
           std::to_string(bindingfile::kValueBufferSize - 1);
  if (!v.empty() && (v.front() == ' ' || v.back() == ' ')) return "starts or ends with a blank, which the file drops";
  return {};
}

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
  if (path.empty()) return path;
  const bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
  if (absolute) return path;
  return here + (here.find('\\') != std::string::npos ? "\\" : "/") + path;
}

bool InTable(const Row& row) {
  return std::any_of(std::begin(kTable), std::end(kTable), [&](const Row* r) {
    return std::string_view(r->section) == row.section && std::string_view(r->key) == row.key && r->type == row.type;
  });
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
  if (*end != '\0' || v[0] == '-' || (n != 0 && (n < 2 || n > 100)))
    return {fallback, "is not 0 (never) or 2 to 100"};
  return {static_cast<unsigned>(n), {}};
}

Read<bool> Parse(const Flag& key, const std::string& v, const std::string&) {
  for (const char* on : {"1", "yes", "true"})
    if (v == on) return {true, {}};
  for (const char* off : {"0", "no", "false"})
    if (v == off) return {false, {}};
  const bool fallback = std::string(key.fallback) == "1";
  return {fallback, v.empty() ? std::string() : std::string("is not 1, yes or true (required) nor 0, no or false")};
}

Read<std::optional<shipping::Collector>> Parse(const Collector&, const std::string& v, const std::string&) {
  if (v.empty()) return {std::nullopt, {}};
  std::string why;
  auto to = shipping::ParseCollector(v, why);
  return {std::move(to), why};
}

Read<std::string> Parse(const Path& key, const std::string& v, const std::string& folder) {
  return {ResolvePath(v.empty() ? key.fallback : v, folder), PlainText(v)};
}

Read<std::string> Parse(const KeyUri&, const std::string& v, const std::string&) {
  return {v, v.empty() ? std::string() : package::CheckKeyLocation(v)};
}

Read<std::string> Parse(const Sha256&, const std::string& v, const std::string&) { return HexDigits(v, 64); }

Read<say::Language> Parse(const Language&, const std::string& v, const std::string&) {
  say::Language language = say::Language::kEnglish;
  // The setting names a language; only the system's own tag may be "C".
  if (!v.empty() && v != "C" && v != "POSIX" && say::ParseLanguage(v, language)) return {language, {}};
  say::ParseLanguage(platform::SystemLanguageTag(), language);
  return {language, v.empty() ? std::string() : std::string("is neither en nor zh-CN")};
}

Read<release::KeySet> Parse(const ReleaseKeys&, const std::string& v, const std::string& folder) {
  if (v.empty()) return {};
  if (std::string why = PlainText(v); !why.empty()) return {{}, why};
  if (release::Entries(v).empty()) return {{}, "names no key"};
  std::string read = v;
  if (folder.empty()) {
    read.clear();
    for (const std::string& entry : release::Entries(v))
      if (!release::EntryIsFile(entry)) read += entry + ";";
  }
  release::KeySet set = release::ReadKeys(read, folder);
  std::string why = set.why.empty() ? std::string() : "cannot be used: " + set.why;
  return {std::move(set), std::move(why)};
}

std::string Judge(const Row& row, const std::string& v) {
  // The row's own reading, whatever its type.
  auto why = [&](auto key) { return Parse(key, v, std::string()).why; };
  switch (row.type) {
    case Type::kAddress: return why(Address(row));
    case Type::kKeyHash: return why(KeyHash(row));
    case Type::kDigest: return why(Digest(row));
    case Type::kText: return why(Text(row));
    case Type::kThreshold: return why(Threshold(row));
    case Type::kFlag: return why(Flag(row));
    case Type::kCollector: return why(Collector(row));
    case Type::kPath: return why(Path(row));
    case Type::kKeyUri: return why(KeyUri(row));
    case Type::kDigest256: return why(Sha256(row));
    case Type::kReleaseKeys: return why(ReleaseKeys(row));
    case Type::kLanguage: return why(Language(row));
  }
  return {};
}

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
  if (!InTable(row)) throw std::logic_error(Name(row, group) + " is read but is no row of settings::Table()");
  if (row.numbered && (group < 0 || group >= bindingfile::kGroups))
    throw std::logic_error(Name(row, group) + ": there is no such key group");
  const std::string key = KeyName(row, group);
  const std::string id = std::string(row.section) + "]" + key;
  auto it = m_seen.find(id);
  if (it == m_seen.end()) it = m_seen.emplace(id, m_read(row.section, key)).first;
  return it->second;
}

std::string Snapshot::Why(const Row& row, int group) const { return Judge(row, Text(row, group)); }

shipping::TlsFiles ShipFiles(const Snapshot& file) {
  shipping::TlsFiles f;
  f.ca = file.Get<kShipCa>();
  f.certificate = file.Get<kShipCertificate>();
  f.key = file.Get<kShipKey>();
  return f;
}

std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out) {
  const std::string s = Upper(section), k = Upper(key);
  if (s == Upper(bindingfile::kSectionDatabase) && k.rfind("RSA_", 0) == 0)
    return "[" + section + "] " + key + " is part of the station key, which only \"quenta-pkg keygen\" makes; it is "
           "never set by hand";
  // Where the key lives goes with the key: a name set alone points the
  // station at a key that is not there (or, emptied, at RSA_ values the file
  // no longer holds).
  if (s == Upper(bindingfile::kSectionDatabase) && k == Upper(bindingfile::kKeyLocation))
    return "[" + section + "] " + key + " says where the station key lives; it is set with the key, by \"quenta-pkg "
           "move-key\" or \"quenta-pkg keygen --into\", which check that the key there opens the station's packages";
  for (const char* bindings : {"COUNTS", "BINDINGAT", "BINDINGDIAG", "LOCATION INFO"})
    if (s == bindings)
      return "[" + section + "] holds the bindings of the station's ports, which the binding tool (velbind) saves "
             "while the terminals are plugged in";
  for (const Row* row : Table()) {
    if (Upper(row->section) != s) continue;
    std::string spelled;
    for (int g = 0; g < (row->numbered ? bindingfile::kGroups : 1); ++g)
      if (Upper(KeyName(*row, g)) == k) spelled = KeyName(*row, g);
    if (spelled.empty()) continue;
    out = {row->section, spelled};
    if (value.empty()) return {};
    if (std::string why = Judge(*row, value); !why.empty()) {
      std::string shown = value.substr(0, 80);
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      return "[" + out.section + "] " + out.key + ": \"" + shown + "\" " + why;
    }
    return {};
  }
  return "[" + section + "] " + key + " is no setting a script sets (quenta-pkg --help lists them)";
}

std::vector<Bad> BadValues(const Snapshot& file, bool apart) {
  std::vector<Bad> bad;
  for (const Row* row : Table()) {
    if (row->checkedApart && !apart) continue;
    for (int g = 0; g < (row->numbered ? bindingfile::kGroups : 1); ++g) {
      const std::string& value = file.Text(*row, g);
      if (value.empty()) continue;
      Setting spelled;
      if (std::string why = Check(row->section, KeyName(*row, g), value, spelled); !why.empty())
        bad.push_back({row, why});
    }
  }
  return bad;
}

std::string HelpText(const std::string& indent) {
  std::string text;
  for (const Row* row : Table()) {
    const std::string without = Without(*row);
    text += indent + Keys(*row) + ": " + row->what + (without.empty() ? "" : " (without it: " + without + ")") + "\n";
  }
  return text;
}

}  // namespace settings
