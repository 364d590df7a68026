// What a port's device instance tells of the unit's USB serial number, and
// the read of it from the device through its hub when Windows no longer
// names the instance by it. There is no USB stack under Wine: the hub's
// answers are played through a seam.
#include <windows.h>
#include <winioctl.h>
#include <usbioctl.h>
#include <gtest/gtest.h>

#include <cstddef>

#include <cstring>
#include <string>
#include <vector>

#include "usb_instance_win32.h"

namespace {

using platform::win32::InstanceKind;

// Checks how a USB serial number is obtained, first from instance IDs as plain text and then
// through calls to a simulated hub. The ID cases feed kShapes straight to ReadInstance, and the
// descriptor test hands built byte arrays to SerialFromStringDescriptor. For the hub cases, the
// fixture points g_hub at its own Hub and installs PlayedHub before the test body runs. The body
// then alters that Hub and calls ReadSerialThroughHub, whose requests PlayedHub answers from the
// altered state. An expected empty string means that no serial may be reported.
struct Shape {
  const char* name;
  const char* own;
  const char* parent;
  InstanceKind kind;
  const char* serial;
};

// The part after the last backslash decides most USB rows: A2601047 counts as a serial, while
// 5&2c3d&0&3, with its ampersands, counts as a port position. An MI_ interface never has a serial
// of its own, so its parent's ID decides, and an unknown parent is read as port-based.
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
  // NamedBySerial must agree with the serial itself: true for kFtdiSerial with A12345BA, false for
  // kCompositeOfPort with an empty one.
  EXPECT_EQ(platform::win32::NamedBySerial(r.kind), std::string(s.serial) != "");
}

// GoogleTest accepts only unique names of letters, digits and underscores here, which binds the
// name of each row.
INSTANTIATE_TEST_SUITE_P(Ids, InstanceShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& p) { return std::string(p.param.name); });

