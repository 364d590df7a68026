// The port hound on a simulated root, and the station's dispatch of its
// events to jobs.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "devhound.h"
#include "sim_fixture.h"
#include "stationwindow.h"
#include "zrutil_binding.h"

using namespace std::chrono_literals;
using testsupport::SimRootFixture;

namespace {

// Collects posted records as a window queue would.
class EventQueue : public IDevInfoTarget {
 public:
  bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) override {
    if (refuse) return false;
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(msg, WM_DEVHOUND);
    events.push_back(std::move(info));
    cv.notify_all();
    return true;
  }
  std::unique_ptr<DEV_INFO> Next(std::chrono::milliseconds timeout = 2000ms) {
    std::unique_lock<std::mutex> g(lock);
    if (!cv.wait_for(g, timeout, [this] { return !events.empty(); })) return nullptr;
    auto e = std::move(events.front());
    events.pop_front();
    return e;
  }
  std::atomic<bool> refuse{false};
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::unique_ptr<DEV_INFO>> events;
};

int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class HoundTest : public ::testing::Test, public SimRootFixture {
 protected:
  void Start() {
    hound.SetNotifyWindow(&queue, WM_DEVHOUND);
    hound.Start();
    std::this_thread::sleep_for(100ms);  // past the first pass
  }
  void PlugAt(const std::string& location, int com, const std::string& description = simroot::kAtDescription) {
    sim.PinComNumber(location + ":1.0", com);
    sim.Plug(location, simroot::UsbDeviceInfo{}, {{description, "/dev/null"}});
  }
  EventQueue queue;
  CDevHound hound;
};

TEST_F(HoundTest, PortsPresentAtStartGiveNoArrivalButTheirRemovalCounts) {
  PlugAt("1-1", 4);
  Start();
  EXPECT_EQ(queue.Next(300ms), nullptr);
  sim.Unplug("1-1");
  auto e = queue.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nPortNum, 4);
  EXPECT_EQ(e->bExist, 0);
  EXPECT_EQ(queue.Next(200ms), nullptr);
}

TEST_F(HoundTest, LaterPortGivesOneArrivalWithItsTextsAndOneRemoval) {
  Start();
  PlugAt("1-2", 9);
  auto e = queue.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nPortNum, 9);
  EXPECT_EQ(e->bExist, 1);
  EXPECT_STREQ(e->szPortName, "COM9");
  EXPECT_STREQ(e->szDescription, "Unisoc Usb Serial Port 0");
  EXPECT_STREQ(e->szFriendlyName, "Unisoc Usb Serial Port 0 (COM9)");
  EXPECT_EQ(queue.Next(200ms), nullptr);
  sim.Unplug("1-2");
  e = queue.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bExist, 0);
  EXPECT_EQ(queue.Next(200ms), nullptr);
}

TEST_F(HoundTest, TwoInterfacesWithOneNumberGiveOneArrival) {
  Start();
  sim.PinComNumber("1-3:1.0", 5);
  sim.PinComNumber("1-3:1.1", 5);
  sim.Plug("1-3", simroot::UsbDeviceInfo{}, {{"A", "/dev/null"}, {"B", "/dev/null"}});
  auto e = queue.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nPortNum, 5);
  EXPECT_EQ(queue.Next(300ms), nullptr);
}

TEST_F(HoundTest, NonPortsNeverShowUp) {
  Start();
  // No USB interface parent.
  testsupport::MakeDirs(sim.Path("sys/class/tty/ttyS0"));
  // Pinned to no number.
  PlugAt("1-4", 0);
  // A location the arbiter cannot take as a key.
  sim.Plug("1=5", simroot::UsbDeviceInfo{}, {{"X", "/dev/null"}});
  EXPECT_EQ(queue.Next(300ms), nullptr);
  char name[256] = "untouched";
  EXPECT_FALSE(hound.GetPortName(0, name));
  EXPECT_STREQ(name, "untouched");
}

TEST_F(HoundTest, NamesFallBackToProductThenToComN) {
  Start();
  PlugAt("1-6", 11, "");  // no interface string: the product
  simroot::UsbDeviceInfo bare;
  bare.product.clear();
  sim.PinComNumber("1-7:1.0", 12);
  sim.Plug("1-7", bare, {{"", "/dev/null"}});  // no texts at all
  std::set<int> seen;
  for (int i = 0; i < 2; ++i) {
    auto e = queue.Next();
    ASSERT_TRUE(e);
    seen.insert(e->nPortNum);
    if (e->nPortNum == 11) {
      EXPECT_STREQ(e->szDescription, "Unisoc Phone");
    } else {
      EXPECT_STREQ(e->szFriendlyName, "COM12");
    }
  }
  EXPECT_EQ(seen, (std::set<int>{11, 12}));
  char name[256];
  EXPECT_TRUE(hound.GetPortName(12, name));
  EXPECT_STREQ(name, "COM12");
}

