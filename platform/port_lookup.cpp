/*
 * Finds a COM port by number in a fresh scan, copying the record out because the list goes with
 * the local PortSource.
 */
#include "port_source.h"

namespace platform {

bool FindComPort(int comNumber, PortRecord& found) {
  // Zero must not match: "COM0" marks ports without a number.
  if (comNumber <= 0) return false;
  PortSource source;
  const std::vector<PortRecord>* ports = source.Scan();
  if (!ports) return false;
  const std::string name = "COM" + std::to_string(comNumber);
  for (const PortRecord& p : *ports) {
    if (p.portName != name) continue;
    found = p;
    return true;
  }
  return false;
}

}  // namespace platform
