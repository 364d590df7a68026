// The INI writer's replace step against what ReplaceFile does when it fails,
// as Microsoft documents it: whatever the outcome, the file is whole (old or
// new content, never gone) and no copy of it is left beside it.
#include <windows.h>
#include <gtest/gtest.h>

#include <aclapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "ini_file_win32.h"
#include "ini_text.h"
#include "test_support.h"

namespace {

int g_calls = 0;

int Real(const char* replaced, const char* replacement, const char* backup) {
  return ::ReplaceFileA(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

int Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

struct Outcome {
  const char* name;
  ini::ReplaceFileFn replace;
  bool newContent;  // else the old content stays
  bool succeeds;
};

const Outcome kOutcomes[] = {
    {"success", Real, true, true},
    // The replaced file could not be deleted: both keep their names.
    {"unable_to_remove_replaced_1175", [](const char*, const char*, const char*) { return Fail(1175); }, false, false},
    // With a backup name given, both keep their names.
    {"unable_to_move_replacement_1176", [](const char*, const char*, const char*) { return Fail(1176); }, false, false},
    // The old file is under the backup name, the path is free, the new file
    // still has its temporary name.
    {"unable_to_move_replacement_2_1177",
     [](const char* replaced, const char*, const char* backup) {
       ::MoveFileA(replaced, backup);
       return Fail(1177);
     },
     true, true},
    {"sharing_violation_then_success",
     [](const char* replaced, const char* replacement, const char* backup) {
       return ++g_calls < 3 ? Fail(ERROR_SHARING_VIOLATION) : Real(replaced, replacement, backup);
     },
     true, true},
    {"sharing_violation_throughout",
     [](const char*, const char*, const char*) { return Fail(ERROR_SHARING_VIOLATION); }, false, false},
};

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(h, &found));
  ::FindClose(h);
  return names;
}

class ReplaceOutcome : public ::testing::TestWithParam<Outcome> {
 protected:
  void TearDown() override { ini::SetReplaceFileForTesting(nullptr); }
  testsupport::TempDir dir;
};

TEST_P(ReplaceOutcome, LeavesOneWholeFile) {
  const Outcome& o = GetParam();
  const std::string path = dir / "DevPath.ini";
  const std::string old = "[DATABASE]\r\nRSA_D=old\r\n";
  testsupport::WriteFile(path, old);
  g_calls = 0;
  ini::SetReplaceFileForTesting(o.replace);
  const int result = ini::UpdateIniFile(path, [](ini::IniText& t) { return t.Set("DATABASE", "RSA_D", "new"); });
  EXPECT_EQ(result == 0, o.succeeds) << "result " << result;
  ASSERT_TRUE(testsupport::FileExists(path)) << "the file is gone";
  EXPECT_EQ(testsupport::ReadFile(path), o.newContent ? "[DATABASE]\r\nRSA_D=new\r\n" : old);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"DevPath.ini"}) << "a copy was left beside the file";
}

INSTANTIATE_TEST_SUITE_P(Documented, ReplaceOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& p) { return std::string(p.param.name); });

// The writer's file calls, watched and spoiled on demand. Wine keeps mode
// bits, not the list a file is made with, so the list is read where the
// writer hands it to CreateFile.
struct Seams {
  std::string target;             // the INI file's path
  bool failTargetCreate = false;  // a file made anew at the path cannot be made
  bool failNewFiles = false;      // nothing may be added beside the file (UAC)
  bool failMoves = false;
  HANDLE spoiled = INVALID_HANDLE_VALUE;  // writes through it stop after `budget` bytes
  const char* spoil = "";                 // "anew", "inplace" or "journal": which handle is spoiled
  size_t budget = 0;
  std::vector<std::pair<std::string, std::string>> listsGiven;  // each file made and its list, as bytes ("" for none)
  std::string readMidWrite;              // what a reader saw while the file was being rewritten
  bool readDuring = false;
};
Seams* g_seams = nullptr;

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string AclBytes(const ACL* acl) {
  return acl ? std::string(reinterpret_cast<const char*>(acl), acl->AclSize) : std::string("null");
}

// The writer names the file by its final path: the file's own name decides.
bool IsTarget(const std::string& p) { return EndsWith(p, "\\DevPath.ini") || EndsWith(p, "/DevPath.ini"); }

