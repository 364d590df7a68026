// What the simulation launchers share: "--root DIR [--headless]", the system
// root and program folder they imply, and a signal that closes the window
// like its Close button.
#pragma once

#include <memory>
#include <string>

class QDialog;
class QObject;

namespace platform::qt {

struct LauncherOptions {
  std::string root;
  bool headless = false;
};

// -1 to go on; otherwise the exit code (after --help, or a usage error).
int ParseLauncherArgs(int argc, char** argv, const char* program, const char* usage, LauncherOptions& options);
// Before the QApplication: root, program folder DIR/station, offscreen platform.
void PrepareLauncher(const LauncherOptions& options);
// After the QApplication: SIGTERM and SIGINT reject `dialog`. Keep the result.
std::unique_ptr<QObject> CloseOnSignal(QDialog& dialog);

}  // namespace platform::qt
