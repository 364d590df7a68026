// The COM-port interface class through SetupAPI: every present port with its
// device description, friendly name and "PortName". Windows numbers the
// ports itself, so no arbiter is needed.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>

#include "port_source.h"

namespace platform {
namespace {

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}
const GUID kComPortClass = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  char buf[256] = {};
  DWORD type = 0;
  if (!::SetupDiGetDeviceRegistryPropertyA(set, &info, property, &type, reinterpret_cast<BYTE*>(buf), sizeof buf - 1,
                                           nullptr))
    return {};
  buf[sizeof buf - 1] = '\0';
  return buf;
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  char buf[256] = {};
  DWORD size = sizeof buf - 1, type = 0;
  std::string name;
  if (::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    name = buf;
  ::RegCloseKey(key);
  return name;
}

std::string InstanceOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  if (!::SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) return {};
  return id;
}

}  // namespace

struct PortSource::Impl {
  std::vector<PortRecord> snapshot;
};

PortSource::PortSource() : m_impl(std::make_unique<Impl>()) {}
PortSource::~PortSource() = default;

const std::vector<PortRecord>* PortSource::Scan(bool* changed) {
  if (changed) *changed = true;
  HDEVINFO set = ::SetupDiGetClassDevsA(&kComPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  m_impl->snapshot.clear();
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &kComPortClass, index, &iface)) break;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD needed = 0;
    if (!::SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, &info) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      continue;
    PortRecord r;
    r.friendlyName = Property(set, info, SPDRP_FRIENDLYNAME);
    r.description = Property(set, info, SPDRP_DEVICEDESC);
    r.portName = PortNameOf(set, info);
    r.interfaceName = InstanceOf(set, info);
    m_impl->snapshot.push_back(std::move(r));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return &m_impl->snapshot;
}

std::string DeviceNodeOfComPort(int comNumber) {
  return comNumber > 0 ? "\\\\.\\COM" + std::to_string(comNumber) : std::string();
}

}  // namespace platform
