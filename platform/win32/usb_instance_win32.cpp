#include "usb_instance_win32.h"
#include "text_win32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <winioctl.h>
#include <usbioctl.h>

#include <cstring>
#include <vector>

namespace platform::win32 {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool HasNoCase(const std::string& s, const char* part) {
  std::string upper = s;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper.find(part) != std::string::npos;
}

// The last part of "USB\VID_v&PID_p\<last>" and whether the id has that form.
bool UsbParts(const std::string& id, std::string& hardware, std::string& last) {
  if (!StartsWith(id, "USB\\")) return false;
  const size_t slash = id.find('\\', 4);
  if (slash == std::string::npos || id.find('\\', slash + 1) != std::string::npos) return false;
  hardware = id.substr(4, slash - 4);
  last = id.substr(slash + 1);
  return !last.empty();
}

}  // namespace

InstanceReading ReadInstance(const std::string& own, const std::string& parent) {
  InstanceReading r;
  if (StartsWith(own, "FTDIBUS\\")) {
    // FTDIBUS\VID_0403+PID_6001+<serial><port letter>\0000
    const size_t slash = own.find('\\', 8);
    const std::string hardware = own.substr(8, slash == std::string::npos ? std::string::npos : slash - 8);
    const size_t plus = hardware.rfind('+');
    if (plus != std::string::npos && plus + 1 < hardware.size() && HasNoCase(hardware, "PID_")) {
      r.kind = InstanceKind::kFtdiSerial;
      r.serial = hardware.substr(plus + 1);
    }
    return r;
  }
  std::string hardware, last;
  if (!UsbParts(own, hardware, last)) return r;
  if (HasNoCase(hardware, "&MI_")) {
    std::string parentHardware, parentLast;
    if (UsbParts(parent, parentHardware, parentLast) && parentLast.find('&') == std::string::npos) {
      r.kind = InstanceKind::kCompositeOfSerial;
      r.serial = parentLast;
    } else {
      r.kind = InstanceKind::kCompositeOfPort;
    }
    return r;
  }
  // Windows makes the name up, with '&' in it, where there is no serial.
  if (last.find('&') != std::string::npos) {
    r.kind = InstanceKind::kPortBased;
    return r;
  }
  r.kind = InstanceKind::kSerial;
  r.serial = last;
  return r;
}

std::string SerialFromStringDescriptor(const unsigned char* bytes, size_t size) {
  if (!bytes || size < 2) return {};
  const size_t length = bytes[0];
  if (length < 2 || length > size || (length % 2) != 0 || bytes[1] != USB_STRING_DESCRIPTOR_TYPE) return {};
  std::string text;
  for (size_t i = 2; i + 1 < length; i += 2) {
    const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit < 0x21 || unit > 0x7E) return {};  // a serial number is printable, without blanks
    text += static_cast<char>(unit);
  }
  return text;
}

