// Plugs simulated serial ports and USB devices into Windows' device tree the
// way Windows shows them, for tests under Wine (which has no USB stack):
//   quenta-winplug plug COM<n> "<description>" [<location> [<serial>]]
//   quenta-winplug unplug COM<n>
//   quenta-winplug plug-unnamed "<description>"   (a port without "PortName")
//   quenta-winplug plug-usb <vid> <pid> <instance> <location>
//   quenta-winplug unplug-usb <vid> <pid> <instance>
//   quenta-winplug notify-usb arrival|removal <vid> <pid> <instance> "<window caption start>"
//   quenta-winplug window-state "<window caption start>"   ("enabled" or "disabled")
//   quenta-winplug press-ok "<window caption start>"
//   quenta-winplug foreground "<window caption start>"     ("foreground" or "background")
//   quenta-winplug query-end-session "<caption start>"     ("allowed" or "refused")
//   quenta-winplug end-session "<caption start>"
// notify-usb sends the WM_DEVICECHANGE Windows sends a window registered for
// USB device interfaces; Wine has no USB stack to send it.
// A port is a root-enumerated device of the Ports class with the COM-port
// interface, its "PortName" in the device's own key; an interface counts as
// present while its "Linked" value is 1. Exit status 0 when done.
#include <windows.h>
#include <cfgmgr32.h>
#include <initguid.h>
#include <dbt.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "text_win32.h"

namespace {

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}
const GUID kComPortClass = {0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
const char kComPortClassText[] = "{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
const char kUsbDeviceClassText[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

int Fail(const char* what) {
  std::fprintf(stderr, "quenta-winplug: %s failed (error %lu)\n", what, ::GetLastError());
  return 1;
}

bool SetText(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, const std::string& text) {
  return ::SetupDiSetDeviceRegistryPropertyA(set, &info, property, reinterpret_cast<const BYTE*>(text.c_str()),
                                             static_cast<DWORD>(text.size() + 1));
}

// The interface's "Linked" value: 1 present, 0 gone.
bool SetLinked(const std::string& classText, const std::string& instance, DWORD linked) {
  std::string ref = "##?#" + instance + "#" + classText;
  for (char& c : ref)
    if (c == '\\') c = '#';
  const std::string key = "System\\CurrentControlSet\\Control\\DeviceClasses\\" + classText + "\\" + ref + "\\#\\Control";
  HKEY h = nullptr;
  if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = ::RegSetValueExA(h, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked) ==
                  ERROR_SUCCESS;
  ::RegCloseKey(h);
  return ok;
}

std::string InstanceOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  char id[MAX_DEVICE_ID_LEN + 1] = {};
  return ::SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr) ? std::string(id) : std::string();
}

// The instance of the Ports device whose PortName is `port`, present or not.
std::string FindPort(const std::string& port) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string found;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; found.empty() && ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    char name[64] = {};
    DWORD size = sizeof name - 1;
    if (::RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
        ::lstrcmpiA(name, port.c_str()) == 0)
      found = InstanceOf(set, info);
    ::RegCloseKey(key);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The COM number goes to another device: the instance that held it loses
// its "PortName" and is unplugged.
void ReleasePort(const std::string& instance) {
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  if (::SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &info)) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_SET_VALUE);
    if (key != INVALID_HANDLE_VALUE) {
      ::RegDeleteValueA(key, "PortName");
      ::RegCloseKey(key);
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  SetLinked(kComPortClassText, instance, 0);
}

