// Port records from arbitrary file contents under a simulated root: the
// interface string, the product, and the COM-name file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "port_source.h"
#include "simroot.h"
#include "system.h"
#include "trace.h"

namespace {

// Feeds the port scan with file contents cut from the fuzz input. One simulated root with one
// plugged device is made on the first run and kept, and each run overwrites the same three files
// before a new PortSource scans them. The scan must return a list whose descriptions stay within
// 255 characters and whose port names start with COM.
struct Root {
  std::string path;
  Root() {
    platform::SetTraceEnabled(false);
    char dir[] = "/tmp/quenta-fuzz-sysfs-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    path = dir;
    platform::SetSystemRoot(path);
    simroot::SimRoot(path).Plug("1-1", simroot::UsbDeviceInfo{}, {{"x", "/dev/null"}});
  }
  void Write(const std::string& relative, const std::string& content) const {
    std::ofstream(path + "/" + relative, std::ios::binary | std::ios::trunc) << content;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // "A\x01B\x01C" gives a = 1 and b = 3, hence the three texts A, B and C. With a single separator
  // b is npos, and the second text runs to the end. Missing parts are written as empty, so nothing
  // stays from the run before.
  const size_t a = input.find('\x01'), b = a == std::string::npos ? a : input.find('\x01', a + 1);
  root.Write("sys/devices/usb/1-1/1-1:1.0/interface", input.substr(0, a));
  root.Write("sys/devices/usb/1-1/product", a == std::string::npos ? "" : input.substr(a + 1, b - a - 1));
  root.Write("var/lib/quenta/comports.ini", b == std::string::npos ? "" : input.substr(b + 1));
  platform::PortSource source;  // fresh: every file is read again
  const std::vector<platform::PortRecord>* ports = source.Scan();
  if (!ports) std::abort();
  for (const platform::PortRecord& p : *ports)
    if (p.description.size() > 255 || p.portName.rfind("COM", 0) != 0) std::abort();
  return 0;
}
