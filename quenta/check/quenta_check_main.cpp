// The station's self-check, for the line engineer before a shift:
//   quenta-check [--folder DIR] [--json] [--root DIR]
// DIR is the station's folder (its helper library and DevPath.ini); by
// default the programs' own folder, as the station reads it, or with --root
// the root's station/ folder, as quenta-sim --root has it. --root is the
// system root (the simulated machine of the launchers; "/" on the line).
// Exit status: 0 every check passed (warnings allowed), 1 a check failed,
// 2 the check could not run (arguments, no DevPath.ini, unreadable, no
// helper library).
#include <cstdio>
#include <string>

#include "bindingfile.h"
#include "cli.h"
#include "library.h"
#include "selfcheck.h"
#include "settings.h"
#include "system.h"
#include "trace.h"
#include "zrutil_binding.h"

namespace {

const std::string& Usage() {
  static const std::string text =
      "usage: quenta-check [--folder DIR] [--json] [--root DIR]\n"
      "Checks the station's DevPath.ini with the station's own code: the key and what holds it,\n"
      "every configured package (fetched, its header opened, its MD5 and SHA-256 compared, who\n"
      "signed it against [PACKAGE] ReleaseKey), the port bindings and every setting below, as the\n"
      "station reads it. The header proves only that the station's public key locked it; the\n"
      "release signature proves who released the image.\n"
      "Exit status: 0 all passed, 1 a check failed, 2 could not run.\n"
      "Settings of DevPath.ini (SECTION KEY: what; what the station takes without it):\n" +
      settings::HelpText("  ");
  return text;
}

int CouldNotRun(bool json, const std::string& folder, const std::string& why) {
  if (json)
    std::printf("{\"folder\": %s, \"error\": %s, \"status\": 2}\n", selfcheck::JsonString(folder).c_str(),
                selfcheck::JsonString(why).c_str());
  else
    std::fprintf(stderr, "quenta-check: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  std::string folder, root;
  bool json = false;
  const cli::Program program{"quenta-check", Usage().c_str(), QUENTA_VERSION};
  if (const int code = cli::Parse(argc, argv, 1, program,
                                  {cli::Value("--folder", folder, "a folder"), cli::Value("--root", root, "a folder"),
                                   cli::Flag("--json", json)});
      code >= 0)
    return code;
  // The report carries every cause; the station's traces would only repeat them.
  platform::SetTraceEnabled(false);
  if (!root.empty()) platform::SetSystemRoot(root);
  if (folder.empty() && !root.empty()) folder = platform::RootPath("station");
  if (!folder.empty()) platform::SetProgramFolderOverride(folder);
  const std::string where = platform::ProgramFolder();
  const std::string library = where + "/" + platform::LibraryFileName("ZRUtil");
  switch (BindHelperLibrary()) {
    case BindResult::kBound:
      break;
    case BindResult::kLibraryMissing:
      return CouldNotRun(json, where,
                         "the helper library " + library + " cannot be loaded: " + platform::LastLibraryError());
    case BindResult::kExportMissing:
      return CouldNotRun(json, where, "the helper library " + library + " lacks one of its entry points");
  }
  if (const uint32_t error = platform::CheckReadable(bindingfile::kFileName); error != 0)
    return CouldNotRun(json, where,
                       platform::IsNoSuchFile(error)
                           ? std::string("no DevPath.ini in ") + where +
                                 "; make it there with \"quenta-pkg keygen --ini DevPath.ini --group <the station's "
                                 "group> --engineers <the line engineers' group>\" as an administrator, then bind "
                                 "the ports with the binding tool"
                           : "DevPath.ini in " + where + " cannot be read: " + platform::ErrorText(error) +
                                 "; the station's account needs to read it (" + platform::ProtectAdvice() + ")");
  const selfcheck::Report report = selfcheck::RunChecks();
  const std::string out =
      json ? selfcheck::RenderJson(report, {where, platform::UtcTimeText(), platform::ComputerName(), QUENTA_VERSION})
           : selfcheck::RenderText(report);
  std::fputs(out.c_str(), stdout);
  return report.ExitStatus();
}