HANDLE WatchedCreate(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                     DWORD flags) {
  Seams& s = *g_seams;
  const std::string p = path;
  if (disposition == CREATE_NEW) {
    std::string list;
    if (security && security->lpSecurityDescriptor) {
      BOOL present = FALSE, defaulted = FALSE;
      PACL acl = nullptr;
      ::GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &acl, &defaulted);
      list = present ? AclBytes(acl) : "";
    }
    s.listsGiven.emplace_back(p, list);
    if ((IsTarget(p) && s.failTargetCreate) || (EndsWith(p, ".new") && s.failNewFiles)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  HANDLE h = ::CreateFileA(path, access, share, security, disposition, flags, nullptr);
  const bool spoilIt = (!std::strcmp(s.spoil, "anew") && IsTarget(p) && disposition == CREATE_NEW) ||
                       (!std::strcmp(s.spoil, "inplace") && IsTarget(p) && disposition == OPEN_EXISTING) ||
                       (!std::strcmp(s.spoil, "journal") && EndsWith(p, "save.pending"));
  if (spoilIt) s.spoiled = h;
  return h;
}

BOOL WatchedWrite(HANDLE file, const void* data, DWORD size, DWORD* written) {
  Seams& s = *g_seams;
  if (file == s.spoiled && !std::strcmp(s.spoil, "inplace") && !s.readDuring) {
    // Another program reads while the file is being rewritten.
    s.readDuring = true;
    ini::ReadIniFile(s.target, s.readMidWrite);
  }
  if (file != s.spoiled || size <= s.budget) {
    if (file == s.spoiled) s.budget -= size;
    return ::WriteFile(file, data, size, written, nullptr);
  }
  // The power goes after `budget` bytes.
  DWORD part = 0;
  if (s.budget > 0) ::WriteFile(file, data, static_cast<DWORD>(s.budget), &part, nullptr);
  s.budget = 0;
  *written = part;
  ::SetLastError(ERROR_WRITE_FAULT);
  return FALSE;
}

BOOL WatchedMove(const char* from, const char* to, DWORD flags) {
  if (g_seams->failMoves) {
    ::SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return ::MoveFileExA(from, to, flags);
}

std::string ListOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "unreadable";
  const std::string bytes = AclBytes(dacl);
  ::LocalFree(sd);
  return bytes;
}

// The list a file the writer makes should get, from the old file's list
// (bytes): the file's own for a file written anew at its path, with the
// maker's right to finish for the new file and the journal.
std::string ExpectedList(const std::string& oldList, const std::string& made) {
  if (IsTarget(made) || oldList == "null") return oldList;
  const auto kind = EndsWith(made, "save.pending") ? ini::OwnFile::kJournal : ini::OwnFile::kReplacement;
  PACL acl = ini::ListForOwnFile(reinterpret_cast<const ACL*>(oldList.data()), kind);
  const std::string bytes = AclBytes(acl);
  ::LocalFree(acl);
  return bytes;
}

const char kOld[] = "[DATABASE]\r\nRSA_D=old\r\n[COUNTS]\r\nAT=2\r\n";
const char kNew[] = "[DATABASE]\r\nRSA_D=new\r\n[COUNTS]\r\nAT=2\r\n";

class SeamedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "DevPath.ini";
    testsupport::WriteFile(path, kOld);
    oldList = ListOf(path);
    seams.target = path;
    g_seams = &seams;
    ini::SetFileCallsForTesting(WatchedCreate, WatchedWrite, WatchedMove);
  }
  void TearDown() override {
    ini::SetFileCallsForTesting(nullptr, nullptr, nullptr);
    ini::SetReplaceFileForTesting(nullptr);
    g_seams = nullptr;
  }
  int Save() {
    return ini::UpdateIniFile(path, [](ini::IniText& t) { return t.Set("DATABASE", "RSA_D", "new"); });
  }
  // Every file in the folder holds the old or the new text whole.
  void ExpectNoCutFile() {
    for (const std::string& name : FilesIn(dir.path())) {
      const std::string content = testsupport::ReadFile(dir / name);
      EXPECT_TRUE(content == kOld || content == kNew) << name << " is cut: " << content.size() << " bytes";
    }
  }
  testsupport::TempDir dir;
  std::string path, oldList;
  Seams seams;
};

// ReplaceFile moved the old file away (1177) and neither name can be moved
// back: the file is written anew from memory, with the old file's list.
struct LastResort {
  const char* name;
  bool createFails;
  size_t writeBudget;  // bytes the new file takes before the write fails; SIZE_MAX: all
};

const LastResort kLastResorts[] = {
    {"create_fails", true, SIZE_MAX},
    {"write_fails_at_once", false, 0},
    {"write_fails_part_way", false, 17},
    {"succeeds", false, SIZE_MAX},
};

