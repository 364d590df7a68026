// The location library (loaded with dlopen, as the binding tool does) and
// the USB device library, on a simulated root.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "hovlan.h"
#include "sim_fixture.h"
#include "usb_monitor.h"

namespace {

using LookupFn = int (*)(const char*, char*);

// Each test loads the library afresh and reaches it only through three entry points looked up by
// name, which share one signature: device name in, text out, 1 when found and 0 when not.
class DeviceLibrariesTest : public ::testing::Test, public testsupport::SimRootFixture {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here, not at the first call in a test.
    lib = ::dlopen((testsupport::BinDir() + "/libPorvex.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    location = reinterpret_cast<LookupFn>(::dlsym(lib, "QR_GetLocationInfoFromDevicePath"));
    drive = reinterpret_cast<LookupFn>(::dlsym(lib, "QR_GetDriverFromDevicePath"));
    comPort = reinterpret_cast<LookupFn>(::dlsym(lib, "QR_GetComPortFromDevicePath"));
    ASSERT_TRUE(location && drive && comPort);
  }
  void TearDown() override { ::dlclose(lib); }
  // at() throws for a location that is not plugged in, so a test must take the name before it
  // unplugs the device.
  std::string NameOf(const std::string& loc) {
    return platform::UsbDeviceInterfaceName(platform::ScanUsbDevices().at(loc));
  }
  void* lib = nullptr;
  LookupFn location = nullptr, drive = nullptr, comPort = nullptr;
  // Room for 39 characters and the terminator.
  char text[40] = {};
};

TEST_F(DeviceLibrariesTest, FindsTheDeviceByLocationOrSerialInAnyCase) {
  // The number is pinned to interface 1.0 of the device, while the lookup below is given only the
  // device's name.
  sim.PinComNumber("1-2.3:1.0", 7);
  sim.PlugTerminal("1-2.3", "/dev/null");
  simroot::UsbDeviceInfo withSerial;
  withSerial.serial = "AbC123";
  sim.Plug("1-4", withSerial, {});
  const std::string name = NameOf("1-2.3");
  EXPECT_EQ(name, "\\\\?\\USB#VID_02E3&PID_0702#1-2.3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  std::string lower = name;
  // tolower is undefined for negative values, hence the cast through unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(location(lower.c_str(), text), 1);
  EXPECT_STREQ(text, "1-2.3");
  ASSERT_EQ(comPort(lower.c_str(), text), 1);
  EXPECT_STREQ(text, "COM7");
  // This device has a serial, yet the answer is still its location.
  ASSERT_EQ(location(NameOf("1-4").c_str(), text), 1);
  EXPECT_STREQ(text, "1-4");
}

TEST_F(DeviceLibrariesTest, DriveIsRelativeToTheRootAndOpens) {
  sim.PlugTerminal("1-1", "/dev/null");
  ASSERT_EQ(drive(NameOf("1-1").c_str(), text), 1);
  // rfind from position 0 can match only at the start: a prefix test, which a leading slash would
  // fail.
  EXPECT_EQ(std::string(text).rfind("dev/bus/usb/001/", 0), 0u);
  EXPECT_LT(std::strlen(text), 40u);
  void** table = nullptr;
  ASSERT_EQ(USB_GetFunList(&table), 0);
  void* handle = nullptr;
  EXPECT_EQ(reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])(text, &handle, 0), 0);
  EXPECT_EQ(reinterpret_cast<USB_CloseFunction>(table[kUsbCloseEntry])(handle), 0);
  // Gone: neither found nor opened.
  const std::string drv = text;
  // Both strings are taken before the unplug: NameOf needs the device present, and the next lookup
  // is handed text as its output.
  const std::string name = NameOf("1-1");
  sim.Unplug("1-1");
  EXPECT_EQ(location(name.c_str(), text), 0);
  EXPECT_NE(reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])(drv.c_str(), &handle, 0), 0);
  EXPECT_NE(reinterpret_cast<USB_OpenFunction>(table[kUsbOpenEntry])("../../etc/passwd", &handle, 0), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(table[5])(), -1);
}

TEST_F(DeviceLibrariesTest, MalformedNamesFindNothing) {
  sim.PlugTerminal("1-1", "/dev/null");
  // The third name is the plugged-in device's own, cut before the interface GUID, so a matching
  // beginning is not enough.
  for (const char* bad : {"", "usb#vid_02e3", "\\\\?\\usb#vid_02e3&pid_0702#1-1", "garbage#########", "usb#vid_&pid_##"})
    EXPECT_EQ(location(bad, text), 0) << bad;
  EXPECT_EQ(location(nullptr, text), 0);
  EXPECT_EQ(location(NameOf("1-1").c_str(), nullptr), 0);
}

TEST_F(DeviceLibrariesTest, LocationsTooLongForTheTextAreRefused) {
  // 2 + 45 = 47 characters, 48 with the terminator, against a buffer of 40. The device is plugged
  // in, so the 0 comes from the length, not from absence.
  const std::string longLocation = "1-" + std::string(45, '1');
  sim.Plug(longLocation, simroot::UsbDeviceInfo{}, {});
  EXPECT_EQ(location(NameOf(longLocation).c_str(), text), 0);
}

}  // namespace
