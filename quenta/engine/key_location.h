// Where [DATABASE] Key says the station key lives, as the job, quenta-check
// and the settings read it: a PKCS #11 token (pkcs11:, the Linux build) or
// Windows' key storage (cng:, the Windows build).
#pragma once

#include <memory>
#include <string>

#include "package.h"
#include "token_key.h"

namespace package {

// The key that opens headers there, or null with `why` ([DATABASE] Key
// malformed, or of a kind this build cannot use). `where` names it for
// people: "the token "line" (key "station")".
std::unique_ptr<HeaderKey> KeyFromSetting(const std::string& location, std::string& why, std::string& where);
// "" when this build can use the setting, else why not.
std::string CheckKeyLocation(const std::string& location);

// What keeps the key the setting names, told as it is: a software token
// (SoftHSM2) or Windows' software key storage keeps it in files, which a copy
// of the disk takes along with the PIN; only a TPM or a hardware token keeps
// it out of a copy.
struct KeyHolder {
  HolderKind kind = HolderKind::kUnknown;
  std::string words;  // for the line engineer: what it is and what that means
};
// "" when told, else why the holder could not be asked.
std::string HolderOf(const std::string& location, KeyHolder& out);

}  // namespace package