class LastResortRows : public SeamedWriter, public ::testing::WithParamInterface<LastResort> {};

TEST_P(LastResortRows, KeepAWholeFileAndTheOldList) {
  const LastResort& row = GetParam();
  seams.failTargetCreate = row.createFails;
  seams.spoil = "anew";
  seams.budget = row.writeBudget;
  seams.failMoves = true;
  ini::SetReplaceFileForTesting([](const char* replaced, const char*, const char* backup) {
    ::MoveFileA(replaced, backup);
    return Fail(1177);
  });
  const int result = Save();
  const bool succeeds = row.writeBudget == SIZE_MAX && !row.createFails;
  EXPECT_EQ(result == 0, succeeds) << result;
  ExpectNoCutFile();
  for (const auto& [made, list] : seams.listsGiven)
    EXPECT_EQ(list, ExpectedList(oldList, made)) << made << " was made with another list";
  if (succeeds) {
    EXPECT_EQ(testsupport::ReadFile(path), kNew);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"DevPath.ini"}) << "a copy was left beside the file";
    return;
  }
  // Nothing could be put at the path: the old file is kept whole under the
  // backup name, and the next writer puts it back before its own change.
  bool oldKept = false;
  for (const std::string& name : FilesIn(dir.path())) oldKept = oldKept || testsupport::ReadFile(dir / name) == kOld;
  EXPECT_TRUE(oldKept) << "the old file is gone";
  ini::SetFileCallsForTesting(nullptr, nullptr, nullptr);
  ini::SetReplaceFileForTesting(nullptr);
  EXPECT_EQ(ini::UpdateIniFile(path, [](ini::IniText& t) { return t.Set("COUNTS", "DIAG", "0"); }), 0);
  EXPECT_EQ(testsupport::ReadFile(path), std::string(kOld) + "DIAG=0\r\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"DevPath.ini"});
}

INSTANTIATE_TEST_SUITE_P(Rows, LastResortRows, ::testing::ValuesIn(kLastResorts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SeamedWriter, TheNewFileIsMadeWithTheOldFilesList) {
  ASSERT_EQ(Save(), 0);
  ASSERT_EQ(seams.listsGiven.size(), 1u);
  EXPECT_EQ(seams.listsGiven[0].second, ExpectedList(oldList, seams.listsGiven[0].first));
  EXPECT_NE(seams.listsGiven[0].second, oldList) << "the new file's maker could not remove it";
  EXPECT_EQ(testsupport::ReadFile(path), kNew);
}

// Where nothing may be added beside the file (the line engineers' save under
// UAC), the file is rewritten in place through a journal. The power goes
// after N bytes of the journal or of the file: the file is read whole (old or
// new) at once, and the next reader that may write leaves the file whole.
struct PowerCut {
  const char* name;
  const char* during;  // "journal" or "inplace"
  size_t bytes;
  bool newAfter;       // the whole text read afterwards is the new one
};

const PowerCut kPowerCuts[] = {
    {"journal_at_0", "journal", 0, false},
    {"journal_at_30", "journal", 30, false},
    {"journal_one_short", "journal", 78, false},  // its 40-byte head and 39 bytes of text, less one
    {"file_at_0", "inplace", 0, true},
    {"file_at_1", "inplace", 1, true},
    {"file_at_20", "inplace", 20, true},
    {"file_one_short", "inplace", sizeof kNew - 2, true},
    {"none", "inplace", SIZE_MAX, true},
};

class PowerCuts : public SeamedWriter, public ::testing::WithParamInterface<PowerCut> {};

TEST_P(PowerCuts, NeverLeaveACutFileToRead) {
  const PowerCut& row = GetParam();
  ASSERT_TRUE(::CreateDirectoryA((path + ".journal").c_str(), nullptr));
  seams.failNewFiles = true;
  seams.spoil = row.during;
  seams.budget = row.bytes;
  const int result = Save();
  EXPECT_EQ(result == 0, row.bytes == SIZE_MAX) << result;
  for (const auto& [made, list] : seams.listsGiven)
    if (!list.empty()) {
      EXPECT_EQ(list, ExpectedList(oldList, made)) << made << " was made with another list";
    }
  if (!std::strcmp(row.during, "inplace")) {
    EXPECT_EQ(seams.readMidWrite, kNew) << "a reader saw the file half written";
  }
  ini::SetFileCallsForTesting(nullptr, nullptr, nullptr);
  // The next start reads the file.
  std::string read;
  ASSERT_TRUE(ini::ReadIniFile(path, read));
  EXPECT_EQ(read, row.newAfter ? kNew : kOld);
  EXPECT_EQ(testsupport::ReadFile(path), read) << "the reader did not finish the save";
  EXPECT_EQ(FilesIn(path + ".journal"), std::vector<std::string>{}) << "the journal was left";
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"DevPath.ini", "DevPath.ini.journal"}));
}

