// The COM-name arbiter and the sysfs port scan on a simulated root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "com_arbiter.h"
#include "ini_text.h"
#include "port_source.h"
#include "sim_fixture.h"

using testsupport::ReadFile;
using testsupport::SimRootFixture;
using testsupport::WriteFile;

namespace {

class ArbiterTest : public ::testing::Test, public SimRootFixture {
 protected:
  std::string File() const { return sim.Path("var/lib/quenta/comports.ini"); }
};

TEST_F(ArbiterTest, LowestFreeNumbersInOrderOfFirstSight) {
  platform::ComNameArbiter a(File());
  EXPECT_EQ(a.NumberFor("1-1:1.0"), 1);
  EXPECT_EQ(a.NumberFor("1-1:1.1"), 2);
  EXPECT_EQ(a.NumberFor("1-2:1.0"), 3);
  EXPECT_EQ(a.NumberFor("1-1:1.0"), 1);
}

TEST_F(ArbiterTest, SameNumberInAnotherProcessAndAfterRestart) {
  platform::ComNameArbiter(File()).NumberFor("1-4:1.0");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::ComNameArbiter other(File());
    ::_exit(other.NumberFor("1-4:1.0") == 1 && other.NumberFor("1-5:1.0") == 2 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(platform::ComNameArbiter(File()).NumberFor("1-5:1.0"), 2);
}

TEST_F(ArbiterTest, PinnedNumbersAreHonouredAndSkipped) {
  WriteFile(File(), "; pinned by hand\n[COMPORTS]\n1-9:1.0 = 7\n1-8:1.0=1\nbad=x\n");
  platform::ComNameArbiter a(File());
  EXPECT_EQ(a.NumberFor("1-9:1.0"), 7);
  EXPECT_EQ(a.NumberFor("1-3:1.0"), 2);
  EXPECT_EQ(a.NumberFor("bad"), 3);  // a malformed value counts as unnumbered
  EXPECT_NE(ReadFile(File()).find("; pinned by hand"), std::string::npos);
}

TEST_F(ArbiterTest, TwoProcessesNumberingAtOnceNeverShareANumber) {
  constexpr int kEach = 20;
  int pipes[2][2];
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(::pipe(pipes[p]), 0);
    children[p] = ::fork();
    if (children[p] == 0) {
      platform::ComNameArbiter a(File());
      for (int k = 0; k < kEach; ++k) {
        int n = a.NumberFor("2-" + std::to_string(p) + "." + std::to_string(k) + ":1.0");
        ssize_t w = ::write(pipes[p][1], &n, sizeof n);
        (void)w;
      }
      ::_exit(0);
    }
    ::close(pipes[p][1]);
  }
  std::set<int> seen;
  for (int p = 0; p < 2; ++p) {
    int n;
    while (::read(pipes[p][0], &n, sizeof n) == sizeof n) EXPECT_TRUE(seen.insert(n).second) << n;
    ::close(pipes[p][0]);
    ::waitpid(children[p], nullptr, 0);
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(*seen.rbegin(), 2 * kEach);
}

TEST_F(ArbiterTest, UnwritableFileNumbersForThisProcessOnly) {
  testsupport::RemoveTree(sim.Path("var/lib/quenta"));
  WriteFile(sim.Path("var/lib/quenta"), "");  // a file where the folder should be
  platform::ComNameArbiter a(File());
  EXPECT_EQ(a.NumberFor("1-1:1.0"), 1);
  EXPECT_EQ(a.NumberFor("1-2:1.0"), 2);
  EXPECT_EQ(a.NumberFor("1-1:1.0"), 1);
}

// Without a writable file the numbers are this process's own, and every
// lookup of the process agrees with the hound's: a job opens the port the
// hound posted, not whichever port a fresh scan numbers the same.
TEST_F(ArbiterTest, StandInNumbersAgreeAcrossLookupsOfOneProcess) {
  testsupport::RemoveTree(sim.Path("var/lib/quenta"));
  WriteFile(sim.Path("var/lib/quenta"), "");
  platform::PortSource hound;
  auto plug = [&](const std::string& location) { sim.Plug(location, simroot::UsbDeviceInfo{}, {{"AT", "/dev/null"}}); };
  plug("1-2");  // A
  ASSERT_EQ(hound.Scan()->size(), 1u);
  plug("1-3");  // C
  ASSERT_EQ(hound.Scan()->size(), 2u);
  sim.Unplug("1-2");
  plug("1-1");  // B, on the tty name A had
  const std::vector<platform::PortRecord> seen = *hound.Scan();
  ASSERT_EQ(seen.size(), 2u);
  std::set<std::string> names;
  for (const platform::PortRecord& r : seen) {
    names.insert(r.portName);
    EXPECT_EQ(platform::DeviceNodeOfComPort(std::stoi(r.portName.substr(3))), sim.Path("dev/" + r.tty))
        << r.interfaceName << " as " << r.portName;
  }
  EXPECT_EQ(names, (std::set<std::string>{"COM2", "COM3"}));
  EXPECT_EQ(platform::DeviceNodeOfComPort(1), "") << "A's number opens nothing while A is away";
}

class PortScanTest : public ::testing::Test, public SimRootFixture {};

// A terminal unplugged and another plugged within one pass, whose tty entry
// comes back with the same name and inode, is still seen as the other one.
TEST_F(PortScanTest, SwapReusingNameAndInodeIsSeen) {
  sim.PinComNumber("1-2:1.0", 5);
  sim.PinComNumber("1-1:1.0", 6);
  sim.Plug("1-2", simroot::UsbDeviceInfo{}, {{"Unisoc Usb Serial Port 0", "/dev/null"}});
  platform::PortSource source;
  ASSERT_EQ(source.Scan()->size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the folder's time stamp settles
  ASSERT_EQ((*source.Scan())[0].portName, "COM5");

  // Keep the entry itself (its inode), let A go, plug B, and give B the kept
  // entry: same name, same inode, another device.
  const std::string entry = sim.Path("sys/class/tty/ttyACM0");
  const std::string held = sim.Path("sys/held-ttyACM0");
  std::filesystem::rename(entry, held);
  sim.Unplug("1-2");
  std::filesystem::remove(sim.Path("sys/class/tty/.claim-ttyACM0"));  // the name is free again
  ASSERT_EQ(sim.Plug("1-1", simroot::UsbDeviceInfo{}, {{"Unisoc Usb Serial Port 0", "/dev/null"}}),
            std::vector<std::string>{"ttyACM0"});
  const auto target = std::filesystem::read_symlink(entry + "/device");
  std::filesystem::remove_all(entry);
  std::filesystem::remove(held + "/device");
  std::filesystem::create_directory_symlink(target, held + "/device");
  std::filesystem::rename(held, entry);

  auto ports = source.Scan();
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].interfaceName, "1-1:1.0");
  EXPECT_EQ((*ports)[0].portName, "COM6");
}

// The hound skips passes the source calls unchanged: an idle pass must say
// so, and every plug and unplug must say changed on the pass that sees it.
TEST_F(PortScanTest, ChangedIsToldOnThePassThatSeesIt) {
  sim.PinComNumber("1-1:1.0", 5);
  platform::PortSource source;
  bool changed = false;
  ASSERT_EQ(source.Scan(&changed)->size(), 0u);
  auto settle = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // out of the recent window
    for (int i = 0; i < 12; ++i) source.Scan(&changed);
    EXPECT_FALSE(changed) << "an idle pass reports no change";
  };
  settle();
  sim.Plug("1-1", simroot::UsbDeviceInfo{}, {{"Unisoc Usb Serial Port 0", "/dev/null"}});
  EXPECT_EQ(source.Scan(&changed)->size(), 1u);
  EXPECT_TRUE(changed);
  settle();
  sim.Unplug("1-1");
  EXPECT_EQ(source.Scan(&changed)->size(), 0u);
  EXPECT_TRUE(changed);
  settle();
}

