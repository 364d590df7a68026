#include "launcher_args.h"

#include <cstdio>
#include <cstring>

#include "system.h"

namespace platform {

std::string LauncherOptions::ProgramFolder() const {
  if (!folder.empty() || root.empty()) return folder;
  const char last = root.back();
  return root + (last == '/' || last == '\\' ? "" : "/") + "station";
}

int ParseLauncherArgs(int argc, char** argv, const LauncherSpec& spec, LauncherOptions& options) {
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n%s", spec.program, why.c_str(), spec.usage);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" || arg == "--folder") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse(arg + " needs a folder");
      (arg == "--root" ? options.root : options.folder) = argv[++i];
    } else if (arg == "--headless" && spec.takesHeadless) {
      options.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(spec.usage, stdout);
      return 0;
    } else if (arg == "--version" && spec.version) {
      std::printf("%s %s\n", spec.program, spec.version);
      return 0;
    } else {
      return refuse("unknown argument '" + arg + "'");
    }
  }
  if (options.root.empty() && options.folder.empty()) return refuse("--root DIR or --folder DIR is required");
  return -1;
}

void ApplyLauncherOptions(const LauncherOptions& options) {
  if (!options.root.empty()) SetSystemRoot(options.root);
  SetProgramFolderOverride(options.ProgramFolder());
}

bool IsCloseLine(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r' || line[end - 1] == ' ')) --end;
  return line.compare(0, end, "close") == 0 && end == 5;
}

}  // namespace platform