TEST_F(HoundTest, RemovedPortKeepsItsLastName) {
  Start();
  PlugAt("1-8", 3);
  ASSERT_TRUE(queue.Next());
  sim.Unplug("1-8");
  ASSERT_TRUE(queue.Next());
  char name[256] = {};
  EXPECT_TRUE(hound.GetPortName(3, name));
  EXPECT_STREQ(name, "Unisoc Usb Serial Port 0");
}

TEST_F(HoundTest, SeveralNewPortsArriveInOrderWithRecordsOfTheirOwn) {
  Start();
  for (int i = 0; i < 3; ++i) PlugAt("2-" + std::to_string(i), 20 + i);
  std::vector<int> order;
  std::set<DEV_INFO*> records;
  std::vector<std::unique_ptr<DEV_INFO>> keep;
  for (int i = 0; i < 3; ++i) {
    auto e = queue.Next();
    ASSERT_TRUE(e);
    order.push_back(e->nPortNum);
    records.insert(e.get());
    keep.push_back(std::move(e));
  }
  EXPECT_EQ(order, (std::vector<int>{20, 21, 22}));
  EXPECT_EQ(records.size(), 3u);
}

TEST_F(HoundTest, StopWithoutStartAndSecondStart) {
  hound.Stop();
  hound.SetNotifyWindow(&queue, WM_DEVHOUND);
  hound.Start();
  const int running = ThreadCount();  // counted here: a sanitizer may add a thread of its own at the first start
  hound.Start();
  EXPECT_EQ(ThreadCount(), running);
  hound.Stop();
  EXPECT_EQ(ThreadCount(), running - 1);
  hound.Start();  // a stopped hound starts again
  EXPECT_EQ(ThreadCount(), running);
}

TEST_F(HoundTest, RefusedPostsAreDroppedAndTheHoundGoesOn) {
  queue.refuse = true;
  Start();
  PlugAt("1-9", 6);
  std::this_thread::sleep_for(200ms);
  queue.refuse = false;
  PlugAt("1-10", 7);
  auto e = queue.Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->nPortNum, 7);
}

// ---- dispatch ----

struct Shown {
  unsigned slot;
  std::string text;
  int code;
};

std::mutex g_shownLock;
std::vector<Shown> g_shown;
std::vector<int> g_jobPorts;

// The station window without a toolkit: records what the bars and boxes get.
class TestStation : public StationWindow, public IDevInfoTarget {
 public:
  class Bar : public ISlotBar {
   public:
    void SetText(std::string t) override { text = std::move(t); }
    void SetBackgroundColor(Rgb c) override { colour = c; }
    void SetBackgroundTextColor(Rgb) override {}
    std::string text;
    Rgb colour{};
  };
  TestStation() {
    for (unsigned i = 0; i < kSlotCount; ++i) AttachBar(i, &bars[i]);
    g_pStationDlg = this;
    SetJobProc([](int port) {
      std::lock_guard<std::mutex> g(g_shownLock);
      g_jobPorts.push_back(port);
      unsigned slot = FindSlotByPort(port);
      g_pStationDlg->ShowSlotState(slot, "AT device insertion", 1);
    });
    StartWatching(this);
  }
  ~TestStation() override { StopWatching(); }
  bool PostDevInfo(uint32_t, std::unique_ptr<DEV_INFO>& info) override { return queue.PostDevInfo(WM_DEVHOUND, info); }
  // Handles events on this (the "window's") thread until none comes for a while.
  void Pump(std::chrono::milliseconds quiet = 300ms) {
    while (auto e = queue.Next(quiet)) OnDevHound(0, reinterpret_cast<intptr_t>(e.release()));
    WaitForJobs(5000);
  }
  void ShowModalBox(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> g(g_shownLock);
    boxes.push_back(text);
    captions.push_back(caption);
  }
  Bar bars[kSlotCount];
  EventQueue queue;
  std::vector<std::string> boxes;
  std::vector<std::string> captions;
};

