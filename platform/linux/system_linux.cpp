#include "system.h"

#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <dirent.h>
#include <mutex>

namespace platform {
namespace {
// Ends in a slash at all times: SetSystemRoot adds a missing one, and RootPath joins without a
// separator.
std::string g_root = "/";
std::string g_programFolder;  // empty: the executable's folder

// A folder named relative to where the program started stays the same folder
// after the program changes its working folder.
std::string Absolute(const std::string& folder) {
  // Empty stays empty, so that an unset program folder is not turned into the working folder.
  if (folder.empty() || folder[0] == '/') return folder;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return folder;
  std::string out(cwd);
  if (out.back() != '/') out += '/';
  // Only one leading "./" is dropped: from /opt/a, "./b" gives /opt/a/b, while "../b" gives
  // /opt/a/../b, left unresolved.
  return out + (folder.rfind("./", 0) == 0 ? folder.substr(2) : folder);
}
}  // namespace

void SetSystemRoot(const std::string& root) {
  g_root = root.empty() ? "/" : Absolute(root);
  if (g_root.back() != '/') g_root += '/';
}

const std::string& SystemRoot() { return g_root; }

std::string RootPath(const std::string& relative) {
  // Leading slashes go, so with root "/tmp/r/" both "etc/x" and "/etc/x" give "/tmp/r/etc/x".
  size_t skip = 0;
  while (skip < relative.size() && relative[skip] == '/') ++skip;
  return g_root + relative.substr(skip);
}

std::string ClockText() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string UtcTimeText() {
  const time_t now = ::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  char text[32];
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it must not
  // be read then.
  return ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0 ? std::string(text) : std::string();
}


std::string ComputerName() {
  char name[256] = {};
  // The zero fill and the byte held back keep the name terminated even when it is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

uint32_t CheckReadable(const std::string& path) {
  // Without waiting: a FIFO without a writer would hold the opener.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return static_cast<uint32_t>(errno);
  struct stat st {};
  const bool isFolder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return isFolder ? EISDIR : 0;
}

bool IsNoSuchFile(uint32_t error) { return error == ENOENT; }

// Links are followed, so the answer is about the target. Mode 0640 gives kGroup with group 1001
// but kOthers with group 100; 0600 gives kOwnerOnly.
FileReaders WhoMayRead(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileReaders::kUnknown;
  // Debian's "users" group is every user's.
  if ((st.st_mode & S_IROTH) || ((st.st_mode & S_IRGRP) && st.st_gid == 100)) return FileReaders::kOthers;
  return (st.st_mode & S_IRGRP) != 0 ? FileReaders::kGroup : FileReaders::kOwnerOnly;
}

// An empty answer means "nobody else" only while known is true; a failed stat returns empty as
// well. Mode 0775 gives nothing for group 0, and "the group dev" for a group named dev.
std::string OtherWriters(const std::string& path, bool& known) {
  struct stat st {};
  known = ::stat(path.c_str(), &st) == 0;
  if (!known) return {};
  if (st.st_mode & S_IWOTH) return "every user";
  // root's group is the administrators'.
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0) {
    const group* g = ::getgrgid(st.st_gid);
    return "the group " + (g ? std::string(g->gr_name) : std::to_string(st.st_gid));
  }
  return {};
}

std::string Swappers(const std::string& parent, const std::string& child, bool& known) {
  struct stat p {}, c {};
  known = ::stat(parent.c_str(), &p) == 0 && ::lstat(child.c_str(), &c) == 0;
  if (!known) return {};
  std::string who;
  auto add = [&](const std::string& w) { who += (who.empty() ? "" : ", ") + w; };
  // The parent's owner may do anything there: root's is the administrators'.
  if (p.st_uid != 0 && p.st_uid != c.st_uid) {
    const passwd* pw = ::getpwuid(p.st_uid);
    add("its owner " + (pw ? std::string(pw->pw_name) : std::to_string(p.st_uid)));
  }
  // With the sticky bit only an entry's owner, the folder's owner and root
  // remove or rename it.
  if (!(p.st_mode & S_ISVTX)) {
    if (p.st_mode & S_IWOTH) add("every user");
    else if ((p.st_mode & S_IWGRP) && p.st_gid != 0) {
      const group* g = ::getgrgid(p.st_gid);
      add("the group " + (g ? std::string(g->gr_name) : std::to_string(p.st_gid)));
    }
  }
  return who;
}

std::string ProgramFolderAdvice(const std::string& folder) {
  return "as root: chmod go-w '" + folder + "' '" + folder + "'/*";
}

// The count wraps after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction: from
// 4294967290 to 10 is 16 ms. Setting the wall clock does not move it.
uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the rest and not
  // the whole time again.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// An empty folder removes the override, and ProgramFolder goes back to the executable's own.
void SetProgramFolderOverride(const std::string& folder) { g_programFolder = Absolute(folder); }

std::string ProgramFolder() { return g_programFolder.empty() ? ExecutableFolder() : g_programFolder; }

std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string{} : exe.substr(0, slash);
}

