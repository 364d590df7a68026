// Decisions over Windows access rights that Wine cannot play: who may read a
// file by its access list, and what a failed CreateMutex means.
#include <windows.h>
#include <gtest/gtest.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "file_access_win32.h"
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
    {"users_denied_but_everyone_allowed",
     {{false, WinBuiltinUsersSid, FILE_READ_DATA}, {true, WinWorldSid, FILE_GENERIC_READ}},
     true},
    // An entry for the folder's children does not apply to the file.
    {"inherit_only_entry", {{true, WinWorldSid, FILE_GENERIC_READ, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}}, false},
    {"empty_list_lets_nobody", {}, false},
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

// The list the key's file gets: only SYSTEM, Administrators, the caller and
// the named group, each by its SID; Wine keeps no such list on a file (it
// keeps mode bits), so the list itself is checked.
TEST(RestrictedAcl, NamesOnlyTheStationsAccounts) {
  BYTE users[SECURITY_MAX_SID_SIZE], caller[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof users;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  size = sizeof caller;
  ASSERT_TRUE(::CreateWellKnownSid(WinCreatorOwnerSid, nullptr, caller, &size));  // stands for an account
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    PACL alone = platform::win32::RestrictedAcl(caller, nullptr, folder);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->AceCount, 3);
    EXPECT_FALSE(platform::win32::AclLetsOthersRead(alone));
    ::LocalFree(alone);

    PACL withGroup = platform::win32::RestrictedAcl(caller, users, folder);
    ASSERT_TRUE(withGroup);
    EXPECT_EQ(withGroup->AceCount, 4);
    EXPECT_TRUE(platform::win32::AclLetsOthersRead(withGroup)) << "the group named reads";
    for (WORD i = 0; i < withGroup->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      ASSERT_TRUE(::GetAce(withGroup, i, reinterpret_cast<void**>(&ace)));
      EXPECT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ((ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0, folder);
    }
    ::LocalFree(withGroup);
  }
}

TEST(RestrictAccess, AGroupThatDoesNotExistIsSaidAndAFileTakesTheList) {
  char folder[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, folder);
  const std::string path = std::string(folder) + "quenta-acl-" + std::to_string(::GetCurrentProcessId()) + ".ini";
  HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ::CloseHandle(f);
  EXPECT_NE(platform::RestrictAccess(path, "no-such-group-here", false).find("no account or group"), std::string::npos);
  EXPECT_EQ(platform::RestrictAccess(path, "", false), "");
  EXPECT_EQ(platform::RestrictAccess(path, "Users", false), "");
  EXPECT_NE(platform::RestrictAccess(path + ".absent", "", false), "");
  ::DeleteFileA(path.c_str());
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
