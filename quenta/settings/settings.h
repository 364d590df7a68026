// Every setting of DevPath.ini the line sets, declared once: where it is,
// what kind of value it takes, what the station takes without it, how the
// station reads it and the word for a value it would not take. The station,
// quenta-check and quenta-pkg read settings only through a Snapshot of these
// rows, so a default or a reading cannot differ between them. The key
// (quenta-pkg keygen) and the bindings (the binding tool) are not settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bindingfile.h"
#include "relp.h"
#include "release.h"

namespace settings {

enum class Type {
  kAddress,    // an http:// or https:// address
  kKeyHash,    // 64 hexadecimal digits
  kDigest,     // 32 hexadecimal digits
  kText,       // a line of text
  kThreshold,  // 0 (never) or 2 to 100
  kFlag,       // 1, yes, true / 0, no, false
  kCollector,  // relps://host:port or relp://host:port
  kPath,       // a file or folder, absolute or in the station's folder
  kKeyUri,     // where the station key lives: a pkcs11: URI
  kDigest256,  // 64 hexadecimal digits: a SHA-256
  kReleaseKeys,  // public keys, base64 or .pem files, separated by ";"
  kLanguage,   // en or zh-CN
  kCount,      // stays last: a type above it without its Parse does not compile
};

struct Row {
  const char* section;
  const char* key;        // for a numbered setting, the part before the digit ("URLZel-")
  Type type = Type::kText;
  const char* fallback = "";      // what the station takes when it is not set, in the file's words
  const char* what = "";          // for people
  const char* without = nullptr;  // what the station does without it when that is no value ("the computer's name")
  bool numbered = false;          // key0 .. key4, one per key group
  bool checkedApart = false;      // quenta-check has a check of its own for it
};

// What the station makes of each type: the text as read (an address, a
// digest, a key location), the text in UTF-8, the number, the flag, the
// collector (none when unset or not taken), the path made absolute.
template <Type> struct ValueOf { using type = std::string; };
template <> struct ValueOf<Type::kThreshold> { using type = unsigned; };
template <> struct ValueOf<Type::kFlag> { using type = bool; };
template <> struct ValueOf<Type::kCollector> { using type = std::optional<shipping::Collector>; };
template <> struct ValueOf<Type::kReleaseKeys> { using type = release::KeySet; };
template <> struct ValueOf<Type::kLanguage> { using type = say::Language; };

// A row with its type known to the compiler, so that Get gives its value.
template <Type T>
struct Key : Row {
  using Value = typename ValueOf<T>::type;
  constexpr explicit Key(Row r) : Row(r) { type = T; }
};
using Address = Key<Type::kAddress>;
using KeyHash = Key<Type::kKeyHash>;
using Digest = Key<Type::kDigest>;
using Text = Key<Type::kText>;
using Threshold = Key<Type::kThreshold>;
using Flag = Key<Type::kFlag>;
using Collector = Key<Type::kCollector>;
using Path = Key<Type::kPath>;
using KeyUri = Key<Type::kKeyUri>;
using Sha256 = Key<Type::kDigest256>;
using ReleaseKeys = Key<Type::kReleaseKeys>;
using Language = Key<Type::kLanguage>;

// The station's own reading of its package keys: read into its 1024-byte
// buffer, taken as they stand (the package fetch and the MD5 comparison say
// what is wrong with them).
inline constexpr Address kUrlZel{{.section = bindingfile::kSectionDatabase, .key = bindingfile::kUrlKeyPrefix,
                                  .what = "the group's package address",
                                  .without = "the image an earlier job left, or none", .numbered = true, .checkedApart = true}};
inline constexpr KeyHash kKeyHash{{.section = bindingfile::kSectionDatabase, .key = bindingfile::kKeyHashPrefix,
                                   .what = "the group's terminal key hash",
                                   .without = "no terminal is of the group", .numbered = true, .checkedApart = true}};
inline constexpr Digest kMd5{{.section = bindingfile::kSectionCos, .key = bindingfile::kMd5KeyPrefix,
                              .what = "the group's image digest",
                              .without = "every image fails its check", .numbered = true, .checkedApart = true}};
// What a line adds to the MD5: the image's SHA-256, and the release
// keys whose signature an image must carry.
inline constexpr Sha256 kSha256{{.section = bindingfile::kSectionCos, .key = bindingfile::kSha256KeyPrefix,
                                 .what = "the group's image SHA-256, checked beside its MD5",
                                 .without = "the MD5 alone", .numbered = true, .checkedApart = true}};
inline constexpr ReleaseKeys kReleaseKey{{.section = release::kSection, .key = release::kKey,
                                          .what = "the release keys an image must be signed by (base64 keys or .pem "
                                                  "files, separated by ;)",
                                          .without = "no signature is asked for", .checkedApart = true}};
inline constexpr Text kFirmwareName{{.section = bindingfile::kSectionCos, .key = bindingfile::kFirmwareNamePrefix,
                                     .what = "the group's firmware label",
                                     .without = "no label in the records", .numbered = true}};
inline constexpr KeyUri kKeyLocation{{.section = bindingfile::kSectionDatabase, .key = bindingfile::kKeyLocation,
                                      .what = "where the station key lives (a token)", .without = "the RSA_ values",
                                      .checkedApart = true}};
inline constexpr Threshold kSuspectAfter{{.section = "SLOTS", .key = "SuspectAfter", .fallback = "3",
                                          .what = "failures in a row after which a slot is suspect",
                                          .checkedApart = true}};
inline constexpr Path kRecordsFolder{
    {.section = "RECORDS", .key = "Folder", .fallback = "records", .what = "the records folder"}};
inline constexpr Text kStationName{{.section = "RECORDS", .key = "Station", .what = "the station's name",
                                    .without = "the computer's name"}};
inline constexpr Flag kRecordsRequired{
    {.section = "RECORDS", .key = "Required", .fallback = "0", .what = "flash only with a record"}};
inline constexpr Collector kShip{
    {.section = "RECORDS", .key = "Ship", .what = "the line's collector",
     .without = "no record is shipped", .checkedApart = true}};
inline constexpr Path kShipCa{
    {.section = "RECORDS", .key = "ShipCA", .fallback = "line-ca.crt", .what = "the line's CA"}};
inline constexpr Path kShipCertificate{
    {.section = "RECORDS", .key = "ShipCert", .fallback = "station.crt", .what = "the station's certificate"}};
inline constexpr Path kShipKey{
    {.section = "RECORDS", .key = "ShipKey", .fallback = "station.key", .what = "the station's TLS key"}};
// What a line adds: the language the windows, boxes and log pane speak (the
// binding tool reads it too).
inline constexpr Language kLanguage{{.section = bindingfile::kSectionStation, .key = bindingfile::kLanguageKey,
                                     .what = "the language of the windows, boxes and log pane: en or zh-CN",
                                     .without = "the system's language"}};

// Every row above, in the order people read them.
inline constexpr const Row* kTable[] = {
    &kUrlZel,      &kKeyHash,         &kMd5,  &kSha256,  &kFirmwareName,    &kKeyLocation, &kReleaseKey, &kSuspectAfter,
    &kRecordsFolder, &kStationName, &kRecordsRequired, &kShip, &kShipCa, &kShipCertificate, &kShipKey, &kLanguage,
};
constexpr std::span<const Row* const> Table() { return kTable; }
// Whether `row` is one of the table's: a setting read anywhere else would be
// neither judged, set nor listed.
constexpr bool Listed(const Row& row) {
  // By name, not by address: a sanitizer's build keeps the addresses of
  // two constants from being compared while compiling.
  for (const Row* r : kTable)
    if (std::string_view(r->section) == row.section && std::string_view(r->key) == row.key && r->type == row.type)
      return true;
  return false;
}

// "URLZel-3" (`group` 3 of a numbered row), "SuspectAfter".
std::string KeyName(const Row& row, int group = 0);
// "[SLOTS] SuspectAfter", "[DATABASE] URLZel-3".
std::string Name(const Row& row, int group = 0);
// "DATABASE URLZel-0..4", "SLOTS SuspectAfter".
std::string Keys(const Row& row);
// What the station does without it, for people: "3", "the computer's name";
// "" for a setting the station does without.
std::string Without(const Row& row);

// What the station takes from `text` ("" unset) and, for a value it does
// not take as written, why not (words that follow the value: "is not 64
// hexadecimal digits"). `folder` is the station's, for paths.
template <typename V>
struct Read {
  V value;
  std::string why;
};
Read<std::string> Parse(const Address& key, const std::string& text, const std::string& folder);
Read<std::string> Parse(const KeyHash& key, const std::string& text, const std::string& folder);
Read<std::string> Parse(const Digest& key, const std::string& text, const std::string& folder);
Read<std::string> Parse(const Text& key, const std::string& text, const std::string& folder);
Read<unsigned> Parse(const Threshold& key, const std::string& text, const std::string& folder);
Read<bool> Parse(const Flag& key, const std::string& text, const std::string& folder);
Read<std::optional<shipping::Collector>> Parse(const Collector& key, const std::string& text,
                                               const std::string& folder);
Read<std::string> Parse(const Path& key, const std::string& text, const std::string& folder);
Read<std::string> Parse(const KeyUri& key, const std::string& text, const std::string& folder);
Read<std::string> Parse(const Sha256& key, const std::string& text, const std::string& folder);
// The language the setting names; unset or naming none, the system's.
Read<say::Language> Parse(const Language& key, const std::string& text, const std::string& folder);
// The keys read, files from `folder`; with no folder (a value judged apart
// from any station, as quenta-pkg set does) the keys written in the value
// only, the files being read where the station reads them.
Read<release::KeySet> Parse(const ReleaseKeys& key, const std::string& text, const std::string& folder);

// "" when the station takes `value` as `row` says, else why not.
std::string Judge(const Row& row, const std::string& value);

// DevPath.ini's settings as one reader sees them, each read at its first
// use and then kept: a job takes one at its start, so a setting reads the
// same all through the job, and a change takes effect at the next job. One
// thread's own.
class Snapshot {
 public:
  using Reader = std::function<std::string(const char* section, const std::string& key)>;
  // As the station reads: through the helper library into its 1024-byte
  // buffer, paths from the station's (current) folder.
  Snapshot();
  Snapshot(Reader read, std::string folder);
  // A reader of DevPath.ini through the helper library that reads up to
  // `capacity` - 1 bytes of a value (past what the station reads, to judge).
  static Reader HelperLibrary(uint32_t capacity = bindingfile::kValueBufferSize);

