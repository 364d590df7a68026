// Who may read a file on Windows: its access list, not mode bits.
#pragma once

#include <windows.h>

namespace platform::win32 {

// Whether the list lets Everyone, Users or Authenticated Users read: an
// allow entry with read access for one of them that no earlier deny entry
// for the same group cancels. A null list lets everyone do everything.
bool AclLetsOthersRead(const ACL* dacl);

// The list RestrictAccess sets: SYSTEM, Administrators and `caller` all
// rights, `group` (may be null) read and write (a folder: and delete, every
// entry inherited by what is made in it). LocalFree it; null on failure
// (GetLastError).
PACL RestrictedAcl(PSID caller, PSID group, bool folder);

}  // namespace platform::win32
