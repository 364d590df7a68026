// What both backends of the USB monitor share: the Windows form of a USB
// device's name, which the Linux monitor gives its devices too.
#include "usb_monitor.h"

#include <cctype>

namespace platform {

std::string UsbDeviceInterfaceName(const UsbDeviceId& id) {
  std::string name = "\\\\?\\USB#VID_" + id.vendor + "&PID_" + id.product + "#" +
                     (id.serial.empty() ? id.location : id.serial) + "#" + kUsbDeviceClassGuid;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace platform
