#include "device_interfaces_win32.h"

#include <cfgmgr32.h>

#include <vector>

namespace platform::win32 {

bool ForEachDeviceInterface(const GUID& cls, const std::function<bool(const DeviceInterface&)>& each) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buffer;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &iface)) break;
    // As Microsoft documents it: the size first, then the detail and the
    // device into a buffer of that size.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || needed > 4096) continue;
    buffer.assign(needed, '\0');
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, &info)) continue;
    if (!each({set, info, detail->DevicePath})) break;
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return true;
}

std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (!::SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) return {};
  return id;
}

}  // namespace platform::win32
