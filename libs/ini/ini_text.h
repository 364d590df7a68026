// Windows-profile (INI) text that keeps every line it does not change
// byte for byte: comments, order, blank lines, line endings.
//
// Matching follows the Windows profile functions: section and key names
// without regard to ASCII case, blanks around names and values ignored, the
// first section of a name and the first key in it win. Lines that are neither
// "[section]" nor "key=value" are kept but never match.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string_view text);
  // The text may hold key material: it is wiped before it is freed.
  ~IniText();
  IniText(const IniText&) = default;
  IniText& operator=(const IniText&) = default;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the value in place, or adds the key at the end of its section,
  // or adds the section at the end of the text. False (nothing changed) when a
  // name or the value would break the line structure: a line break in any of
  // them, '=' or a leading ';' in a key, ']' in a section, or an empty name.
  bool Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every line of the key, in every section of that name (a key
  // written twice is gone too); the lines are wiped. How many went.
  size_t Remove(std::string_view section, std::string_view key);
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<std::string> Sections() const;
  std::string Text() const;

 private:
  struct Line {
    std::string body;  // without the line ending
    std::string eol;   // "\r\n", "\n" or "" (last line without ending)
  };
  enum class Kind { kOther, kSection, kKey };
  struct Parsed {
    Kind kind = Kind::kOther;
    std::string_view name;   // section or key, trimmed
    std::string_view value;  // trimmed, keys only
  };
  static Parsed Parse(const std::string& body);
  // Index of the first "[section]" line, or npos.
  size_t FindSection(std::string_view section) const;
  std::string NewLineEnding() const;

  std::vector<Line> lines_;
};

bool EqualsNoCase(std::string_view a, std::string_view b);
// A value as the platform's profile reader returns it: one pair of enclosing
// double (or single) quotes removed.
std::string_view Unquote(std::string_view value);
std::string_view TrimBlanks(std::string_view s);

// Reads a whole file. False with errno set when it cannot be opened or read.
// The buffer is sized once, so no copy of the content is left behind.
bool ReadWholeFile(const std::string& path, std::string& out);
// Reads an INI file as its writer left it last: where a save was cut short
// (a power failure while the file was rewritten in place) the save's journal
// holds the whole text, and that is what is read. False with errno set.
bool ReadIniFile(const std::string& path, std::string& out);
// Overwrites a string's characters before it is freed.
void WipeString(std::string& s);
void WipeBytes(char* p, size_t n);

// Read-modify-write of an INI file that never leaves a half-written file and
// never loses a concurrent writer's keys: the folder is locked, the file read,
// `change` applied, the result written to a temporary file in the same folder,
// flushed and renamed over the old one with the old file's owner, group and
// permissions (on Windows: access list). A symbolic link is written through
// to its target. A file without write permission is refused (EACCES); a
// writable file whose folder is not writable, or whose owner cannot be kept,
// is rewritten in place, on Windows through a journal in the folder
// "<file>.journal" beside it when that folder exists.
// Returns 0 on success, else an errno value (EINVAL when `change` refuses).
int UpdateIniFile(const std::string& path, const std::function<bool(IniText&)>& change);

}  // namespace ini
