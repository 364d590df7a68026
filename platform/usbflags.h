// Which USB devices Windows names by the port they are plugged into rather
// than by their serial number (usbflags IgnoreHWSerNum), so that every unit
// of a terminal model plugged into one port gets the same COM number. Ids are
// given as "VVVV:PPPP:RRRR" (vendor, product and revision, hexadecimal, as
// the device's hardware id shows them: USB\VID_1782&PID_4D00&REV_0100).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct UsbDeviceId {
  uint16_t vendor = 0, product = 0, revision = 0;
  bool operator==(const UsbDeviceId&) const = default;
};

// A list of ids separated by commas, semicolons or blanks, each
// "VVVV:PPPP:RRRR"; "" when every one is whole (an empty list is not), else
// which one is not and why. Duplicates are kept once.
std::string ParseUsbDeviceIds(const std::string& text, std::vector<UsbDeviceId>& out);
// "1782:4D00:0100"; a list of them joined by commas.
std::string UsbDeviceIdText(const UsbDeviceId& id);
std::string UsbDeviceIdsText(const std::vector<UsbDeviceId>& ids);
// The id a device instance or hardware id names (USB\VID_1782&PID_4D00
// [&REV_0100][&MI_00]...); false when it names no USB device. `hasRevision`
// tells whether it gave the revision (an instance id does not).
bool UsbDeviceIdOf(const std::string& deviceId, UsbDeviceId& out, bool& hasRevision);
// The names Windows reads: the key usbflags\<vvvvpppprrrr> holding the value
// IgnoreHWSerNum (as Microsoft documents it today, one revision), and the
// older value usbflags\IgnoreHWSerNum<vvvvpppp> (every revision).
std::string UsbFlagsKeyName(const UsbDeviceId& id);
std::string UsbFlagsOlderValueName(const UsbDeviceId& id);

// Sets both for `ids` (one value of 01 each) and keeps the list where the
// tools read it; ids set before and no longer listed are cleared. "" when
// done, else why not (an administrator's right is needed; not on Linux).
std::string IgnoreSerialNumbersOf(const std::vector<UsbDeviceId>& ids);
// Clears what the kept list names and the list itself; the keys Windows
// keeps for the devices stay. "" or why not.
std::string StopIgnoringSerialNumbers();
// The kept list: empty when none is set, or where port names never follow
// serial numbers (Linux).
std::vector<UsbDeviceId> SerialNumbersIgnored();

}  // namespace platform
