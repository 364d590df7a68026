// USB device arrivals and removals: on Linux found by polling the USB
// devices under the system root, on Windows the device-interface
// notifications of the USB device class. Each device is named in the Windows form
//   \\?\USB#VID_vvvv&PID_pppp#<serial or location>#{A5DCBF10-6530-11D2-901F-00C04FB951ED}
// in upper case.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

inline constexpr char kUsbDeviceClassGuid[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

struct UsbDeviceId {
  std::string vendor, product, serial, location;  // as sysfs holds them
};

// The device-interface name of a USB device.
std::string UsbDeviceInterfaceName(const UsbDeviceId& id);
// The devices present now, by location.
std::map<std::string, UsbDeviceId> ScanUsbDevices();

class UsbMonitor {
 public:
  // arrival true: the device appeared; false: it went away. Called on the
  // monitor's thread.
  using Callback = std::function<void(bool arrival, const std::string& deviceInterfaceName)>;

  UsbMonitor() = default;
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  // Devices present at the start are not reported.
  void Start(Callback callback, unsigned periodMs = 50);
  void Stop();

 private:
  std::thread m_thread;
  std::mutex m_lock;  // guards m_stop and m_native
  std::condition_variable m_wake;
  bool m_stop = false;
  void* m_native = nullptr;  // the monitor thread's window, on Windows
};

}  // namespace platform
