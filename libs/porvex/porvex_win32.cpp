// The location library on Windows: the USB device named by a device-interface
// path, found through SetupAPI.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <string>

#include "device_interfaces_win32.h"
#include "hovlan_drive.h"
#include "porvex.h"
#include "porvex_text.h"
#include "port_source.h"

using porvex::CopyText;

namespace {

struct Device {
  std::string location;  // SPDRP_LOCATION_INFORMATION, else the instance's last part
  std::string instance;  // the device instance id
};

bool SameText(const char* a, const char* b) { return ::lstrcmpiA(a, b) == 0; }

bool FindDevice(const char* devicePath, Device& out) {
  if (!devicePath || !*devicePath) return false;
  bool found = false;
  platform::win32::ForEachDeviceInterface(platform::win32::kUsbDeviceInterfaceClass,
                                          [&](const platform::win32::DeviceInterface& d) {
    if (!SameText(d.path, devicePath)) return true;
    char text[256] = {};
    if (::SetupDiGetDeviceRegistryPropertyA(d.set, &d.info, SPDRP_LOCATION_INFORMATION, nullptr,
                                            reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr))
      out.location = text;
    out.instance = platform::win32::InstanceIdOf(d.set, d.info);
    if (out.location.empty()) {
      const size_t slash = out.instance.find_last_of('\\');
      out.location = slash == std::string::npos ? out.instance : out.instance.substr(slash + 1);
    }
    found = true;
    return false;
  });
  return found;
}


}  // namespace

extern "C" {

int QR_GetLocationInfoFromDevicePath(const char* devicePath, char* location) {
  Device d;
  return FindDevice(devicePath, d) ? CopyText(d.location, location) : 0;
}

// The drive text is the device instance id (or, when that is too long for
// the caller's text, its short form), which the USB device library opens
// the device by.
int QR_GetDriverFromDevicePath(const char* devicePath, char* drive) {
  Device d;
  return FindDevice(devicePath, d) ? CopyText(hovlan::DriveTextOf(d.instance), drive) : 0;
}

int QR_GetComPortFromDevicePath(const char* devicePath, char* comPort) {
  Device d;
  if (!FindDevice(devicePath, d)) return 0;
  platform::PortSource source;
  const std::vector<platform::PortRecord>* ports = source.Scan();
  if (!ports) return 0;
  // A serial interface of the device carries the device's instance as its parent's prefix.
  for (const platform::PortRecord& p : *ports)
    if (!d.instance.empty() && p.interfaceName.rfind(d.instance, 0) == 0 && !p.portName.empty())
      return CopyText(p.portName, comPort);
  return 0;
}

}  // extern "C"
