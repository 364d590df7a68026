// The helper-library binding and the binding file's readers and writer.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "bindingfile.h"
#include "ini_text.h"
#include "system.h"
#include "test_support.h"
#include "zrutil_binding.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

TEST(HelperBinding, LoadsFromTheProgramFolderAndWorksThere) {
  TempDir station;
  // The binding is loaded from a folder holding a link to the library, so the result depends on
  // the program folder override and not on where the test binary sits.
  testsupport::LinkHelperLibrary(station.path());
  platform::SetProgramFolderOverride(station.path());
  EXPECT_EQ(BindHelperLibrary(), BindResult::kBound);
  platform::SetProgramFolderOverride("");
  // Binding also moves the process into the program folder, which is how later calls find files
  // without being given a path.
  EXPECT_EQ(platform::CurrentFolder(), station.path());
  EXPECT_TRUE(IsHelperLibraryBound());
}

TEST(HelperBinding, MissingLibrary) {
  TempDir empty;
  // The first argument is where the library is looked for, the second the folder to work in.
  EXPECT_EQ(BindHelperLibraryFrom(empty.path(), empty.path()), BindResult::kLibraryMissing);
}

TEST(HelperBinding, LibraryWithoutAllEntryPoints) {
  TempDir work;
  EXPECT_EQ(BindHelperLibraryFrom(testsupport::BinDir() + "/partial", work.path()), BindResult::kExportMissing);
}

class BindingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The readers and the writer take no path, so binding with the temporary folder as the working
    // folder is what points them at this test's DevPath.ini. A fatal failure here keeps the test
    // body from running.
    ASSERT_EQ(BindHelperLibraryFrom(testsupport::BinDir(), dir.path()), BindResult::kBound);
  }
  std::string File() const { return dir / "DevPath.ini"; }
  TempDir dir;
};

// The count and the number of rows are set apart so that they can disagree: AtSection(3, 5) gives
// AT=3 above rows 0=COM5 to 4=COM9.
std::string AtSection(int count, int keys) {
  std::string s = "[COUNTS]\nAT=" + std::to_string(count) + "\n[BINDINGAT]\n";
  for (int k = 0; k < keys; ++k) s += std::to_string(k) + "=COM" + std::to_string(k + 5) + "\n";
  return s;
}

TEST_F(BindingFileTest, ReaderReadsCountKeys) {
  WriteFile(File(), AtSection(3, 5));
  bindingfile::AtBindings b = bindingfile::ReadAtBindings();
  EXPECT_EQ(b.names, (std::vector<std::string>{"COM5", "COM6", "COM7"}));
}

TEST_F(BindingFileTest, ReaderStopsAtTenSlots) {
  WriteFile(File(), AtSection(12, 12));
  bindingfile::AtBindings b = bindingfile::ReadAtBindings();
  // The count is reported as the file states it, while the names stop at ten; the last one, slot
  // 9, is COM14 (9 + 5).
  EXPECT_EQ(b.countInFile, 12u);
  ASSERT_EQ(b.names.size(), 10u);
  EXPECT_EQ(b.names[9], "COM14");
}

TEST_F(BindingFileTest, ReaderWithoutCountOrFile) {
  EXPECT_TRUE(bindingfile::ReadAtBindings().names.empty());
  // Rows alone are not enough: with no count the reader takes none of them.
  WriteFile(File(), "[BINDINGAT]\n0=COM5\n");
  EXPECT_TRUE(bindingfile::ReadAtBindings().names.empty());
}

TEST_F(BindingFileTest, MissingEntryReadsEmpty) {
  WriteFile(File(), "[COUNTS]\nAT=2\n[BINDINGAT]\n1=COM9\n");
  // A missing row keeps its place as an empty name, so COM9 stays at index 1.
  EXPECT_EQ(bindingfile::ReadAtBindings().names, (std::vector<std::string>{"", "COM9"}));
}

TEST_F(BindingFileTest, SaveOverLongerListKeepsOldKeysButCountGoverns) {
  WriteFile(File(), AtSection(5, 5) + "[DATABASE]\nRSA_E=10001\n");
  EXPECT_EQ(bindingfile::WriteBindings(bindingfile::BindMode::kAt, {"COM1", "COM2"}),
            bindingfile::SaveResult::kSaved);
  ini::IniText text(ReadFile(File()));
  EXPECT_EQ(text.Get("COUNTS", "AT"), "2");
  EXPECT_EQ(text.Get("BINDINGAT", "0"), "COM1");
  // Only rows 0 and 1 were overwritten. Row 4 keeps its old COM9, and the count of 2 is what hides
  // it from the reader.
  EXPECT_EQ(text.Get("BINDINGAT", "4"), "COM9");
  EXPECT_EQ(text.Get("DATABASE", "RSA_E"), "10001");
  EXPECT_EQ(bindingfile::ReadAtBindings().names, (std::vector<std::string>{"COM1", "COM2"}));
}

