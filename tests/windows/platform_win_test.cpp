// The Win32 backend under Wine: port discovery through SetupAPI with ports
// plugged by quenta-winplug, the hound on top of it, and the location and USB
// device libraries on registered USB devices.
#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "devhound.h"
#include "hovlan.h"
#include "library.h"
#include "port_source.h"
#include "system.h"
#include "test_support.h"
#include "window_target_win32.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kMessage = 2046;

// Runs quenta-winplug with `args`; its exit status.
int WinPlug(const std::string& args) {
  // The program path is quoted because no application name is passed to CreateProcessA: Windows
  // takes the program from the command line, and a folder with a space in it would otherwise split
  // the path.
  std::string command = "\"" + testsupport::BinDir() + "/quenta-winplug.exe\" " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A tool that cannot be started gives -1, so a caller expecting 0 fails just as it does when the
  // tool itself reports an error.
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  ::WaitForSingleObject(pi.hProcess, 60000);
  // If the tool is still running after the 60-second wait, the code read here is STILL_ACTIVE
  // (259), which is not 0 either, so a hang also counts as a failure.
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// A COM number of this run's own, so leftovers of earlier runs in the
// prefix do not matter.
int FreshPort(int offset) { return 200 + static_cast<int>(::GetCurrentProcessId() % 500) + offset; }

// The result points into `ports`, so it is good only while that vector lives unchanged; null means
// the port is not listed.
const platform::PortRecord* Find(const std::vector<platform::PortRecord>& ports, const std::string& name) {
  for (const auto& p : ports)
    if (p.portName == name) return &p;
  return nullptr;
}

// Takes ownership of each record posted to it and hands it on to the test through Next. The mutex
// guards `events`, so posting and waiting may happen on different threads; the message number is
// ignored.
class EventQueue : public IDevInfoTarget {
 public:
  bool PostDevInfo(uint32_t, std::unique_ptr<DEV_INFO>& info) override {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(info));
    cv.notify_all();
    return true;
  }
  // Waits on the queue's state, not on the signal alone, so a record posted before the call is
  // returned at once and a spurious wake-up is not taken for one. Null means nothing came within
  // `timeout`, which the tests also use to show that no event was sent.
  std::unique_ptr<DEV_INFO> Next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock);
    if (!cv.wait_for(g, timeout, [this] { return !events.empty(); })) return nullptr;
    auto e = std::move(events.front());
    events.pop_front();
    return e;
  }
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::unique_ptr<DEV_INFO>> events;
};

TEST(PortSourceWin, PluggedPortsShowAsWindowsShowsThem) {
  // With process id 1237, for example, this is 200 + 237 + 0 = 437: the port is COM437 and its
  // friendly name ends in "(COM437)".
  const int n = FreshPort(0);
  const std::string com = "COM" + std::to_string(n);
  ASSERT_EQ(WinPlug("plug " + com + " \"Unisoc Usb Serial Port 0\" 1-2"), 0);
  platform::PortSource source;
  const auto* ports = source.Scan();
  ASSERT_TRUE(ports);
  const platform::PortRecord* r = Find(*ports, com);
  ASSERT_TRUE(r) << com << " not listed";
  EXPECT_EQ(r->description, "Unisoc Usb Serial Port 0");
  EXPECT_EQ(r->friendlyName, "Unisoc Usb Serial Port 0 (" + com + ")");
  // The "\\.\" prefix matters here because Windows opens COM ports above COM9 only by that form,
  // and these numbers start at 200.
  EXPECT_EQ(platform::DeviceNodeOfComPort(n), "\\\\.\\" + com);
  ASSERT_EQ(WinPlug("unplug " + com), 0);
  EXPECT_FALSE(Find(*source.Scan(), com));
}

