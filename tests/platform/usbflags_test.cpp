// The terminals' USB devices as an IT administrator names them for the
// usbflags setting, and as Windows' device ids show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usbflags.h"

namespace {

using platform::UsbDeviceId;

TEST(UsbDeviceIds, AListIsWholeOrRefusedWithAWord) {
  struct Row {
    const char* text;
    std::vector<UsbDeviceId> ids;
    const char* why;  // a piece of the word, "" when taken
  };
  const Row rows[] = {
      {"1782:4D00:0100", {{0x1782, 0x4D00, 0x0100}}, ""},
      {"1782:4d00:0100", {{0x1782, 0x4D00, 0x0100}}, ""},
      {"1782:4D00:0100,02E3:0702:0001", {{0x1782, 0x4D00, 0x0100}, {0x02E3, 0x0702, 0x0001}}, ""},
      {" 1782:4D00:0100 ; 02E3:0702:0001 ,", {{0x1782, 0x4D00, 0x0100}, {0x02E3, 0x0702, 0x0001}}, ""},
      {"1782:4D00:0100,1782:4D00:0100", {{0x1782, 0x4D00, 0x0100}}, ""},
      // What earlier packages took, and near misses.
      {"1", {}, "\"1\" is not a USB device"},
      {"1782:4D00", {}, "\"1782:4D00\" is not a USB device"},
      {"1782:4D00:010G", {}, "is not a USB device"},
      {"17824D000100", {}, "is not a USB device"},
      {"1782:4D00:0100,x", {}, "\"x\" is not"},
      {"1782:4D00:0100\"/v", {}, "is not a USB device"},
      {"", {}, "no USB device is named"},
      {" , ", {}, "no USB device is named"},
  };
  for (const Row& r : rows) {
    std::vector<UsbDeviceId> ids;
    const std::string why = platform::ParseUsbDeviceIds(r.text, ids);
    if (*r.why) {
      EXPECT_NE(why.find(r.why), std::string::npos) << r.text << ": " << why;
    } else {
      EXPECT_EQ(why, "") << r.text;
      EXPECT_EQ(ids, r.ids) << r.text;
    }
  }
  EXPECT_EQ(platform::UsbDeviceIdsText({{0x1782, 0x4D00, 0x0100}, {0x02E3, 0x0702, 0x0001}}),
            "1782:4D00:0100,02E3:0702:0001");
}

TEST(UsbDeviceIds, AreReadFromWindowsDeviceIds) {
  struct Row {
    const char* id;
    bool usb;
    UsbDeviceId found;
    bool hasRevision;
  };
  const Row rows[] = {
      {"USB\\VID_1782&PID_4D00&REV_0100", true, {0x1782, 0x4D00, 0x0100}, true},
      {"USB\\VID_1782&PID_4D00&REV_0100&MI_00", true, {0x1782, 0x4D00, 0x0100}, true},
      {"usb\\vid_1782&pid_4d00&rev_0100", true, {0x1782, 0x4D00, 0x0100}, true},
      // An instance id has no revision.
      {"USB\\VID_1782&PID_4D00\\A2601047", true, {0x1782, 0x4D00, 0}, false},
      {"USB\\VID_1782&PID_4D00&MI_00\\7&1a2b3c&0&0000", true, {0x1782, 0x4D00, 0}, false},
      {"FTDIBUS\\VID_0403+PID_6001+A1\\0000", false, {}, false},
      {"ACPI\\PNP0501\\1", false, {}, false},
      {"USB\\VID_17", false, {}, false},
      {"", false, {}, false},
  };
  for (const Row& r : rows) {
    UsbDeviceId id;
    bool hasRevision = true;
    EXPECT_EQ(platform::UsbDeviceIdOf(r.id, id, hasRevision), r.usb) << r.id;
    if (!r.usb) continue;
    EXPECT_EQ(id, r.found) << r.id;
    EXPECT_EQ(hasRevision, r.hasRevision) << r.id;
  }
}

// The names as Microsoft documents them today and as older Windows reads them.
TEST(UsbDeviceIds, NameTheRegistryEntries) {
  const UsbDeviceId id{0x1782, 0x4D00, 0x0100};
  EXPECT_EQ(platform::UsbFlagsKeyName(id), "17824D000100");
  EXPECT_EQ(platform::UsbFlagsOlderValueName(id), "IgnoreHWSerNum17824D00");
}

// Linux names the ports by where they are plugged in: nothing to set.
TEST(UsbDeviceIds, LinuxHasNothingToSet) {
  EXPECT_NE(platform::IgnoreSerialNumbersOf({{0x1782, 0x4D00, 0x0100}}).find("Windows setting"), std::string::npos);
  EXPECT_TRUE(platform::SerialNumbersIgnored().empty());
}

}  // namespace
