// Decisions over Windows access rights that Wine cannot play: who may read a
// file by its access list, and what a failed CreateMutex means.
#include <windows.h>
#include <gtest/gtest.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "dialog_support_win32.h"
#include "file_access_win32.h"
#include "key_rights.h"
#include "machine_mutex_win32.h"
#include "system.h"

namespace {

struct Entry {
  bool allow;
  WELL_KNOWN_SID_TYPE who;
  ACCESS_MASK mask;
  BYTE flags = 0;
};

struct AclCase {
  const char* name;
  std::vector<Entry> entries;
  bool othersRead;
};

const AclCase kAcls[] = {
    {"owner_and_system_only",
     {{true, WinCreatorOwnerSid, FILE_ALL_ACCESS}, {true, WinLocalSystemSid, FILE_ALL_ACCESS}},
     false},
    {"administrators_only", {{true, WinBuiltinAdministratorsSid, GENERIC_ALL}}, false},
    {"everyone_reads", {{true, WinWorldSid, FILE_GENERIC_READ}}, true},
    {"users_read_as_a_program_folder_gives", {{true, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}}, true},
    {"authenticated_users_generic_read", {{true, WinAuthenticatedUserSid, GENERIC_READ}}, true},
    {"users_full_control", {{true, WinBuiltinUsersSid, GENERIC_ALL}}, true},
    // Attributes and the security descriptor, but not the data.
    {"users_may_only_read_attributes", {{true, WinBuiltinUsersSid, FILE_READ_ATTRIBUTES | READ_CONTROL}}, false},
    {"users_denied_before_allowed",
     {{false, WinBuiltinUsersSid, FILE_READ_DATA}, {true, WinBuiltinUsersSid, FILE_GENERIC_READ}},
     false},
    // A guest is in Everyone but not in Users.
    {"users_denied_but_everyone_allowed",
     {{false, WinBuiltinUsersSid, FILE_READ_DATA}, {true, WinWorldSid, FILE_GENERIC_READ}},
     true},
    // Everyone is every account: denied first, nobody is let in after.
    {"deny_everyone_then_allow_users",
     {{false, WinWorldSid, FILE_READ_DATA}, {true, WinBuiltinUsersSid, FILE_GENERIC_READ}},
     false},
    {"allow_users_then_deny_everyone",
     {{true, WinBuiltinUsersSid, FILE_GENERIC_READ}, {false, WinWorldSid, FILE_READ_DATA}},
     true},
    // A right to change the list is a right to read.
    {"users_may_only_change_the_list", {{true, WinBuiltinUsersSid, WRITE_DAC}}, true},
    {"users_may_only_take_ownership", {{true, WinBuiltinUsersSid, WRITE_OWNER}}, true},
    {"interactive_reads", {{true, WinInteractiveSid, GENERIC_READ}}, true},
    {"guests_read", {{true, WinBuiltinGuestsSid, FILE_READ_DATA}}, true},
    // Users may write but not read: not a reader.
    {"users_write_only", {{true, WinBuiltinUsersSid, FILE_GENERIC_WRITE}}, false},
    // An entry for the folder's children does not apply to the file.
    {"inherit_only_entry", {{true, WinWorldSid, FILE_GENERIC_READ, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}}, false},
    {"empty_list_lets_nobody", {}, false},
    // Groups every signed-in account is in, locally or over the network.
    {"remote_desktop_sessions_read", {{true, WinRemoteLogonIdSid, FILE_GENERIC_READ}}, true},
};

class AclReaders : public ::testing::TestWithParam<AclCase> {};

TEST_P(AclReaders, OthersReadOnlyWhenTheListSaysSo) {
  std::vector<BYTE> buffer(4096);
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  for (const Entry& e : GetParam().entries) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(::CreateWellKnownSid(e.who, nullptr, sid, &size));
    const BOOL added = e.allow ? ::AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid)
                               : ::AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid);
    ASSERT_TRUE(added);
  }
  EXPECT_EQ(platform::win32::AclLetsOthersRead(acl), GetParam().othersRead);
}

INSTANTIATE_TEST_SUITE_P(Lists, AclReaders, ::testing::ValuesIn(kAcls),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AclReaders, NullListLetsEveryoneRead) { EXPECT_TRUE(platform::win32::AclLetsOthersRead(nullptr)); }

