// Plugs simulated USB devices into a simulated system root the way the kernel
// shows them: USB device directory with its interfaces, tty class entries,
// device nodes. Several processes may plug into one root at once.
#pragma once

#include <string>
#include <vector>

#include "bindingfile.h"

namespace simroot {

struct UsbDeviceInfo {
  std::string idVendor = "02e3";
  std::string idProduct = "0702";
  std::string product = "Unisoc Phone";
  std::string manufacturer = "Unisoc";
  std::string serial;  // empty: none
};

struct SerialInterface {
  std::string description;  // the interface string; empty: none
  std::string ptySlave;     // the pty slave the device node links to
};

inline constexpr const char* kAtDescription = bindingfile::kAtPortName;
inline constexpr char kDiagDescription[] = "SPRD U2S Diag";

class SimRoot {
 public:
  explicit SimRoot(std::string root);
  const std::string& root() const { return m_root; }

  // Creates the skeleton folders (sys/class/tty, sys/bus/usb/devices, dev).
  void Prepare() const;
  // Interface i becomes "<location>:1.<i>". Returns the tty names, in order.
  std::vector<std::string> Plug(const std::string& location, const UsbDeviceInfo& device,
                                const std::vector<SerialInterface>& interfaces) const;
  // A terminal: AT port on interface 0, DIAG port on interface 1 (when
  // given), the USB serial number `serial` (none when empty).
  std::vector<std::string> PlugTerminal(const std::string& location, const std::string& atSlave,
                                        const std::string& diagSlave = "", const std::string& serial = "") const;
  void Unplug(const std::string& location) const;
  // Writes a COM number for an interface before it appears.
  void PinComNumber(const std::string& interfaceName, int number) const;

  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

 private:
  std::string m_root;
};

}  // namespace simroot