class DispatchTest : public ::testing::Test, public SimRootFixture {
 protected:
  void SetUp() override {
    g_jobPorts.clear();
    for (auto& b : g_strBindingAt) b.clear();
    g_nBindingAtCount = 0;
  }
  void Bind(std::vector<std::string> names) {
    for (size_t i = 0; i < names.size(); ++i) g_strBindingAt[i] = names[i];
    g_nBindingAtCount = static_cast<unsigned>(names.size());
  }
  void PlugTerminal(const std::string& location, int atCom, int diagCom) {
    sim.PinComNumber(location + ":1.0", atCom);
    sim.PinComNumber(location + ":1.1", diagCom);
    sim.PlugTerminal(location, "/dev/null", "/dev/null");
  }
};

TEST_F(DispatchTest, AtPortShowsOnItsBoundSlot) {
  Bind({"COM5", "COM7"});
  TestStation station;
  station.Pump(100ms);
  PlugTerminal("1-1", 7, 8);  // the DIAG port comes with it
  station.Pump();
  EXPECT_EQ(g_jobPorts, std::vector<int>{7});
  EXPECT_EQ(station.bars[1].text, "AT device insertion");
  EXPECT_EQ(station.bars[1].colour, kSlotBlue);
  EXPECT_EQ(station.bars[0].text, "");
}

TEST_F(DispatchTest, TwoTerminalsGiveTwoJobsWithTheirOwnNumbers) {
  Bind({"COM3", "COM4", "COM5"});
  TestStation station;
  station.Pump(100ms);
  PlugTerminal("1-1", 5, 15);
  PlugTerminal("1-2", 3, 13);
  station.Pump();
  std::vector<int> ports = g_jobPorts;
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<int>{3, 5}));
  EXPECT_EQ(station.bars[0].text, "AT device insertion");
  EXPECT_EQ(station.bars[2].text, "AT device insertion");
}

TEST_F(DispatchTest, UnboundPortsShowOnTheSlotAfterTheBindings) {
  struct Case {
    std::vector<std::string> bindings;
    unsigned slot;
  };
  for (const Case& c : {Case{{}, 0}, Case{{"COM1", "COM2", "COM3"}, 3}}) {
    Bind(c.bindings);
    TestStation station;
    station.Pump(100ms);
    PlugTerminal("3-" + std::to_string(c.slot), 40 + static_cast<int>(c.slot), 60 + static_cast<int>(c.slot));
    station.Pump();
    EXPECT_EQ(station.bars[c.slot].text, "AT device insertion") << c.bindings.size() << " bindings";
    sim.Unplug("3-" + std::to_string(c.slot));
    station.Pump();
  }
}

TEST_F(DispatchTest, RemovalChangesNoSlot) {
  Bind({"COM9"});
  TestStation station;
  station.Pump(100ms);
  PlugTerminal("1-1", 9, 10);
  station.Pump();
  ASSERT_EQ(g_jobPorts.size(), 1u);
  sim.Unplug("1-1");
  station.Pump();
  EXPECT_EQ(g_jobPorts.size(), 1u);
  EXPECT_EQ(station.bars[0].text, "AT device insertion");
}

TEST_F(DispatchTest, PortWithNoSlotLeftIsRefusedWithABox) {
  std::vector<std::string> all;
  for (int i = 1; i <= 10; ++i) all.push_back("COM" + std::to_string(i));
  Bind(all);
  TestStation station;
  station.SetJobProc(DownloadJob);
  station.Pump(100ms);
  PlugTerminal("1-1", 30, 31);
  station.Pump();
  ASSERT_EQ(station.boxes.size(), 1u);
  EXPECT_EQ(station.boxes[0], "COM30 is bound to no slot. Bind the station's ports with the binding tool.");
  for (const auto& bar : station.bars) EXPECT_EQ(bar.text, "");
}

TEST_F(DispatchTest, OtherPortsOnlyTrace) {
  Bind({"COM2"});
  TestStation station;
  station.Pump(100ms);
  sim.PinComNumber("4-1:1.0", 2);
  sim.Plug("4-1", simroot::UsbDeviceInfo{}, {{"Some modem", "/dev/null"}});
  station.Pump();
  EXPECT_TRUE(g_jobPorts.empty());
  auto unknown = std::make_unique<DEV_INFO>();
  unknown->nPortNum = 99;
  unknown->bExist = 1;
  station.OnDevHound(0, reinterpret_cast<intptr_t>(unknown.release()));
  auto odd = std::make_unique<DEV_INFO>();
  odd->nPortNum = 2;
  odd->bExist = 7;
  station.OnDevHound(0, reinterpret_cast<intptr_t>(odd.release()));
  station.Pump(50ms);
  EXPECT_TRUE(g_jobPorts.empty());
}

}  // namespace
