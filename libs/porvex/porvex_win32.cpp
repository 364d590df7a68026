// The location library on Windows: the USB device named by a device-interface
// path, found through SetupAPI.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <string>

#include "hovlan_drive.h"
#include "porvex.h"
#include "porvex_text.h"
#include "port_source.h"

using porvex::CopyText;

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

struct Device {
  std::string location;  // SPDRP_LOCATION_INFORMATION, else the instance's last part
  std::string instance;  // the device instance id
};

bool SameText(const char* a, const char* b) { return ::lstrcmpiA(a, b) == 0; }

bool FindDevice(const char* devicePath, Device& out) {
  if (!devicePath || !*devicePath) return false;
  HDEVINFO set = ::SetupDiGetClassDevsA(&kUsbDeviceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  for (DWORD index = 0; !found; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceClass, index, &iface)) break;
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr);
    if (needed == 0 || needed > 4096) continue;
    std::string buffer(needed, '\0');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, &info)) continue;
    if (!SameText(detail->DevicePath, devicePath)) continue;
    char text[256] = {};
    if (::SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_LOCATION_INFORMATION, nullptr,
                                            reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr))
      out.location = text;
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) out.instance = id;
    if (out.location.empty()) {
      const size_t slash = out.instance.find_last_of('\\');
      out.location = slash == std::string::npos ? out.instance : out.instance.substr(slash + 1);
    }
    found = true;
  }
  ::SetupDiDestroyDeviceInfoList(set);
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
