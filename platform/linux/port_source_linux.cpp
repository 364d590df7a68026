#include "port_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "com_arbiter.h"
#include "ini_text.h"
#include "system.h"

namespace platform {
namespace {

std::string ReadAttribute(const std::string& path) {
  std::string text;
  if (!ini::ReadWholeFile(path, text)) return {};
  if (text.size() > 255) text.resize(255);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  return text;
}

// "<location>:<config>.<interface>", e.g. "1-2.3:1.0".
bool IsUsbInterfaceName(const std::string& name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  size_t dot = name.find('.', colon);
  if (dot == std::string::npos || dot == colon + 1 || dot + 1 == name.size()) return false;
  auto digits = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  return digits(colon + 1, dot) && digits(dot + 1, name.size());
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// File times come from a coarse clock; a folder changed less than this long
// ago may change again without its time stamp moving.
constexpr long long kRecentNs = 100LL * 1000000LL;
// sysfs keeps no change times on its folders, but the kernel makes and
// removes each port's node in dev/, whose folder times do move: while both
// folders keep their times the tty class is read only every tenth pass, a
// safety net for a dev/ the kernel does not fill (a container's).
constexpr unsigned kFullReadEvery = 10;

}  // namespace

struct PortSource::Impl {
  struct Cached {
    unsigned long long inode = 0;
    std::optional<PortRecord> record;  // nullopt: not a USB serial port
  };
  struct FolderStamp {
    long long changeNs = 0, modifyNs = 0;
    bool operator==(const FolderStamp&) const = default;
  };
  Impl() : m_arbiter(ComNameArbiter::DefaultPath()) {}
  ~Impl() { CloseTtyClass(); }
  const std::vector<PortRecord>* Scan(bool& changed);
  static FolderStamp StampOf(int fd);
  // Whether the open folder still lists exactly m_listing, in its order.
  bool ListingUnchanged();
  std::optional<PortRecord> ReadPort(const std::string& tty);
  bool OpenTtyClass();
  void CloseTtyClass();

