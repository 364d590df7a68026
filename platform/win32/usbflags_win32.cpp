// The usbflags values in the registry's 64-bit view: the x86 station on a
// 64-bit Windows writes where the USB stack reads, and its kept list sits
// beside the one the x64 package writes.
#include <windows.h>

#include <algorithm>

#include "system.h"
#include "usbflags.h"

namespace platform {
namespace {

constexpr char kUsbFlags[] = "SYSTEM\\CurrentControlSet\\Control\\usbflags";
constexpr char kKept[] = "Software\\Quenta";
constexpr char kKeptValue[] = "IgnoreTerminalSerials";
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Failures travel as text: the registry helpers return an empty string on success and this
// sentence otherwise, so callers test only for emptiness.
std::string Why(LONG error, const std::string& what) {
  std::string why = what + ": " + ErrorText(static_cast<uint32_t>(error));
  if (error == ERROR_ACCESS_DENIED) why += " (run it as an administrator)";
  return why;
}

std::string SetFlag(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  LONG e = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, &h,
                             nullptr);
  if (e != ERROR_SUCCESS) return Why(e, "HKLM\\" + key);
  // The flag is a single REG_BINARY byte, not a DWORD.
  const BYTE one = 1;
  e = ::RegSetValueExA(h, value.c_str(), 0, REG_BINARY, &one, 1);
  ::RegCloseKey(h);
  return e == ERROR_SUCCESS ? std::string() : Why(e, "HKLM\\" + key + " " + value);
}

// A value that is not there is no failure.
std::string ClearFlag(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  LONG e = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | kView, &h);
  // With the whole key absent there is nothing to clear, so this counts as success and clearing
  // can be repeated.
  if (e == ERROR_FILE_NOT_FOUND) return {};
  if (e != ERROR_SUCCESS) return Why(e, "HKLM\\" + key);
  e = ::RegDeleteValueA(h, value.c_str());
  ::RegCloseKey(h);
  return e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND ? std::string() : Why(e, "HKLM\\" + key + " " + value);
}

// Undoes both forms of the flag: the value in the device's own subkey and the older one directly
// under usbflags. The second is not tried if the first fails.
std::string ClearOne(const UsbDeviceId& id) {
  if (std::string why = ClearFlag(std::string(kUsbFlags) + "\\" + UsbFlagsKeyName(id), "IgnoreHWSerNum"); !why.empty())
    return why;
  return ClearFlag(kUsbFlags, UsbFlagsOlderValueName(id));
}

}  // namespace

// Reads back the list that IgnoreSerialNumbersOf() saved. A missing key, a value of another type
// or a failed read all give an empty list.
std::vector<UsbDeviceId> SerialNumbersIgnored() {
  std::vector<UsbDeviceId> ids;
  HKEY h = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKept, 0, KEY_QUERY_VALUE | kView, &h) != ERROR_SUCCESS) return ids;
  DWORD type = 0, size = 0;
  std::string text;
  if (::RegQueryValueExA(h, kKeptValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // The first query returned only the size in bytes. The registry does not promise a terminated
    // string, so one spare zero byte is added; the terminators are trimmed below, and a stored
    // "ab" of size 3 ends as 2 characters.
    text.assign(size + 1, '\0');
    if (::RegQueryValueExA(h, kKeptValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
      text.clear();
    text.resize(std::min<size_t>(size, text.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  ::RegCloseKey(h);
  // A list an administrator spoiled by hand names nothing.
  if (text.empty() || !ParseUsbDeviceIds(text, ids).empty()) ids.clear();
  return ids;
}

// Makes ids the complete set: flags the new devices, clears those listed before but not now, then
// saves the list. With A and B saved and B and C given, C is added, A cleared and B kept. The
// first failure ends it and is returned.
std::string IgnoreSerialNumbersOf(const std::vector<UsbDeviceId>& ids) {
  if (ids.empty()) return "no USB device is named";
  for (const UsbDeviceId& id : ids) {
    if (std::string why = SetFlag(std::string(kUsbFlags) + "\\" + UsbFlagsKeyName(id), "IgnoreHWSerNum"); !why.empty())
      return why;
    if (std::string why = SetFlag(kUsbFlags, UsbFlagsOlderValueName(id)); !why.empty()) return why;
  }
  // The old list must be read before it is overwritten below, as it tells which flags to clear.
  for (const UsbDeviceId& old : SerialNumbersIgnored()) {
    bool kept = false;
    for (const UsbDeviceId& id : ids) kept = kept || id == old;
    if (!kept)
      if (std::string why = ClearOne(old); !why.empty()) return why;
  }
  HKEY h = nullptr;
  LONG e = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKept, 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, &h, nullptr);
  if (e != ERROR_SUCCESS) return Why(e, std::string("HKLM\\") + kKept);
  const std::string list = UsbDeviceIdsText(ids);
  // REG_SZ sizes count the terminator, hence the extra byte.
  e = ::RegSetValueExA(h, kKeptValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                       static_cast<DWORD>(list.size() + 1));
  ::RegCloseKey(h);
  return e == ERROR_SUCCESS ? std::string() : Why(e, std::string("HKLM\\") + kKept + " " + kKeptValue);
}

// The list goes last: if clearing a flag fails, it still names the devices, and a repeated call
// passes over those already cleared.
std::string StopIgnoringSerialNumbers() {
  for (const UsbDeviceId& id : SerialNumbersIgnored())
    if (std::string why = ClearOne(id); !why.empty()) return why;
  return ClearFlag(kKept, kKeptValue);
}

}  // namespace platform
