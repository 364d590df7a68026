// The port hound on a simulated root, and the station's dispatch of its
// events to jobs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "devhound.h"
#include "sim_fixture.h"
#include "stationwindow.h"
#include "serial_device.h"
#include "termsim.h"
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

// The count once it is `expected`, or after two seconds: a joined thread's
// entry under /proc can outlive the join for a moment on a busy machine.
int ThreadCountSettled(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 200 && n != expected; ++i) {
    ::usleep(10000);
    n = ThreadCount();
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
  EXPECT_EQ(ThreadCountSettled(running - 1), running - 1);
  hound.Start();  // a stopped hound starts again
  EXPECT_EQ(ThreadCountSettled(running), running);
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
    void SetText(std::string t) override {
      if (!throwOn.empty() && t == throwOn) throw std::bad_alloc();
      text = std::move(t);
    }
    std::string throwOn;  // a text whose display fails as an allocation would
    void SetBackgroundColor(Rgb c) override { colour = c; }
    void SetBackgroundTextColor(Rgb c) override { textColour = c; }
    void SetNextStep(std::string words, shift::NextStep s) override { next = std::move(words), step = s; }
    std::string text, next;
    Rgb colour{}, textColour{};
    shift::NextStep step = shift::NextStep::kNone;
  };
  TestStation() {
    for (unsigned i = 0; i < kSlotCount; ++i) AttachBar(i, &bars[i]);
    g_pStationDlg = this;
    SetJobProc([](JobHost*, int port) {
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

// What the operator reads on a slot reads on its colour (4.5:1 or more,
// WCAG's measure for text), and a step done while the job goes on is never
// shown on the colour of done.
TEST_F(DispatchTest, EverySlotTextReadsOnItsColour) {
  TestStation station;
  struct Row {
    const char* text;
    int code;
    Rgb colour;
    int viewCode;
  };
  for (const Row& row : std::vector<Row>{{"AT device insertion", 1, kSlotBlue, 1},
                                         {"Switching channels...", 2, kSlotBlue, 1},
                                         {"Checking data..", 1, kSlotBlue, 1},
                                         {"Firmware downloaded successfully", 2, kSlotGreen, 2},
                                         {"update down error", 3, kSlotRed, 3}}) {
    station.ShowSlotState(2, row.text, row.code);
    EXPECT_EQ(station.bars[2].colour, row.colour) << row.text;
    EXPECT_EQ(station.Snapshot().perSlot[2].code, row.viewCode) << row.text;
    EXPECT_GE(say::Contrast(station.bars[2].colour, station.bars[2].textColour), say::kTextContrast) << row.text;
  }
  station.ResetSlot(2);
  EXPECT_GE(say::Contrast(station.bars[2].colour, station.bars[2].textColour), say::kTextContrast);
  for (const Rgb& c : {kSlotGrey, kSlotBlue, kSlotGreen, kSlotRed, kSuspectAmber})
    EXPECT_GE(say::Contrast(c, say::TextOn(c)), say::kTextContrast);
}

// Each of the four next steps has its own badge at the slot; the words a
// record gives choose it.
TEST_F(DispatchTest, EachNextStepHasItsOwnBadge) {
  TestStation station;
  using shift::NextStep;
  struct Row {
    const char* next;
    bool suspect;
    NextStep step;
  };
  for (const Row& row : std::vector<Row>{
           {"plug it in again", false, NextStep::kAgain},
           {"plug it into another slot", false, NextStep::kOtherSlot},
           {"plug it into another slot; slot Seven needs the line engineer (its cable or USB port)", true,
            NextStep::kOtherSlot},
           {"set the terminal aside for repair", false, NextStep::kAside},
           {"tell the line engineer: no group for this terminal's key", false, NextStep::kEngineer},
           {"", false, NextStep::kNone}}) {
    station.ShowNextStep(3, row.next);
    EXPECT_EQ(station.bars[3].step, row.step) << row.next;
    EXPECT_EQ(station.Snapshot().perSlot[3].step, row.step) << row.next;
  }
  station.ShowNextStep(3, "plug it in again");
  station.ShowSlotState(3, "AT device insertion", 1);
  EXPECT_EQ(station.bars[3].step, NextStep::kNone) << "a new terminal takes the badge away";
  // Four looks, each its symbol on its colour; told apart by their lightness
  // too, for eyes that tell no colours apart.
  const auto looks = shift::Looks();
  ASSERT_EQ(looks.size(), 4u);
  for (size_t i = 0; i < looks.size(); ++i) {
    EXPECT_GE(say::Contrast(looks[i].badge, looks[i].symbol), say::kTextContrast) << looks[i].name;
    EXPECT_FALSE(looks[i].strokes.empty());
    for (size_t j = i + 1; j < looks.size(); ++j) {
      EXPECT_GE(say::Contrast(looks[i].badge, looks[j].badge), 1.3) << looks[i].name << " / " << looks[j].name;
    }
    EXPECT_EQ(shift::LookOf(looks[i].step), &looks[i]);
  }
}

// A front end that asks (a status page) reads every slot as its bar shows
// it, and the log as the pane keeps it.
TEST_F(DispatchTest, AFrontEndReadsWhatEverySlotShows) {
  TestStation station;
  station.ShowSlotState(1, "AT device insertion", 1);
  station.ShowSlotState(1, "update down error", 3);
  station.ShowNextStep(1, "plug it in again");
  station.ShowSlotState(4, "Firmware downloaded successfully", 2);
  station.ShowSlotSuspect(6, true);
  station.ResetSlot(4);
  for (int i = 0; i < 305; ++i) station.LogEvent(kSlotCount, 0, "line " + std::to_string(i));
  const StationWindow::View v = station.Snapshot();
  EXPECT_EQ(v.perSlot[1].text, "update down error");
  EXPECT_EQ(v.perSlot[1].code, 3);
  EXPECT_EQ(v.perSlot[1].nextStep, "Next: plug it in again");
  EXPECT_EQ(v.perSlot[1].text, station.bars[1].text);
  EXPECT_EQ(v.perSlot[4].code, 0);
  EXPECT_EQ(v.perSlot[4].text, "");
  EXPECT_TRUE(v.perSlot[6].suspect);
  EXPECT_FALSE(v.perSlot[1].suspect);
  ASSERT_EQ(v.log.size(), StationWindow::kViewLogLines);
  EXPECT_NE(v.log.back().find("Station: line 304"), std::string::npos) << v.log.back();
  EXPECT_NE(v.log.front().find("Station: line 5"), std::string::npos) << v.log.front();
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

// Boxes of several jobs: the window is disabled again as a box closes only
// while another is up (the closing one is still counted then).
TEST(Boxes, TheStationStaysDisabledOnlyWhileAnotherBoxIsUp) {
  const std::pair<int, bool> cases[] = {{1, false}, {2, true}, {3, true}, {0, false}};
  for (auto [boxesUp, stays] : cases) EXPECT_EQ(StaysDisabledAsABoxCloses(boxesUp), stays) << boxesUp;
}

// A shutdown or an installer's restart waits while terminals are flashed.
TEST(SessionEnd, IsRefusedOnlyWhileJobsRun) {
  EXPECT_EQ(SessionEndRefusal(0).English(), "");
  EXPECT_EQ(SessionEndRefusal(1).English(), "Flashing 1 terminal: wait until the station shows each one done");
  EXPECT_EQ(SessionEndRefusal(10).English(), "Flashing 10 terminals: wait until the station shows each one done");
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
  // The operator is told where to plug, not to rebind the station.
  EXPECT_EQ(station.boxes[0], "This USB port is not one of the station's slots (COM30). Plug the terminal into a slot.");
  for (const auto& bar : station.bars) EXPECT_EQ(bar.text, "");
}

// Standard error (the traces) into a file for the object's life.
class CapturedTraces {
 public:
  CapturedTraces() : m_file(m_dir / "traces") {
    std::fflush(stderr);
    m_saved = ::dup(2);
    int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedTraces() { Restore(); }
  void Restore() {
    if (m_saved < 0) return;
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
  }
  int Count(const std::string& text) const {
    const std::string all = testsupport::ReadFile(m_file);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  testsupport::TempDir m_dir;
  std::string m_file;
  int m_saved = -1;
};

// A hound stuck in a read (here a port attribute that never answers) costs
// the 3000 ms of its Stop once at shutdown, not once per owner.
TEST_F(DispatchTest, StuckHoundIsWaitedForOnceAtShutdown) {
  sim.PinComNumber("1-1:1.0", 3);
  sim.Plug("1-1", simroot::UsbDeviceInfo{}, {{"AT", "/dev/null"}});
  const std::string attribute = sim.Path("sys/devices/usb/1-1/1-1:1.0/interface");
  ASSERT_EQ(::unlink(attribute.c_str()), 0);
  ASSERT_EQ(::mkfifo(attribute.c_str(), 0600), 0);  // opening it blocks until a writer comes
  CapturedTraces traces;
  auto station = std::make_unique<TestStation>();
  std::this_thread::sleep_for(200ms);
  std::thread release([&] {
    std::this_thread::sleep_for(6500ms);  // past two waits of 3000 ms
    int fd = ::open(attribute.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  station.reset();  // waits for the hound's thread, which ends once released
  release.join();
  traces.Restore();
  EXPECT_EQ(traces.Count("the hound thread has not ended after 3000 ms"), 1);
}

// The real download job on real ptys, with the helper library and a
// DevPath.ini in a station folder of its own.
class JobTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    ASSERT_EQ(BindHelperLibraryFrom(testsupport::BinDir(), station.path()), BindResult::kBound);
    Bind({"COM5", "COM7"});
  }
  void WriteKeys(size_t nLength) {
    std::string ini = "[DATABASE]\nRSA_N=" + std::string(nLength, 'A') + "\nRSA_E=010001\nRSA_D=" +
                      std::string(512, 'B') + "\n";
    testsupport::WriteFile(station / "DevPath.ini", ini);
  }
  termsim::TerminalSimulator& Terminal(const std::string& location, int com) {
    terminals.push_back(std::make_unique<termsim::TerminalSimulator>(termsim::Config{}));
    termsim::TerminalSimulator& t = *terminals.back();
    t.Start();
    sim.PinComNumber(location + ":1.0", com);
    sim.PlugTerminal(location, t.SlavePath());
    return t;
  }
  testsupport::TempDir station;
  std::vector<std::unique_ptr<termsim::TerminalSimulator>> terminals;
};

// A job that ends with a box shows the failure on its slot first, and the
// box names the slot and its port.
TEST_F(JobTest, BoxFailureIsShownOnTheSlotAndNamedInTheCaption) {
  WriteKeys(511);
  TestStation st;
  st.SetJobProc(DownloadJob);
  st.Pump(100ms);
  Terminal("1-2", 7);
  st.Pump(1500ms);
  ASSERT_EQ(st.boxes, std::vector<std::string>{"Firmware key N length is incorrect!"});
  EXPECT_EQ(st.captions, std::vector<std::string>{"Two (COM7)"});
  EXPECT_EQ(st.bars[1].text, "Firmware key N length is incorrect!");
  EXPECT_EQ(st.bars[1].colour, kSlotRed);
  EXPECT_TRUE(terminals[0]->Requests().empty());
}

// A job that meets an unexpected exception ends alone: its port closed, its
// slot red, one trace line; the job on the other slot goes on.
TEST_F(JobTest, AJobThatThrowsEndsAlone) {
  WriteKeys(512);
  CapturedTraces traces;
  TestStation st;
  st.SetJobProc(DownloadJob);
  st.bars[0].throwOn = "Switching channels...";
  st.Pump(100ms);
  Terminal("1-1", 5);
  Terminal("1-2", 7);
  st.Pump(1500ms);
  traces.Restore();
  EXPECT_EQ(st.bars[0].text, "Station error, plug the terminal in again");
  EXPECT_EQ(st.bars[0].colour, kSlotRed);
  EXPECT_EQ(traces.Count("ended by an unexpected error"), 1);
  EXPECT_EQ(st.bars[1].text, "public key hash data error");  // no key hash configured
  EXPECT_EQ(st.RunningJobs(), 0u);
  uint32_t error = 0;
  platform::SerialHandle h = platform::SerialOpen(5, error);
  EXPECT_NE(h, platform::kInvalidSerialHandle) << "COM5 was left open: " << error;
  if (h != platform::kInvalidSerialHandle) platform::SerialClose(h, error);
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
  station.OnPortEvent({2, true, "Some modem"});
  station.Pump(50ms);
  EXPECT_TRUE(g_jobPorts.empty());
}

}  // namespace
