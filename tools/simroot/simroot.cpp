/*
 * Builds and removes, inside an ordinary folder, the directories, attribute files and links by
 * which Linux shows USB serial devices. Plugging writes the device directory first and publishes
 * one tty entry per interface last, each linked back to its interface directory; unplugging
 * follows those links to find what belongs to a location, so both must form the device path alike.
 * Processes sharing a root coordinate through the file system alone, claiming names and device
 * numbers by exclusive creation.
 */
#include "simroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ini_text.h"

namespace fs = std::filesystem;

namespace simroot {
namespace {

void WriteAttr(const fs::path& p, const std::string& value) {
  std::ofstream out(p);
  out << value << "\n";
}

// Claims the lowest free name "<prefix><n>" in `dir` by creating it (atomic
// against other processes doing the same).
std::string ClaimDir(const fs::path& dir, const std::string& prefix) {
  for (int n = 0; n < 100000; ++n) {
    fs::path p = dir / (prefix + std::to_string(n));
    if (::mkdir(p.c_str(), 0755) == 0) return p.filename().string();
    // EEXIST means another plug holds this number, so the next one is tried. Other errors, such as
    // a missing folder, would repeat for each n and end the search at once.
    if (errno != EEXIST) throw std::runtime_error("cannot create " + p.string());
  }
  throw std::runtime_error("no free name in " + dir.string());
}

int ClaimDeviceNumber(const fs::path& busDir) {
  fs::create_directories(busDir);
  for (int n = 1; n < 1000; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "%03d", n);
    // O_EXCL makes the open fail when the number is taken. The empty file marks the number as
    // used, "007" for 7, until Unplug removes it.
    int fd = ::open((busDir / name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return n;
    }
  }
  throw std::runtime_error("no free USB device number");
}

}  // namespace

// Absolute, so the links made under it resolve from anywhere.
SimRoot::SimRoot(std::string root)
    : m_root(root.empty() ? root : fs::absolute(root).lexically_normal().string()) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

void SimRoot::Prepare() const {
  fs::create_directories(Path("sys/class/tty"));
  fs::create_directories(Path("sys/bus/usb/devices"));
  fs::create_directories(Path("sys/devices/usb"));
  fs::create_directories(Path("dev/bus/usb/001"));
  // A test may have put something else there (an unwritable arbiter file).
  std::error_code ec;
  fs::create_directories(Path("var/lib/quenta"), ec);
}

std::vector<std::string> SimRoot::Plug(const std::string& location, const UsbDeviceInfo& device,
                                       const std::vector<SerialInterface>& interfaces) const {
  Prepare();
  const fs::path deviceDir = Path("sys/devices/usb/" + location);
  fs::create_directories(deviceDir);
  WriteAttr(deviceDir / "idVendor", device.idVendor);
  WriteAttr(deviceDir / "idProduct", device.idProduct);
  // An empty string leaves the file out, as sysfs does for a device without that descriptor.
  if (!device.product.empty()) WriteAttr(deviceDir / "product", device.product);
  if (!device.manufacturer.empty()) WriteAttr(deviceDir / "manufacturer", device.manufacturer);
  if (!device.serial.empty()) WriteAttr(deviceDir / "serial", device.serial);
  const int devnum = ClaimDeviceNumber(Path("dev/bus/usb/001"));
  WriteAttr(deviceDir / "busnum", "1");
  WriteAttr(deviceDir / "devnum", std::to_string(devnum));

  std::vector<fs::path> interfaceDirs;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    // For location "1-1" the second interface becomes "1-1:1.1": configuration 1, interface 1.
    fs::path dir = deviceDir / (location + ":1." + std::to_string(i));
    fs::create_directories(dir);
    if (!interfaces[i].description.empty()) WriteAttr(dir / "interface", interfaces[i].description);
    char num[24];
    std::snprintf(num, sizeof num, "%02zx", i);
    WriteAttr(dir / "bInterfaceNumber", num);
    interfaceDirs.push_back(dir);
  }
  std::error_code ec;
  fs::create_directory_symlink(deviceDir, Path("sys/bus/usb/devices/" + location), ec);

  // The tty entries last, each made whole in a hidden folder and renamed into
  // place, as the kernel shows an entry with its device link at once. The
  // name is claimed by a hidden marker, so processes plugging at once never
  // share one.
  std::vector<std::string> ttys;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const std::string claim = ClaimDir(Path("sys/class/tty"), ".claim-ttyACM");
    const std::string tty = claim.substr(std::strlen(".claim-"));
    const std::string stage = Path("sys/class/tty/.stage-" + tty);
    fs::create_directories(stage);
    fs::create_directory_symlink(interfaceDirs[i], stage + "/device");
    // The node is linked before the rename, so a program that sees the tty entry finds its node
    // already there.
    fs::create_symlink(interfaces[i].ptySlave, Path("dev/" + tty), ec);
    fs::rename(stage, Path("sys/class/tty/" + tty));
    ttys.push_back(tty);
  }
  return ttys;
}

std::vector<std::string> SimRoot::PlugTerminal(const std::string& location, const std::string& atSlave,
                                               const std::string& diagSlave, const std::string& serial) const {
  // The order fixes the interface numbers: AT becomes ":1.0", the one termsim's main pins a COM
  // number for, and DIAG ":1.1".
  std::vector<SerialInterface> interfaces{{kAtDescription, atSlave}};
  if (!diagSlave.empty()) interfaces.push_back({kDiagDescription, diagSlave});
  UsbDeviceInfo device;
  device.serial = serial;
  return Plug(location, device, interfaces);
}

void SimRoot::Unplug(const std::string& location) const {
  const fs::path deviceDir = Path("sys/devices/usb/" + location);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Path("sys/class/tty"), ec)) {
    fs::path link = entry.path() / "device";
    std::error_code lec;
    fs::path target = fs::read_symlink(link, lec);
    // Nothing is remembered from Plug, so another process may unplug too. The link names an
    // interface directory, whose parent must be this device; claim markers have no link and are
    // skipped here.
    if (lec || target.parent_path() != deviceDir) continue;
    const std::string tty = entry.path().filename().string();
    fs::remove_all(entry.path(), lec);
    fs::remove(Path("dev/" + tty), lec);
    // The claim goes last: until then no other plug can take a name whose entry and node are still
    // being removed.
    fs::remove(Path("sys/class/tty/.claim-" + tty), lec);
  }
  // The number has to be read before the device directory is deleted below, or its node would stay
  // claimed.
  std::ifstream devnumFile(deviceDir / "devnum");
  int devnum = 0;
  if (devnumFile >> devnum) {
    char name[8];
    std::snprintf(name, sizeof name, "%03d", devnum);
    fs::remove(Path(std::string("dev/bus/usb/001/") + name), ec);
  }
  fs::remove(Path("sys/bus/usb/devices/" + location), ec);
  fs::remove_all(deviceDir, ec);
}

void SimRoot::PinComNumber(const std::string& interfaceName, int number) const {
  Prepare();
  ini::UpdateIniFile(Path("var/lib/quenta/comports.ini"),
                     [&](ini::IniText& t) { return t.Set("COMPORTS", interfaceName, std::to_string(number)); });
}

}  // namespace simroot
