// Whether each one who saves DevPath.ini can finish what the save starts,
// judged by a model of Windows' access check over the lists the code builds.
// Wine keeps mode bits and lets every delete through, so only such a model
// shows a file its maker cannot remove again.
#include <windows.h>
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "file_access_win32.h"
#include "key_rights.h"
#include "ini_file_win32.h"
#include "system.h"

namespace {

struct SidBytes {
  std::vector<BYTE> bytes;
  PSID get() const { return const_cast<BYTE*>(bytes.data()); }
};

SidBytes FromString(const char* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(::ConvertStringSidToSidA(text, &sid)) << text;
  SidBytes out;
  if (!sid) return out;
  const BYTE* raw = static_cast<const BYTE*>(sid);
  out.bytes.assign(raw, raw + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

// A token: the account and the groups it is in, all enabled.
struct Token {
  const char* name;
  std::vector<SidBytes> sids;
  bool Has(PSID sid) const {
    for (const SidBytes& s : sids)
      if (::EqualSid(s.get(), sid)) return true;
    return false;
  }
};

const char kEngineers[] = "S-1-5-21-1000-2000-3000-2001";
const char kStation[] = "S-1-5-21-1000-2000-3000-2002";
const char kEveryone[] = "S-1-1-0";
const char kUsers[] = "S-1-5-32-545";
const char kAuthenticated[] = "S-1-5-11";
const char kInteractive[] = "S-1-5-4";
const char kLocalAccount[] = "S-1-5-113";

Token Person(const char* name, const char* user, const char* group) {
  Token t{name, {}};
  for (const char* s : {user, group, kEveryone, kUsers, kAuthenticated, kInteractive, kLocalAccount})
    t.sids.push_back(FromString(s));
  return t;
}

// The rights a token gets on an object, as Microsoft describes the access
// check: a null list grants all; entries in order, each right decided by the
// first entry that names it; the owner's implicit READ_CONTROL and WRITE_DAC
// unless the list holds OWNER RIGHTS entries, which then speak for the owner.
ACCESS_MASK Granted(const Token& token, PSID owner, const ACL* dacl) {
  if (!dacl) return FILE_ALL_ACCESS;
  const SidBytes ownerRights = FromString("S-1-3-4");
  const bool isOwner = owner && token.Has(owner);
  bool ownerRightsListed = false;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (::GetAce(const_cast<ACL*>(dacl), k, &entry) &&
        ::EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart, ownerRights.get()))
      ownerRightsListed = true;
  }
  ACCESS_MASK granted = isOwner && !ownerRightsListed ? READ_CONTROL | WRITE_DAC : 0, denied = 0;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceFlags & INHERIT_ONLY_ACE) continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const bool applies = token.Has(sid) || (isOwner && ::EqualSid(sid, ownerRights.get()));
    if (!applies) continue;
    ACCESS_MASK mask = ace->Mask;
    ::MapGenericMask(&mask, &mapping);
    if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE) denied |= mask & ~granted;
    else if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= mask & ~denied;
  }
  return granted;
}

// DeleteFile: DELETE on the file, or FILE_DELETE_CHILD on its folder.
bool MayDelete(const Token& token, PSID owner, const ACL* file, PSID folderOwner, const ACL* folder) {
  return (Granted(token, owner, file) & DELETE) || (Granted(token, folderOwner, folder) & FILE_DELETE_CHILD);
}

using Acl = std::unique_ptr<ACL, decltype(&::LocalFree)>;
Acl Own(PACL acl) { return Acl(acl, &::LocalFree); }

// A list of allowed entries, in order.
Acl Allowing(std::initializer_list<std::pair<const char*, ACCESS_MASK>> entries, BYTE flags = 0) {
  const DWORD size = 1024;
  auto* acl = static_cast<PACL>(::LocalAlloc(LPTR, size));
  ::InitializeAcl(acl, size, ACL_REVISION);
  for (const auto& [who, mask] : entries) {
    const SidBytes sid = FromString(who);
    ::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, mask, sid.get());
  }
  return Own(acl);
}

