#include "launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "system.h"
#include "window_bridge.h"

namespace platform::qt {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

int ParseLauncherArgs(int argc, char** argv, const char* program, const char* usage, LauncherOptions& options) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--root")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "%s: --root needs a folder\n%s", program, usage);
        return 2;
      }
      options.root = argv[++i];
    } else if (!std::strcmp(argv[i], "--headless")) {
      options.headless = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown argument '%s'\n%s", program, argv[i], usage);
      return 2;
    }
  }
  if (options.root.empty()) {
    std::fprintf(stderr, "%s: --root DIR is required\n%s", program, usage);
    return 2;
  }
  return -1;
}

void PrepareLauncher(const LauncherOptions& options) {
  if (options.headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  SetSystemRoot(options.root);
  SetProgramFolderOverride(RootPath("station"));
  SetHeadless(options.headless);
}

std::unique_ptr<QObject> CloseOnSignal(QDialog& dialog) {
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC) != 0) return nullptr;
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  auto notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &dialog, [&dialog] {
    char c;
    ssize_t ignored = ::read(g_signalPipe[0], &c, 1);
    (void)ignored;
    dialog.reject();
  });
  return notifier;
}

}  // namespace platform::qt