TEST(HoundWin, FirstPassSilentThenOneEventPerChange) {
  const std::string early = "COM" + std::to_string(FreshPort(1));
  const std::string a = "COM" + std::to_string(FreshPort(2));
  const std::string b = "COM" + std::to_string(FreshPort(3));
  ASSERT_EQ(WinPlug("plug " + early + " \"SPRD U2S Diag\""), 0);
  // Declared before the hound, which is given its address, so it is destroyed after the hound.
  EventQueue queue;
  CDevHound hound;
  hound.SetNotifyWindow(&queue, kMessage);
  hound.Start();
  // Leaves time for the hound's first pass. A port plugged before that pass would count as present
  // from the start and bring no event.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(queue.Next(300ms)) << "a port present at the start was reported";

  ASSERT_EQ(WinPlug("plug " + a + " \"Unisoc Usb Serial Port 0\""), 0);
  ASSERT_EQ(WinPlug("plug " + b + " \"SPRD U2S Diag\""), 0);
  ASSERT_EQ(WinPlug("plug-unnamed \"No port name\""), 0);  // no PortName: never a port
  std::vector<std::string> arrived;
  // Reads until 1.5 seconds pass without an event, so a repeated or unexpected port also lands in
  // `arrived` and makes the comparison below fail.
  while (auto e = queue.Next(1500ms)) {
    EXPECT_EQ(e->bExist, 1);
    arrived.push_back(e->szPortName);
    if (arrived.back() == a) {
      EXPECT_STREQ(e->szDescription, "Unisoc Usb Serial Port 0");
      EXPECT_EQ(std::string(e->szFriendlyName), "Unisoc Usb Serial Port 0 (" + a + ")");
    }
  }
  // Both lists are sorted because the test does not depend on which of the two ports is reported
  // first.
  std::sort(arrived.begin(), arrived.end());
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(arrived, expected);

  char name[256] = {};
  EXPECT_TRUE(hound.GetPortName(FreshPort(2), name));
  EXPECT_STREQ(name, "Unisoc Usb Serial Port 0");

  ASSERT_EQ(WinPlug("unplug " + a), 0);
  auto removal = queue.Next(3000ms);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->bExist, 0);
  EXPECT_EQ(std::string(removal->szPortName), a);
  EXPECT_FALSE(queue.Next(500ms));
  // Stopped before the remaining ports are unplugged, so the cleanup is not watched.
  hound.Stop();
  WinPlug("unplug " + b);
  WinPlug("unplug " + early);
}

// A window's queue as the hound's target: the records come as the window's
// message with their own copies, and the window releases them.
TEST(HoundWin, RecordsArriveInTheWindowsQueue) {
  const std::string com = "COM" + std::to_string(FreshPort(4));
  // A message-only window is never shown but still receives posted messages. They go to the thread
  // that created it, so the loop below must run on this same thread.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  platform::Win32WindowTarget target(window);
  CDevHound hound;
  hound.SetNotifyWindow(&target, kMessage);
  hound.Start();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(WinPlug("plug " + com + " \"Unisoc Usb Serial Port 0\""), 0);
  std::unique_ptr<DEV_INFO> record;
  // At most 300 rounds with a 10 ms sleep when the queue is empty: about three seconds before the
  // test gives up.
  for (int i = 0; i < 300 && !record; ++i) {
    MSG msg;
    if (::PeekMessageW(&msg, window, kMessage, kMessage, PM_REMOVE)) {
      // The message carries a bare pointer that the receiver must free. Taking it into a
      // unique_ptr at once also frees records of other ports, which the next line passes over.
      std::unique_ptr<DEV_INFO> r(reinterpret_cast<DEV_INFO*>(msg.lParam));
      if (std::string(r->szPortName) == com) record = std::move(r);
    } else {
      ::Sleep(10);
    }
  }
  ASSERT_TRUE(record) << "no record of " << com;
  EXPECT_EQ(record->bExist, 1);
  EXPECT_STREQ(record->szDescription, "Unisoc Usb Serial Port 0");
  // The hound stops before the window is destroyed, so it does not post to a window that is gone.
  hound.Stop();
  WinPlug("unplug " + com);
  ::DestroyWindow(window);
}

// The location and USB device libraries, loaded as the binding tool loads
// them, on a USB device registered as Windows shows one. The drive text fits
// the binding tool's 40 bytes whatever the serial number's length: the
// instance id "USB\VID_02E3&PID_0702\<serial>" passes 39 characters at 18.
struct SerialCase {
  const char* name;
  std::string serial;
};

