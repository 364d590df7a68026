// The station without a window: the station core, its hound and its jobs,
// with every slot change and box written to standard output as the
// launchers write them, and every box answered with OK.
//   quenta-core --folder DIR   (DIR holds the helper library and DevPath.ini)
// It ends, like a Close of the window, when its standard input ends or
// carries the line "close"; the running downloads end first.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
  static const char kUsage[] =
      "usage: quenta-core --folder DIR\n"
      "Runs the download station without a window; DIR is its program folder (the helper\n"
      "library and DevPath.ini). Slot changes and boxes are written to standard output,\n"
      "every box is answered with OK. Standard input ending, or a line \"close\", closes it.\n";
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--folder")) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "quenta-core: --folder needs a folder\n%s", kUsage);
        return 2;
      }
      folder = argv[++i];
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(argv[i], "--version")) {
      std::puts("quenta-core " QUENTA_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "quenta-core: unknown argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  platform::SetProgramFolderOverride(folder);
  ConsoleStation station;
  station.SetEventLines(true);
  if (!station.Init()) return 1;
  std::thread input([&station] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin))
      if (!std::strncmp(line, "close", 5)) break;
    station.Close();
  });
  station.Run();
  input.join();
  return 0;
}
