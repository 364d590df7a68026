/*
 * Turns a launcher's command line into the system root and program folder handed to the platform,
 * and recognises the input line that closes the program.
 */
#include "launcher_args.h"

#include <vector>

#include "cli.h"
#include "system.h"

namespace platform {

// An explicit folder wins over the root, and with neither the result is empty. The roots "/srv/q"
// and "/srv/q/" both give "/srv/q/station".
std::string LauncherOptions::ProgramFolder() const {
  if (!folder.empty() || root.empty()) return folder;
  const char last = root.back();
  return root + (last == '/' || last == '\\' ? "" : "/") + "station";
}

int ParseLauncherArgs(int argc, char** argv, const Launcher& launcher, LauncherOptions& options) {
  const cli::Program program{launcher.program, launcher.usage, launcher.version};
  std::vector<cli::Option> known{cli::Value("--root", options.root, "a folder"),
                                 cli::Value("--folder", options.folder, "a folder")};
  if (launcher.takesHeadless) known.push_back(cli::Flag("--headless", options.headless));
  if (const int code = cli::Parse(argc, argv, 1, program, known); code >= 0) return code;
  // Tested after parsing, so --help works without a folder.
  if (options.root.empty() && options.folder.empty())
    return cli::Mistake(program, "--root DIR or --folder DIR is required");
  return -1;
}

void ApplyLauncherOptions(const LauncherOptions& options) {
  if (!options.root.empty()) SetSystemRoot(options.root);
  SetProgramFolderOverride(options.ProgramFolder());
}

bool IsCloseLine(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == ' ')) --end;
  // "close \r\n" is cut to five characters and matches; "Close" and " close" do not.
  return line.compare(0, end, "close") == 0 && end == 5;
}

}  // namespace platform
