#include "usbflags.h"

namespace platform {

// Linux names a terminal's ports by where they are plugged in (the COM-name
// arbiter), never by a serial number: there is nothing to set.
namespace {
constexpr char kNothing[] =
    "this is a Windows setting: here the terminals' ports are named by the USB port they are plugged into already";
}

std::string IgnoreSerialNumbersOf(const std::vector<UsbDeviceId>&) { return kNothing; }
std::string StopIgnoringSerialNumbers() { return kNothing; }
std::vector<UsbDeviceId> SerialNumbersIgnored() { return {}; }

}  // namespace platform
