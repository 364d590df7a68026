// Who may read and change the station's key on Windows: access lists set
// when a file is made, checked by what they let an ordinary user do.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "file_access_win32.h"
#include "system.h"
#include "text_win32.h"

namespace platform {
namespace win32 {
namespace {

// A well-known SID built in the object's own buffer, so the pointer lives as long as the object.
// `ok` must be true before `sid` is used.
struct WellKnown {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  bool ok = false;
  explicit WellKnown(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof sid;
    ok = ::CreateWellKnownSid(type, nullptr, sid, &size) != 0;
  }
};

// A domain's own "Domain Users" (513) and "Domain Guests" (514): S-1-5-21-...-RID.
bool IsDomainCrowd(PSID sid, DWORD rid) {
  // The count and the parts are read straight from the SID's memory, so validity comes first.
  if (!::IsValidSid(sid)) return false;
  const UCHAR count = *::GetSidSubAuthorityCount(sid);
  const SID_IDENTIFIER_AUTHORITY* authority = ::GetSidIdentifierAuthority(sid);
  static const SID_IDENTIFIER_AUTHORITY kNt = SECURITY_NT_AUTHORITY;
  // S-1-5-21-a-b-c-513 has five sub-authorities: index 0 is 21, index 4 is 513. The three between
  // name the domain and are not compared, so the group of whichever domain matches.
  return count == 5 && std::equal(std::begin(kNt.Value), std::end(kNt.Value), authority->Value) &&
         *::GetSidSubAuthority(sid, 0) == SECURITY_NT_NON_UNIQUE && *::GetSidSubAuthority(sid, 4) == rid;
}

bool IsOneOf(PSID sid, std::initializer_list<WELL_KNOWN_SID_TYPE> types) {
  for (WELL_KNOWN_SID_TYPE type : types)
    if (::IsWellKnownSid(sid, type)) return true;
  return false;
}

// Those whom a key file must never let read, each by the groups it is in.
// A SID of one authority and one or two sub-authorities, compared by value:
// not every system's table of well-known SIDs knows the newer ones.
bool IsSidOf(PSID sid, BYTE authority, DWORD first, DWORD second = ~0u) {
  // `second` left at ~0u means that the SID must have a single sub-authority. For S-1-5-64-10 the
  // call is (5, 64, 10) and the count must be 2; for S-1-5-113 it is (5, 113) and the count must
  // be 1.
  if (!::IsValidSid(sid)) return false;
  const UCHAR count = *::GetSidSubAuthorityCount(sid);
  const SID_IDENTIFIER_AUTHORITY* a = ::GetSidIdentifierAuthority(sid);
  // The authority is six bytes, highest first. The ones compared here fit in the last byte, so the
  // first five must be zero.
  for (int i = 0; i < 5; ++i)
    if (a->Value[i] != 0) return false;
  if (a->Value[5] != authority || count != (second == ~0u ? 1 : 2)) return false;
  return *::GetSidSubAuthority(sid, 0) == first && (second == ~0u || *::GetSidSubAuthority(sid, 1) == second);
}
// Local account (S-1-5-113): every local account's token.
bool IsLocalAccount(PSID sid) { return IsSidOf(sid, 5, 113); }
// Authentication authority asserted identity (S-1-18-1): every token made
// from a password or smart card sign-in.
bool IsAssertedIdentity(PSID sid) { return IsSidOf(sid, 18, 1); }
// NTLM Authentication (S-1-5-64-10): every network sign-in by NTLM.
bool IsNtlmAuthentication(PSID sid) { return IsSidOf(sid, 5, 64, 10); }

// Remote Interactive Logon (S-1-5-14): every session over Remote Desktop.
bool OrdinaryUserIsIn(PSID sid) {
  // This and the two functions below each describe a kind of account by the groups its token may
  // carry. MayRead applies an entry to a kind when the matching function says yes, so a group
  // added here widens both what is granted and what is denied to that kind.
  return IsOneOf(sid, {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinInteractiveSid, WinLocalSid,
                       WinConsoleLogonSid, WinThisOrganizationSid, WinRemoteLogonIdSid}) ||
         IsLocalAccount(sid) || IsAssertedIdentity(sid) || IsDomainCrowd(sid, DOMAIN_GROUP_RID_USERS);
}
// Authenticated Users and Users are absent, since Windows does not count a guest among the
// authenticated. A deny entry for them therefore takes nothing from a guest who is let in through
// Everyone.
bool GuestIsIn(PSID sid) {
  return IsOneOf(sid, {WinWorldSid, WinBuiltinGuestsSid, WinInteractiveSid, WinLocalSid}) || IsLocalAccount(sid) ||
         IsDomainCrowd(sid, DOMAIN_GROUP_RID_GUESTS);
}
// An account that reads over the network (a share of the station's folder).
bool NetworkAccountIsIn(PSID sid) {
  // Interactive and Local are absent, because a network sign-in carries neither. A deny entry for
  // Interactive alone leaves this kind able to read.
  return IsOneOf(sid, {WinWorldSid, WinAuthenticatedUserSid, WinNetworkSid, WinThisOrganizationSid}) ||
         IsNtlmAuthentication(sid) || IsLocalAccount(sid) || IsAssertedIdentity(sid);
}

// NT SERVICE\TrustedInstaller, which owns Windows' own files.
bool IsTrustedInstaller(PSID sid) {
  // The whole SID is compared, all six sub-authorities, so another SID that shares only the
  // leading 80 does not pass.
  static const DWORD kRids[] = {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464};
  const SID_IDENTIFIER_AUTHORITY* authority = ::GetSidIdentifierAuthority(sid);
  const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!authority || std::memcmp(authority, &nt, sizeof nt) != 0 || *::GetSidSubAuthorityCount(sid) != 6) return false;
  for (DWORD i = 0; i < 6; ++i)
    if (*::GetSidSubAuthority(sid, i) != kRids[i]) return false;
  return true;
}

// Turns generic rights into the file rights they stand for, so callers can test single bits.
// GENERIC_READ becomes FILE_GENERIC_READ, which contains FILE_READ_DATA; without this step a list
// written with generic rights would seem to grant no reading. Specific bits pass through
// unchanged.
ACCESS_MASK Mapped(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ::MapGenericMask(&mask, &mapping);
  return mask;
}

// Whether one kind of account may read the data: the entries that apply to
// it in order, each right decided by the first entry that names it.
bool MayRead(const ACL* dacl, bool (*isIn)(PSID)) {
  // A bit goes into one of the two masks at its first mention and stays there. A deny of 0x1
  // (FILE_READ_DATA) followed by an allow of 0x3 gives denied 0x1 and granted 0x2, so the data
  // cannot be read; in the opposite order granted is 0x3 and the later deny changes nothing.
  ACCESS_MASK granted = 0, denied = 0;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for children only
    // Audit and object entries are passed over: the cast below fits the plain allow and deny
    // layout.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both kinds keep their mask and SID at the same places.
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!isIn(const_cast<DWORD*>(&ace->SidStart))) continue;
    const ACCESS_MASK mask = Mapped(ace->Mask);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) denied |= mask & ~granted;
    else granted |= mask & ~denied;
  }
  // A right to change the list or the owner is a right to read.
  return (granted & (FILE_READ_DATA | WRITE_DAC | WRITE_OWNER)) != 0;
}

