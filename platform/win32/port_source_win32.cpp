// The COM-port interface class through SetupAPI: every present port with its
// device description, friendly name and "PortName". Windows numbers the
// ports itself, so no arbiter is needed.
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <usbiodef.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "device_interfaces_win32.h"
#include "port_source.h"
#include "usb_instance_win32.h"
#include "usbflags.h"

namespace platform {
namespace {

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
  std::vector<PortRecord> ports;
  const bool listed =
      win32::ForEachDeviceInterface(win32::kComPortInterfaceClass, [&](const win32::DeviceInterface& d) {
        PortRecord r;
        r.friendlyName = Property(d.set, d.info, SPDRP_FRIENDLYNAME);
        r.description = Property(d.set, d.info, SPDRP_DEVICEDESC);
        r.portName = PortNameOf(d.set, d.info);
        r.interfaceName = win32::InstanceIdOf(d.set, d.info);
        ports.push_back(std::move(r));
        return true;
      });
  if (!listed) {
    m_impl->scanned = false;
    return nullptr;
  }
  std::vector<PortRecord> previous;
  previous.swap(m_impl->snapshot);
  m_impl->snapshot = std::move(ports);
  if (changed) *changed = !m_impl->scanned || !SameRecords(previous, m_impl->snapshot);
  m_impl->scanned = true;
  return &m_impl->snapshot;
}

std::string DeviceNodeOfComPort(int comNumber) {
  return comNumber > 0 ? "\\\\.\\COM" + std::to_string(comNumber) : std::string();
}

namespace {

// A device node's instance id, "" when there is none.
std::string IdOf(DEVINST node) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  return ::CM_Get_Device_IDA(node, id, sizeof id, 0) == CR_SUCCESS ? std::string(id) : std::string();
}

bool NodeOf(const std::string& instance, DEVINST& node) {
  std::string id = instance;
  return ::CM_Locate_DevNodeA(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS;
}

bool ParentOf(DEVINST node, DEVINST& parent) { return ::CM_Get_Parent(&parent, node, 0) == CR_SUCCESS; }

// The serial number read from the device through its hub, for an instance
// whose name Windows made up (usbflags IgnoreHWSerNum set, or an interface
// of such a device).
std::string SerialThroughHub(DEVINST port, bool interfaceOfComposite) {
  DEVINST device = port, hub = 0;
  if (interfaceOfComposite && !ParentOf(port, device)) return {};
  if (!ParentOf(device, hub)) return {};
  win32::HubDevice asked;
  // The address is bus-specific: only a hint, confirmed by the driver key.
  DWORD address = 0;
  ULONG size = sizeof address;
  if (::CM_Get_DevNode_Registry_PropertyA(device, CM_DRP_ADDRESS, nullptr, &address, &size, 0) == CR_SUCCESS)
    asked.portHint = address;
  char driver[256] = {};
  size = sizeof driver - 1;
  if (::CM_Get_DevNode_Registry_PropertyA(device, CM_DRP_DRIVER, nullptr, driver, &size, 0) == CR_SUCCESS)
    asked.driverKey = driver;
  UsbDeviceId id;
  bool hasRevision = false;
  if (!UsbDeviceIdOf(IdOf(device), id, hasRevision)) return {};
  asked.vendor = id.vendor;
  asked.product = id.product;
  std::string hubId = IdOf(hub);
  ULONG listSize = 0;
  GUID hubInterface = GUID_DEVINTERFACE_USB_HUB;
  if (hubId.empty() || ::CM_Get_Device_Interface_List_SizeA(&listSize, &hubInterface, hubId.data(),
                                                             CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
      listSize < 2)
    return {};
  std::vector<char> list(listSize, '\0');
  if (::CM_Get_Device_Interface_ListA(&hubInterface, hubId.data(), list.data(), listSize,
                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
    return {};
  return win32::ReadSerialThroughHub(list.data(), asked);
}

}  // namespace

UsbIdentity UsbIdentityOfComPort(int comNumber) {
  UsbIdentity id;
  PortRecord p;
  if (!FindComPort(comNumber, p)) return id;
  id.location = p.interfaceName;
  // Windows names the instance by the serial number, or (for an interface of
  // a composite device) its parent; where it made the name up, the serial
  // number is read from the device itself.
  DEVINST node = 0, parent = 0;
  const bool located = NodeOf(p.interfaceName, node);
  const std::string parentId = located && ParentOf(node, parent) ? IdOf(parent) : std::string();
  const win32::InstanceReading reading = win32::ReadInstance(p.interfaceName, parentId);
  id.serial = reading.serial;
  if (id.serial.empty() && located &&
      (reading.kind == win32::InstanceKind::kPortBased || reading.kind == win32::InstanceKind::kCompositeOfPort))
    id.serial = SerialThroughHub(node, reading.kind == win32::InstanceKind::kCompositeOfPort);
  return id;
}

// The first of a device's hardware ids (USB\VID_1782&PID_4D00&REV_0100...),
// which names the revision its instance id leaves out.
std::string HardwareIdOf(const std::string& instance) {
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return {};
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  std::vector<BYTE> ids(1024, 0);
  DWORD needed = 0;
  bool read = false;
  if (::SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &info)) {
    read = ::SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, ids.data(),
                                               static_cast<DWORD>(ids.size() - 2), &needed);
    if (!read && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      ids.assign(needed + 2, 0);
      read = ::SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr, ids.data(),
                                                 static_cast<DWORD>(ids.size() - 2), &needed);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return read ? std::string(reinterpret_cast<const char*>(ids.data())) : std::string();
}

std::vector<SerialNamedPort> PortsNamedBySerial() {
  std::vector<SerialNamedPort> found;
  PortSource source;
  const std::vector<PortRecord>* ports = source.Scan(nullptr);
  if (!ports) return found;
  for (const PortRecord& p : *ports) {
    DEVINST node = 0, parent = 0;
    const std::string parentId = NodeOf(p.interfaceName, node) && ParentOf(node, parent) ? IdOf(parent) : std::string();
    if (win32::NamedBySerial(win32::ReadInstance(p.interfaceName, parentId).kind))
      found.push_back({p.portName, p.description, p.interfaceName, HardwareIdOf(p.interfaceName)});
  }
  return found;
}

}  // namespace platform
