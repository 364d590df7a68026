// What a device instance id tells of the USB serial number behind a port.
// Windows names a USB device's instance by the serial number the device
// reports, unless told to ignore it (usbflags IgnoreHWSerNum<VID><PID>);
// then, and for devices without one, it makes a name up from the port.
#pragma once

#include <cstddef>
#include <string>

namespace platform::win32 {

enum class InstanceKind {
  kSerial,             // USB\VID_v&PID_p\<serial>
  kCompositeOfSerial,  // USB\VID_v&PID_p&MI_nn\..., its parent named by the serial
  kCompositeOfPort,    // an interface whose parent's name was made up
  kPortBased,          // USB\VID_v&PID_p\5&2c3d&0&3: made up from where it is plugged
  kFtdiSerial,         // FTDIBUS\VID_v+PID_p+<serial>\0000: the FTDI driver's own naming
  kOther,              // no USB device (a built-in port, a virtual one)
};

struct InstanceReading {
  InstanceKind kind = InstanceKind::kOther;
  std::string serial;  // "" when the id does not carry it
};

// `own`: the port's device instance id; `parent`: its parent's ("" when
// unknown), which holds the serial for an interface of a composite device.
InstanceReading ReadInstance(const std::string& own, const std::string& parent);

// Whether each unit plugged into one USB port gets its own device instance,
// and so its own COM number.
inline bool NamedBySerial(InstanceKind kind) {
  return kind == InstanceKind::kSerial || kind == InstanceKind::kCompositeOfSerial || kind == InstanceKind::kFtdiSerial;
}

// The text of a USB string descriptor (bLength, type 3, UTF-16LE): printable
// ASCII as it stands; "" when the bytes are not a whole string descriptor or
// hold anything else.
std::string SerialFromStringDescriptor(const unsigned char* bytes, size_t size);

// The hub's device I/O, a seam: there is no USB stack under Wine.
using HubIoctl = bool (*)(const std::string& hubPath, unsigned long code, void* buffer, unsigned long size,
                          unsigned long* returned);
void SetHubIoctlForTesting(HubIoctl fn);

// A device as its node tells it: its driver key (CM_DRP_DRIVER), vendor and
// product, and the hub port Windows' address suggests (0 none).
struct HubDevice {
  std::string driverKey;
  unsigned short vendor = 0, product = 0;
  unsigned long portHint = 0;
};

// The serial number of `device` on the hub whose interface is `hubPath`,
// read from the device itself (its device descriptor's iSerialNumber, then
// that string descriptor in the device's first language): what Windows no
// longer shows once told to ignore serial numbers. The port is the one whose
// driver key is the device's (the hint first, then every port), before and
// after the read; the device there must be of the device's vendor and
// product. "" when it has none, it cannot be read, or the port cannot be
// confirmed (a hub that names no driver keys confirms none).
std::string ReadSerialThroughHub(const std::string& hubPath, const HubDevice& device);

}  // namespace platform::win32
