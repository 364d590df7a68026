// The station's self-check: reads DevPath.ini through the station's own
// readers and runs each check with the code the download job runs, so a
// pass means a job gets what it needs. No toolkit; the helper library must
// be bound and the working folder be the station's.
#pragma once

#include <string>
#include <vector>

namespace selfcheck {

// kSkip: not run, because an earlier check failed or found nothing to check.
enum class Verdict { kPass, kWarn, kFail, kSkip };

struct Result {
  std::string name;    // "key.RSA_N", "group0.fetch", "bindings.at"
  Verdict verdict = Verdict::kPass;
  std::string reason;  // for the line engineer; never key material
};

struct Report {
  std::vector<Result> results;
  int Count(Verdict v) const;
  // 0 all passed (warnings allowed), 1 a check failed.
  int ExitStatus() const { return Count(Verdict::kFail) > 0 ? 1 : 0; }
};

// Every check on DevPath.ini in the working folder. The file must exist and
// be readable (the caller tells otherwise apart: it is not a check).
Report RunChecks();

const char* VerdictText(Verdict v);  // "PASS", "WARN", "FAIL", "SKIP"
// The report as text, one line per check and a summary line.
std::string RenderText(const Report& report);
// Where and when a report was made, for the line's records.
struct RunFacts {
  std::string folder;
  std::string time;     // UTC, "2026-12-17T08:30:05Z"
  std::string host;     // the computer's name
  std::string version;  // the program's
};
// The report as one JSON document.
std::string RenderJson(const Report& report, const RunFacts& facts);
// A JSON string literal of `text`.
std::string JsonString(const std::string& text);

}  // namespace selfcheck
