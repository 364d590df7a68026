// The settings' judgement, and the readings that need more of the station
// than a text (its collector, its key's location, its release keys): apart
// from settings.cpp, so that a program that only reads plain settings (the
// binding tool reads the language) links none of it.
#include <string>
#include <utility>

#include "key_location.h"
#include "settings.h"
#include "settings_words.h"

namespace settings {

using detail::PlainText;
using detail::Upper;

Read<std::optional<shipping::Collector>> Parse(const Collector&, const std::string& v, const std::string&) {
  if (v.empty()) return {std::nullopt, {}};
  std::string why;
  auto to = shipping::ParseCollector(v, why);
  return {std::move(to), why};
}

Read<std::string> Parse(const KeyUri&, const std::string& v, const std::string&) {
  return {v, v.empty() ? std::string() : package::CheckKeyLocation(v)};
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

namespace {
// The row's own reading, whatever its type: the Parse of each type in turn,
// the one of the row's taken.
template <int... T>
std::string JudgeAs(const Row& row, const std::string& v, std::integer_sequence<int, T...>) {
  std::string why;
  ((row.type == static_cast<Type>(T) ? (why = Parse(Key<static_cast<Type>(T)>(row), v, std::string()).why, 0) : 0),
   ...);
  return why;
}
}  // namespace

std::string Judge(const Row& row, const std::string& v) {
  return JudgeAs(row, v, std::make_integer_sequence<int, static_cast<int>(Type::kCount)>());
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