INSTANTIATE_TEST_SUITE_P(Rows, PowerCuts, ::testing::ValuesIn(kPowerCuts),
                         [](const auto& p) { return std::string(p.param.name); });

// A save cut in the file, finished by the next writer rather than a reader.
TEST_F(SeamedWriter, TheNextWriterFinishesACutSave) {
  ASSERT_TRUE(::CreateDirectoryA((path + ".journal").c_str(), nullptr));
  seams.failNewFiles = true;
  seams.spoil = "inplace";
  seams.budget = 5;
  ASSERT_NE(Save(), 0);
  ini::SetFileCallsForTesting(nullptr, nullptr, nullptr);
  EXPECT_NE(testsupport::ReadFile(path), kNew) << "the cut was not played";
  ASSERT_EQ(ini::UpdateIniFile(path, [](ini::IniText& t) { return t.Set("COUNTS", "DIAG", "0"); }), 0);
  EXPECT_EQ(testsupport::ReadFile(path), std::string(kNew) + "DIAG=0\r\n");
}

}  // namespace

namespace {

// The power goes inside ReplaceFile: the writer stops where it is, as a
// process does then. Each row leaves the folder as Windows leaves it at that
// point: the old file moved to the backup name, the new one to the file's.
struct PowerGone {};
int g_renamesBeforeCut = 0;

int CutReplace(const char* replaced, const char* replacement, const char* backup) {
  if (g_renamesBeforeCut >= 1) ::MoveFileA(replaced, backup);
  if (g_renamesBeforeCut >= 2) ::MoveFileA(replacement, replaced);
  throw PowerGone{};
}

struct ReplaceCut {
  const char* name;
  int renames;
  bool readerMayMove;  // the one who reads next may rename in the folder
  bool newAfter;
};

const ReplaceCut kReplaceCuts[] = {
    {"before_any_rename", 0, true, false},
    // Only the backup holds the key: a reader puts it back.
    {"between_the_renames", 1, true, false},
    // ... or, where it may not, reads it where it is, and no writer makes a
    // file without the key in its stead.
    {"between_the_renames_reader_may_not_move", 1, false, false},
    {"after_both_renames", 2, true, true},
};

class ReplaceCuts : public SeamedWriter, public ::testing::WithParamInterface<ReplaceCut> {};

TEST_P(ReplaceCuts, NeverLoseTheOnlyWholeCopy) {
  const ReplaceCut& row = GetParam();
  g_renamesBeforeCut = row.renames;
  ini::SetReplaceFileForTesting(CutReplace);
  EXPECT_THROW(Save(), PowerGone);
  ini::SetReplaceFileForTesting(nullptr);
  seams.failMoves = !row.readerMayMove;
  std::string read;
  ASSERT_TRUE(ini::ReadIniFile(path, read)) << "the station would say DevPath.ini is missing";
  EXPECT_EQ(read, row.newAfter ? kNew : kOld);
  ExpectNoCutFile();
  auto change = [](ini::IniText& t) { return t.Set("COUNTS", "DIAG", "0"); };
  if (!row.readerMayMove) {
    EXPECT_FALSE(testsupport::FileExists(path));
    EXPECT_NE(ini::UpdateIniFile(path, change), 0) << "a file without the key was made in the backup's stead";
    EXPECT_FALSE(testsupport::FileExists(path));
    bool kept = false;
    for (const std::string& name : FilesIn(dir.path())) kept = kept || testsupport::ReadFile(dir / name) == kOld;
    EXPECT_TRUE(kept) << "the only whole copy was removed";
    seams.failMoves = false;  // an administrator, or the power back on the share
  } else {
    EXPECT_EQ(testsupport::ReadFile(path), read) << "the reader did not put the file back";
  }
  ASSERT_EQ(ini::UpdateIniFile(path, change), 0);
  EXPECT_EQ(testsupport::ReadFile(path), std::string(read) + "DIAG=0\r\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"DevPath.ini"}) << "a copy was left beside the file";
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceCuts, ::testing::ValuesIn(kReplaceCuts),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
