#include "launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "system.h"
#include "window_bridge.h"

namespace platform::qt {
namespace {

// A close signal, carried to the window's thread.
int g_signalPipe[2] = {-1, -1};

}  // namespace

void PrepareLauncher(const LauncherOptions& options) {
  if (options.headless) qputenv("QT_QPA_PLATFORM", "offscreen");
  ApplyLauncherOptions(options);
  SetHeadless(options.headless);
}

std::unique_ptr<QObject> CloseOnSignalOrInput(QDialog& dialog, std::function<void(const std::string&)> onLine) {
  if (g_signalPipe[0] < 0) {
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return nullptr;
    CallOnCloseSignal([] {
      char c = 1;
      ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
      (void)ignored;
    });
  }
  // Started in the background of a terminal, a read would stop the whole
  // program; ignored, the read fails and the input is left alone.
  std::signal(SIGTTIN, SIG_IGN);
  auto holder = std::make_unique<QObject>();
  auto* closeSignals = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, holder.get());
  QObject::connect(closeSignals, &QSocketNotifier::activated, &dialog, [&dialog] {
    char c;
    ssize_t ignored = ::read(g_signalPipe[0], &c, 1);
    (void)ignored;
    dialog.reject();
  });
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, holder.get());
  auto pending = std::make_shared<std::string>();
  QObject::connect(input, &QSocketNotifier::activated, &dialog, [&dialog, input, pending, onLine] {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n < 0) {  // no input to be had (a terminal this program does not own)
      input->setEnabled(false);
      return;
    }
    if (n == 0) {
      input->setEnabled(false);
      dialog.reject();
      return;
    }
    pending->append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending->find('\n')) != std::string::npos;) {
      const std::string line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      if (IsCloseLine(line)) {
        dialog.reject();
        return;
      }
      if (onLine) onLine(line);
    }
  });
  return holder;
}

}  // namespace platform::qt
