// The command line every simulation launcher takes, the same on both builds:
//   --root DIR     the system root; DIR/station is the program's folder
//   --folder DIR   the program's folder itself (with --root or alone)
//   --headless     no display: every box is answered with OK
//   --help, -h
// and the protocol they all speak on standard input: a line "close", or the
// input ending, closes the program like its Close button (SIGTERM and SIGINT,
// or Ctrl+C and Ctrl+Break at a Windows console, do the same).
#pragma once

#include <functional>
#include <string>

namespace platform {

struct LauncherOptions {
  std::string root;
  std::string folder;
  bool headless = false;
  // The program's folder the options name.
  std::string ProgramFolder() const;
};

struct Launcher {
  const char* program;  // as named in messages
  const char* usage;
  const char* version = nullptr;  // --version prints it where given
  bool takesHeadless = true;      // false: a program without boxes refuses --headless
};

// -1 to go on; otherwise the exit code: 0 after --help or --version, 2 after
// a usage error, said with its reason on standard error.
int ParseLauncherArgs(int argc, char** argv, const Launcher& launcher, LauncherOptions& options);
// Sets the system root (where one was given) and the program's folder.
void ApplyLauncherOptions(const LauncherOptions& options);
// A line of the launchers' input protocol that closes the program.
bool IsCloseLine(const std::string& line);
// SIGTERM and SIGINT, or Ctrl+C and Ctrl+Break at a Windows console, call
// `close` on a thread of the platform's, once for each; the program is not
// ended by them. So do the console window closed, a sign-out and a shutdown,
// after which Windows ends the program within about 5 s: the close path has
// that long. Called once, at start-up.
void CallOnCloseSignal(std::function<void()> close);

}  // namespace platform