// A folder above the station's: who may take the station's folder out of
// it (remove or rename it, or give themselves the right). Making folders
// in it, as users may at a drive's root, takes nothing away.
TEST(AclSwappers, OnlyTheRightToRemoveOrToChangeTheListTakesAFolderAway) {
  const struct {
    const char* name;
    std::vector<Entry> entries;
    WELL_KNOWN_SID_TYPE owner;
    const char* who;  // a piece of the answer; "" nobody
  } rows[] = {
      {"program_files", {{true, WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}}, WinBuiltinAdministratorsSid,
       ""},
      {"a_drive_root_lets_users_make_folders", {{true, WinAuthenticatedUserSid, FILE_ADD_SUBDIRECTORY}},
       WinBuiltinAdministratorsSid, ""},
      {"users_may_remove_entries", {{true, WinBuiltinUsersSid, FILE_DELETE_CHILD}}, WinBuiltinAdministratorsSid,
       "Users"},
      {"users_modify", {{true, WinBuiltinUsersSid, GENERIC_ALL}}, WinBuiltinAdministratorsSid, "Users"},
      {"users_may_change_the_list", {{true, WinBuiltinUsersSid, WRITE_DAC}}, WinBuiltinAdministratorsSid, "Users"},
      {"owned_by_a_group_of_users", {}, WinBuiltinUsersSid, "its owner"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<BYTE> buffer(4096);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    for (const Entry& e : row.entries) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof sid;
      ASSERT_TRUE(::CreateWellKnownSid(e.who, nullptr, sid, &size));
      ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid));
    }
    BYTE owner[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof owner;
    ASSERT_TRUE(::CreateWellKnownSid(row.owner, nullptr, owner, &size));
    const std::string who = platform::win32::SwappersIn(acl, owner);
    if (*row.who) {
      EXPECT_NE(who.find(row.who), std::string::npos) << who;
    } else {
      EXPECT_EQ(who, "");
    }
  }
  EXPECT_EQ(platform::win32::SwappersIn(nullptr, nullptr), "Everyone");
}

// What quenta-check and protect say of a list: OWNER RIGHTS and CREATOR
// OWNER are the owner, not a group that reads (a stand-in group here: the
// backup operators).
TEST(AclReaders, TheOwnersEntriesAreNoGroup) {
  using R = platform::FileReaders;
  const struct {
    const char* name;
    std::vector<Entry> entries;
    R readers;
  } rows[] = {
      {"owner_rights", {{true, WinCreatorOwnerRightsSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE}}, R::kOwnerOnly},
      {"creator_owner", {{true, WinCreatorOwnerSid, GENERIC_ALL}}, R::kOwnerOnly},
      {"system_and_administrators",
       {{true, WinLocalSystemSid, FILE_ALL_ACCESS}, {true, WinBuiltinAdministratorsSid, FILE_ALL_ACCESS}},
       R::kOwnerOnly},
      {"a_group_reads",
       {{true, WinCreatorOwnerRightsSid, FILE_GENERIC_READ}, {true, WinBuiltinBackupOperatorsSid, GENERIC_READ}},
       R::kGroup},
      {"a_group_only_reads_attributes", {{true, WinBuiltinBackupOperatorsSid, FILE_READ_ATTRIBUTES}}, R::kOwnerOnly},
      {"users_read", {{true, WinBuiltinUsersSid, FILE_GENERIC_READ}}, R::kOthers},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<BYTE> buffer(4096);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    for (const Entry& e : row.entries) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof sid;
      ASSERT_TRUE(::CreateWellKnownSid(e.who, nullptr, sid, &size));
      ASSERT_TRUE(::AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.mask, sid));
    }
    EXPECT_EQ(platform::win32::ReadersOf(acl), row.readers);
  }
}

// The lists protect sets: SYSTEM and Administrators full, the engineers read
// and write the key, the station's group reads it, nobody by name; Wine
// keeps no such list on a file (it keeps mode bits), so the list itself is
// checked.
struct Granted {
  WELL_KNOWN_SID_TYPE who;
  ACCESS_MASK mask;
};

struct ListCase {
  const char* name;
  Protected what;
  std::vector<Granted> entries;  // in any order
  bool inherited;
};