// A looked-up SID with its own storage. Empty bytes stand for "no such account given", and get()
// then returns null, which RestrictedAcl takes as "no entry".
struct Sid {
  std::vector<BYTE> bytes;
  SID_NAME_USE use = SidTypeUnknown;
  PSID get() { return bytes.empty() ? nullptr : bytes.data(); }
};

// The SID of an account or group name; "" or why not.
std::string LookUp(const std::string& name, Sid& out) {
  DWORD sidSize = 0, domainSize = 0;
  const std::wstring wide = Wide(name);
  ::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sidSize, nullptr, &domainSize, &out.use);
  out.bytes.assign(sidSize ? sidSize : 1, 0);
  std::wstring domain(domainSize ? domainSize : 1, L'\0');
  if (sidSize == 0 ||
      !::LookupAccountNameW(nullptr, wide.c_str(), out.bytes.data(), &sidSize, domain.data(), &domainSize, &out.use)) {
    out.bytes.clear();
    return "there is no account or group \"" + name + "\" on this computer";
  }
  if (IsEveryUser(out.get()))
    return "\"" + name + "\" stands for every user of this computer, and the station's key must not be read by "
           "every user: name the station's own group (for example a group \"QuentaStation\" of the station's "
           "accounts)";
  // A person's account named here keeps the key when the person leaves the
  // line; a group is emptied instead.
  if (out.use != SidTypeGroup && out.use != SidTypeAlias && out.use != SidTypeWellKnownGroup)
    return "\"" + name + "\" is not a group (it is " + (out.use == SidTypeUser ? "a user's account" : "no group") +
           "): name a group of accounts, so that whoever leaves the line leaves the group and loses the key";
  return {};
}

