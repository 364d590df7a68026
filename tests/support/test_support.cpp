/*
 * Gives tests scratch folders, plain file access, the place of the running program and, outside
 * Windows, shell commands. A TempDir makes its folder when constructed and clears it through
 * RemoveTree when destroyed. ScreenshotsDir and LinkHelperLibrary both start from BinDir, so they
 * follow the test executable and not the working folder. Making a TempDir and WriteFile throw when
 * they fail, while removal and linking drop their errors.
 */
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
#ifdef _WIN32
  // Wine reuses process ids at once, and folders of a run that was cut
  // short stay behind: the name carries the time too.
  static std::atomic<unsigned> serial{0};
  const std::string stamp = std::to_string(::GetTickCount64());
  // CreateDirectoryW fails on a name that already exists, so a folder is only ever taken when this
  // call made it. Each try uses up a serial number, and the loop ends at the first success or
  // after 100 tries.
  for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("quenta-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                   stamp + "-" + std::to_string(serial++));
    if (::CreateDirectoryW(p.wstring().c_str(), nullptr)) m_path = p.generic_string();
  }
  if (m_path.empty()) throw std::runtime_error("no temporary folder");
#else
  std::string tmpl = (fs::temp_directory_path() / "quenta-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
  // tmpl then holds the real name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
#endif
}

TempDir::~TempDir() {
#ifdef _WIN32
  // Windows keeps a process's working folder from being removed, and the
  // helper library's binding works in the folder it was bound from.
  std::error_code ec;
  const std::string cwd = fs::current_path(ec).generic_string();
  if (!ec && cwd.rfind(m_path, 0) == 0) fs::current_path(fs::temp_directory_path(), ec);
#endif
  RemoveTree(m_path);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string BinDir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return fs::path(std::wstring(buf, n)).parent_path().generic_string();
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminator, so the length comes from n; a failure gives an empty path.
  // "/a/b/tests" is then cut to "/a/b".
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
#endif
}

std::string ScreenshotsDir() {
  const std::string dir = BinDir() + "/../screenshots";
  MakeDirs(dir);
  return dir;
}

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

void LinkHelperLibrary(const std::string& dir) {
  MakeDirs(dir);
  std::error_code ec;
#ifdef _WIN32
  fs::copy_file(BinDir() + "/ZRUtil.dll", dir + "/ZRUtil.dll", fs::copy_options::overwrite_existing, ec);
#else
  // A link already there stays as it is, the error going unread in ec, so the call can be repeated
  // on one folder.
  fs::create_symlink(BinDir() + "/libZRUtil.so", dir + "/libZRUtil.so", ec);
#endif
}

#ifndef _WIN32
CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    const int w = ::pclose(p);
    // A command ending with "exit 3" gives 3; a shell ended by a signal gives -1, as does a failed
    // popen.
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  }
  return r;
}
#endif

}  // namespace testsupport
