// The binding tool on a simulated system root:
//   velbind-sim --root DIR [--headless]
// DIR/station stands for the program's folder. Row changes and message boxes
// are echoed on standard output; lines "click <id>" on standard input click
// the control with that id, as the operator would.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "system.h"
#include "velbinddlg.h"
#include "window_bridge.h"

namespace {

// The read end comes first, the write end second. A signal becomes a byte in this pipe, which the
// event loop then sees as ordinary input.
int g_signalPipe[2] = {-1, -1};

// A signal handler may call write() but not Qt, so closing the window is left to the notifier in
// main.
void OnSignal(int) {
  char c = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
  (void)ignored;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: velbind-sim --root DIR [--headless]\n"
               "Runs the binding tool on the system root DIR; DIR/station is its program folder\n"
               "(libZRUtil.so, libPorvex.so, DevPath.ini). Writes 'row <n> <column> <text>' and\n"
               "'message <text>' lines; reads 'click <control id>' lines from standard input.\n"
               "--headless runs without a display and answers every box with OK.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    // A --root with no value after it fails this test and ends as an unknown argument with status
    // 2.
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velbind-sim: unknown argument '%s'\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (root.empty()) {
    Usage(stderr);
    return 2;
  }
  // Qt reads this variable while QApplication is constructed, so it has to be set earlier.
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::SetSystemRoot(root);
  platform::SetProgramFolderOverride(platform::RootPath("station"));
  platform::qt::SetHeadless(headless);

  QApplication app(argc, argv);
  // The pipe must exist before the handlers are installed, or OnSignal would write to descriptor
  // -1.
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return 1;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  int result;
  {
    CVelbindDlg dlg;
    dlg.SetEventLines(true);
    // A signal that comes before the event loop runs is not lost: its byte waits in the pipe.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &dlg, [&dlg] {
      char c;
      ssize_t ignored = ::read(g_signalPipe[0], &c, 1);
      (void)ignored;
      dlg.reject();
    });
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &dlg, [&] {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // At end of input the descriptor stays readable and the notifier would keep firing, so it is
      // switched off. The window stays open.
      if (n <= 0) {
        commands.setEnabled(false);
        return;
      }
      // A read can end inside a line: "click 10" followed by "01" and a newline is joined here and
      // clicks control 1001.
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        // The line is removed before the click, because a nested event loop could enter this
        // handler again and must not find it twice.
        pending.erase(0, nl + 1);
        int id = 0;
        if (std::sscanf(line.c_str(), "click %d", &id) == 1 && !dlg.Click(id))
          std::fprintf(stderr, "velbind-sim: no control %d\n", id);
      }
    });
    result = dlg.DoModal() == QDialog::Accepted ? 0 : 1;
  }
  return result;
}