// An empty name is no error: its Sid stays empty and no entry is made for it. The group is looked
// up first, so when both names are wrong the group's reason is the one returned.
std::string LookUpBoth(const KeyAccess& who, Sid& group, Sid& engineers) {
  if (!who.group.empty())
    if (std::string why = LookUp(who.group, group); !why.empty()) return why;
  if (!who.engineers.empty())
    if (std::string why = LookUp(who.engineers, engineers); !why.empty()) return why;
  return {};
}

// A protected list with the Administrators as owner, ready for CreateFile or
// SetNamedSecurityInfo.
struct Descriptor {
  // The members point at one another: `attributes` at `sd`, and `sd` at `acl`. The object must
  // stay where it is, and alive, until the system call that uses it has returned.
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR sd{};
  SECURITY_ATTRIBUTES attributes{};
  WellKnown admins{WinBuiltinAdministratorsSid};
  ~Descriptor() {
    // SetEntriesInAcl allocates the list with LocalAlloc, so LocalFree is its counterpart.
    if (acl) ::LocalFree(acl);
  }
  std::string Make(const KeyAccess& who, const AccessRights& rights) {
    Sid group, engineers;
    if (std::string why = LookUpBoth(who, group, engineers); !why.empty()) return why;
    acl = RestrictedAcl(group.get(), engineers.get(), rights);
    if (!acl) return ErrorText(::GetLastError());
    // The protected flag closes the list to entries inherited from the folder, which could
    // otherwise bring in readers that RestrictedAcl left out.
    if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return ErrorText(::GetLastError());
    // FALSE keeps the file's handle from being inherited by child processes.
    attributes = {sizeof attributes, &sd, FALSE};
    return {};
  }
};

}  // namespace

std::string AccountName(PSID sid, SID_NAME_USE* use) {
  wchar_t name[256] = {}, domain[256] = {};
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE kind{};
  if (!::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &kind)) return {};
  if (use) *use = kind;
  return domain[0] ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
}

std::string LookUpGroup(const std::string& name, std::vector<BYTE>& sid) {
  Sid found;
  const std::string why = LookUp(name, found);
  sid = why.empty() ? found.bytes : std::vector<BYTE>{};
  return why;
}

// Wider than the three kinds above: it adds anonymous, batch, dial-up, remote desktop and service
// sign-ins. LookUp uses it to refuse a group name and JudgeOwner to refuse an owner, so a SID
// added here changes both.
bool IsEveryUser(PSID sid) {
  return OrdinaryUserIsIn(sid) || GuestIsIn(sid) || NetworkAccountIsIn(sid) ||
         IsOneOf(sid, {WinAnonymousSid, WinBatchSid, WinDialupSid, WinRemoteLogonIdSid,
                       WinBuiltinRemoteDesktopUsersSid, WinServiceSid});
}