// Users stands for the engineers' group and Backup Operators for the
// station's: any two distinct groups.
const ListCase kLists[] = {
    {"key_file", Protected::kKeyFile,
     {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
      {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE}, {WinBuiltinBackupOperatorsSid, FILE_GENERIC_READ},
      {WinCreatorOwnerRightsSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE}},
     false},
    {"key_copy", Protected::kKeyCopy,
     {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS}},
     false},
    {"records_folder", Protected::kRecordsFolder,
     {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
      {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE},
      {WinBuiltinBackupOperatorsSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE},
      {WinCreatorOwnerRightsSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE}},
     true},
    {"journal_folder", Protected::kJournalFolder,
     {{WinLocalSystemSid, FILE_ALL_ACCESS}, {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
      {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | FILE_DELETE_CHILD},
      {WinBuiltinBackupOperatorsSid, FILE_GENERIC_READ}},
     true},
};

class ProtectLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProtectLists, NameOnlyTheStationsGroups) {
  const ListCase& c = GetParam();
  BYTE engineers[SECURITY_MAX_SID_SIZE], group[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof engineers;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, engineers, &size));
  size = sizeof group;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinBackupOperatorsSid, nullptr, group, &size));
  PACL acl = platform::win32::RestrictedAcl(group, engineers, RightsOf(c.what));
  ASSERT_TRUE(acl);
  std::vector<Granted> found;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ((ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0, c.inherited);
    bool known = false;
    for (const Granted& g : c.entries) {
      if (!::IsWellKnownSid(&ace->SidStart, g.who)) continue;
      known = true;
      EXPECT_EQ(ace->Mask, g.mask) << "entry " << i;
    }
    EXPECT_TRUE(known) << "entry " << i << " names an account it should not";
  }
  EXPECT_EQ(acl->AceCount, c.entries.size());
  ::LocalFree(acl);
  // Without the groups, SYSTEM and the administrators alone.
  PACL alone = platform::win32::RestrictedAcl(nullptr, nullptr, RightsOf(c.what));
  ASSERT_TRUE(alone);
  const bool ownerHeld = c.what == Protected::kRecordsFolder || c.what == Protected::kKeyFile;
  EXPECT_EQ(alone->AceCount, ownerHeld ? 3 : 2);
  EXPECT_FALSE(platform::win32::AclLetsOthersRead(alone));
  ::LocalFree(alone);
}

INSTANTIATE_TEST_SUITE_P(Lists, ProtectLists, ::testing::ValuesIn(kLists),
                         [](const auto& p) { return std::string(p.param.name); });

// An account named on the key, as the first protect named whoever ran it.
TEST(NamedAccounts, AreFoundByName) {
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<BYTE> user(256);
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  ::CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  size = sizeof admins;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  std::vector<BYTE> buffer(1024);
  auto* acl = reinterpret_cast<ACL*>(buffer.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, admins));
  EXPECT_TRUE(platform::win32::AccountsNamedIn(acl).empty()) << "a group is not an account by name";
  ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, me));
  const std::vector<std::string> named = platform::win32::AccountsNamedIn(acl);
  ASSERT_EQ(named.size(), 1u);
  char name[256] = {};
  DWORD nameSize = sizeof name;
  ::GetUserNameA(name, &nameSize);
  EXPECT_NE(named[0].find(name), std::string::npos) << named[0];
  // An account that may only read attributes does not read the key.
  std::vector<BYTE> other(1024);
  auto* attributesOnly = reinterpret_cast<ACL*>(other.data());
  ASSERT_TRUE(::InitializeAcl(attributesOnly, static_cast<DWORD>(other.size()), ACL_REVISION));
  ASSERT_TRUE(::AddAccessAllowedAce(attributesOnly, ACL_REVISION, FILE_READ_ATTRIBUTES | READ_CONTROL, me));
  EXPECT_TRUE(platform::win32::AccountsNamedIn(attributesOnly).empty());
}

