// The station on a simulated system root:
//   quenta-sim --root DIR [--headless]
// DIR/station stands for the program's folder; slot changes and message
// boxes are echoed on standard output.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "quentadlg.h"
#include "system.h"
#include "window_bridge.h"
#include "zrutil_binding.h"

namespace {

// Carries a signal from the handler to the event loop: OnSignal writes end 1, the notifier in main
// watches end 0. A handler may call write but not Qt, so the window is closed on the loop's side.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
  (void)ignored;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: quenta-sim --root DIR [--headless]\n"
               "Runs the download station on the system root DIR; DIR/station is its program folder\n"
               "(libZRUtil.so and DevPath.ini). Slot changes and message boxes are written to\n"
               "standard output. --headless runs without a display and answers every box with OK.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    // A trailing --root with no value fails the second test and ends as an unknown argument, exit
    // code 2.
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "quenta-sim: unknown argument '%s'\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (root.empty()) {
    Usage(stderr);
    return 2;
  }
  // Set before QApplication is constructed, which picks its platform plugin from this variable.
  if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::SetSystemRoot(root);
  platform::SetProgramFolderOverride(platform::RootPath("station"));
  platform::qt::SetHeadless(headless);

  QApplication app(argc, argv);
  // The pipe exists before the handlers do, so OnSignal has a valid descriptor; a signal that
  // comes before the notifier leaves its byte waiting.
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return 1;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  int result = 0;
  {
    // The inner scope destroys the notifier, then the window, while app still lives.
    CQuentaDlg dlg;
    dlg.SetEventLines(true);
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    // A signal ends the window like its Close button.
    QObject::connect(&notifier, &QSocketNotifier::activated, &dlg, [&dlg] {
      char c;
      ssize_t ignored = ::read(g_signalPipe[0], &c, 1);
      (void)ignored;
      dlg.reject();
    });
    // 1 only when the window was rejected with the helper library unbound; a signal's reject with
    // it bound gives 0.
    result = dlg.DoModal() == QDialog::Rejected && !IsHelperLibraryBound() ? 1 : 0;
  }
  return result;
}