bool AclLetsOthersRead(const ACL* dacl) {
  // A null list means no protection, and Windows lets everyone in. An empty list is the opposite:
  // it has no entries, nothing is granted, and the answer is false.
  if (!dacl) return true;
  // The kinds are judged one at a time, since a deny for one must not hide a grant to another.
  // With Guests denied and then Everyone allowed, the guest cannot read but the ordinary user can,
  // and the answer is true.
  return MayRead(dacl, OrdinaryUserIsIn) || MayRead(dacl, GuestIsIn) || MayRead(dacl, NetworkAccountIsIn);
}

std::string WritersBesidesAdministrators(const ACL* dacl, PSID owner) {
  // Writing, adding or removing files, or changing the list or the owner.
  constexpr DWORD kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                             FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
  std::string writers;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    if (!(Mapped(ace->Mask) & kChanges)) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        (owner && ::EqualSid(sid, owner)) || IsTrustedInstaller(sid))
      continue;
    std::string who = AccountName(sid);
    if (who.empty()) who = "an account the computer cannot name";
    if (writers.find(who) == std::string::npos) writers += (writers.empty() ? "" : ", ") + who;
  }
  return writers;
}

std::string SwappersIn(const ACL* dacl, PSID owner) {
  // No list at all lets everyone do anything.
  if (!dacl) return "Everyone";
  std::string who;
  auto add = [&](const std::string& w) {
    if (who.find(w) == std::string::npos) who += (who.empty() ? "" : ", ") + w;
  };
  // An owner may change the folder's list unless it says what the owner may.
  if (owner && !::IsWellKnownSid(owner, WinLocalSystemSid) && !::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
      !IsTrustedInstaller(owner) && JudgeOwner(owner, dacl) != OwnerVerdict::kFine) {
    const std::string name = AccountName(owner);
    add("its owner " + (name.empty() ? std::string("(an account the computer cannot name)") : name));
  }
  // Removing or renaming what is in it (FILE_DELETE_CHILD), or giving
  // oneself that right; making files or folders in it takes nothing away.
  constexpr DWORD kSwaps = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    if (!(Mapped(ace->Mask) & kSwaps)) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsTrustedInstaller(sid) || ::IsWellKnownSid(sid, WinCreatorOwnerSid))
      continue;
    const std::string name = AccountName(sid);
    add(name.empty() ? std::string("an account the computer cannot name") : name);
  }
  return who;
}

std::vector<std::string> AccountsNamedIn(const ACL* dacl) {
  std::vector<std::string> named;
  if (!dacl) return named;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    if (!(Mapped(ace->Mask) & (FILE_READ_DATA | WRITE_DAC | WRITE_OWNER))) continue;
    SID_NAME_USE use{};
    const std::string name = AccountName(const_cast<DWORD*>(&ace->SidStart), &use);
    if (name.empty() || use != SidTypeUser) continue;
    named.push_back(name);
  }
  return named;
}

// Windows lets an owner change the access list even when no entry says so, unless the list has an
// entry for Owner Rights, which then replaces that implicit right. An ordinary owner is therefore
// fine only when such an entry exists and no entry for Owner Rights or for the owner itself gives
// WRITE_DAC or WRITE_OWNER.
OwnerVerdict JudgeOwner(PSID owner, const ACL* dacl) {
  // An owner that is not known is treated as one who could change the list.
  if (!owner) return OwnerVerdict::kMayChangeTheList;
  // These two have full access in RestrictedAcl anyway, so owning the file gives them nothing
  // more.
  if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid))
    return OwnerVerdict::kFine;
  if (IsEveryUser(owner)) return OwnerVerdict::kEveryUser;
  if (!dacl) return OwnerVerdict::kMayChangeTheList;
  // Becomes true at an Owner Rights entry that does not let the list be changed. A list from
  // RestrictedAcl with `ownerHeld` gives that entry reading and writing, so it ends as kFine; the
  // same list without the entry ends as kMayChangeTheList.
  bool held = false;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const bool changesList = (Mapped(ace->Mask) & (WRITE_DAC | WRITE_OWNER)) != 0;
    // Finding this entry does not end the loop: a later one may still name the owner directly with
    // the right to change the list.
    if (::IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
      if (changesList) return OwnerVerdict::kMayChangeTheList;
      held = true;
    } else if (::EqualSid(sid, owner) && changesList) {
      return OwnerVerdict::kMayChangeTheList;
    }
  }
  return held ? OwnerVerdict::kFine : OwnerVerdict::kMayChangeTheList;
}

