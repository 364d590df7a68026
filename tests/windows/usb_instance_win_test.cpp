// What a port's device instance tells of the unit's USB serial number, and
// the read of it from the device through its hub when Windows no longer
// names the instance by it. There is no USB stack under Wine: the hub's
// answers are played through a seam.
#include <windows.h>
#include <winioctl.h>
#include <usbioctl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "usb_instance_win32.h"

namespace {

using platform::win32::InstanceKind;

struct Shape {
  const char* name;
  const char* own;
  const char* parent;
  InstanceKind kind;
  const char* serial;
};

const Shape kShapes[] = {
    {"serial", "USB\\VID_1782&PID_4D00\\A2601047", "USB\\ROOT_HUB30\\4&1b2c&0&0", InstanceKind::kSerial, "A2601047"},
    {"interface_of_a_serial_parent", "USB\\VID_1782&PID_4D00&MI_02\\6&2f1a&0&0002", "USB\\VID_1782&PID_4D00\\A2601047",
     InstanceKind::kCompositeOfSerial, "A2601047"},
    {"interface_lower_case", "USB\\VID_1782&PID_4D00&mi_02\\6&2f1a&0&0002", "USB\\VID_1782&PID_4D00\\A2601047",
     InstanceKind::kCompositeOfSerial, "A2601047"},
    {"interface_of_a_port_parent", "USB\\VID_1782&PID_4D00&MI_02\\6&2f1a&0&0002", "USB\\VID_1782&PID_4D00\\5&3a&0&4",
     InstanceKind::kCompositeOfPort, ""},
    {"interface_parent_unknown", "USB\\VID_1782&PID_4D00&MI_02\\6&2f1a&0&0002", "", InstanceKind::kCompositeOfPort, ""},
    {"port_based", "USB\\VID_02E3&PID_0702\\5&2c3d&0&3", "", InstanceKind::kPortBased, ""},
    {"ftdi", "FTDIBUS\\VID_0403+PID_6001+A12345BA\\0000", "", InstanceKind::kFtdiSerial, "A12345BA"},
    {"built_in_port", "ACPI\\PNP0501\\1", "", InstanceKind::kOther, ""},
    {"empty", "", "", InstanceKind::kOther, ""},
    {"usb_without_instance_part", "USB\\VID_1782&PID_4D00", "", InstanceKind::kOther, ""},
};

class InstanceShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(InstanceShapes, TellTheSerialNumberAndWhetherUnitsGetPortsOfTheirOwn) {
  const Shape& s = GetParam();
  const platform::win32::InstanceReading r = platform::win32::ReadInstance(s.own, s.parent);
  EXPECT_EQ(r.kind, s.kind);
  EXPECT_EQ(r.serial, s.serial);
  EXPECT_EQ(platform::win32::NamedBySerial(r.kind), std::string(s.serial) != "");
}

INSTANTIATE_TEST_SUITE_P(Ids, InstanceShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& p) { return std::string(p.param.name); });

std::vector<unsigned char> StringDescriptor(const std::u16string& text) {
  std::vector<unsigned char> d{static_cast<unsigned char>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
  for (char16_t c : text) {
    d.push_back(static_cast<unsigned char>(c & 0xFF));
    d.push_back(static_cast<unsigned char>(c >> 8));
  }
  return d;
}

TEST(StringDescriptors, GiveAPrintableSerialOrNothing) {
  auto read = [](const std::vector<unsigned char>& d) {
    return platform::win32::SerialFromStringDescriptor(d.data(), d.size());
  };
  EXPECT_EQ(read(StringDescriptor(u"A2601047")), "A2601047");
  EXPECT_EQ(read(StringDescriptor(u"")), "");
  EXPECT_EQ(read(StringDescriptor(u"A2 01")), "") << "a blank";
  EXPECT_EQ(read(StringDescriptor(u"A\u00e92")), "") << "beyond ASCII";
  std::vector<unsigned char> cut = StringDescriptor(u"A2601047");
  cut.resize(cut.size() - 3);
  EXPECT_EQ(read(cut), "") << "shorter than its bLength";
  std::vector<unsigned char> odd = StringDescriptor(u"A2");
  odd[0] = 5;
  EXPECT_EQ(read(odd), "") << "an odd bLength";
  std::vector<unsigned char> wrongType = StringDescriptor(u"A2");
  wrongType[1] = 1;
  EXPECT_EQ(read(wrongType), "");
  EXPECT_EQ(platform::win32::SerialFromStringDescriptor(nullptr, 0), "");
}

// The hub as the seam plays it: a device on `port` with a serial string at
// `index`, or the answers cut short.
struct Hub {
  unsigned long port = 3;
  UCHAR index = 3;
  std::vector<unsigned char> descriptor = StringDescriptor(u"A2601047");
  bool connected = true;
  size_t cutDescriptor = 0;  // bytes of it left out of the answer
  std::vector<std::string> asked;
};
Hub* g_hub = nullptr;

bool PlayedHub(const std::string& path, unsigned long code, void* buffer, unsigned long size, unsigned long* returned) {
  Hub& h = *g_hub;
  h.asked.push_back(path);
  if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX) {
    auto* info = static_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer);
    if (size < sizeof *info || info->ConnectionIndex != h.port) return false;
    info->ConnectionStatus = h.connected ? DeviceConnected : NoDeviceConnected;
    info->DeviceDescriptor.iSerialNumber = h.index;
    *returned = sizeof *info;
    return true;
  }
  if (code == IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION) {
    auto* request = static_cast<USB_DESCRIPTOR_REQUEST*>(buffer);
    if (request->ConnectionIndex != h.port || request->SetupPacket.wValue != ((USB_STRING_DESCRIPTOR_TYPE << 8) | h.index) ||
        request->SetupPacket.wIndex != 0x0409)
      return false;
    const size_t n = h.descriptor.size() - h.cutDescriptor;
    if (size < sizeof *request + n) return false;
    std::memcpy(static_cast<unsigned char*>(buffer) + sizeof *request, h.descriptor.data(), n);
    *returned = static_cast<unsigned long>(sizeof *request + n);
    return true;
  }
  return false;
}

struct HubCase {
  const char* name;
  void (*spoil)(Hub&);
  unsigned long askedPort;
  const char* serial;
};

const HubCase kHubCases[] = {
    {"reads_the_serial", [](Hub&) {}, 3, "A2601047"},
    {"device_reports_none", [](Hub& h) { h.index = 0; }, 3, ""},
    {"nothing_on_the_port", [](Hub& h) { h.connected = false; }, 3, ""},
    {"another_port", [](Hub&) {}, 4, ""},
    {"descriptor_cut_short", [](Hub& h) { h.cutDescriptor = 4; }, 3, ""},
    {"port_zero", [](Hub&) {}, 0, ""},
};

class HubReads : public ::testing::TestWithParam<HubCase> {
 protected:
  void SetUp() override {
    g_hub = &hub;
    platform::win32::SetHubIoctlForTesting(PlayedHub);
  }
  void TearDown() override {
    platform::win32::SetHubIoctlForTesting(nullptr);
    g_hub = nullptr;
  }
  Hub hub;
};

TEST_P(HubReads, GiveTheDevicesOwnSerialOrNothing) {
  const HubCase& c = GetParam();
  c.spoil(hub);
  EXPECT_EQ(platform::win32::ReadSerialThroughHub("\\\\?\\usb#root_hub30#4&1b2c&0&0#{f18a0e88}", c.askedPort), c.serial);
}

INSTANTIATE_TEST_SUITE_P(Hubs, HubReads, ::testing::ValuesIn(kHubCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
