#include "port_source.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

}  // namespace

PortSource::PortSource() : m_arbiter(std::make_unique<ComNameArbiter>(ComNameArbiter::DefaultPath())) {}
PortSource::~PortSource() = default;

std::optional<PortRecord> PortSource::ReadPort(const std::string& tty) {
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
  r.portName = "COM" + std::to_string(m_arbiter->NumberFor(interfaceName));
  r.friendlyName = r.description.empty() ? std::string() : r.description + " (" + r.portName + ")";
  return r;
}

std::optional<std::vector<PortRecord>> PortSource::Scan() {
  const std::string ttyClass = RootPath("sys/class/tty");
  DIR* dir = ::opendir(ttyClass.c_str());
  if (!dir) {
    if (errno == ENOENT) {  // a root without serial ports at all
      m_cache.clear();
      return std::vector<PortRecord>{};
    }
    return std::nullopt;
  }
  std::vector<std::string> ttys;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    ttys.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(ttys.begin(), ttys.end());

  std::vector<PortRecord> ports;
  std::map<std::string, Cached> next;
  for (const std::string& tty : ttys) {
    const std::string link = ttyClass + "/" + tty + "/device";
    char target[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // no parent device: not a port
    struct stat st {};
    if (::stat(link.c_str(), &st) != 0) continue;
    Cached c;
    c.linkTarget.assign(target, static_cast<size_t>(n));
    c.interfaceInode = static_cast<unsigned long long>(st.st_ino);
    auto old = m_cache.find(tty);
    if (old != m_cache.end() && old->second.linkTarget == c.linkTarget &&
        old->second.interfaceInode == c.interfaceInode) {
      c.record = old->second.record;
    } else {
      c.record = ReadPort(tty);
    }
    if (c.record) ports.push_back(*c.record);
    next.emplace(tty, std::move(c));
  }
  m_cache = std::move(next);
  return ports;
}

std::string DeviceNodeOfComPort(int comNumber) {
  if (comNumber <= 0) return {};
  // Opening a port is rare next to scanning: one process-wide source keeps
  // its cache warm. The lock serialises jobs opening ports at once.
  static std::mutex lock;
  static std::unique_ptr<PortSource> source;
  static std::string sourceRoot;
  std::lock_guard<std::mutex> guard(lock);
  if (!source || sourceRoot != SystemRoot()) {
    source = std::make_unique<PortSource>();
    sourceRoot = SystemRoot();
  }
  std::optional<std::vector<PortRecord>> ports = source->Scan();
  if (!ports) return {};
  const std::string name = "COM" + std::to_string(comNumber);
  for (const PortRecord& p : *ports)
    if (p.portName == name) return RootPath("dev/" + p.tty);
  return {};
}

}  // namespace platform