PACL RestrictedAcl(PSID group, PSID engineers, const AccessRights& rights) {
  WellKnown system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), ownerRights(WinCreatorOwnerRightsSid);
  if (!system.ok || !admins.ok || !ownerRights.ok) return nullptr;
  const DWORD inherit = rights.folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  EXPLICIT_ACCESS_W entries[5] = {};
  ULONG count = 0;
  auto add = [&](void* sid, DWORD mask) {
    if (!sid || mask == 0) return;
    EXPLICIT_ACCESS_W& e = entries[count++];
    e.grfAccessPermissions = mask;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = inherit;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  };
  constexpr DWORD kReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  auto mask = [&](Access a) -> DWORD {
    switch (a) {
      case Access::kNone: return 0;
      case Access::kRead: return FILE_GENERIC_READ;
      case Access::kReadWrite: return kReadWrite;
      case Access::kReadWriteRemove: return kReadWrite | DELETE;
    }
    return 0;
  };
  add(system.sid, FILE_ALL_ACCESS);
  add(admins.sid, FILE_ALL_ACCESS);
  // The file's own list gives its remover nothing: removing another's file
  // is the folder's right.
  add(engineers, mask(rights.engineers) | (rights.engineersRemoveAny ? FILE_DELETE_CHILD : 0));
  add(group, mask(rights.group));
  // Stands in for an owner's implicit right to change the list (an
  // engineer's save through ReplaceFile leaves the engineer the owner; a
  // record's maker could make it runnable), so no owner can give the file
  // to anyone.
  if (rights.ownerHeld) add(ownerRights.sid, kReadWrite);
  PACL acl = nullptr;
  if (const DWORD e = ::SetEntriesInAclW(count, entries, nullptr, &acl); e != ERROR_SUCCESS) {
    ::SetLastError(e);
    return nullptr;
  }
  return acl;
}

}  // namespace win32

FileReaders WhoMayRead(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(win32::Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return FileReaders::kUnknown;
  const FileReaders readers = win32::ReadersOf(dacl);
  ::LocalFree(descriptor);
  return readers;
}

namespace win32 {

FileReaders ReadersOf(const ACL* dacl) {
  if (AclLetsOthersRead(dacl)) return FileReaders::kOthers;
  FileReaders readers = FileReaders::kOwnerOnly;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE)) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    // OWNER RIGHTS is the owner, whoever that is, and CREATOR OWNER only
    // passed on to what is made inside: neither is a group that reads.
    if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || ::IsWellKnownSid(sid, WinCreatorOwnerSid))
      continue;
    if (Mapped(ace->Mask) & FILE_READ_DATA) readers = FileReaders::kGroup;
  }
  return readers;
}

}  // namespace win32

// Runs the lookups and drops the SIDs, so wrong names can be reported before a file is touched.
std::string CheckKeyAccess(const KeyAccess& who) {
  win32::Sid group, engineers;
  return win32::LookUpBoth(who, group, engineers);
}

std::string RestrictAccess(const std::string& path, const KeyAccess& who, const AccessRights& rights) {
  win32::Descriptor d;
  if (std::string why = d.Make(who, rights); !why.empty()) return why;
  // The owner too: a copied-in file's old owner could give itself the key.
  std::wstring target = win32::Wide(path);
  const DWORD e = ::SetNamedSecurityInfoW(
      target.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, d.admins.sid,
      nullptr, d.acl, nullptr);
  if (e == ERROR_INVALID_OWNER || e == ERROR_ACCESS_DENIED || e == ERROR_PRIVILEGE_NOT_HELD)
    return ErrorText(e) + " (run it as an administrator)";
  return e == ERROR_SUCCESS ? std::string() : ErrorText(e);
}