TEST_F(BindingFileTest, SaveOfOneModeLeavesTheOthers) {
  WriteFile(File(), AtSection(2, 2));
  EXPECT_EQ(bindingfile::WriteBindings(bindingfile::BindMode::kZel, {"1-2.3"}), bindingfile::SaveResult::kSaved);
  ini::IniText text(ReadFile(File()));
  EXPECT_EQ(text.Get("COUNTS", "Zel"), "1");
  EXPECT_EQ(text.Get("LOCATION INFO", "0"), "1-2.3");
  EXPECT_EQ(text.Get("COUNTS", "AT"), "2");
  EXPECT_EQ(text.Get("BINDINGAT", "1"), "COM6");
}

TEST_F(BindingFileTest, SaveWithNothingWritesCountZero) {
  WriteFile(File(), AtSection(3, 3));
  // This result does not mean the file was left alone: the zero count is still written, so the old
  // rows stop being read.
  EXPECT_EQ(bindingfile::WriteBindings(bindingfile::BindMode::kAt, {}), bindingfile::SaveResult::kNothingToSave);
  EXPECT_EQ(ini::IniText(ReadFile(File())).Get("COUNTS", "AT"), "0");
  EXPECT_TRUE(bindingfile::ReadAtBindings().names.empty());
}

TEST_F(BindingFileTest, FailingCountWriteWritesNothing) {
  testsupport::MakeDirs(File());  // a folder where the file should be: every write fails
  EXPECT_EQ(bindingfile::WriteBindings(bindingfile::BindMode::kDiag, {"COM3"}),
            bindingfile::SaveResult::kCountWriteFailed);
}

// Each write of the file makes a new file of its own name beside it, then
// puts it in the file's place: counted by those names (the renames into the
// file's name would be merged by inotify, being alike).
int WritesOfTheFileDuring(const std::string& folder, const std::function<void()>& save) {
  // Non-blocking, so the read loop ends once the queued events are used up instead of waiting for
  // more. The watch must be in place before the save runs.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::inotify_add_watch(fd, folder.c_str(), IN_CREATE);
  save();
  int writes = 0;
  alignas(inotify_event) char buffer[16384];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // 13 is the length of the prefix, so whatever follows it in the new file's name is ignored.
      if (event->len > 0 && std::strncmp(event->name, ".DevPath.ini.", 13) == 0) ++writes;
      // Records vary in size: each header is followed by len bytes of name, padding included.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(fd);
  return writes;
}

// A power failure between two writes of one save would pair the new count
// with old rows: the save is one write where the library offers it, and the
// per-key writes remain for a library that does not.
TEST_F(BindingFileTest, ASaveIsOneWriteOfTheWholeFile) {
  WriteFile(File(), AtSection(5, 5));
  const std::vector<std::string> rows{"COM1", "COM2", "COM3"};
  ASSERT_NE(g_ZRUtil.WriteIniStringsA, nullptr);
  EXPECT_EQ(WritesOfTheFileDuring(dir.path(), [&] { bindingfile::WriteBindings(bindingfile::BindMode::kAt, rows); }), 1);
  EXPECT_EQ(bindingfile::ReadAtBindings().names, rows);

  const auto batch = g_ZRUtil.WriteIniStringsA;
  // With the pointer null the save falls back to per-key writes: one for the count and two for the
  // rows make three. The table is shared by the tests in this process, so the pointer must be put
  // back.
  g_ZRUtil.WriteIniStringsA = nullptr;
  const std::vector<std::string> others{"COM7", "COM8"};
  EXPECT_EQ(WritesOfTheFileDuring(dir.path(), [&] { bindingfile::WriteBindings(bindingfile::BindMode::kAt, others); }),
            3);
  g_ZRUtil.WriteIniStringsA = batch;
  EXPECT_EQ(bindingfile::ReadAtBindings().names, others);
}

}  // namespace

namespace {

// A key removed goes from every section of that name, twice-written lines
// too, and nothing else moves.
TEST(IniTextRemove, TakesEveryLineOfTheKeyAndNothingElse) {
  ini::IniText t(
      "[DATABASE]\r\nRSA_N=AA\r\nRSA_D=11\r\nrsa_d = 22\r\n[COS]\r\nRSA_D=keep\r\n[database]\r\nRSA_D=33\r\nKey=x\r\n");
  // The three are 11, 22 and 33: case and the spaces around the equals sign make no difference,
  // but the same key under [COS] stays.
  EXPECT_EQ(t.Remove("DATABASE", "RSA_D"), 3u);
  EXPECT_EQ(t.Text(), "[DATABASE]\r\nRSA_N=AA\r\n[COS]\r\nRSA_D=keep\r\n[database]\r\nKey=x\r\n");
  EXPECT_EQ(t.Remove("DATABASE", "RSA_D"), 0u);
  EXPECT_EQ(t.Remove("NOWHERE", "RSA_N"), 0u);
}

}  // namespace
