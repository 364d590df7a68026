#include "usb_monitor.h"

#include <dirent.h>

#include <chrono>

#include "ini_text.h"
#include "system.h"

namespace platform {
namespace {

std::string Attribute(const std::string& dir, const char* name) {
  std::string text;
  if (!ini::ReadWholeFile(dir + "/" + name, text)) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::map<std::string, UsbDeviceId> ScanUsbDevices() {
  std::map<std::string, UsbDeviceId> devices;
  const std::string base = RootPath("sys/bus/usb/devices");
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return devices;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // Interfaces ("1-2:1.0") are not devices.
    if (name[0] == '.' || name.find(':') != std::string::npos) continue;
    const std::string path = base + "/" + name;
    UsbDeviceId id;
    id.vendor = Attribute(path, "idVendor");
    id.product = Attribute(path, "idProduct");
    if (id.vendor.empty() || id.product.empty()) continue;  // half made, or gone
    id.serial = Attribute(path, "serial");
    id.location = name;
    devices.emplace(name, std::move(id));
  }
  ::closedir(dir);
  return devices;
}

UsbMonitor::~UsbMonitor() { Stop(); }

void UsbMonitor::Start(Callback callback, unsigned periodMs) {
  // While a thread is running, a second Start is ignored, its callback included.
  if (m_thread.joinable()) return;
  m_stop = false;
  m_thread = std::thread([this, callback = std::move(callback), periodMs] {
    std::map<std::string, std::string> known;  // location -> name
    // Devices already present are the starting point and are not reported.
    for (const auto& [loc, id] : ScanUsbDevices()) known[loc] = UsbDeviceInterfaceName(id);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return m_stop; })) {
      // Scans and callbacks run unlocked, so Stop can set its flag without waiting for them.
      lock.unlock();
      std::map<std::string, std::string> now;
      for (const auto& [loc, id] : ScanUsbDevices()) now[loc] = UsbDeviceInterfaceName(id);
      // Departures go first: a device swapped between two scans at one location is reported as the
      // old name gone, then the new one arrived.
      for (const auto& [loc, name] : known)
        if (!now.count(loc) || now[loc] != name) callback(false, name);
      for (const auto& [loc, name] : now)
        if (!known.count(loc) || known[loc] != name) callback(true, name);
      known = std::move(now);
      lock.lock();
    }
  });
}

void UsbMonitor::Stop() {
  {
    // Set under the lock, so the wake-up cannot fall between the thread's test of m_stop and its
    // sleep.
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace platform
