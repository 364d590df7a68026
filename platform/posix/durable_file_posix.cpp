#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "durable_file.h"

namespace platform {
namespace {

uint32_t Errno() { return static_cast<uint32_t>(errno); }

// An fsync that a signal cut short is made again.
int SyncFd(int fd, bool dataOnly) {
  int r;
  do r = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

bool OneName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

uint32_t DurableAppend::Open(const std::string& root, const std::string& folder, const std::string& name) {
  Close();
  if (!OneName(folder) || !OneName(name)) return EINVAL;
  m_root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_root < 0) return Errno();
  m_madeFolder = ::mkdirat(m_root, folder.c_str(), 0750) == 0;
  if (!m_madeFolder && errno != EEXIST) {
    const uint32_t e = Errno();
    Close();
    return e;
  }
  m_folder = ::openat(m_root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_folder < 0) {
    const uint32_t e = Errno();
    Close();
    return e;
  }
  m_fd = ::openat(m_folder, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (m_fd < 0 && errno == ENOENT) {
    m_fd = ::openat(m_folder, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    m_madeFile = m_fd >= 0;
    // Made by another writer between the two calls: it is there now.
    if (m_fd < 0 && errno == EEXIST)
      m_fd = ::openat(m_folder, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  }
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
    const uint32_t e = Errno();
    Close();
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    Close();
    return EINVAL;
  }
  int locked;
  do locked = ::flock(m_fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
    const uint32_t e = Errno();
    Close();
    return e;
  }
  // The size as the lock holder sees it.
  if (::fstat(m_fd, &st) != 0) {
    const uint32_t e = Errno();
    Close();
    return e;
  }
  m_size = static_cast<uint64_t>(st.st_size);
  return 0;
}

uint32_t DurableAppend::ReadAt(uint64_t at, size_t most, std::string& out) const {
  out.assign(most, '\0');
  size_t got = 0;
  while (got < most) {
    const ssize_t n = ::pread(m_fd, out.data() + got, most - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return out.resize(got), Errno();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return 0;
}

uint32_t DurableAppend::AppendDurably(std::string_view data) {
  if (m_fd < 0) return EBADF;
  size_t put = 0;
  uint32_t error = 0;
  while (put < data.size()) {
    const ssize_t n = ::write(m_fd, data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Errno();
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    put += static_cast<size_t>(n);
  }
  // After a failed sync the kernel may have dropped the pages it could not
  // write and report the next sync clean: the bytes are taken back and the
  // caller writes them again.
  if (error == 0 && SyncFd(m_fd, true) != 0) error = Errno();
  if (error == 0 && m_madeFile && SyncFd(m_folder, false) != 0) error = Errno();
  if (error == 0 && m_madeFolder && SyncFd(m_root, false) != 0) error = Errno();
  if (error != 0) {
    int cut;
    do cut = ::ftruncate(m_fd, static_cast<off_t>(m_size));
    while (cut != 0 && errno == EINTR);
    SyncFd(m_fd, true);
    return error;
  }
  m_madeFile = m_madeFolder = false;
  m_size += data.size();
  return 0;
}

void DurableAppend::Close() {
  for (int* fd : {&m_fd, &m_folder, &m_root})
    if (*fd >= 0) {
      ::close(*fd);  // the file's lock goes with it
      *fd = -1;
    }
  m_size = 0;
  m_madeFile = m_madeFolder = false;
}

uint32_t ListFolders(const std::string& root, std::vector<std::string>& names) {
  names.clear();
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const uint32_t e = Errno();
    ::close(fd);
    return e;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return 0;
}

uint32_t ReadFileNoLink(const std::string& path, uint64_t offset, size_t most, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Errno();
  out.assign(most, '\0');
  size_t got = 0;
  uint32_t error = 0;
  while (got < most) {
    const ssize_t n = ::pread(fd, out.data() + got, most - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = Errno();
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return error;
}

bool InputEnded(uint32_t ms) {
  pollfd p{0, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(ms));
  if (n <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0;
}

bool IsDiskFull(uint32_t error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace platform
