// The COM-port interface class through SetupAPI: every present port with its
// device description, friendly name and "PortName". Windows numbers the
// ports itself, so no arbiter is needed.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <atomic>
#include <cstring>
#include <thread>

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

bool SameRecords(const std::vector<PortRecord>& a, const std::vector<PortRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].portName != b[i].portName || a[i].friendlyName != b[i].friendlyName ||
        a[i].description != b[i].description || a[i].interfaceName != b[i].interfaceName)
      return false;
  return true;
}

// Windows marks each COM-port interface's arrival and removal under this key
// (its "Linked" value); a change notification on it tells when a full
// enumeration is worth its cost. Whatever the notification misses, a full
// pass at least this often catches.
constexpr char kClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
constexpr DWORD kFullPassMs = 1000;

}  // namespace

// A watcher thread asks Windows to tell of changes under the class key and
// raises a flag when it does; a pass looks at the flag only (no system call
// on an unchanged pass). The notification belongs to the thread that asked
// for it, which lives as long as the source.
struct PortSource::Impl {
  std::vector<PortRecord> snapshot;  // the scanning thread's
  bool scanned = false;              // the snapshot is a full pass's
  DWORD lastFull = 0;
  std::atomic<bool> changed{true};   // set by the watcher, taken by a pass
  std::atomic<bool> watching{false}; // false: every pass a full one
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread watcher;

  Impl() {
    if (stop) watcher = std::thread([this] { Watch(); });
  }
  ~Impl() {
    if (stop) ::SetEvent(stop);
    if (watcher.joinable()) watcher.join();
    if (stop) ::CloseHandle(stop);
  }
  void Watch() {
    HKEY key = nullptr;
    // The class key comes with the first COM port the machine ever has;
    // until then every pass is a full one.
    while (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_NOTIFY, &key) != ERROR_SUCCESS)
      if (::WaitForSingleObject(stop, kFullPassMs) != WAIT_TIMEOUT) return;
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto arm = [&] {
      return ::RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE) ==
             ERROR_SUCCESS;
    };
    if (event && arm()) {
      watching = true;
      const HANDLE handles[2] = {event, stop};
      // Armed again before the flag goes up: a change after the pass that
      // takes the flag is told, not left to the safety net.
      while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 && arm()) changed = true;
    }
    watching = false;
    changed = true;
    if (event) ::CloseHandle(event);
    ::RegCloseKey(key);
  }
  // True when nothing has told of a change since the last full pass and the
  // safety net is not due.
  bool Quiet() {
    return scanned && watching && !changed.exchange(false) && ::GetTickCount() - lastFull < kFullPassMs;
  }
};

PortSource::PortSource() : m_impl(std::make_unique<Impl>()) {}
PortSource::~PortSource() = default;

const std::vector<PortRecord>* PortSource::Scan(bool* changed) {
  if (changed) *changed = true;
  if (m_impl->Quiet()) {
    if (changed) *changed = false;
    return &m_impl->snapshot;
  }
  m_impl->changed = false;  // a change from here on makes the next pass full
  m_impl->lastFull = ::GetTickCount();
  HDEVINFO set = ::SetupDiGetClassDevsA(&kComPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    m_impl->scanned = false;
    return nullptr;
  }
  std::vector<PortRecord> previous;
  previous.swap(m_impl->snapshot);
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
  if (changed) *changed = !m_impl->scanned || !SameRecords(previous, m_impl->snapshot);
  m_impl->scanned = true;
  return &m_impl->snapshot;
}

std::string DeviceNodeOfComPort(int comNumber) {
  return comNumber > 0 ? "\\\\.\\COM" + std::to_string(comNumber) : std::string();
}

UsbIdentity UsbIdentityOfComPort(int comNumber) {
  UsbIdentity id;
  PortRecord p;
  if (!FindComPort(comNumber, p)) return id;
  id.location = p.interfaceName;
  // "USB\VID_v&PID_p\<serial>": Windows makes the last part up, with an
  // '&' in it, for a device without a serial number and for an interface
  // of a composite device, whose serial is its parent's.
  const size_t slash = p.interfaceName.find_last_of('\\');
  const std::string last = slash == std::string::npos ? std::string() : p.interfaceName.substr(slash + 1);
  if (p.interfaceName.rfind("USB\\", 0) == 0 && p.interfaceName.find("&MI_") == std::string::npos &&
      last.find('&') == std::string::npos)
    id.serial = last;
  return id;
}

}  // namespace platform