TEST(EveryUser, IsNeverGivenTheKey) {
  for (WELL_KNOWN_SID_TYPE crowd : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinInteractiveSid,
                                    WinBuiltinGuestsSid, WinAnonymousSid, WinNetworkSid, WinRemoteLogonIdSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(::CreateWellKnownSid(crowd, nullptr, sid, &size));
    EXPECT_TRUE(platform::win32::IsEveryUser(sid)) << crowd;
  }
  // Groups every signed-in account is in, locally or over the network, given
  // by value (Wine's table of well-known SIDs lacks some): Local account,
  // Authentication authority asserted identity, NTLM Authentication.
  for (const char* crowd : {"S-1-5-113", "S-1-18-1", "S-1-5-64-10"}) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidA(crowd, &sid)) << crowd;
    EXPECT_TRUE(platform::win32::IsEveryUser(sid)) << crowd;
    std::vector<BYTE> buffer(256);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, sid));
    EXPECT_TRUE(platform::win32::AclLetsOthersRead(acl)) << crowd << " reads";
    ::LocalFree(sid);
  }
  for (const char* narrow : {"S-1-5-114", "S-1-18-2"}) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidA(narrow, &sid)) << narrow;
    EXPECT_FALSE(platform::win32::IsEveryUser(sid)) << narrow;
    ::LocalFree(sid);
  }
  for (WELL_KNOWN_SID_TYPE narrow : {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinBuiltinBackupOperatorsSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    ASSERT_TRUE(::CreateWellKnownSid(narrow, nullptr, sid, &size));
    EXPECT_FALSE(platform::win32::IsEveryUser(sid)) << narrow;
  }
}

TEST(RestrictAccess, ANameThatDoesNotExistOrIsEveryUserIsSaid) {
  char folder[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "quenta-acl-" + std::to_string(::GetCurrentProcessId()) + ".ini";
  HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ::CloseHandle(f);
  EXPECT_NE(platform::RestrictAccess(path, {"no-such-group-here", ""}, RightsOf(Protected::kKeyFile)).find("no account or group"),
            std::string::npos);
  for (const char* crowd : {"Users", "Everyone"}) {
    EXPECT_NE(platform::CheckKeyAccess({crowd, ""}).find("stands for every user"), std::string::npos) << crowd;
    EXPECT_NE(platform::CheckKeyAccess({"", crowd}).find("stands for every user"), std::string::npos) << crowd;
  }
  EXPECT_EQ(platform::CheckKeyAccess({"Administrators", ""}), "");
  // A person's account is no group: it keeps the key when the person leaves.
  char me[256] = {};
  DWORD meSize = sizeof me;
  ASSERT_TRUE(::GetUserNameA(me, &meSize));
  EXPECT_NE(platform::CheckKeyAccess({me, ""}).find("is not a group"), std::string::npos) << me;
  EXPECT_NE(platform::CheckKeyAccess({"", me}).find("is not a group"), std::string::npos) << me;
  EXPECT_NE(platform::RestrictAccess(path + ".absent", {}, RightsOf(Protected::kKeyFile)), "");
  ::DeleteFileA(path.c_str());
}

// DialogBox can fail with no error set: the box must not say "completed
// successfully".
TEST(WindowFailure, SaysSomethingTrueWithoutAnError) {
  const std::wstring none = platform::win32::WindowFailureText(0);
  EXPECT_NE(none.find(L"gave no reason"), std::wstring::npos);
  EXPECT_EQ(none.find(L"success"), std::wstring::npos);
  EXPECT_NE(platform::win32::WindowFailureText(ERROR_NOT_ENOUGH_MEMORY).find(L"could not be made: "), std::wstring::npos);
}

TEST(MachineMutex, WhatCreateMutexSays) {
  using platform::win32::ClassifyCreateMutex;
  using platform::win32::MutexOutcome;
  HANDLE some = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x44));
  EXPECT_EQ(ClassifyCreateMutex(some, ERROR_SUCCESS), MutexOutcome::kCreated);
  EXPECT_EQ(ClassifyCreateMutex(some, ERROR_ALREADY_EXISTS), MutexOutcome::kExisted);
  // An elevated station's mutex, seen from a plain user's: held, not absent.
  EXPECT_EQ(ClassifyCreateMutex(nullptr, ERROR_ACCESS_DENIED), MutexOutcome::kHeldElsewhere);
  EXPECT_EQ(ClassifyCreateMutex(nullptr, ERROR_INVALID_HANDLE), MutexOutcome::kFailed);
}

TEST(MachineMutex, ASecondCreateSeesTheFirst) {
  const std::string name = "quenta-test-" + std::to_string(::GetCurrentProcessId());
  platform::win32::MutexOutcome first, second;
  HANDLE a = platform::win32::CreateMachineMutex(name, first);
  HANDLE b = platform::win32::CreateMachineMutex(name, second);
  EXPECT_EQ(first, platform::win32::MutexOutcome::kCreated);
  EXPECT_EQ(second, platform::win32::MutexOutcome::kExisted);
  if (a) ::CloseHandle(a);
  if (b) ::CloseHandle(b);
}

}  // namespace