// Builds the descriptor as USB lays it out: total length, type, then UTF-16 with the low byte
// first. A2601047 has 8 units, so bLength is 2 + 2 * 8 = 18. The length is one byte, so text must
// stay within 126 units.
std::vector<unsigned char> StringDescriptor(const std::u16string& text) {
  std::vector<unsigned char> d{static_cast<unsigned char>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
  for (char16_t c : text) {
    d.push_back(static_cast<unsigned char>(c & 0xFF));
    d.push_back(static_cast<unsigned char>(c >> 8));
  }
  return d;
}

TEST(StringDescriptors, GiveAPrintableSerialOrNothing) {
  // Passes the real byte count separately from the bLength inside the data, so the two can be made
  // to disagree.
  auto read = [](const std::vector<unsigned char>& d) {
    return platform::win32::SerialFromStringDescriptor(d.data(), d.size());
  };
  EXPECT_EQ(read(StringDescriptor(u"A2601047")), "A2601047");
  EXPECT_EQ(read(StringDescriptor(u"")), "");
  EXPECT_EQ(read(StringDescriptor(u"A2 01")), "") << "a blank";
  EXPECT_EQ(read(StringDescriptor(u"A\u00e92")), "") << "beyond ASCII";
  std::vector<unsigned char> cut = StringDescriptor(u"A2601047");
  // Leaves 15 bytes under a bLength that still says 18.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(read(cut), "") << "shorter than its bLength";
  std::vector<unsigned char> odd = StringDescriptor(u"A2");
  // The array holds 6 bytes, so a length of 5 fits within it and only its oddness is at fault.
  odd[0] = 5;
  EXPECT_EQ(read(odd), "") << "an odd bLength";
  std::vector<unsigned char> wrongType = StringDescriptor(u"A2");
  wrongType[1] = 1;
  EXPECT_EQ(read(wrongType), "");
  EXPECT_EQ(platform::win32::SerialFromStringDescriptor(nullptr, 0), "");
}

// The hub as the seam plays it: four ports, the unit on `port` with its
// driver key, vendor, product and a serial string at `index`, or the answers
// cut short.
constexpr char kKey[] = "{36fc9e60-c465-11cf-8056-444553540000}\\0007";
constexpr char kTwinKey[] = "{36fc9e60-c465-11cf-8056-444553540000}\\0011";
struct Hub {
  unsigned long port = 3;
  UCHAR index = 3;
  std::vector<unsigned char> descriptor = StringDescriptor(u"A2601047");
  std::vector<unsigned char> languages = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
  bool connected = true;
  bool namesDriverKeys = true;
  // Another unit of the same model on `twinPort`, with its own serial.
  bool twin = false;
  unsigned long twinPort = 4;
  USHORT vendor = 0x1782, product = 0x4D00;
  size_t cutDescriptor = 0;  // bytes of it left out of the answer
  // Our unit pulled and the twin plugged into its port once its device
  // descriptor has been read.
  bool swappedWhileRead = false;
};
// PlayedHub has no parameter for the hub's state and finds it here; it is set only between SetUp
// and TearDown.
Hub* g_hub = nullptr;

bool PlayedHub(const std::string&, unsigned long code, void* buffer, unsigned long size, unsigned long* returned) {
  Hub& h = *g_hub;
  if (code == IOCTL_USB_GET_NODE_INFORMATION) {
    auto* node = static_cast<USB_NODE_INFORMATION*>(buffer);
    if (size < sizeof *node) return false;
    node->u.HubInformation.HubDescriptor.bNumberOfPorts = 4;
    *returned = sizeof *node;
    return true;
  }
  if (code == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME) {
    if (!h.namesDriverKeys) return false;
    auto* name = static_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(buffer);
    const unsigned long at = name->ConnectionIndex;
    std::string key = at == h.port && h.connected ? kKey : at == h.twinPort && h.twin ? kTwinKey : "";
    if (key.empty()) return false;
    const unsigned long whole = static_cast<unsigned long>(offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName) +
                                                           (key.size() + 1) * sizeof(WCHAR));
    name->ActualLength = whole;
    if (size < whole) {
      *returned = sizeof *name;
      return true;
    }
    for (size_t i = 0; i <= key.size(); ++i) name->DriverKeyName[i] = i < key.size() ? key[i] : 0;
    *returned = whole;
    return true;
  }
  if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX) {
    auto* info = static_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer);
    if (size < sizeof *info) return false;
    const bool ours = info->ConnectionIndex == h.port && h.connected;
    const bool twin = info->ConnectionIndex == h.twinPort && h.twin;
    info->ConnectionStatus = ours || twin ? DeviceConnected : NoDeviceConnected;
    info->DeviceDescriptor.idVendor = h.vendor;
    info->DeviceDescriptor.idProduct = h.product;
    info->DeviceDescriptor.iSerialNumber = twin ? 5 : h.index;
    *returned = sizeof *info;
    if (ours && h.swappedWhileRead) {
      h.connected = false;
      h.twin = true;
      h.twinPort = h.port;
    }
    return true;
  }
  if (code == IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION) {
    auto* request = static_cast<USB_DESCRIPTOR_REQUEST*>(buffer);
    const UCHAR index = static_cast<UCHAR>(request->SetupPacket.wValue & 0xFF);
    std::vector<unsigned char> answer;
    if (request->SetupPacket.wValue >> 8 != USB_STRING_DESCRIPTOR_TYPE) return false;
    if (index == 0) {
      answer = h.languages;
    } else if (request->ConnectionIndex == h.twinPort && h.twin) {
      answer = StringDescriptor(u"B9999999");
    } else {
      const USHORT first = static_cast<USHORT>(h.languages.size() >= 4 ? h.languages[2] | (h.languages[3] << 8) : 0x0409);
      if (request->ConnectionIndex != h.port || index != h.index || request->SetupPacket.wIndex != first) return false;
      answer.assign(h.descriptor.begin(), h.descriptor.end() - static_cast<long>(h.cutDescriptor));
    }
    if (answer.empty() || size < sizeof *request + answer.size()) return false;
    std::memcpy(static_cast<unsigned char*>(buffer) + sizeof *request, answer.data(), answer.size());
    *returned = static_cast<unsigned long>(sizeof *request + answer.size());
    return true;
  }
  return false;
}

