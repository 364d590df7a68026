// The USB device library on Windows. Entry 1 opens a device by its drive text
// (the device instance id the location library gives): it succeeds while the
// device is present in the USB device class, and the handle holds the claim.
// Entry 10 closes it. Every other entry answers -1: not supported.
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <string>

#include "hovlan_device.h"
#include "hovlan_drive.h"

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

bool Present(const char* instance) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&kUsbDeviceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  // Through the interfaces: a device is present while its interface is.
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceClass, i, &iface)) break;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD needed = 0;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, &info) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      continue;
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr))
      found = ::lstrcmpiA(hovlan::DriveTextOf(id).c_str(), instance) == 0;
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

namespace hovlan {

int Open(const char* drive, void** handle, int /*flags*/) {
  if (!drive || !handle || !*drive || !Present(drive)) return -1;
  *handle = new std::string(drive);
  return 0;
}

int Close(void* handle) {
  if (!handle) return -1;
  delete static_cast<std::string*>(handle);
  return 0;
}

}  // namespace hovlan
