// What saving keeps on POSIX systems: permissions, owner, links, and a whole
// file whatever happens to its writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ini_fixture.h"
#include "ini_text.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Each test saves through the bound library into a fresh folder, then judges the result from the
// file system: mode bits, owner, inode number, link type and text. An inode that stays the same
// shows an in-place write, since a replacement file would have its own. Where another user or a
// second writer is needed, the test forks after the fixture has bound the library, so the child
// inherits the binding and the folder. The parent waits for its children before it reads the file,
// so no write is still under way.
TEST_F(IniTest, WriteKeepsThePermissions) {
  WriteFile(dir / "DevPath.ini", "[S]\nA=1\n");
  ASSERT_EQ(::chmod((dir / "DevPath.ini").c_str(), 0640), 0);
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("S", "A", "2", "DevPath.ini"), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "DevPath.ini").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries: a regular file with 0640 reads as
  // 0100640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Saving keeps what the file is: its owner, its links, its read-only mark.
class IniFileTest : public IniTest {
 protected:
  std::string File() const { return dir / "DevPath.ini"; }
  // Uses lstat, so a link is described itself and not its target; the link test relies on this to
  // see that the link survived.
  struct stat Stat(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Runs the write in a child process as the unprivileged user "nobody"
  // (root only); its result.
  int WriteAsNobody(const char* key, const char* value) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The group goes first: once the user id is no longer root's, setgid would be refused. Exit
      // code 250 marks a failed switch, so callers expecting 0 fail.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(250);
      ::_exit(g_ZRUtil.WriteIniStringA("S", key, value, "DevPath.ini") & 0xff);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status is only meaningful after a normal exit; a child ended by a signal gives -1.
    // An exit carries eight bits, so a result of -1 arrives here as 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Root() const { return ::geteuid() == 0; }
};

TEST_F(IniFileTest, OwnerAndGroupAreKept) {
  if (!Root()) GTEST_SKIP() << "giving a file to another owner needs root";
  WriteFile(File(), "[S]\nA=1\n");
  ASSERT_EQ(::chown(File().c_str(), 12345, 23456), 0);
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("S", "A", "2", "DevPath.ini"), 0);
  EXPECT_EQ(Stat(File()).st_uid, 12345u);
  EXPECT_EQ(Stat(File()).st_gid, 23456u);
  EXPECT_EQ(ReadFile(File()), "[S]\nA=2\n");
}

TEST_F(IniFileTest, AWriterThatCannotKeepTheOwnerWritesInPlace) {
  if (!Root()) GTEST_SKIP() << "needs a second account";
  // Open to everyone, so "nobody" could put a new file here; what it cannot do is give that file
  // to root.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  WriteFile(File(), "[S]\nA=1\n");
  ASSERT_EQ(::chmod(File().c_str(), 0666), 0);
  const ino_t inode = Stat(File()).st_ino;
  ASSERT_EQ(WriteAsNobody("A", "2"), 0);
  EXPECT_EQ(Stat(File()).st_uid, 0u) << "the station's account keeps its file";
  EXPECT_EQ(Stat(File()).st_ino, inode);
  EXPECT_EQ(ReadFile(File()), "[S]\nA=2\n");
}

TEST_F(IniFileTest, WritableFileInAFolderThatIsNotIsWrittenInPlace) {
  WriteFile(File(), "[S]\nA=1\n");
  const ino_t inode = Stat(File()).st_ino;
  int result = 0;
  if (Root()) {
    // Root passes permission checks whatever the mode, so as root the case only arises in a child
    // that has become "nobody".
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // root's folder; nobody may not add files
    ASSERT_EQ(::chmod(File().c_str(), 0666), 0);
    result = WriteAsNobody("A", "two");
  } else {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    result = g_ZRUtil.WriteIniStringA("S", "A", "two", "DevPath.ini");
    ::chmod(dir.path().c_str(), 0700);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(File()), "[S]\nA=two\n");
  EXPECT_EQ(Stat(File()).st_ino, inode);
}

TEST_F(IniFileTest, ReadOnlyFileIsRefusedAndLeftAsItIs) {
  WriteFile(File(), "[S]\nA=1\n");
  ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
  // Must fail for root too, whom the system would let write despite 0444, so the mode itself has
  // to be respected.
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S", "A", "2", "DevPath.ini"), 0);
  EXPECT_EQ(ReadFile(File()), "[S]\nA=1\n");
  EXPECT_EQ(Stat(File()).st_mode & 07777, 0444u);
}

TEST_F(IniFileTest, LinksAreWrittenThroughToTheirTarget) {
  testsupport::MakeDirs(dir / "conf");
  WriteFile(dir / "conf/station.ini", "[S]\nA=1\n");
  // A relative target counts from the folder holding the link, not from the working directory.
  ASSERT_EQ(::symlink("conf/station.ini", File().c_str()), 0);
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("S", "A", "2", "DevPath.ini"), 0);
  EXPECT_TRUE(S_ISLNK(Stat(File()).st_mode));
  EXPECT_EQ(ReadFile(dir / "conf/station.ini"), "[S]\nA=2\n");

  // A link whose target is not there yet: the target is made.
  ASSERT_EQ(::unlink(File().c_str()), 0);
  ASSERT_EQ(::symlink((dir / "conf/new.ini").c_str(), File().c_str()), 0);
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("S", "A", "3", "DevPath.ini"), 0);
  EXPECT_TRUE(S_ISLNK(Stat(File()).st_mode));
  EXPECT_EQ(ReadFile(dir / "conf/new.ini"), "[S]\nA=3\n");

  ASSERT_EQ(::unlink(File().c_str()), 0);
  ASSERT_EQ(::symlink("DevPath.ini", File().c_str()), 0);  // a loop
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S", "A", "4", "DevPath.ini"), 0);
}

// A writer killed at any moment leaves the old or the new file, never a mix.
TEST_F(IniTest, KilledWriterLeavesOldOrNewFile) {
  const std::string a(200000, 'a');
  const std::string b(200000, 'b');
  // Gives the first round a whole file, even if its child is killed before saving anything.
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("S", "K", a.c_str(), "DevPath.ini"), 0);
  // The wait before the kill grows from 3 ms in round 0 to 21.7 ms in round 11, so the kills land
  // at different points of a save.
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) g_ZRUtil.WriteIniStringA("S", "K", (i % 2 ? a : b).c_str(), "DevPath.ini");
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 1700));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Read only after waitpid, because kill returns before the child is surely gone.
    const std::string text = ReadFile(dir / "DevPath.ini");
    EXPECT_TRUE(text == "[S]\nK=" + a + "\n" || text == "[S]\nK=" + b + "\n") << "round " << round;
  }
}

// Two processes adding different keys at once lose none of them.
TEST_F(IniTest, ConcurrentWritersKeepEachOthersKeys) {
  constexpr int kKeys = 60;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "P" + std::to_string(p) + "_" + std::to_string(k);
        // The comparison binds before +=, so each failed write adds 1; at most 60, which fits an
        // exit status.
        failures += g_ZRUtil.WriteIniStringA("BINDINGAT", key.c_str(), "COM1", "DevPath.ini") != 0;
      }
      ::_exit(failures);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ini::IniText text(ReadFile(dir / "DevPath.ini"));
  // The names P0_0 to P1_59 are all different, so 120 must remain; a save based on a stale read
  // would drop the other process's keys.
  EXPECT_EQ(text.Keys("BINDINGAT").size(), 2u * kKeys);
}

}  // namespace