struct HubCase {
  const char* name;
  void (*spoil)(Hub&);
  unsigned long hint;  // the port Windows' address suggests
  const char* serial;
};

const HubCase kHubCases[] = {
    {"reads_the_serial", [](Hub&) {}, 3, "A2601047"},
    {"device_reports_none", [](Hub& h) { h.index = 0; }, 3, ""},
    {"nothing_on_the_port", [](Hub& h) { h.connected = false; }, 3, ""},
    {"descriptor_cut_short", [](Hub& h) { h.cutDescriptor = 4; }, 3, ""},
    // The address is only a hint: the port is the one with the device's
    // driver key, and a twin of the same model elsewhere is never read.
    {"hint_on_another_port", [](Hub&) {}, 4, "A2601047"},
    {"hint_on_the_twin", [](Hub& h) { h.twin = true; }, 4, "A2601047"},
    {"no_hint", [](Hub&) {}, 0, "A2601047"},
    // A hub that names no driver key confirms no port: even the hinted port
    // with a device of the same vendor and product may hold a twin.
    {"no_driver_keys_hint_right", [](Hub& h) { h.namesDriverKeys = false; }, 3, ""},
    {"no_driver_keys_hint_wrong", [](Hub& h) { h.namesDriverKeys = false; }, 4, ""},
    {"no_driver_keys_device_gone_twin_on_the_hint",
     [](Hub& h) {
       h.namesDriverKeys = false;
       h.connected = false;
       h.twin = true;
     },
     4, ""},
    {"no_driver_keys_no_hint", [](Hub& h) { h.namesDriverKeys = false; }, 0, ""},
    {"another_model_on_the_port", [](Hub& h) { h.vendor = 0x0403; }, 3, ""},
    // Pulled, and a twin plugged into the same port, while it was read.
    {"swapped_for_a_twin_while_read", [](Hub& h) { h.swappedWhileRead = true; }, 3, ""},
    // In the device's first language.
    {"first_language_chinese", [](Hub& h) { h.languages = {6, USB_STRING_DESCRIPTOR_TYPE, 0x04, 0x08, 0x09, 0x04}; }, 3,
     "A2601047"},
    {"no_language_list", [](Hub& h) { h.languages.clear(); }, 3, "A2601047"},
};

class HubReads : public ::testing::TestWithParam<HubCase> {
 protected:
  void SetUp() override {
    g_hub = &hub;
    platform::win32::SetHubIoctlForTesting(PlayedHub);
  }
  // The seam is removed before the pointer is cleared, because PlayedHub dereferences g_hub
  // without a check.
  void TearDown() override {
    platform::win32::SetHubIoctlForTesting(nullptr);
    g_hub = nullptr;
  }
  Hub hub;
};

TEST_P(HubReads, GiveTheDevicesOwnSerialOrNothing) {
  const HubCase& c = GetParam();
  // SetUp has already run, but g_hub points at this same hub, so the change is seen by the calls
  // below.
  c.spoil(hub);
  // The device sought stays fixed while the hub varies, so a changed vendor or key answer shows up
  // as a mismatch.
  const platform::win32::HubDevice device{kKey, 0x1782, 0x4D00, c.hint};
  EXPECT_EQ(platform::win32::ReadSerialThroughHub("\\\\?\\usb#root_hub30#4&1b2c&0&0#{f18a0e88}", device), c.serial);
}

INSTANTIATE_TEST_SUITE_P(Hubs, HubReads, ::testing::ValuesIn(kHubCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
