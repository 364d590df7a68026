/*
 * Reads regular files by position through one held descriptor, and writes cache files that appear
 * under their name only when complete. Stamp and ReadAt need a successful Open first and return
 * EBADF without one; both ask the descriptor, so they stay with the opened file even if its name
 * is replaced. WriteCacheFile makes no folders, so MakePrivateFolders must run before it where
 * they may be absent. Errors are errno values, with 0 for success.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "file_reader.h"

namespace platform {

ReadOnlyFile::~ReadOnlyFile() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

uint32_t ReadOnlyFile::Open(const std::string& path) {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
  // Without waiting: a pipe under the name would hold the open until a
  // writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return static_cast<uint32_t>(errno);
  struct stat st {};
  // The type is checked on the descriptor, not the path, so the name cannot change between check
  // and use.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const uint32_t error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return error;
  }
  m_handle = fd;
  return 0;
}

uint32_t ReadOnlyFile::Stamp(FileStamp& stamp) const {
  struct stat st {};
  if (m_handle < 0) return EBADF;
  if (::fstat(static_cast<int>(m_handle), &st) != 0) return static_cast<uint32_t>(errno);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.id = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
  return 0;
}

uint32_t ReadOnlyFile::ReadAt(uint64_t offset, char* into, size_t n, size_t& got) const {
  got = 0;
  if (m_handle < 0) return EBADF;
  // pread may deliver less than asked, so the loop continues from got. The file's end is no error:
  // 100 bytes asked at offset 50 of a 120-byte file return 0 with got at 70.
  while (got < n) {
    const ssize_t r = ::pread(static_cast<int>(m_handle), into + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return static_cast<uint32_t>(errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return 0;
}

std::string UserCacheFolder() {
  // The XDG base directories: a relative value is to be ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.cache";
  return {};
}

uint32_t MakePrivateFolders(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  for (size_t at = 1;; ++at) {
    // Each prefix is made in turn: "/a/b" gives "/a", then at npos the whole "/a/b", which ends
    // the loop.
    at = folder.find('/', at);
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST may also have meant a file or a link; lstat does not follow a final link, so both end
  // as ENOTDIR.
  if (::lstat(folder.c_str(), &st) != 0) return static_cast<uint32_t>(errno);
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

uint32_t WriteCacheFile(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    // The process id separates processes and the counter separates threads; a leftover file of the
    // same name costs one attempt.
    fresh = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
  }
  if (fd < 0) return EEXIST;
  uint32_t error = 0;
  for (size_t done = 0; error == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? static_cast<uint32_t>(errno) : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  // The new file lies in the target's folder, so rename replaces the old one in a single step.
  if (error == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) error = static_cast<uint32_t>(errno);
  if (error != 0) ::unlink(fresh.c_str());
  return error;
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace platform
