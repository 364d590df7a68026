// Windows-profile (INI) text that keeps every line it does not change
// byte for byte: comments, order, blank lines, line endings.
//
// Matching follows the Windows profile functions: section and key names
// without regard to ASCII case, blanks around names and values ignored, the
// first section of a name and the first key in it win. Lines that are neither
// "[section]" nor "key=value" are kept but never match.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// How a file's text is encoded, as the Windows tools that save INI files
// leave it: ANSI in the system's code page (the profile functions' own form,
// and a file's form until it says otherwise), UTF-8 with a byte-order mark
// (Notepad's "UTF-8 with BOM", PowerShell 5.1's -Encoding UTF8), UTF-8
// without one (Notepad's default since Windows 10 1903), or UTF-16 (PowerShell
// 5.1's Out-File, Notepad's "Unicode"), which no reader here takes.
enum class Encoding { kAnsi, kUtf8, kUtf8Bom, kUtf16 };
// A UTF-8 mark or a UTF-16 one (or a first character in UTF-16) decides; a
// text without one is UTF-8 when it has bytes above 127 and all of them
// form UTF-8, else ANSI (an all-ASCII text is both: ANSI, the default).
Encoding DetectEncoding(std::string_view bytes);
// "ANSI (code page 936)", "UTF-8", "UTF-8 with BOM", "UTF-16".
std::string EncodingName(Encoding encoding);
// What a reader or writer of the file says of one saved as UTF-16, after
// the file's name: " is saved as UTF-16: save it as ANSI or UTF-8".
inline constexpr char kUtf16Refusal[] = " is saved as UTF-16: save it as ANSI or UTF-8";
bool IsUtf8(std::string_view text);

// Narrow texts of the system ("ANSI": its code page on Windows, 936 on a
// Chinese one, 1252 on a Western one; UTF-8 elsewhere) and UTF-8, the
// programs' own. Both leave every intermediate copy wiped: a value may be a
// key's. ASCII passes unchanged.
std::string AnsiToUtf8(std::string_view ansi);
// False when the code page has no character for some of it: those are
// given as '?' (never a look-alike: no best fit).
bool Utf8ToAnsi(std::string_view utf8, std::string& ansi);
// The system's ANSI code page; 65001 where narrow texts are UTF-8.
unsigned AnsiCodePage();
// UTF-8 and the platform's wide texts (UTF-16 on Windows, UTF-32 elsewhere);
// what is no UTF-8 becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// The text of a file in any of the encodings above; names and values go in
// and come out in UTF-8 and are kept in the file's encoding, so lines that no
// call changes stay as they are, and a save keeps the encoding (and mark).
class IniText {
 public:
  IniText() = default;
  explicit IniText(std::string_view text);
  // The text may hold key material: it is wiped before it is freed.
  ~IniText();
  IniText(const IniText&) = default;
  IniText& operator=(const IniText&) = default;

  Encoding encoding() const { return encoding_; }
  // Whether the file's encoding holds the text (UTF-8): an ANSI file in a
  // code page that has every character of it, any UTF-8 file, no UTF-16 one.
  bool CanHold(std::string_view text) const;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the value in place, or adds the key at the end of its section,
  // or adds the section at the end of the text. False (nothing changed) when a
  // name or the value would break the line structure: a line break in any of
  // them, '=' or a leading ';' in a key, ']' in a section, or an empty name;
  // or when the file's encoding cannot hold one of them (CanHold).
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
  // Index of the first "[section]" line (a name in the file's encoding), or npos.
  size_t FindSection(std::string_view section) const;
  std::string NewLineEnding() const;
  // A text in the file's encoding; nullopt where it cannot be.
  std::optional<std::string> ToFile(std::string_view text) const;
  std::string FromFile(std::string_view stored) const;

  std::vector<Line> lines_;
  Encoding encoding_ = Encoding::kAnsi;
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
// holds the whole text, and that is what is read. False with errno set;
// kNotARegularFile for a device or a pipe, which is never read (a FIFO
// without a writer would hold the reader for ever).
bool ReadIniFile(const std::string& path, std::string& out);
// Overwrites a string's characters before it is freed.
void WipeString(std::string& s);
void WipeBytes(char* p, size_t n);

// UpdateIniFile's refusals beside errno's own: the file is saved as UTF-16
// (kUtf16Refusal), or it is no regular file (a device, a pipe: nothing is
// read from it or written in its place).
inline constexpr int kSavedAsUtf16 = EILSEQ;
inline constexpr int kNotARegularFile = ENOTSUP;
// A writer's refusal of a text the file's encoding cannot hold (CanHold).
inline constexpr int kCannotHold = ERANGE;

// Read-modify-write of an INI file that never leaves a half-written file and
// never loses a concurrent writer's keys: the folder is locked, the file read,
// `change` applied, the result written to a temporary file in the same folder,
// flushed and renamed over the old one with the old file's owner, group and
// permissions (on Windows: access list). A symbolic link is written through
// to its target. A file without write permission is refused (EACCES); a
// writable file whose folder is not writable, or whose owner cannot be kept,
// is rewritten in place, on Windows through a journal in the folder
// "<file>.journal" beside it when that folder exists.
// Returns 0 on success, else an errno value (EINVAL when `change` refuses,
// kSavedAsUtf16, kNotARegularFile, EISDIR).
int UpdateIniFile(const std::string& path, const std::function<bool(IniText&)>& change);

}  // namespace ini
