// Who may read a file on Windows: its access list, not mode bits.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "system.h"

namespace platform::win32 {

// Whether the list lets an ordinary user read: one who is in Everyone,
// Users, Authenticated Users and Interactive, or a guest (Everyone only),
// or a signed-in account outside Users. The entries are taken in order, a
// deny before an allow wins, and a right to change the list or the owner
// counts as read. A null list lets everyone do everything.
bool AclLetsOthersRead(const ACL* dacl);

// The single accounts (not groups) the list lets read, by name
// ("DOMAIN\\user"): an account named on the key stays there when it leaves
// the station's groups.
std::vector<std::string> AccountsNamedIn(const ACL* dacl);
// The accounts and groups the list lets change a file or folder besides the
// owner, SYSTEM, the administrators and TrustedInstaller; "" none.
std::string WritersBesidesAdministrators(const ACL* dacl, PSID owner);

// Who besides SYSTEM and the administrators may read a file by its list: the
// owner only (OWNER RIGHTS and CREATOR OWNER are no group), named groups,
// or others (AclLetsOthersRead).
FileReaders ReadersOf(const ACL* dacl);

// An account's or group's name as Windows shows it ("DOMAIN\\name"), in
// UTF-8; "" when the computer cannot name it.
std::string AccountName(PSID sid, SID_NAME_USE* use = nullptr);

// Who besides the administrators may take an entry out of a folder of this
// list and owner (FILE_DELETE_CHILD, or the right to change the list or
// the owner), by name; "" nobody.
std::string SwappersIn(const ACL* dacl, PSID owner);

// The SID of a group that may be given the key (not every user, not one
// person's account); "" or why not.
std::string LookUpGroup(const std::string& name, std::vector<BYTE>& sid);

// Whether a SID stands for every user or a crowd of them (Everyone, Users,
// Authenticated Users, Interactive, Guests, ...): never given the key.
bool IsEveryUser(PSID sid);

// What an owner of a key file can do beyond its list: nothing when it is
// SYSTEM or the administrators, or when the list holds OWNER RIGHTS entries
// (which replace the owner's implicit right to change the list) that give
// no right to change the list or the owner.
enum class OwnerVerdict { kFine, kMayChangeTheList, kEveryUser };
OwnerVerdict JudgeOwner(PSID owner, const ACL* dacl);

// The list RestrictAccess sets: SYSTEM and Administrators all rights,
// `group` and `engineers` (either may be null) as `rights` says. LocalFree
// it; null on failure (GetLastError).
PACL RestrictedAcl(PSID group, PSID engineers, const AccessRights& rights);

}  // namespace platform::win32
