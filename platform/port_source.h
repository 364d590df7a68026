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

  // One snapshot of the present ports, in tty-name order, valid until the
  // next call; nullptr when the tty class cannot be read at all. A pass that
  // finds the same tty entries as the last costs one directory read: a tty
  // entry's device link is fixed for its life, so only new entries are read.
  const std::vector<PortRecord>* Scan();

 private:
  struct Cached {
    unsigned long long inode = 0;      // of the tty entry: a re-made entry is new
    std::optional<PortRecord> record;  // nullopt: not a USB serial port
  };
  std::optional<PortRecord> ReadPort(const std::string& tty);
  bool OpenTtyClass();
  void CloseTtyClass();

  std::map<std::string, Cached> m_cache;
  std::vector<PortRecord> m_snapshot;
  std::unique_ptr<ComNameArbiter> m_arbiter;
  // The tty class folder stays open between passes: a pass then costs one
  // directory read and one link read per port.
  void* m_ttyClass = nullptr;  // DIR*
  unsigned m_passes = 0;
};

// The device node of COM<n> ("<root>/dev/ttyACM0"); empty when no present
// port has that number.
std::string DeviceNodeOfComPort(int comNumber);

}  // namespace platform
