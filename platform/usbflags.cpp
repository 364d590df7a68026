/*
 * Converts USB device ids between text and three 16-bit numbers, and builds from those numbers the
 * names Windows looks up under usbflags. Both readers, the one for typed lists and the one for
 * Windows device ids, take their digits through Hex4, so they agree on what four hexadecimal
 * digits are. The writers print upper case with leading zeros, so a list that was read and written
 * again has one spelling for each id. The functions share no state.
 */
#include "usbflags.h"

#include <cctype>
#include <cstdio>

namespace platform {
namespace {

// `out` is written only on success. "1782" runs 1, 23, 376, 6018, which is 0x1782.
bool Hex4(const std::string& text, size_t at, uint16_t& out) {
  if (at + 4 > text.size()) return false;
  unsigned value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                           : std::toupper(c) - 'A' + 10);
  }
  out = static_cast<uint16_t>(value);
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ParseUsbDeviceIds(const std::string& text, std::vector<UsbDeviceId>& out) {
  out.clear();
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(",; \t", at);
    const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Two separators in a row, as in "a, b", leave an empty item between them, which is no error.
    if (item.empty()) continue;
    UsbDeviceId id;
    // The length is tested first: 4 + 1 + 4 + 1 + 4 = 14, so the indexes 4 and 9 exist.
    if (item.size() != 14 || item[4] != ':' || item[9] != ':' || !Hex4(item, 0, id.vendor) ||
        !Hex4(item, 5, id.product) || !Hex4(item, 10, id.revision))
      return "\"" + item + "\" is not a USB device as VVVV:PPPP:RRRR (vendor, product and revision in hexadecimal, "
             "as the device's hardware id shows them: USB\\VID_1782&PID_4D00&REV_0100 is 1782:4D00:0100)";
    bool seen = false;
    for (const UsbDeviceId& known : out) seen = seen || known == id;
    if (!seen) out.push_back(id);
  }
  if (out.empty()) return "no USB device is named (VVVV:PPPP:RRRR, for example 1782:4D00:0100)";
  return {};
}

std::string UsbDeviceIdText(const UsbDeviceId& id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X:%04X", id.vendor, id.product, id.revision);
  return text;
}

std::string UsbDeviceIdsText(const std::vector<UsbDeviceId>& ids) {
  std::string text;
  for (const UsbDeviceId& id : ids) text += (text.empty() ? "" : ",") + UsbDeviceIdText(id);
  return text;
}

bool UsbDeviceIdOf(const std::string& deviceId, UsbDeviceId& out, bool& hasRevision) {
  const std::string id = Upper(deviceId);
  hasRevision = false;
  if (id.rfind("USB\\", 0) != 0) return false;
  const size_t vid = id.find("VID_"), pid = id.find("PID_");
  // The search starts behind "USB\", so `end` is the backslash before the instance part, or npos
  // in a hardware id.
  const size_t end = id.find('\\', 4);
  if (vid == std::string::npos || pid == std::string::npos || (end != std::string::npos && pid > end)) return false;
  UsbDeviceId found;
  if (!Hex4(id, vid + 4, found.vendor) || !Hex4(id, pid + 4, found.product)) return false;
  const size_t rev = id.find("&REV_");
  // "&REV_" behind `end` belongs to the instance part and does not count. A missing or unreadable
  // revision is no failure: it stays 0 and `hasRevision` stays false.
  if (rev != std::string::npos && (end == std::string::npos || rev < end) && Hex4(id, rev + 5, found.revision))
    hasRevision = true;
  out = found;
  return true;
}

std::string UsbFlagsKeyName(const UsbDeviceId& id) {
  char name[16];
  std::snprintf(name, sizeof name, "%04X%04X%04X", id.vendor, id.product, id.revision);
  return name;
}

std::string UsbFlagsOlderValueName(const UsbDeviceId& id) {
  char name[32];
  std::snprintf(name, sizeof name, "IgnoreHWSerNum%04X%04X", id.vendor, id.product);
  return name;
}

}  // namespace platform