  // What the station takes for the setting `K`, a row of the table (a row
  // left out of it does not compile): file.Get<settings::kSuspectAfter>(),
  // file.Get<settings::kUrlZel>(group).
  template <const auto& K>
  auto Get(int group = 0) const {
    static_assert(Listed(K), "a setting is read through its row in settings::kTable");
    return ValueAt(K, group);
  }
  // The same for a row known only as the program runs (one that walks the
  // table); a row outside the table throws.
  template <Type T>
  typename Key<T>::Value ValueAt(const Key<T>& key, int group = 0) const {
    return Parse(key, Text(key, group), m_folder).value;
  }
  // The setting as written ("" unset).
  const std::string& Text(const Row& row, int group = 0) const;
  // "" when the station takes it (or it is unset), else why not.
  template <const auto& K>
  std::string Why(int group = 0) const {
    static_assert(Listed(K), "a setting is read through its row in settings::kTable");
    return Parse(K, Text(K, group), m_folder).why;
  }
  std::string Why(const Row& row, int group = 0) const;
  const std::string& Folder() const { return m_folder; }

 private:
  Reader m_read;
  std::string m_folder;
  mutable std::map<std::string, std::string> m_seen;  // "section]key" -> text
};

// The station's TLS files for shipping, as the settings name them.
shipping::TlsFiles ShipFiles(const Snapshot& file);

struct Setting {
  std::string section, key;  // as the station spells them
};
// "" when `value` may be set for `section`/`key` (any case) by a script,
// with `out` their spelling in the file; else the word that says why not.
// An empty value clears a setting.
std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out);

// Every setting `file` holds that the station would not take: its row and
// "[SECTION] Key: "value" why". Those quenta-check looks at apart are left
// to it when `apart` is false.
struct Bad {
  const Row* row;
  std::string why;
};
std::vector<Bad> BadValues(const Snapshot& file, bool apart);

// The settings for a program's --help, one a line under `indent`:
// "  SLOTS SuspectAfter: failures in a row after which a slot is suspect
// (without it: 3)".
std::string HelpText(const std::string& indent);

}  // namespace settings
