#include "usb_instance_win32.h"

#include <windows.h>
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
  HANDLE hub = ::CreateFileA(hubPath.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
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

std::string ReadSerialThroughHub(const std::string& hubPath, unsigned long port) {
  if (hubPath.empty() || port == 0) return {};
  HubIoctl io = g_hubIoctl ? g_hubIoctl : SystemHubIoctl;
  USB_NODE_CONNECTION_INFORMATION_EX connection{};
  connection.ConnectionIndex = port;
  unsigned long got = 0;
  if (!io(hubPath, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &connection, sizeof connection, &got) ||
      got < sizeof connection - sizeof connection.PipeList || connection.ConnectionStatus != DeviceConnected)
    return {};
  const UCHAR index = connection.DeviceDescriptor.iSerialNumber;
  if (index == 0) return {};  // the device reports none
  // The request, then room for the longest string descriptor.
  std::vector<unsigned char> request(sizeof(USB_DESCRIPTOR_REQUEST) + 255, 0);
  USB_DESCRIPTOR_REQUEST head{};
  head.ConnectionIndex = port;
  head.SetupPacket.bmRequest = 0x80;  // device to host, standard, device
  head.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  head.SetupPacket.wValue = static_cast<USHORT>((USB_STRING_DESCRIPTOR_TYPE << 8) | index);
  head.SetupPacket.wIndex = 0x0409;  // US English
  head.SetupPacket.wLength = 255;
  std::memcpy(request.data(), &head, sizeof head);
  if (!io(hubPath, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(),
          static_cast<unsigned long>(request.size()), &got) ||
      got <= sizeof(USB_DESCRIPTOR_REQUEST))
    return {};
  return SerialFromStringDescriptor(request.data() + sizeof(USB_DESCRIPTOR_REQUEST),
                                    got - sizeof(USB_DESCRIPTOR_REQUEST));
}

}  // namespace platform::win32
