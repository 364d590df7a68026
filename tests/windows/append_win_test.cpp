// The job records' append on Windows: a line cut off before is followed by
// a line of its own, and two writers never mix their lines.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "system.h"

namespace {

std::string TempFile(const char* name) {
  char folder[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, folder);
  return std::string(folder) + "quenta-" + std::to_string(::GetCurrentProcessId()) + "-" + name;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppendLine, AfterACutLineAndDurably) {
  const std::string path = TempFile("cut.jsonl");
  std::ofstream(path, std::ios::binary) << "{\"whole\":1}\r\n{\"cut\":";
  ASSERT_EQ(platform::AppendLine(path, "{\"next\":2}", true), 0u);  // flushed: a handle that may flush
  ASSERT_EQ(platform::AppendLine(path, "{\"then\":3}", false), 0u);
  EXPECT_EQ(Read(path), "{\"whole\":1}\r\n{\"cut\":\r\n{\"next\":2}\r\n{\"then\":3}\r\n");
  ::DeleteFileA(path.c_str());
}

TEST(AppendLine, TwoWritersNeverMixTheirLines) {
  const std::string path = TempFile("two.jsonl");
  ::DeleteFileA(path.c_str());
  constexpr int kLines = 200;
  auto writer = [&](char c) {
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(platform::AppendLine(path, std::string(3000, c), i % 10 == 0), 0u);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(Read(path));
  std::string line;
  int count[2] = {};
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 3001u) << "a line was cut or mixed";
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "two writers' bytes in one line";
    ++count[line[0] == 'b'];
  }
  EXPECT_EQ(count[0], kLines);
  EXPECT_EQ(count[1], kLines);
  ::DeleteFileA(path.c_str());
}

// A reader that shares no writing (a spreadsheet opening the day's file)
// is waited for about a second: the append goes in when it lets go in time,
// and is refused, not hung, when it does not.
TEST(AppendLine, AFileHeldWithoutWriteSharingIsWaitedForNotForEver) {
  const std::string path = TempFile("held.jsonl");
  ::DeleteFileA(path.c_str());
  ASSERT_EQ(platform::AppendLine(path, "{\"first\":1}", true), 0u);
  auto hold = [&] {
    return ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  };
  HANDLE reader = hold();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread letGo([reader] {
    ::Sleep(300);
    ::CloseHandle(reader);
  });
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(platform::AppendLine(path, "{\"second\":2}", true), 0u);
  EXPECT_GE(::GetTickCount() - start, 250u) << "the reader's sharing was not in force";
  letGo.join();

  reader = hold();
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const DWORD refusedAt = ::GetTickCount();
  EXPECT_EQ(platform::AppendLine(path, "{\"third\":3}", true), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  const DWORD waited = ::GetTickCount() - refusedAt;
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 10000u);
  ::CloseHandle(reader);
  EXPECT_EQ(Read(path), "{\"first\":1}\r\n{\"second\":2}\r\n");
  ::DeleteFileA(path.c_str());
}

}  // namespace