// `port` empty: a device of the Ports class without "PortName", which no
// port reader may take for a port.
int PlugPort(const std::string& port, const std::string& description, const std::string& location) {
  std::string known = port.empty() ? std::string() : FindPort(port);
  // A unit's port (one with a serial number) keeps its number only while
  // that unit is plugged: a plain port is another device.
  if (known.rfind("USB\\", 0) == 0) {
    ReleasePort(known);
    known.clear();
  }
  if (!known.empty()) return SetLinked(kComPortClassText, known, 1) ? 0 : Fail("relinking the port");
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  int rc = 0;
  if (!::SetupDiCreateDeviceInfoA(set, "PORTS", &GUID_DEVCLASS_PORTS, description.c_str(), nullptr,
                                  DICD_GENERATE_ID, &info)) {
    rc = Fail("SetupDiCreateDeviceInfo");
  } else {
    SetText(set, info, SPDRP_DEVICEDESC, description);
    if (!port.empty()) SetText(set, info, SPDRP_FRIENDLYNAME, description + " (" + port + ")");
    if (!location.empty()) SetText(set, info, SPDRP_LOCATION_INFORMATION, location);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiRegisterDeviceInfo(set, &info, 0, nullptr, nullptr, nullptr)) {
      rc = Fail("SetupDiRegisterDeviceInfo");
    } else if (!::SetupDiCreateDeviceInterfaceA(set, &info, &kComPortClass, nullptr, 0, &iface)) {
      rc = Fail("SetupDiCreateDeviceInterface");
    } else {
      HKEY key = ::SetupDiCreateDevRegKeyA(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
      if (key == INVALID_HANDLE_VALUE) {
        rc = Fail("SetupDiCreateDevRegKey");
      } else {
        if (!port.empty())
          ::RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                           static_cast<DWORD>(port.size() + 1));
        ::RegCloseKey(key);
        if (!SetLinked(kComPortClassText, InstanceOf(set, info), 1)) rc = Fail("linking the interface");
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return rc;
}

int UnplugPort(const std::string& port) {
  const std::string instance = FindPort(port);
  if (instance.empty()) return Fail("finding the port");
  return SetLinked(kComPortClassText, instance, 0) ? 0 : Fail("unlinking the interface");
}

std::string UsbInstance(const std::string& vid, const std::string& pid, const std::string& instance) {
  return "USB\\VID_" + vid + "&PID_" + pid + "\\" + instance;
}

// The port of a unit with a USB serial number: its instance is the USB
// device's own, "USB\VID_1782&PID_4D00\<serial>", as Windows names a single-
// interface device, so the station reads the serial from it. The COM number
// moves to it from any other instance that held it.
int PlugUnitPort(const std::string& port, const std::string& description, const std::string& location,
                 const std::string& serial) {
  const std::string id = UsbInstance("1782", "4D00", serial);
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  int rc = 0;
  if (const std::string known = FindPort(port); !known.empty() && known != id) ReleasePort(known);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  if (!::SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &info)) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiCreateDeviceInfoA(set, id.c_str(), &GUID_DEVCLASS_PORTS, description.c_str(), nullptr, 0, &info))
      rc = Fail("SetupDiCreateDeviceInfo");
    else if (!::SetupDiRegisterDeviceInfo(set, &info, 0, nullptr, nullptr, nullptr))
      rc = Fail("SetupDiRegisterDeviceInfo");
    else if (!::SetupDiCreateDeviceInterfaceA(set, &info, &kComPortClass, nullptr, 0, &iface))
      rc = Fail("SetupDiCreateDeviceInterface");
  }
  if (rc == 0) {
    SetText(set, info, SPDRP_DEVICEDESC, description);
    SetText(set, info, SPDRP_FRIENDLYNAME, description + " (" + port + ")");
    if (!location.empty()) SetText(set, info, SPDRP_LOCATION_INFORMATION, location);
    // Its hardware ids, the revision first, as Windows lists a USB device's.
    static const char kHardwareIds[] = "USB\\VID_1782&PID_4D00&REV_0100\0USB\\VID_1782&PID_4D00\0";
    ::SetupDiSetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, reinterpret_cast<const BYTE*>(kHardwareIds),
                                        sizeof kHardwareIds);
    HKEY key = ::SetupDiCreateDevRegKeyA(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
      rc = Fail("SetupDiCreateDevRegKey");
    } else {
      ::RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                       static_cast<DWORD>(port.size() + 1));
      ::RegCloseKey(key);
      if (!SetLinked(kComPortClassText, id, 1)) rc = Fail("linking the interface");
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return rc;
}

int PlugUsb(const std::string& id, const std::string& location) {
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_USB, nullptr);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  int rc = 0;
  if (::SetupDiOpenDeviceInfoA(set, id.c_str(), nullptr, 0, &info)) {
    rc = SetLinked(kUsbDeviceClassText, id, 1) ? 0 : Fail("relinking the device");
  } else if (!::SetupDiCreateDeviceInfoA(set, id.c_str(), &GUID_DEVCLASS_USB, "USB device", nullptr, 0, &info)) {
    rc = Fail("SetupDiCreateDeviceInfo");
  } else {
    SetText(set, info, SPDRP_LOCATION_INFORMATION, location);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    if (!::SetupDiRegisterDeviceInfo(set, &info, 0, nullptr, nullptr, nullptr))
      rc = Fail("SetupDiRegisterDeviceInfo");
    else if (!::SetupDiCreateDeviceInterfaceA(set, &info, &kUsbDeviceClass, nullptr, 0, &iface))
      rc = Fail("SetupDiCreateDeviceInterface");
    else if (!SetLinked(kUsbDeviceClassText, InstanceOf(set, info), 1))
      rc = Fail("linking the interface");
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return rc;
}

struct WindowSearch {
  std::wstring captionStart;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  wchar_t caption[256] = {};
  ::GetWindowTextW(hwnd, caption, 256);
  if (std::wstring(caption).rfind(search->captionStart, 0) == 0) search->found.push_back(hwnd);
  return TRUE;
}