namespace {

bool SystemHubIoctl(const std::string& hubPath, unsigned long code, void* buffer, unsigned long size,
                    unsigned long* returned) {
  // As Microsoft's USB viewer opens a hub for its queries.
  HANDLE hub = ::CreateFileW(Wide(hubPath).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(hub, code, buffer, size, buffer, size, &got, nullptr);
  ::CloseHandle(hub);
  *returned = got;
  return ok != FALSE;
}

HubIoctl g_hubIoctl = nullptr;

}  // namespace

void SetHubIoctlForTesting(HubIoctl fn) { g_hubIoctl = fn; }

namespace {

// The driver key of the device on `port` ("{36fc9e60-...}\0007"), as
// Microsoft's USB viewer matches a hub's ports to device nodes; "" when the
// hub does not say.
std::string DriverKeyOnPort(HubIoctl io, const std::string& hubPath, unsigned long port) {
  USB_NODE_CONNECTION_DRIVERKEY_NAME head{};
  head.ConnectionIndex = port;
  unsigned long got = 0;
  if (!io(hubPath, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, &head, sizeof head, &got) ||
      head.ActualLength <= sizeof head || head.ActualLength > 4096)
    return {};
  std::vector<unsigned char> buffer(head.ActualLength, 0);
  auto* name = reinterpret_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(buffer.data());
  name->ConnectionIndex = port;
  if (!io(hubPath, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, buffer.data(),
          static_cast<unsigned long>(buffer.size()), &got) ||
      got < sizeof head)
    return {};
  const size_t chars = (std::min<size_t>(got, buffer.size()) - offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName)) /
                       sizeof(WCHAR);
  std::string key;
  for (size_t i = 0; i < chars && name->DriverKeyName[i] != 0; ++i) {
    const WCHAR c = name->DriverKeyName[i];
    if (c > 0x7E) return {};  // a driver key is a GUID and a number
    key += static_cast<char>(c);
  }
  return key;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A string descriptor of the device on `port`, or empty.
std::vector<unsigned char> StringOnPort(HubIoctl io, const std::string& hubPath, unsigned long port, UCHAR index,
                                        USHORT language) {
  // The request, then room for the longest string descriptor it asks for.
  std::vector<unsigned char> request(sizeof(USB_DESCRIPTOR_REQUEST) + 255, 0);
  USB_DESCRIPTOR_REQUEST head{};
  head.ConnectionIndex = port;
  head.SetupPacket.bmRequest = 0x80;  // device to host, standard, device
  head.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  head.SetupPacket.wValue = static_cast<USHORT>((USB_STRING_DESCRIPTOR_TYPE << 8) | index);
  head.SetupPacket.wIndex = language;
  head.SetupPacket.wLength = 255;
  std::memcpy(request.data(), &head, sizeof head);
  unsigned long got = 0;
  if (!io(hubPath, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(),
          static_cast<unsigned long>(request.size()), &got) ||
      got <= sizeof(USB_DESCRIPTOR_REQUEST) || got > request.size())
    return {};
  return std::vector<unsigned char>(request.begin() + sizeof(USB_DESCRIPTOR_REQUEST), request.begin() + got);
}

}  // namespace

std::string ReadSerialThroughHub(const std::string& hubPath, const HubDevice& device) {
  if (hubPath.empty()) return {};
  HubIoctl io = g_hubIoctl ? g_hubIoctl : SystemHubIoctl;
  // Which port holds the device: the one whose driver key is the device's.
  // The address Windows gives is only where to look first.
  unsigned long port = 0;
  bool confirmed = false;
  USB_NODE_INFORMATION node{};
  node.NodeType = UsbHub;
  unsigned long got = 0;
  unsigned long ports = 0;
  if (io(hubPath, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &got) && got >= sizeof node)
    ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
  if (!device.driverKey.empty()) {
    std::vector<unsigned long> order;
    if (device.portHint != 0) order.push_back(device.portHint);
    for (unsigned long k = 1; k <= ports; ++k)
      if (k != device.portHint) order.push_back(k);
    for (unsigned long k : order) {
      const std::string key = DriverKeyOnPort(io, hubPath, k);
      if (!key.empty() && SameText(key, device.driverKey)) {
        port = k;
        confirmed = true;
        break;
      }
    }
  }
  // A hub that names no driver key cannot say which unit sits on a port: a
  // twin of the same model on the hinted port, with ours gone, would give its
  // serial. No serial then, rather than another unit's.
  if (!confirmed) return {};
  // Room for the device's pipes too: the hub fills in as many as it has.
  std::vector<unsigned char> buffer(sizeof(USB_NODE_CONNECTION_INFORMATION_EX) + 31 * sizeof(USB_PIPE_INFO), 0);
  auto* connection = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer.data());
  connection->ConnectionIndex = port;
  if (!io(hubPath, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer.data(),
          static_cast<unsigned long>(buffer.size()), &got) ||
      got < offsetof(USB_NODE_CONNECTION_INFORMATION_EX, PipeList) || connection->ConnectionStatus != DeviceConnected)
    return {};
  // Never another unit's serial in a record: the device on the port must be
  // the one asked about.
  if (connection->DeviceDescriptor.idVendor != device.vendor || connection->DeviceDescriptor.idProduct != device.product)
    return {};
  const UCHAR index = connection->DeviceDescriptor.iSerialNumber;
  if (index == 0) return {};  // the device reports none
  // In the device's first language (string descriptor 0 lists them); US
  // English where it lists none.
  USHORT language = 0x0409;
  const std::vector<unsigned char> languages = StringOnPort(io, hubPath, port, 0, 0);
  if (languages.size() >= 4 && languages[0] >= 4 && languages[1] == USB_STRING_DESCRIPTOR_TYPE)
    language = static_cast<USHORT>(languages[2] | (languages[3] << 8));
  const std::vector<unsigned char> serial = StringOnPort(io, hubPath, port, index, language);
  std::string text = SerialFromStringDescriptor(serial.data(), serial.size());
  // The unit may have been pulled and another plugged into that port while
  // its strings were read: the port must still hold the device asked about.
  if (!text.empty() && !SameText(DriverKeyOnPort(io, hubPath, port), device.driverKey)) return {};
  return text;
}

}  // namespace platform::win32