  std::map<std::string, Cached> m_cache;
  // The folder's entries (name, inode) in the order the last full read met
  // them: an unchanged folder lists them again in that order, so an idle
  // pass compares in place and allocates nothing.
  std::vector<std::pair<std::string, unsigned long long>> m_listing;
  std::vector<PortRecord> m_snapshot;
  ComNameArbiter m_arbiter;
  // The tty class folder stays open between passes: a pass then costs one
  // directory read and one status query.
  DIR* m_ttyClass = nullptr;
  unsigned m_passes = 0;
  FolderStamp m_stamp;
  int m_devFolder = -1;  // dev/, open for its times
  bool m_devOpenTried = false;
  FolderStamp m_devStamp;
  // The folder changed so recently that a further change could carry the
  // same time stamp (file times tick coarsely): the next pass reads afresh.
  bool m_recent = true;
};

PortSource::PortSource() : m_impl(std::make_unique<Impl>()) {}
PortSource::~PortSource() = default;
const std::vector<PortRecord>* PortSource::Scan(bool* changed) {
  bool local = true;
  const std::vector<PortRecord>* snapshot = m_impl->Scan(local);
  if (changed) *changed = local;
  return snapshot;
}

bool PortSource::Impl::OpenTtyClass() {
  m_ttyClass = ::opendir(RootPath("sys/class/tty").c_str());
  return m_ttyClass != nullptr;
}

void PortSource::Impl::CloseTtyClass() {
  if (m_ttyClass) ::closedir(m_ttyClass);
  m_ttyClass = nullptr;
  if (m_devFolder >= 0) ::close(m_devFolder);
  m_devFolder = -1;
  m_devOpenTried = false;
}

std::optional<PortRecord> PortSource::Impl::ReadPort(const std::string& tty) {
  const std::string classDir = RootPath("sys/class/tty/" + tty);
  char resolved[PATH_MAX];
  if (!::realpath((classDir + "/device").c_str(), resolved)) return std::nullopt;
  const std::string interfaceDir = resolved;
  const std::string interfaceName = BaseName(interfaceDir);
  if (!IsUsbInterfaceName(interfaceName)) return std::nullopt;
  const std::string deviceDir = Parent(interfaceDir);

  PortRecord r;
  r.tty = tty;
  r.interfaceName = interfaceName;
  r.description = ReadAttribute(interfaceDir + "/interface");
  if (r.description.empty()) r.description = ReadAttribute(deviceDir + "/product");
  // An interface the arbiter cannot number reads as COM0, which no reader
  // takes for a port.
  r.portName = "COM" + std::to_string(m_arbiter.NumberFor(interfaceName));
  r.friendlyName = r.description.empty() ? std::string() : r.description + " (" + r.portName + ")";
  return r;
}

PortSource::Impl::FolderStamp PortSource::Impl::StampOf(int fd) {
  FolderStamp stamp;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    stamp.changeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    stamp.modifyNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return stamp;
}

bool PortSource::Impl::ListingUnchanged() {
  ::rewinddir(m_ttyClass);
  size_t i = 0;
  while (dirent* e = ::readdir(m_ttyClass)) {
    if (e->d_name[0] == '.') continue;
    if (i == m_listing.size() || m_listing[i].second != static_cast<unsigned long long>(e->d_ino) ||
        m_listing[i].first != e->d_name)
      return false;
    ++i;
  }
  return i == m_listing.size();
}

const std::vector<PortRecord>* PortSource::Impl::Scan(bool& changed) {
  changed = true;
  // Reopened now and then, in case the folder itself was replaced.
  if (m_ttyClass && ++m_passes % 100 == 0) CloseTtyClass();
  if (!m_ttyClass && !OpenTtyClass()) {
    if (errno != ENOENT) return nullptr;
    changed = !m_snapshot.empty() || !m_cache.empty();
    m_cache.clear();  // a root without serial ports at all
    m_listing.clear();
    m_snapshot.clear();
    m_recent = true;
    return &m_snapshot;
  }
  DIR* dir = m_ttyClass;
  if (!m_devOpenTried) {
    m_devOpenTried = true;
    m_devFolder = ::open(RootPath("dev").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  const FolderStamp stamp = StampOf(::dirfd(dir));
  const FolderStamp devStamp = StampOf(m_devFolder);
  if (!m_recent && stamp == m_stamp && devStamp == m_devStamp &&
      (m_passes % kFullReadEvery != 0 || ListingUnchanged())) {
    changed = false;
    return &m_snapshot;
  }
  ::rewinddir(dir);
  std::vector<std::pair<std::string, unsigned long long>> ttys;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    ttys.emplace_back(e->d_name, static_cast<unsigned long long>(e->d_ino));
  }
  m_listing = ttys;
  std::sort(ttys.begin(), ttys.end());

  // Something changed: an entry unplugged and another plugged within one
  // pass can come back with the same name and inode, so every entry is
  // read again (a rare cost, paid only on a change).
  std::map<std::string, Cached> next;
  m_snapshot.clear();
  for (const auto& [tty, inode] : ttys) {
    Cached c;
    c.inode = inode;
    c.record = ReadPort(tty);
    if (c.record) m_snapshot.push_back(*c.record);
    next.emplace(tty, std::move(c));
  }
  m_cache = std::move(next);
  m_stamp = stamp;
  m_devStamp = devStamp;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  const long long last = std::max({stamp.changeNs, stamp.modifyNs, devStamp.changeNs, devStamp.modifyNs});
  m_recent = nowNs - last < kRecentNs;
  return &m_snapshot;
}

std::string DeviceNodeOfComPort(int comNumber) {
  // Opening a port is rare next to scanning.
  PortRecord p;
  return FindComPort(comNumber, p) ? RootPath("dev/" + p.tty) : std::string();
}

UsbIdentity UsbIdentityOfComPort(int comNumber) {
  UsbIdentity id;
  PortRecord p;
  if (!FindComPort(comNumber, p)) return id;
  id.location = p.interfaceName.substr(0, p.interfaceName.find(':'));
  id.serial = ReadAttribute(RootPath("sys/bus/usb/devices/" + id.location + "/serial"));
  return id;
}

std::vector<SerialNamedPort> PortsNamedBySerial() { return {}; }

}  // namespace platform
