// The USB location lookup: for each arrival of the terminal's USB device, a
// location thread asks the location library for the device's location and
// drive, makes sure the device opens through the USB device library, and
// hands the location to the binding window. Location threads run one after
// another under the location lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

inline constexpr char kTerminalUsbDevice[] = "usb#vid_02e3&pid_0702";
inline constexpr size_t kDevicePathMax = 263;
inline constexpr int kOpenedDeviceEntries = 26;

// Loads <current folder>/libPorvex.so and looks up its three exports.
bool BindLocationLibrary();
void FreeLocationLibrary();

struct OpenedDevice {
  char location[260];
  char drive[260];
};
// Written only under the location lock.
extern OpenedDevice g_openedDevices[kOpenedDeviceEntries];

class LocationLookup {
 public:
  // `send` delivers a location to the window and waits; false when the window
  // has closed.
  explicit LocationLookup(std::function<bool(const char* location)> send);
  ~LocationLookup();
  LocationLookup(const LocationLookup&) = delete;
  LocationLookup& operator=(const LocationLookup&) = delete;

  // The device-change handling of the window procedure (window's thread).
  void OnDeviceChange(bool arrival, const std::string& deviceInterfaceName);
  // Ends the lookups: sleeping threads wake and end without touching the
  // window; then every thread is waited for.
  void ShutDown();
  // For tests: waits until no location thread runs.
  bool WaitIdle(int timeoutMs);

 private:
  void LocationThreadProc(std::string devicePath);
  void Lookup(const std::string& devicePath);

  std::function<bool(const char*)> m_send;
  std::mutex m_threadsLock;  // guards m_threads, m_running, m_closing
  std::condition_variable m_cv;
  std::list<std::thread> m_threads;
  int m_running = 0;
  bool m_closing = false;
};
