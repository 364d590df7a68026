// The INI writer's replace step against what ReplaceFile does when it fails,
// as Microsoft documents it: whatever the outcome, the file is whole (old or
// new content, never gone) and no copy of it is left beside it.
#include <windows.h>
#include <gtest/gtest.h>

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

}  // namespace
