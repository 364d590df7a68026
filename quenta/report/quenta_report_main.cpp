// The line's figures from the station's job records:
//   quenta-report [--since T] [--until T] [--json | --csv] [PATH...]
// PATH: a records folder (every *.jsonl in it) or one records file; by
// default "records" in the working folder, where the station keeps them.
// Exit status: 0 report written, 1 a path could not be read, 2 arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

namespace {

constexpr char kUsage[] =
    "usage: quenta-report [--since T] [--until T] [--json | --csv] [PATH...]\n"
    "Sums the station's job records: jobs, flashed, failed and refused per day, slot, key group,\n"
    "cause and station; first-pass yield; units per hour; median and 90th-percentile job time.\n"
    "PATH is a records folder or a .jsonl file (default: ./records). T is the local time a job\n"
    "started: 2026-12-17 or 2026-12-17T06:00; --since counts from T, --until up to T (a bare\n"
    "date: to the end of that day).\n"
    "Exit status: 0 report written, 1 a path could not be read, 2 wrong arguments.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "quenta-report: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  report::Window window;
  std::vector<std::string> paths;
  enum class Form { kText, kJson, kCsv } form = Form::kText;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json" || arg == "--csv") {
      form = arg == "--json" ? Form::kJson : Form::kCsv;
    } else if (arg == "--since" || arg == "--until") {
      if (i + 1 >= argc) return Usage(arg + " needs a time");
      const std::string t = argv[++i];
      if (!report::WindowBoundWellFormed(t)) return Usage(arg + " \"" + t + "\" is not 2026-12-17 or 2026-12-17T06:00");
      (arg == "--since" ? window.since : window.until) = t;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("quenta-report " QUENTA_VERSION);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("unknown argument \"" + arg + "\"");
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) paths.push_back("records");
  std::vector<records::JobRecord> jobs;
  unsigned unreadable = 0;
  for (const std::string& path : paths) {
    std::string error;
    if (!report::ReadRecords(path, jobs, unreadable, error)) {
      std::fprintf(stderr, "quenta-report: %s\n", error.c_str());
      return 1;
    }
  }
  const report::Summary s = report::Summarize(jobs, window, unreadable);
  const std::string out =
      form == Form::kJson ? report::RenderJson(s) : form == Form::kCsv ? report::RenderCsv(s) : report::RenderText(s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
