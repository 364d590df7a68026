// What the Qt simulation launchers share beyond their command line
// (launcher_args.h): the display, and the input protocol on standard input
// and the signals.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "launcher_args.h"

class QDialog;
class QObject;

namespace platform::qt {

// Before the QApplication: root, program folder, offscreen platform when
// headless.
void PrepareLauncher(const LauncherOptions& options);
// After the QApplication: SIGTERM, SIGINT, a line "close" on standard input
// or its end reject `dialog`; every other line goes to `onLine` on the
// window's thread. Keep the result while the dialog runs.
std::unique_ptr<QObject> CloseOnSignalOrInput(QDialog& dialog,
                                              std::function<void(const std::string&)> onLine = {});

}  // namespace platform::qt
