// Every setting of DevPath.ini the line sets, declared once: where it is,
// what kind of value it takes, what the station does without it, and the
// word for a value the station would not take. The station, quenta-check
// and quenta-pkg set read it; the key (quenta-pkg keygen) and the bindings
// (the binding tool) are not settings of this table.
#pragma once

#include <functional>
#include <string>
#include <vector>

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
};

struct Row {
  const char* section;
  const char* key;       // for a numbered setting, the part before the digit ("URLZel-")
  bool numbered;         // key0 .. key4, one per key group
  Type type;
  const char* fallback;  // what the station takes when it is not set
  const char* what;      // for people
  bool checkedApart;     // quenta-check has a check of its own for it
};

const std::vector<Row>& Table();

// "" when the station takes `value` as `row` says, else why not (words that
// follow the value: "is not 64 hexadecimal digits").
std::string Judge(const Row& row, const std::string& value);

struct Setting {
  std::string section, key;  // as the station spells them
};
// "" when `value` may be set for `section`/`key` (any case) by a script,
// with `out` their spelling in the file; else the word that says why not.
// An empty value clears a setting.
std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out);

// Every setting the file holds that the station would not take: its row
// and "[SECTION] Key: "value" why"; `read` gives a setting's value ("" unset).
// Those quenta-check looks at apart are left to it when `apart` is false.
struct Bad {
  const Row* row;
  std::string why;
};
std::vector<Bad> BadValues(const std::function<std::string(const char* section, const std::string& key)>& read,
                           bool apart);

}  // namespace settings