// The process id keeps serials of different runs apart, and letters fill up the rest. For id 1234
// and length 16, "QT1234" has 6 characters, so filling starts at 'A' + 6 and gives
// "QT1234GHIJKLMNOP".
std::string SerialOf(size_t length) {
  std::string s = "QT" + std::to_string(::GetCurrentProcessId());
  while (s.size() < length) s += static_cast<char>('A' + s.size() % 26);
  return s.substr(0, length);
}

class DeviceLibrariesWin : public ::testing::TestWithParam<SerialCase> {};

TEST_P(DeviceLibrariesWin, LookupsOnARegisteredDevice) {
  const std::string serial = GetParam().serial;
  // The device path writes '#' where the instance id has a backslash, and ends with the interface
  // class of USB devices.
  const std::string path = "\\\\?\\USB#VID_02E3&PID_0702#" + serial + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  ASSERT_EQ(WinPlug("plug-usb 02E3 0702 " + serial + " Port_#0003.Hub_#0001"), 0);

  platform::LibraryHandle porvex = platform::LoadLibraryPath(testsupport::BinDir() + "/Porvex.dll");
  ASSERT_TRUE(porvex);
  using Lookup = int (*)(const char*, char*);
  auto location = reinterpret_cast<Lookup>(platform::GetLibrarySymbol(porvex, "QR_GetLocationInfoFromDevicePath"));
  auto driver = reinterpret_cast<Lookup>(platform::GetLibrarySymbol(porvex, "QR_GetDriverFromDevicePath"));
  ASSERT_TRUE(location && driver && platform::GetLibrarySymbol(porvex, "QR_GetComPortFromDevicePath"));
  char text[40] = {};
  ASSERT_NE(location(path.c_str(), text), 0);
  EXPECT_STREQ(text, "Port_#0003.Hub_#0001");
  char lower[300];
  std::snprintf(lower, sizeof lower, "%s", path.c_str());
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char* c = lower; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  char again[40] = {};
  EXPECT_NE(location(lower, again), 0) << "the binding tool passes the name in lower case";
  char drive[40] = {};
  ASSERT_NE(driver(path.c_str(), drive), 0);
  const std::string instance = "USB\\VID_02E3&PID_0702\\" + serial;
  // The part before the serial is 22 characters, so a serial of 17 makes 39 and fits the 40 bytes
  // with its terminator. From 18 on, only those first 22 characters are checked.
  if (instance.size() <= 39)
    EXPECT_EQ(std::string(drive), instance);
  else
    EXPECT_EQ(std::string(drive).rfind(instance.substr(0, 22), 0), 0u) << drive;

  void** table = nullptr;
  ASSERT_EQ(USB_GetFunList(&table), 0);
  void* handle = nullptr;
  // Opens with the text the lookup returned, so a drive text that differs from the full instance
  // id must still lead to the device.
  EXPECT_EQ(reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])(drive, &handle, 0), 0);
  EXPECT_TRUE(handle);
  EXPECT_EQ(reinterpret_cast<USB_CloseFunction>(table[kUsbCloseEntry])(handle), 0);
  EXPECT_EQ(reinterpret_cast<USB_Function>(table[0])(), -1);

  ASSERT_EQ(WinPlug("unplug-usb 02E3 0702 " + serial), 0);
  char gone[40] = {};
  EXPECT_EQ(location(path.c_str(), gone), 0);
  // The same drive text must stop opening once the device is unregistered.
  EXPECT_NE(reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])(drive, &handle, 0), 0);
  EXPECT_EQ(location("not a device path", gone), 0);
  // Freed last, because `location` and `driver` point into the library.
  platform::FreeLibrary(porvex);
}

// The lengths lie on both sides of the limit: 17 is the longest serial that fits whole, 18 the
// first that does not. The case names become part of the test names, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SerialLengths, DeviceLibrariesWin,
    ::testing::Values(SerialCase{"no_serial_windows_made_id", "6&1F2E3D4C&0&2"}, SerialCase{"serial_16", SerialOf(16)},
                      SerialCase{"serial_17", SerialOf(17)}, SerialCase{"serial_18", SerialOf(18)},
                      SerialCase{"serial_32", SerialOf(32)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