TEST_F(PortScanTest, RecordsFromInterfaceAndDevice) {
  sim.PinComNumber("1-2.3:1.0", 7);
  sim.PinComNumber("1-2.3:1.1", 8);
  sim.Plug("1-2.3", simroot::UsbDeviceInfo{},
           {{"Unisoc Usb Serial Port 0", "/dev/null"}, {"", "/dev/null"}});
  // A tty without a USB interface parent is no port.
  testsupport::MakeDirs(sim.Path("sys/class/tty/ttyS0"));
  testsupport::MakeDirs(sim.Path("sys/devices/platform/serial8250"));
  std::filesystem::create_directory_symlink(sim.Path("sys/devices/platform/serial8250"),
                                            sim.Path("sys/class/tty/ttyS0/device"));
  platform::PortSource source;
  auto ports = source.Scan();
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].portName, "COM7");
  EXPECT_EQ((*ports)[0].description, "Unisoc Usb Serial Port 0");
  EXPECT_EQ((*ports)[0].friendlyName, "Unisoc Usb Serial Port 0 (COM7)");
  EXPECT_EQ((*ports)[1].portName, "COM8");
  EXPECT_EQ((*ports)[1].description, "Unisoc Phone");  // no interface string: the product
  EXPECT_EQ(platform::DeviceNodeOfComPort(8), sim.Path("dev/" + (*ports)[1].tty));
  EXPECT_EQ(platform::DeviceNodeOfComPort(9), "");
  sim.Unplug("1-2.3");
  EXPECT_TRUE(source.Scan()->empty());
}

TEST_F(PortScanTest, RootWithoutTtyClassHasNoPorts) {
  testsupport::RemoveTree(sim.Path("sys"));
  platform::PortSource source;
  auto ports = source.Scan();
  ASSERT_TRUE(ports);
  EXPECT_TRUE(ports->empty());
}

}  // namespace
