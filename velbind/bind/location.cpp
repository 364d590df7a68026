#include "location.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>

#include "bindwindow.h"
#include "hovlan.h"
#include "library.h"
#include "system.h"
#include "trace.h"

OpenedDevice g_openedDevices[kOpenedDeviceEntries];

namespace {

using LookupFn = int (*)(const char* devicePath, char* text);

// Bound once on the window's thread before any location thread starts;
// released by a successful save, after which no lookup starts.
platform::LibraryHandle g_library = nullptr;
LookupFn g_getDriver = nullptr;
LookupFn g_getLocation = nullptr;
LookupFn g_getComPort = nullptr;

// The location lock: serialises the location threads and guards the two
// texts and the opened-device table.
std::mutex g_locationLock;
char g_locationText[40];
char g_driveText[40];

}  // namespace

bool BindLocationLibrary() {
  const std::string path = platform::CurrentFolder() + "/" + platform::LibraryFileName("Porvex");
  g_library = platform::LoadLibraryPath(path);
  if (!g_library) return false;
  g_getDriver = reinterpret_cast<LookupFn>(platform::GetLibrarySymbol(g_library, "QR_GetDriverFromDevicePath"));
  if (!g_getDriver) return false;
  g_getLocation = reinterpret_cast<LookupFn>(platform::GetLibrarySymbol(g_library, "QR_GetLocationInfoFromDevicePath"));
  if (!g_getLocation) return false;
  g_getComPort = reinterpret_cast<LookupFn>(platform::GetLibrarySymbol(g_library, "QR_GetComPortFromDevicePath"));
  return g_getComPort != nullptr;
}

void FreeLocationLibrary() {
  std::lock_guard<std::mutex> guard(g_locationLock);  // no lookup is using it
  if (g_library) platform::FreeLibrary(g_library);
  g_library = nullptr;
  g_getDriver = g_getLocation = g_getComPort = nullptr;
}

LocationLookup::LocationLookup(std::function<bool(const char*)> send) : m_send(std::move(send)) {}

LocationLookup::~LocationLookup() { ShutDown(); }

void LocationLookup::OnDeviceChange(bool arrival, const std::string& name) {
  if (!arrival) {
    platform::Trace("DBT_DEVICEREMOVECOMPLETE: %s ", name.c_str());
    return;
  }
  platform::Trace("DBT_DEVICEARRIVAL: %s ", name.c_str());
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find(kTerminalUsbDevice) == std::string::npos) return;
  if (lower.size() > kDevicePathMax) {
    // A cut name would not find the device again: no lookup at all.
    platform::Trace("device-interface name longer than %zu characters ignored", kDevicePathMax);
    return;
  }
  std::lock_guard<std::mutex> guard(m_threadsLock);
  if (m_closing) return;
  // Counted once the thread exists: a thread that could not be made is no
  // lookup to wait for. Its decrement takes this lock, so it comes after.
  m_threads.emplace_back([this, lower] { LocationThreadProc(lower); });
  ++m_running;
}

void LocationLookup::LocationThreadProc(std::string devicePath) {
  {
    std::unique_lock<std::mutex> lock(m_threadsLock);
    // The device needs a moment before it answers; a closing window ends the wait.
    m_cv.wait_for(lock, std::chrono::milliseconds(2000), [this] { return m_closing; });
  }
  try {
    std::lock_guard<std::mutex> locationLock(g_locationLock);
    Lookup(devicePath);
  } catch (const std::exception& e) {
    platform::Trace("location lookup stopped: %s", e.what());
  }
  std::lock_guard<std::mutex> guard(m_threadsLock);
  --m_running;
  m_cv.notify_all();
}

// Runs under the location lock; every early return ends the lookup.
void LocationLookup::Lookup(const std::string& devicePath) {
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    if (m_closing || !g_getLocation) return;
  }
  std::memset(g_locationText, 0, sizeof g_locationText);
  if (g_getLocation(devicePath.c_str(), g_locationText) == 0) {
    platform::Trace("获取LocationInfo失败");
    return;
  }
  g_locationText[sizeof g_locationText - 1] = '\0';
  platform::Trace("LocationInfo: %s ", g_locationText);
  for (const OpenedDevice& d : g_openedDevices) {
    if (std::strcmp(d.location, g_locationText) == 0 && d.drive[0]) {
      platform::Trace("already get driver = %s ", d.drive);
      return;
    }
  }
  std::memset(g_driveText, 0, sizeof g_driveText);
  if (g_getDriver(devicePath.c_str(), g_driveText) == 0) {
    platform::Trace("获取盘符失败");
    return;
  }
  g_driveText[sizeof g_driveText - 1] = '\0';
  void** table = nullptr;
  USB_GetFunList(&table);
  platform::Trace("open before");
  void* handle = nullptr;
  if (!table || reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])(g_driveText, &handle, 0) != 0) {
    platform::Trace("OpenDev failed");
    return;
  }
  platform::Trace("open LBR_SUCESS");
  reinterpret_cast<USB_CloseFunction>(table[kUsbCloseEntry])(handle);
  const int index = std::clamp(g_nZelCount, 0, kOpenedDeviceEntries - 1);
  std::snprintf(g_openedDevices[index].location, sizeof g_openedDevices[index].location, "%s", g_locationText);
  std::snprintf(g_openedDevices[index].drive, sizeof g_openedDevices[index].drive, "%s", g_driveText);
  m_send(g_locationText);
}

void LocationLookup::ShutDown() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(m_threadsLock);
    m_closing = true;
    m_cv.notify_all();
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

bool LocationLookup::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_threadsLock);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_running == 0; });
}