bool SetCurrentFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string{};
}

// Returns false only when another socket holds the name. Other failures return true with m_handle
// still -1, so true does not prove that a claim is held.
bool InstanceClaim::Claim(const std::string& name) {
  // The earlier claim has to go first: binding the same name again would find this object's own
  // socket and report it taken.
  Release();
  // An abstract socket name: no file to create or clean up, gone with the
  // process, and one per system root.
  char resolved[PATH_MAX];
  // Resolved, so that two spellings of one root, or a link to it, hash to the same key and meet.
  const std::string root = ::realpath(g_root.c_str(), resolved) ? std::string(resolved) : g_root;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a of the root
  for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
  char key[96];
  // At most 7 + 48 + 1 + 16 = 72 characters, which fits both key and sun_path. Names that agree in
  // their first 48 bytes claim the same key.
  int keyLength = std::snprintf(key, sizeof key, "quenta/%.48s/%016llx", name.c_str(),
                                static_cast<unsigned long long>(hash));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zero byte left at sun_path[0] is what makes the name abstract.
  std::memcpy(addr.sun_path + 1, key, static_cast<size_t>(keyLength));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: do not keep a station from starting
  // Every byte within the length belongs to an abstract name, trailing zeros too, so only the
  // bytes in use are counted.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + keyLength);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    // Read before close, which may change errno.
    const bool taken = errno == EADDRINUSE;
    ::close(fd);
    return !taken;
  }
  // The open descriptor is the claim; closing it frees the name. SOCK_CLOEXEC keeps a program
  // started from here from holding on to it.
  m_handle = fd;
  return true;
}

void InstanceClaim::Release() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
}

WallTime WallClock() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  WallTime w;
  w.unixMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  struct tm local {};
  const time_t seconds = now.tv_sec;
  // tm_gmtoff is in seconds east of UTC with daylight saving included: 7200 becomes 120.
  if (::localtime_r(&seconds, &local)) w.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return w;
}