int NotifyUsb(bool arrival, const std::string& id, const std::string& captionStart) {
  // The device-interface name as Windows gives it: \\?\USB#VID_x&PID_y#inst#{class}
  std::string name = "\\\\?\\" + id + "#" + kUsbDeviceClassText;
  for (size_t i = 4; i < name.size(); ++i)
    if (name[i] == '\\') name[i] = '#';
  const std::wstring wideName(name.begin(), name.end());
  std::vector<BYTE> block(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (wideName.size() + 1) * sizeof(wchar_t));
  auto* message = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
  message->dbcc_size = static_cast<DWORD>(block.size());
  message->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  message->dbcc_classguid = kUsbDeviceClass;
  std::memcpy(message->dbcc_name, wideName.c_str(), (wideName.size() + 1) * sizeof(wchar_t));
  WindowSearch search{platform::win32::Wide(captionStart), {}};
  ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found.empty()) {
    std::fprintf(stderr, "quenta-winplug: no window whose caption starts with \"%s\"\n", captionStart.c_str());
    return 1;
  }
  for (HWND hwnd : search.found) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(hwnd, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                               reinterpret_cast<LPARAM>(message), SMTO_ABORTIFHUNG, 5000, &result))
      return Fail("SendMessageTimeout");
  }
  return 0;
}

// The first top-level window whose caption starts so, or nullptr (said on
// standard error).
HWND FirstWindow(const std::string& captionStart) {
  WindowSearch search{platform::win32::Wide(captionStart), {}};
  ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  if (search.found.empty())
    std::fprintf(stderr, "quenta-winplug: no window whose caption starts with \"%s\"\n", captionStart.c_str());
  return search.found.empty() ? nullptr : search.found.front();
}

// "enabled" or "disabled": whether the window takes input now.
int WindowState(const std::string& captionStart) {
  HWND window = FirstWindow(captionStart);
  if (!window) return 1;
  std::puts(::IsWindowEnabled(window) ? "enabled" : "disabled");
  return 0;
}

// "foreground" when the window is the one the user works in now.
int Foreground(const std::string& captionStart) {
  HWND window = FirstWindow(captionStart);
  if (!window) return 1;
  std::puts(::GetForegroundWindow() == window ? "foreground" : "background");
  return 0;
}

// Windows' question before a shutdown, as the window answers it: "allowed"
// or "refused". With `end`, the session then ends for it (WM_ENDSESSION).
int EndSession(const std::string& captionStart, bool end) {
  HWND window = FirstWindow(captionStart);
  if (!window) return 1;
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, end ? WM_ENDSESSION : WM_QUERYENDSESSION, end ? TRUE : 0, 0, SMTO_ABORTIFHUNG,
                             5000, &answer))
    return Fail("SendMessageTimeout");
  if (!end) std::puts(answer ? "allowed" : "refused");
  return 0;
}

// The OK button of a box, pressed: posted as the button's click would be.
int PressOk(const std::string& captionStart) {
  HWND box = FirstWindow(captionStart);
  if (!box) return 1;
  return ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0) ? 0 : Fail("PostMessage");
}

int Usage() {
  std::fputs(
      "usage: quenta-winplug plug COM<n> \"<description>\" [<location> [<serial>]]\n"
      "       quenta-winplug unplug COM<n>\n"
      "       quenta-winplug plug-unnamed \"<description>\"\n"
      "       quenta-winplug plug-usb <vid> <pid> <instance> <location>\n"
      "       quenta-winplug unplug-usb <vid> <pid> <instance>\n"
      "       quenta-winplug notify-usb arrival|removal <vid> <pid> <instance> \"<window caption start>\"\n"
      "       quenta-winplug window-state \"<window caption start>\"\n"
      "       quenta-winplug press-ok \"<window caption start>\"\n"
      "       quenta-winplug foreground \"<window caption start>\"\n"
      "       quenta-winplug query-end-session \"<window caption start>\"   (\"allowed\" or \"refused\")\n"
      "       quenta-winplug end-session \"<window caption start>\"\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  if (verb == "plug" && (argc == 4 || argc == 5)) return PlugPort(argv[2], argv[3], argc == 5 ? argv[4] : "");
  if (verb == "plug" && argc == 6) return PlugUnitPort(argv[2], argv[3], argv[4], argv[5]);
  if (verb == "unplug" && argc == 3) return UnplugPort(argv[2]);
  if (verb == "plug-unnamed" && argc == 3) return PlugPort("", argv[2], "");
  if (verb == "plug-usb" && argc == 6) return PlugUsb(UsbInstance(argv[2], argv[3], argv[4]), argv[5]);
  if (verb == "unplug-usb" && argc == 5)
    return SetLinked(kUsbDeviceClassText, UsbInstance(argv[2], argv[3], argv[4]), 0) ? 0 : Fail("unlinking the device");
  if (verb == "notify-usb" && argc == 7 && (std::strcmp(argv[2], "arrival") == 0 || std::strcmp(argv[2], "removal") == 0))
    return NotifyUsb(std::strcmp(argv[2], "arrival") == 0, UsbInstance(argv[3], argv[4], argv[5]), argv[6]);
  if (verb == "window-state" && argc == 3) return WindowState(argv[2]);
  if (verb == "press-ok" && argc == 3) return PressOk(argv[2]);
  if (verb == "foreground" && argc == 3) return Foreground(argv[2]);
  if (verb == "query-end-session" && argc == 3) return EndSession(argv[2], false);
  if (verb == "end-session" && argc == 3) return EndSession(argv[2], true);
  return Usage();
}
