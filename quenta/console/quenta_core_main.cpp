// The station without a window: the station core, its hound and its jobs,
// with every slot change and box written to standard output as the
// launchers write them, and every box answered with OK.
//   quenta-core --root DIR | --folder DIR
// It ends, like a Close of the window, as the launchers' input protocol
// says (launcher_args.h); the running downloads end first.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli.h"
#include "launcher_args.h"
#include "stationwindow.h"
#include "system.h"
#include "trace.h"

namespace {

class ConsoleStation : public StationWindow, public IDevInfoTarget {
 public:
  bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_closing) return false;
    m_queue.emplace_back(msg, std::move(info));
    m_wake.notify_all();
    return true;
  }
  bool Init() {
    for (unsigned i = 0; i < kSlotCount; ++i) ResetSlot(i);
    if (!ClaimStation() || !BindUtil()) return false;
    LoadBindingsAndPublish();
    StartWatching(this);
    return true;
  }
  // The window's message loop: port events until a close is asked for.
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
      if (m_queue.empty()) break;
      auto [msg, info] = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      if (msg == WM_DEVHOUND) OnDevHound(0, reinterpret_cast<intptr_t>(info.release()));
      lock.lock();
    }
    lock.unlock();
    StopWatching();
    WaitForJobs(24 * 60 * 60 * 1000);
  }
  void Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_closing = true;
    m_wake.notify_all();
  }

 protected:
  void ShowModalBox(const std::string&, const std::string&) override {}  // answered with OK

 private:
  std::mutex m_lock;  // guards m_queue and m_closing
  std::condition_variable m_wake;
  std::deque<std::pair<uint32_t, std::unique_ptr<DEV_INFO>>> m_queue;
  bool m_closing = false;
};

}  // namespace

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  static const char kUsage[] =
      "usage: quenta-core --root DIR | --folder DIR\n"
      "Runs the download station without a window; DIR/station, or the --folder, is its\n"
      "program folder (the helper library and DevPath.ini). Slot changes and boxes are written\n"
      "to standard output, every box is answered with OK. A line \"close\" on standard input,\n"
      "its end, SIGTERM or SIGINT (Ctrl+C, Ctrl+Break) closes it.\n";
  platform::LauncherOptions options;
  const platform::Launcher launcher{"quenta-core", kUsage, QUENTA_VERSION, /*takesHeadless=*/false};
  if (int code = platform::ParseLauncherArgs(argc, argv, launcher, options); code >= 0) return code;
  platform::ApplyLauncherOptions(options);
  ConsoleStation station;
  station.SetEventLines(true);
  if (!station.Init()) return 1;
  // The input's thread and the signals' may still run when the station goes:
  // they close it only while it is there.
  static std::mutex openLock;  // guards open
  static ConsoleStation* open = &station;
  auto closeIt = [] {
    std::lock_guard<std::mutex> guard(openLock);
    if (open) open->Close();
  };
  platform::CallOnCloseSignal(closeIt);
  std::thread([closeIt] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin))
      if (platform::IsCloseLine(line)) break;
    closeIt();
  }).detach();  // may be blocked in a read when the station ends
  station.Run();
  {
    std::lock_guard<std::mutex> guard(openLock);
    open = nullptr;
  }
  return 0;
}
