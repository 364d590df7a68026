// Files of the INI core on POSIX systems: whole-file reads and the locked,
// atomic read-modify-write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ini_text.h"

namespace ini {
namespace {

// Closes a descriptor on every path out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

bool ReadOpened(int fd, const struct stat& st, std::string& out) {
  out.clear();
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size) + 1);
  // The file may hold the station key: no copy is left on the stack.
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      WipeBytes(buf, sizeof buf);
      errno = error;
      return n == 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) st.st_size = 0;
  return ReadOpened(f.fd, st, out);
}

bool ReadIniFile(const std::string& path, std::string& out) {
  // Opened without waiting, so a FIFO without a writer does not hold the
  // reader, and read only once it shows itself a regular file.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
    return false;
  }
  const int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  return ReadOpened(f.fd, st, out);
}

namespace {

// The file a path names, through any symbolic links (a link's target may not
// exist yet). False with errno set on a loop or an unreadable link.
bool ResolveLinks(std::string path, std::string& out) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  errno = ELOOP;
  return false;
}

// Rewrites the file itself: its inode, owner, links and mode stay. Not
// atomic, so used only where a replacement cannot be made.
int WriteInPlace(const std::string& path, const std::string& data) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (f.fd < 0) return errno;
  if (!WriteAll(f.fd, data)) return errno ? errno : EIO;
  if (::ftruncate(f.fd, static_cast<off_t>(data.size())) != 0 || ::fsync(f.fd) != 0) return errno;
  return 0;
}

}  // namespace

int UpdateIniFile(const std::string& given, const std::function<bool(IniText&)>& change) {
  // A link is written through to its target, as the platform's profile
  // writer does; replacing the link would leave the target with old values.
  std::string path;
  if (!ResolveLinks(given, path)) return errno;
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return EINVAL;

  // The folder, not the file, is locked: the rename replaces the file's inode.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  while (::flock(dir.fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;

  std::string old, data;
  // Both copies may hold the station's key.
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      WipeString(a);
      WipeString(b);
    }
  } wipe{old, data};
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists) {
    // A device or a pipe is never replaced by a regular file, nor read.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotARegularFile;
    // A read-only file is refused, also for an administrator, as the
    // platform refuses a file with its read-only attribute.
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (!ReadIniFile(path, old)) return errno ? errno : EIO;
  }

  IniText text(old);
  if (text.encoding() == Encoding::kUtf16) return kSavedAsUtf16;
  if (!change(text)) return EINVAL;
  data = text.Text();

  // A file that the writer may write in a folder it may not: written in place.
  if (exists && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return WriteInPlace(path, data);

  std::string tmp = folder + "/." + name + ".XXXXXX";
  Fd out(::mkstemp(tmp.data()));
  if (out.fd < 0) return exists ? WriteInPlace(path, data) : errno;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    // The replacement keeps the file's owner and group, or the station's
    // account may lose its own key file to whoever ran the binding tool.
    // Where that cannot be done, the file is written in place instead.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(out.fd, st.st_uid, st.st_gid) != 0) {
      ::unlink(tmp.c_str());
      return WriteInPlace(path, data);
    }
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  if (::fchmod(out.fd, mode) != 0 || !WriteAll(out.fd, data) || ::fsync(out.fd) != 0) err = errno ? errno : EIO;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  ::fsync(dir.fd);
  return 0;
}

}  // namespace ini
