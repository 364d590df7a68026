// The USB device library on Windows. Entry 1 opens a device by its drive text
// (the device instance id the location library gives): it succeeds while the
// device is present in the USB device class, and the handle holds the claim.
// Entry 10 closes it. Every other entry answers -1: not supported.
#include <windows.h>

#include <string>

#include "device_interfaces_win32.h"
#include "hovlan_device.h"
#include "hovlan_drive.h"

namespace {

bool Present(const char* instance) {
  // Through the interfaces: a device is present while its interface is.
  bool found = false;
  platform::win32::ForEachDeviceInterface(platform::win32::kUsbDeviceInterfaceClass,
                                          [&](const platform::win32::DeviceInterface& d) {
                                            const std::string id = platform::win32::InstanceIdOf(d.set, d.info);
                                            found = !id.empty() &&
                                                    ::lstrcmpiA(hovlan::DriveTextOf(id).c_str(), instance) == 0;
                                            return !found;
                                          });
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