class SaveRights : public ::testing::Test {
 protected:
  SidBytes engineers = FromString(kEngineers), station = FromString(kStation);
  SidBytes admins = FromString("S-1-5-32-544");
  Token alice = Person("engineer alice", "S-1-5-21-1000-2000-3000-1101", kEngineers);
  Token bob = Person("engineer bob", "S-1-5-21-1000-2000-3000-1102", kEngineers);
  Token stationAccount = Person("station account", "S-1-5-21-1000-2000-3000-1103", kStation);
  Acl keyFile = Own(platform::win32::RestrictedAcl(station.get(), engineers.get(), RightsOf(Protected::kKeyFile)));
  Acl journalFolder =
      Own(platform::win32::RestrictedAcl(station.get(), engineers.get(), RightsOf(Protected::kJournalFolder)));
  // Program Files: the users read and run, nothing more.
  Acl programFolder = Allowing({{"S-1-5-18", FILE_ALL_ACCESS}, {"S-1-5-32-544", FILE_ALL_ACCESS},
                                {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}});
  // A folder of the line's own where the engineers were given "Modify": they
  // add files, and the folder's DELETE is for itself, not for what is in it.
  Acl modifyFolder = Allowing({{"S-1-5-18", FILE_ALL_ACCESS}, {"S-1-5-32-544", FILE_ALL_ACCESS},
                               {kEngineers, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE}});
};

// The lists protect sets let each one do exactly its part.
TEST_F(SaveRights, TheKeyFilesListHoldsItsOwnerToReadingAndWriting) {
  ASSERT_TRUE(keyFile && journalFolder);
  struct Row {
    const char* who;
    const Token* token;
    PSID owner;
    ACCESS_MASK wanted, refused;
  };
  const Row rows[] = {
      // An engineer whose save went through ReplaceFile owns the file now.
      {"an engineer who owns the file", &alice, alice.sids[0].get(), FILE_GENERIC_READ | FILE_GENERIC_WRITE,
       WRITE_DAC | WRITE_OWNER},
      {"another engineer", &bob, alice.sids[0].get(), FILE_GENERIC_READ | FILE_GENERIC_WRITE,
       WRITE_DAC | WRITE_OWNER | DELETE},
      {"the station's account", &stationAccount, admins.get(), FILE_GENERIC_READ,
       FILE_WRITE_DATA | WRITE_DAC | DELETE},
  };
  for (const Row& r : rows) {
    const ACCESS_MASK got = Granted(*r.token, r.owner, keyFile.get());
    EXPECT_EQ(got & r.wanted, r.wanted) << r.who;
    EXPECT_EQ(got & r.refused, 0u) << r.who;
  }
  const Token someone = Person("any user", "S-1-5-21-1000-2000-3000-1200", "S-1-5-21-1000-2000-3000-2099");
  EXPECT_EQ(Granted(someone, admins.get(), keyFile.get()) & FILE_READ_DATA, 0u);
}

