// USB device arrivals and removals as Windows reports them: device-interface
// notifications of the USB device class, delivered to a message-only window
// that the monitor's thread owns.
#include <windows.h>
#include <dbt.h>
#include <initguid.h>
#include <setupapi.h>


#include "dialog_support_win32.h"
#include "usb_monitor.h"

namespace platform {
namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
constexpr wchar_t kWindowClass[] = L"QuentaUsbMonitor";

struct MonitorWindow {
  UsbMonitor::Callback callback;
};

// Runs on the monitor's thread, called from its message loop. lParam is known only as a broadcast
// header until dbch_devicetype says it is a device interface, so the cast waits for that test. The
// state pointer is null for messages that come while the window is still being created.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam) {
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
    auto* state = reinterpret_cast<MonitorWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && state) {
      auto* iface = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
      char name[512];
      // The length -1 converts the closing null too. A name that does not fit in 512 bytes gives
      // 0, and that event is dropped.
      const int n = ::WideCharToMultiByte(CP_ACP, 0, iface->dbcc_name, -1, name, sizeof name, nullptr, nullptr);
      if (n > 0)
        win32::Guarded("USB monitor", 0, [&] {
          state->callback(wParam == DBT_DEVICEARRIVAL, name);
          return INT_PTR{0};
        });
    }
    return TRUE;
  }
  if (msg == WM_CLOSE) {
    ::DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

std::map<std::string, UsbDeviceId> ScanUsbDevices() {
  // Windows names its devices itself; the location library looks them up
  // through SetupAPI directly.
  return {};
}

UsbMonitor::~UsbMonitor() { Stop(); }

void UsbMonitor::Start(Callback callback, unsigned /*periodMs*/) {
  // While a thread is held, a second Start changes nothing, and its callback is discarded. After
  // Stop has joined, Start works again.
  if (m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = false;
    m_native = nullptr;
  }
  m_thread = std::thread([this, callback = std::move(callback)] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);  // fails harmlessly when already registered
    // The window keeps a bare pointer to this local. It stays valid because the loop below ends on
    // the quit message, which WM_DESTROY posts once the window is going.
    MonitorWindow state{callback};
    HWND hwnd = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    HDEVNOTIFY notify = nullptr;
    if (hwnd) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = kUsbDeviceClass;
      notify = ::RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_native = hwnd;
      m_wake.notify_all();
      // Stop may have run before there was a window to post to. Handle and flag are exchanged
      // under one lock, so either Stop sees the handle or this thread sees m_stop.
      if (m_stop && hwnd) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    MSG msg;
    while (hwnd && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (notify) ::UnregisterDeviceNotification(notify);
    std::lock_guard<std::mutex> g(m_lock);
    m_native = nullptr;
  });
}

void UsbMonitor::Stop() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stop = true;
    if (m_native) ::PostMessageW(static_cast<HWND>(m_native), WM_CLOSE, 0, 0);
  }
  m_wake.notify_all();
  // Joined without m_lock, which the thread takes to clear m_native. The callback must not call
  // Stop: it would wait for its own thread.
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace platform
