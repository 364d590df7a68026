// Small helpers shared by the test suites: temporary folders, files, the
// build's program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// `n` bytes that are no constant run (byte i is i * 31 + seed), for images
// and payloads whose every block differs.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
  return b;
}

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// Folder of the running test program: where the build puts every program
// and library.
std::string BinDir();
// The build's screenshots folder (made when missing), where tests leave the
// pictures of what they show for a reader to look at.
std::string ScreenshotsDir();
// True for a Windows build running under Wine.
bool UnderWine();
// A station folder: `dir`/libZRUtil.so linked to the build's library.
void LinkHelperLibrary(const std::string& dir);

#ifndef _WIN32
struct CommandResult {
  int status = -1;     // the exit status; -1 when the command did not exit
  std::string output;  // what it wrote on standard output
};
// `command` through the shell, its output collected.
CommandResult RunCommand(const std::string& command);
#endif

}  // namespace testsupport
