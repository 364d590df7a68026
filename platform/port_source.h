// The computer's serial ports: on Linux read under the system root, with a
// COM number per USB interface from the COM-name arbiter; on Windows the
// SetupAPI scan of the COM-port interface class, numbered by Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PortRecord {
  std::string portName;      // "COM<n>"; "COM0" when pinned to no number
  std::string friendlyName;  // "<description> (COM<n>)"; empty without a description
  std::string description;   // interface string, else the device's product
  std::string interfaceName; // where the port sits: "1-2.3:1.0"; the device instance on Windows
  std::string tty;           // "ttyACM0"; empty on Windows
};

class PortSource {
 public:
  PortSource();
  ~PortSource();
  PortSource(const PortSource&) = delete;
  PortSource& operator=(const PortSource&) = delete;

  // One snapshot of the present ports, in a stable order, valid until the
  // next call; nullptr when the ports cannot be listed at all. On Linux a
  // pass that finds the tty class unchanged costs one directory read and one
  // status query; any change (an entry's name, inode, or the folder's change
  // time) reads every entry afresh, since a swapped entry may reuse both its
  // name and its inode. `changed`, when given, is false when the snapshot is
  // the previous call's, record for record (Linux only tells this; Windows
  // always says true).
  const std::vector<PortRecord>* Scan(bool* changed = nullptr);

 private:
  struct Impl;  // per platform
  std::unique_ptr<Impl> m_impl;
};

// The present port named COM<n>, from a fresh scan (a fresh source holds
// nothing open afterwards and needs no lock between jobs); false when there
// is none.
bool FindComPort(int comNumber, PortRecord& found);

// The device node of COM<n> ("<root>/dev/ttyACM0"); empty when no present
// port has that number. On Windows the port's own name ("\\.\COM<n>").
std::string DeviceNodeOfComPort(int comNumber);

// The USB device behind COM<n>, for the station's records: where it sits
// ("1-2.3" on Linux, the port's device instance on Windows) and its serial
// number, "" when the device has none or the port is gone.
struct UsbIdentity {
  std::string location;
  std::string serial;
};
UsbIdentity UsbIdentityOfComPort(int comNumber);

// Present ports whose device instance is named by their USB device's serial
// number: on Windows each unit plugged into one USB port then gets a COM
// number of its own, which no slot is bound to. Empty where port names do
// not depend on serial numbers (Linux).
struct SerialNamedPort {
  std::string portName;     // "COM12"
  std::string description;  // "Unisoc Usb Serial Port 0"
  std::string instance;     // "USB\VID_1782&PID_4D00\A2601047"
  std::string hardwareId;   // "USB\VID_1782&PID_4D00&REV_0100"; "" when unknown
};
std::vector<SerialNamedPort> PortsNamedBySerial();

}  // namespace platform
