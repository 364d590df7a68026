// The computer's serial ports, read under the system root (the SetupAPI scan
// on Windows), with a COM number per USB interface from the COM-name arbiter.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct PortRecord {
  std::string portName;      // "COM<n>"; "COM0" when pinned to no number
  std::string friendlyName;  // "<description> (COM<n>)"; empty without a description
  std::string description;   // interface string, else the device's product
  std::string interfaceName; // "1-2.3:1.0"
  std::string tty;           // "ttyACM0"
};

class ComNameArbiter;

class PortSource {
 public:
  PortSource();
  ~PortSource();
  PortSource(const PortSource&) = delete;
  PortSource& operator=(const PortSource&) = delete;

  // One snapshot of the present ports, in tty-name order; nullopt when the
  // tty class cannot be read at all. Cheap on repeat: a port is read in full
  // only when its tty or its USB interface is new.
  std::optional<std::vector<PortRecord>> Scan();

 private:
  struct Cached {
    std::string linkTarget;
    unsigned long long interfaceInode = 0;
    std::optional<PortRecord> record;  // nullopt: not a USB serial port
  };
  std::optional<PortRecord> ReadPort(const std::string& tty);

  std::map<std::string, Cached> m_cache;
  std::unique_ptr<ComNameArbiter> m_arbiter;
};

// The device node of COM<n> ("<root>/dev/ttyACM0"); empty when no present
// port has that number.
std::string DeviceNodeOfComPort(int comNumber);

}  // namespace platform
