// The present device interfaces of one device-interface class, through
// SetupAPI: the one walk the port source, the location library and the USB
// device library make.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <functional>
#include <string>

namespace platform::win32 {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB devices.
inline constexpr GUID kUsbDeviceInterfaceClass = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: serial (COM) ports.
inline constexpr GUID kComPortInterfaceClass = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

struct DeviceInterface {
  HDEVINFO set;                // for the device's properties and registry keys
  SP_DEVINFO_DATA& info;       // the device behind the interface
  const char* path;            // the interface's path, "\\?\USB#VID_..."
};

// Calls `each` for every present interface of `cls`, in SetupAPI's order,
// until it returns false; an interface whose detail cannot be had is passed
// over. False when the class's devices cannot be listed.
bool ForEachDeviceInterface(const GUID& cls, const std::function<bool(const DeviceInterface&)>& each);

// The device's instance id ("USB\VID_2E3&PID_702\..."); "" when it cannot be had.
std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& info);

}  // namespace platform::win32