// Each file a save makes beside DevPath.ini, with the list the writer gives
// it, and who must be able to remove it afterwards.
TEST_F(SaveRights, WhoeverMustRemoveAFileOfASaveMay) {
  ASSERT_TRUE(keyFile && journalFolder);
  Acl replacement = Own(ini::ListForOwnFile(keyFile.get(), ini::OwnFile::kReplacement));
  Acl journal = Own(ini::ListForOwnFile(keyFile.get(), ini::OwnFile::kJournal));
  ASSERT_TRUE(replacement && journal);
  struct Row {
    const char* save;
    const ACL* file;
    const Token* maker;
    const Token* remover;
    const ACL* folder;
    bool mayRemove;
  };
  const Row rows[] = {
      // ReplaceFile was refused (no DELETE on DevPath.ini): its new file goes.
      {"the new file beside the key, removed by its maker", replacement.get(), &alice, &alice, modifyFolder.get(), true},
      {"the journal, removed by its maker", journal.get(), &alice, &alice, journalFolder.get(), true},
      // A cut save's journal, finished by the next engineer.
      {"the journal, removed by another engineer", journal.get(), &alice, &bob, journalFolder.get(), true},
      // The station finishes no save: it may not write the file.
      {"the journal, by the station's account", journal.get(), &alice, &stationAccount, journalFolder.get(), false},
      // A copy of the key file's own list, as saves made them before: the
      // maker was stuck with it.
      {"the key file's own list, by its maker", keyFile.get(), &alice, &alice, modifyFolder.get(), false},
      {"the key file's own list in Program Files", keyFile.get(), &alice, &alice, programFolder.get(), false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(MayDelete(*r.remover, r.maker->sids[0].get(), r.file, admins.get(), r.folder), r.mayRemove)
        << r.save << " (" << r.remover->name << ")";
}

// ReplaceFile opens the new file with DELETE and WRITE_DAC, and the file to
// replace with DELETE; the new file's maker gets the first, and an engineer
// whose DevPath.ini belongs to the administrators is refused the second
// (the save then goes in place through the journal).
TEST_F(SaveRights, ReplaceFileOpensWhatItNeeds) {
  Acl replacement = Own(ini::ListForOwnFile(keyFile.get(), ini::OwnFile::kReplacement));
  ASSERT_TRUE(replacement);
  const ACCESS_MASK opensReplacement = SYNCHRONIZE | GENERIC_READ | DELETE | WRITE_DAC;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ACCESS_MASK wanted = opensReplacement;
  ::MapGenericMask(&wanted, &mapping);
  EXPECT_EQ(Granted(alice, alice.sids[0].get(), replacement.get()) & wanted, wanted);
  EXPECT_EQ(Granted(alice, admins.get(), keyFile.get()) & DELETE, 0u);
  // The owner gets no more than that on the new file: never Users in.
  EXPECT_EQ(Granted(alice, alice.sids[0].get(), replacement.get()) & WRITE_OWNER, 0u);
}

// The new lists keep every entry of the old one, in an order Windows takes:
// explicit entries, then the new one, then inherited ones.
TEST(OwnFileList, KeepsTheOldEntriesInOrder) {
  const DWORD size = 512;
  auto* old = static_cast<PACL>(::LocalAlloc(LPTR, size));
  ASSERT_TRUE(::InitializeAcl(old, size, ACL_REVISION));
  const SidBytes admins = FromString("S-1-5-32-544"), users = FromString(kUsers);
  ASSERT_TRUE(::AddAccessAllowedAce(old, ACL_REVISION, FILE_ALL_ACCESS, admins.get()));
  ASSERT_TRUE(::AddAccessAllowedAceEx(old, ACL_REVISION, INHERITED_ACE, FILE_GENERIC_READ, users.get()));
  Acl made = Own(ini::ListForOwnFile(old, ini::OwnFile::kJournal));
  ASSERT_TRUE(made);
  ASSERT_EQ(made->AceCount, 3);
  const SidBytes ownerRights = FromString("S-1-3-4");
  ACCESS_ALLOWED_ACE* aces[3] = {};
  for (WORD i = 0; i < 3; ++i) ASSERT_TRUE(::GetAce(made.get(), i, reinterpret_cast<void**>(&aces[i])));
  EXPECT_TRUE(::EqualSid(&aces[0]->SidStart, admins.get()));
  EXPECT_TRUE(::EqualSid(&aces[1]->SidStart, ownerRights.get()));
  EXPECT_EQ(aces[1]->Mask, static_cast<ACCESS_MASK>(DELETE));
  EXPECT_TRUE(::EqualSid(&aces[2]->SidStart, users.get()));
  EXPECT_EQ(aces[2]->Header.AceFlags & INHERITED_ACE, INHERITED_ACE);
  EXPECT_EQ(ini::ListForOwnFile(nullptr, ini::OwnFile::kJournal), nullptr) << "a null list stays null";
  ::LocalFree(old);
}

// quenta-check's view of a key file's owner.
TEST(KeyFileOwner, IsJudgedByWhatTheListLetsItDo) {
  using platform::win32::JudgeOwner;
  using platform::win32::OwnerVerdict;
  const SidBytes alice = FromString("S-1-5-21-1000-2000-3000-1101"), admins = FromString("S-1-5-32-544");
  const SidBytes users = FromString(kUsers), engineers = FromString(kEngineers), station = FromString(kStation);
  const SidBytes localAccount = FromString(kLocalAccount);
  Acl protectedList =
      Own(platform::win32::RestrictedAcl(station.get(), engineers.get(), RightsOf(Protected::kKeyFile)));
  Acl withoutOwnerRights = Allowing({{"S-1-5-32-544", FILE_ALL_ACCESS}, {kEngineers, FILE_GENERIC_READ}});
  Acl ownerRightsMayChange = Allowing({{"S-1-5-32-544", FILE_ALL_ACCESS}, {"S-1-3-4", FILE_ALL_ACCESS}});
  struct Row {
    const char* name;
    PSID owner;
    const ACL* list;
    OwnerVerdict verdict;
  };
  const Row rows[] = {
      {"administrators", admins.get(), withoutOwnerRights.get(), OwnerVerdict::kFine},
      {"an engineer held by OWNER RIGHTS", alice.get(), protectedList.get(), OwnerVerdict::kFine},
      {"an engineer without OWNER RIGHTS", alice.get(), withoutOwnerRights.get(), OwnerVerdict::kMayChangeTheList},
      {"OWNER RIGHTS that may change the list", alice.get(), ownerRightsMayChange.get(),
       OwnerVerdict::kMayChangeTheList},
      {"Users", users.get(), protectedList.get(), OwnerVerdict::kEveryUser},
      {"Local account", localAccount.get(), protectedList.get(), OwnerVerdict::kEveryUser},
  };
  for (const Row& r : rows) EXPECT_EQ(JudgeOwner(r.owner, r.list), r.verdict) << r.name;
}

}  // namespace
