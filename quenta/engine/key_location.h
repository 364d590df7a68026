// Where [DATABASE] Key says the station key lives, as the job, quenta-check
// and the settings read it: a PKCS #11 token (pkcs11:, the Linux build) or
// Windows' key storage (cng:, the Windows build).
#pragma once

#include <memory>
#include <string>

#include "package.h"

namespace package {

// The key that opens headers there, or null with `why` ([DATABASE] Key
// malformed, or of a kind this build cannot use). `where` names it for
// people: "the token "line" (key "station")".
std::unique_ptr<HeaderKey> KeyFromSetting(const std::string& location, std::string& why, std::string& where);
// "" when this build can use the setting, else why not.
std::string CheckKeyLocation(const std::string& location);

}  // namespace package
