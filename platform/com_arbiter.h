// One COM number per USB serial interface, remembered across re-plugs,
// restarts and both programs, in <root>/var/lib/quenta/comports.ini:
//   [COMPORTS]
//   1-2.3:1.0=7
// Numbers written by hand are honoured. A new interface gets the lowest free
// number under the folder's lock, so two processes never hand out the same
// one; the file is replaced atomically. When the file cannot be written, an
// interface gets a number for this process only, the same for every arbiter
// of the process: the number the hound posts opens the port it saw.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

class ComNameArbiter {
 public:
  explicit ComNameArbiter(std::string path);
  // The COM number of an interface; 0 when the name is not a valid key or
  // an administrator pinned it to 0.
  int NumberFor(const std::string& interfaceName);
  static std::string DefaultPath();

 private:
  void Reload();
  int AssignLocally(const std::string& interfaceName);

  std::string m_path;
  std::map<std::string, int> m_numbers;  // from the file
  struct FileId {
    unsigned long long ino = 0, size = 0;
    long long mtimeNs = 0;
    bool exists = false;
    bool operator==(const FileId&) const = default;
  } m_seen;
  bool m_loaded = false;
};

}  // namespace platform
