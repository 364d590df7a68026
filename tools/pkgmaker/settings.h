// The DevPath.ini settings a script may set on a line's PC (quenta-pkg set):
// package addresses, digests and labels, key hashes, the suspect threshold,
// the records' folder, name, requirement and collector. Never the key
// (keygen) nor the bindings (the binding tool).
#pragma once

#include <string>

namespace settings {

struct Setting {
  std::string section, key;  // as the station spells them
};

// "" when `value` may be set for `section`/`key` (any case), with `out`
// their spelling in the file; else the word that says why not. An empty
// value clears a setting.
std::string Check(const std::string& section, const std::string& key, const std::string& value, Setting& out);

}  // namespace settings
