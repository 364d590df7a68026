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
  // finds the tty class unchanged costs one directory read and one status
  // query; any change (an entry's name, inode, or the folder's change time)
  // reads every entry afresh, since a swapped entry may reuse both its name
  // and its inode.
  const std::vector<PortRecord>* Scan();

 private:
  struct Cached {
    unsigned long long inode = 0;
    std::optional<PortRecord> record;  // nullopt: not a USB serial port
  };
  struct FolderStamp {
    long long changeNs = 0, modifyNs = 0;
    bool operator==(const FolderStamp&) const = default;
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
  FolderStamp m_stamp;
  // The folder changed so recently that a further change could carry the
  // same time stamp (file times tick coarsely): the next pass reads afresh.
  bool m_recent = true;
};

// The device node of COM<n> ("<root>/dev/ttyACM0"); empty when no present
// port has that number.
std::string DeviceNodeOfComPort(int comNumber);

}  // namespace platform