uint32_t MakeFolders(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  // Makes each leading part in turn: "/a/b/c" tries "/a", "/a/b", then the whole, where find
  // returns npos and ends the loop. Starting at 1 steps over the root's slash.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // mkdir says EEXIST for a plain file as well, so only this look tells whether a folder stands
  // there.
  if (::stat(folder.c_str(), &st) != 0) return static_cast<uint32_t>(errno);
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

uint32_t AppendLine(const std::string& path, const std::string& line, bool durable) {
  // Never through a link: one planted in the records folder would have the
  // station append to whatever it names.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return static_cast<uint32_t>(errno);
  // Nor into a file that has another name too (a hard link planted to
  // another's file), nor a pipe or a device planted under the name.
  if (struct stat own {}; ::fstat(fd, &own) == 0 && (!S_ISREG(own.st_mode) || own.st_nlink > 1)) {
    ::close(fd);
    return S_ISREG(own.st_mode) ? EMLINK : EINVAL;
  }
  // The size grows page by page while another writer's line goes in: the
  // look at the last byte and the write are made under the file's lock. A
  // lock someone keeps is waited for a while, not for ever: a job thread
  // waits here before its end is shown.
  for (uint32_t waited = 0;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;  // no locks on this file system: write as it is
    if (waited >= kAppendPatienceMs) {
      ::close(fd);
      return EWOULDBLOCK;
    }
    ::usleep(20 * 1000);
    waited += 20;
  }
  std::string bytes;
  bytes.reserve(line.size() + 2);
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  if (last != '\n') bytes += '\n';
  bytes += line;
  bytes += '\n';
  uint32_t error = 0;
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) error = static_cast<uint32_t>(errno);
  else if (static_cast<size_t>(n) != bytes.size()) error = ENOSPC;
  if (error == 0 && durable && ::fsync(fd) != 0) error = static_cast<uint32_t>(errno);
  if (::close(fd) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  return error;
}

uint32_t ListFiles(const std::string& folder, const std::string& suffix, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return static_cast<uint32_t>(errno);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // A link planted in the folder is no file of it: never read through,
    // as the writers never write through one.
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return 0;
}

uint32_t ReadFileAt(const std::string& path, uint64_t offset, size_t most, std::string& out) {
  out.clear();
  // Never through a link, nor a file of more than one name (a hard link
  // planted to another's file), nor anything that is no regular file: the
  // records' writers refuse them all, and what is read here is shipped
  // under the station's name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return static_cast<uint32_t>(errno);
  struct stat st {};
  uint32_t refused = 0;
  if (::fstat(fd, &st) != 0) refused = static_cast<uint32_t>(errno);
  else if (!S_ISREG(st.st_mode)) refused = EINVAL;
  else if (st.st_nlink > 1) refused = EMLINK;
  if (refused != 0) {
    ::close(fd);
    return refused;
  }
  out.resize(most);
  size_t got = 0;
  uint32_t error = 0;
  while (got < most) {
    const ssize_t n = ::pread(fd, out.data() + got, most - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = static_cast<uint32_t>(errno);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return error;
}

uint32_t FileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return static_cast<uint32_t>(errno);
  size = static_cast<uint64_t>(st.st_size);
  return 0;
}

// Writes the data beside the target, syncs it, then renames it over the target, so a reader
// opening the path finds the old content or the new, never a part. The same folder is needed
// because rename cannot cross file systems. A link at path is itself replaced, and the result has
// the new file's mode, not the old one's.
uint32_t ReplaceFileWhole(const std::string& path, const std::string& data) {
  // A new file under a name of its own, made here and nowhere else: a file or
  // link someone planted under the name is never opened, let alone cut.
  static std::atomic<unsigned> counter{0};
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    fresh = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
            std::to_string(std::random_device{}());
    fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a name already in use is worth another try; other errors would come again.
    if (fd < 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
  }
  if (fd < 0) return EEXIST;
  uint32_t error = 0;
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n < 0) error = static_cast<uint32_t>(errno);
  else if (static_cast<size_t>(n) != data.size()) error = ENOSPC;
  // Synced before the rename: otherwise a power cut could leave the final name on a file whose
  // data never reached the disk.
  if (error == 0 && ::fsync(fd) != 0) error = static_cast<uint32_t>(errno);
  if (::close(fd) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  if (error == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) error = static_cast<uint32_t>(errno);
  if (error != 0) {
    ::unlink(fresh.c_str());
    return error;
  }
  // The move itself reaches the disk with the folder.
  const size_t slash = path.find_last_of('/');
  // The folder is "." for "a.txt", "/" for "/a.txt" and "/d" for "/d/a.txt". A failure from here
  // on is not reported, since the new content is already in place.
  const int dfd = ::open(slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

// Tests a folder by really creating, writing, syncing and removing a file. The process id and the
// counter keep probes that run at once apart.
uint32_t ProbeWritable(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  const std::string path = folder + "/.quenta-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<uint32_t>(errno);
  // A record's worth of bytes: a full disk refuses them, not the empty file.
  const std::string bytes(4096, 'p');
  uint32_t error = 0;
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) error = static_cast<uint32_t>(errno);
  else if (static_cast<size_t>(n) != bytes.size()) error = ENOSPC;
  if (error == 0 && ::fsync(fd) != 0) error = static_cast<uint32_t>(errno);
  if (::close(fd) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  if (::unlink(path.c_str()) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  return error;
}

namespace {

// A group of this computer that is not every user's; "" or why not.
std::string GroupOf(const std::string& name, gid_t& gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return "there is no group \"" + name + "\" on this computer";
  // The number is tested as well as the name, since group 100 may be called something else.
  if (name == "users" || found->gr_gid == 100)
    return "\"" + name + "\" stands for every user of this computer, and the station's key must not be read by "
           "every user: name the station's own group";
  gid = found->gr_gid;
  return {};
}

}  // namespace

// Empty names are skipped, so naming nobody passes. The two groups are compared by number, not by
// name.
std::string CheckKeyAccess(const KeyAccess& who) {
  gid_t group = 0, engineers = 0;
  if (!who.group.empty())
    if (std::string why = GroupOf(who.group, group); !why.empty()) return why;
  if (!who.engineers.empty())
    if (std::string why = GroupOf(who.engineers, engineers); !why.empty()) return why;
  if (!who.group.empty() && !who.engineers.empty() && group != engineers)
    return "a file here has one group: give the station's accounts and the line engineers one group, or name "
           "one of them";
  return {};
}

std::string RestrictAccess(const std::string& path, const KeyAccess& who, const AccessRights& rights) {
  if (std::string why = CheckKeyAccess(who); !why.empty()) return why;
  // Mode bits know one group: the engineers' (who write) or the station's.
  const bool byEngineers = !who.engineers.empty();
  // Once engineers are named, their rights alone decide the mode; rights.group is not looked at.
  const std::string& name = byEngineers ? who.engineers : who.group;
  const Access access = byEngineers ? rights.engineers : rights.group;
  const bool grouped = !name.empty() && access != Access::kNone;
  if (grouped) {
    gid_t gid = 0;
    // The answer can be dropped: CheckKeyAccess has just accepted this name, and only its number
    // is wanted.
    GroupOf(name, gid);
    // The owner stays as it is (-1). The group is changed before the mode, or the file's former
    // group would briefly get the new group's access.
    if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) return ErrorText(static_cast<uint32_t>(errno));
  }
  mode_t mode = 0600;
  // The set-group-ID bit gives files made in the folder the folder's group instead of their
  // creator's.
  if (rights.folder) mode = grouped ? 02770 : 0700;
  else if (grouped) mode = access == Access::kRead ? 0640 : 0660;
  if (::chmod(path.c_str(), mode) != 0) return ErrorText(static_cast<uint32_t>(errno));
  return {};
}

uint32_t CreateProtectedFile(const std::string& path, const std::string& data, const KeyAccess& who,
                             const AccessRights& rights, std::string* why) {
  if (std::string refused = CheckKeyAccess(who); !refused.empty()) {
    if (why) *why = refused;
    return EINVAL;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<uint32_t>(errno);
  uint32_t error = 0;
  size_t done = 0;
  while (done < data.size() && error == 0) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? static_cast<uint32_t>(errno) : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = static_cast<uint32_t>(errno);
  if (::close(fd) != 0 && error == 0) error = static_cast<uint32_t>(errno);
  const bool shared = rights.group != Access::kNone || rights.engineers != Access::kNone;
  if (error == 0 && shared) {
    if (std::string refused = RestrictAccess(path, who, rights); !refused.empty()) {
      if (why) *why = refused;
      error = EACCES;
    }
  }
  if (error != 0) ::unlink(path.c_str());
  return error;
}

OwnerProblem KeyFileOwnerProblem(const std::string&) { return {}; }

std::string KeyFileNamedAccounts(const std::string&) { return {}; }

std::string ProtectAdvice() {
  return "quenta-pkg protect --ini DevPath.ini --group <the station account's group> (mode 0640), or chmod 600 "
         "DevPath.ini as the station's account";
}

bool SavesInPlaceKeepAJournal() { return false; }

// Has to be called straight after the failed call, before another one changes errno.
uint32_t LastError() { return static_cast<uint32_t>(errno); }

std::string ErrorText(uint32_t code) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be in buf.
  const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  return text ? std::string(text) : std::string{};
}

}  // namespace platform
