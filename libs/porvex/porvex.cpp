/*
 * Finds a plugged-in USB device again from a device-interface name and reports where it is.
 * FindDevice cuts vendor, product and instance out of the name and matches them against a scan;
 * the exported calls start from the id it returns and take the location, the bus and device
 * numbers or the serial port from there. Nothing is kept between calls, so each answer reflects
 * the devices present at that moment, and 0 means not found or not copied.
 */
#include "porvex.h"
#include "porvex_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ini_text.h"
#include "port_source.h"
#include "system.h"
#include "usb_monitor.h"

using porvex::CopyText;
using porvex::kTextCapacity;

namespace {


std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "\\?\usb#vid_vvvv&pid_pppp#<serial or location>#{guid}", any case.
std::optional<platform::UsbDeviceId> FindDevice(const char* devicePath) {
  if (!devicePath) return std::nullopt;
  const std::string path = Lower(devicePath);
  const size_t vid = path.find("usb#vid_");
  if (vid == std::string::npos) return std::nullopt;
  const size_t pid = path.find("&pid_", vid);
  // Starting at vid + 4 skips the '#' inside "usb#", which would otherwise be taken for the end of
  // the product id.
  const size_t idStart = path.find('#', vid + 4);
  if (pid == std::string::npos || idStart == std::string::npos) return std::nullopt;
  const size_t idEnd = path.find('#', idStart + 1);
  if (idEnd == std::string::npos) return std::nullopt;
  const std::string vendor = path.substr(vid + 8, pid - (vid + 8));
  const std::string product = path.substr(pid + 5, idStart - (pid + 5));
  const std::string instance = path.substr(idStart + 1, idEnd - idStart - 1);
  for (const auto& [location, id] : platform::ScanUsbDevices()) {
    if (Lower(id.vendor) != vendor || Lower(id.product) != product) continue;
    // A device without a serial is known by its location, so it matches only in the same port.
    if (Lower(id.serial.empty() ? id.location : id.serial) == instance) return id;
  }
  return std::nullopt;
}


}  // namespace

extern "C" {

int QR_GetLocationInfoFromDevicePath(const char* devicePath, char* location) {
  auto id = FindDevice(devicePath);
  return id ? CopyText(id->location, location) : 0;
}

int QR_GetDriverFromDevicePath(const char* devicePath, char* drive) {
  auto id = FindDevice(devicePath);
  if (!id) return 0;
  const std::string dir = platform::RootPath("sys/bus/usb/devices/" + id->location);
  std::string bus, dev;
  if (!ini::ReadWholeFile(dir + "/busnum", bus) || !ini::ReadWholeFile(dir + "/devnum", dev)) return 0;
  const int b = std::atoi(bus.c_str()), d = std::atoi(dev.c_str());
  // atoi gives 0 for text without a number, and the 999 limit keeps both fields at three digits.
  if (b <= 0 || d <= 0 || b > 999 || d > 999) return 0;
  char text[kTextCapacity];
  std::snprintf(text, sizeof text, "dev/bus/usb/%03d/%03d", b, d);
  return CopyText(text, drive);
}

int QR_GetComPortFromDevicePath(const char* devicePath, char* comPort) {
  auto id = FindDevice(devicePath);
  if (!id) return 0;
  platform::PortSource source;
  const std::vector<platform::PortRecord>* ports = source.Scan();
  if (!ports) return 0;
  // The colon ends the location: "1-2:" matches "1-2:1.0" but not "1-2.3:1.0", a device behind a
  // hub.
  for (const platform::PortRecord& p : *ports)
    if (p.interfaceName.rfind(id->location + ":", 0) == 0 && p.portName != "COM0") return CopyText(p.portName, comPort);
  return 0;
}

}  // extern "C"
