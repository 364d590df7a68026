// The USB device library on Linux: a device opened by its device node,
// relative to the system root.
#include "hovlan_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "system.h"

namespace hovlan {

int Open(const char* drive, void** handle, int /*flags*/) {
  if (!drive || !handle || !*drive || drive[0] == '/' || std::string(drive).find("..") != std::string::npos)
    return -1;
  int fd = ::open(platform::RootPath(drive).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  *handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);  // never null
  return 0;
}

int Close(void* handle) {
  if (!handle) return -1;
  return ::close(static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1)) == 0 ? 0 : -1;
}

}  // namespace hovlan