uint32_t CreateProtectedFile(const std::string& path, const std::string& data, const KeyAccess& who,
                             const AccessRights& rights, std::string* why) {
  win32::Descriptor d;
  if (std::string refused = d.Make(who, rights); !refused.empty()) {
    const DWORD error = ::GetLastError();
    if (why) *why = refused;
    return error ? error : ERROR_INVALID_PARAMETER;
  }
  HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_WRITE, 0, &d.attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD error = 0, written = 0;
  if (!::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) error = ::GetLastError();
  else if (written != data.size()) error = ERROR_DISK_FULL;
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  if (error != 0) ::DeleteFileW(win32::Wide(path).c_str());
  return error;
}

OwnerProblem KeyFileOwnerProblem(const std::string& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(win32::Wide(path).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
    return {"an owner that could not be read", false};
  OwnerProblem problem;
  const win32::OwnerVerdict verdict = win32::JudgeOwner(owner, dacl);
  if (verdict != win32::OwnerVerdict::kFine) {
    problem.owner = owner ? win32::AccountName(owner) : std::string();
    if (problem.owner.empty()) problem.owner = "an unknown account";
    problem.everyUser = verdict == win32::OwnerVerdict::kEveryUser;
  }
  ::LocalFree(descriptor);
  return problem;
}

std::string KeyFileNamedAccounts(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(win32::Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  std::string text;
  for (const std::string& name : win32::AccountsNamedIn(dacl)) text += (text.empty() ? "" : ", ") + name;
  ::LocalFree(descriptor);
  return text;
}

std::string OtherWriters(const std::string& path, bool& known) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  known = ::GetNamedSecurityInfoW(win32::Wide(path).c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                  nullptr, &descriptor) == ERROR_SUCCESS;
  if (!known) return {};
  // No list at all lets everyone do anything.
  std::string writers = dacl ? win32::WritersBesidesAdministrators(dacl, owner) : "Everyone";
  ::LocalFree(descriptor);
  return writers;
}

std::string Swappers(const std::string& parent, const std::string& child, bool& known) {
  PACL dacl = nullptr;
  PSID owner = nullptr, childOwner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr, childDescriptor = nullptr;
  known = ::GetNamedSecurityInfoW(win32::Wide(parent).c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                  nullptr, &descriptor) == ERROR_SUCCESS &&
          ::GetNamedSecurityInfoW(win32::Wide(child).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &childOwner, nullptr, nullptr, nullptr, &childDescriptor) == ERROR_SUCCESS;
  // The station folder's own owner may change it anyway (folder.writers
  // speaks of it): as the parent's owner it is told no more.
  const std::string who =
      known ? win32::SwappersIn(dacl, owner && childOwner && ::EqualSid(owner, childOwner) ? nullptr : owner) : "";
  if (descriptor) ::LocalFree(descriptor);
  if (childDescriptor) ::LocalFree(childDescriptor);
  return who;
}

// The icacls part drops the inherited entries and grants the named ones again. (OI)(CI) passes
// each on to files and subfolders, F is full access and RX is reading and running. The names in
// angle brackets are for the reader to fill in; only `folder` is put in here.
std::string ProgramFolderAdvice(const std::string& folder) {
  return "as an administrator: icacls \"" + folder +
         "\" /inheritance:r /grant Administrators:(OI)(CI)F SYSTEM:(OI)(CI)F \"<station accounts' group>\":(OI)(CI)RX "
         "\"<line engineers' group>\":(OI)(CI)RX, then quenta-pkg protect as before";
}

std::string ProtectAdvice() {
  return "as an administrator: quenta-pkg protect --ini DevPath.ini --group <station accounts' group> "
         "--engineers <line engineers' group>";
}

bool SavesInPlaceKeepAJournal() { return true; }

}  // namespace platform
