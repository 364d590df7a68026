// The line's figures from the station's job records:
//   quenta-report [--since T] [--until T] [filters] [--gap MIN] [--json | --csv] [PATH... | --db CONNINFO]
// PATH: a records folder (every *.jsonl under it), one records file, or "-"
// (standard input); by default "records" in the working folder, where the
// station keeps them. --db: the line's database instead.
// Exit status: 0 report written, 1 a path could not be read (the rest are
// summed and the report says which), 2 arguments.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"
#include "compare.h"
#include "jobrecord.h"

#include "file_reader.h"
#include "report.h"
#include "report_db.h"
#include "report_summary.h"
#include "shown.h"
#include "system.h"
#include "text.h"
#include "texts.h"

namespace {

// Printed after the reason by Usage, and handed to cli::Parse. Its numbers are written by hand and
// repeat those the code keeps elsewhere: slot 0 to 10 and group 0 to 4 in the handlers of main,
// the gap of 10 minutes in report::Options. Change them together, or the help promises what the
// parser refuses.
constexpr char kUsage[] =
    "usage: quenta-report [--since T] [--until T] [--slot N] [--station NAME] [--group G] [--unit SERIAL]\n"
    "                     [--gap MINUTES] [--units | --jobs | --html FILE] [--json | --csv] [--no-cache]\n"
    "                     [--exact] [--language en|zh-CN] [PATH... | --db CONNINFO]\n"
    "       quenta-report --card FILE [--language en|zh-CN]\n"
    "       quenta-report --db CONNINFO --compare [--load] PATH...\n"
    "Sums the station's job records: jobs, flashed, failed and refused per day, slot, key group,\n"
    "cause and station; units, first-pass and final yield; units per hour of production; median\n"
    "and 90th-percentile job time.\n"
    "PATH is a records folder (every .jsonl under it), a .jsonl file or - (standard input); default\n"
    "./records. T is the local time a job started: 2026-12-17 or 2026-12-17T06:00; --since counts\n"
    "from T, --until up to T (a bare date: to the end of that day). A unit's first pass is decided\n"
    "by its first job in all the records read, also before --since: give them all.\n"
    "--slot 1..10 (0: jobs shown on no slot), --station NAME, --group 0..4 (none: no group),\n"
    "--unit SERIAL: only those jobs. --gap: longer with no job running is not production (10).\n"
    "--units: every unit with its jobs, first and last result, slots and causes, never flashed\n"
    "first (with --unit: that unit's jobs). --jobs: one row per job with every field of its\n"
    "record (CSV, or a JSON array with --json), for a spreadsheet or the MES.\n"
    "--html FILE: the shift as one page (no script, nothing fetched; prints on A4).\n"
    "--card FILE: the operators' card, one A4 page: what a slot's colours, badges and marks mean.\n"
    "--language: the page's and the card's language (default: the system's); the text, CSV and\n"
    "JSON keep the records' English codes.\n"
    "A report of a window reads the files that may hold its jobs; what it needs of the others\n"
    "(which units they saw, and when) comes from a summary of each file it read before, kept in\n"
    "the user's cache and made again for a file that changed. --no-cache: read every file, keep\n"
    "no summaries.\n"
    "--db CONNINFO: the line's database (PostgreSQL, table quenta_records) instead of files, e.g.\n"
    "postgresql://report@db.line/quenta; the password from ~/.pgpass, not the command line. Its\n"
    "figures for whole hours come from what it keeps up to date (counts and yields exact, job\n"
    "times to 0.1 s, production to the minute); --exact: from its records, as files are read.\n"
    "--compare: which records of the PATHs (a station's records, the collector's files) the\n"
    "database's table does not hold, by record_id and station; --load loads them (a record the\n"
    "table has is kept once). Exit status 0: the table holds them all (after --load), 1: it does not.\n"
    "Exit status: 0 report written, 1 a path could not be read (the others are summed),\n"
    "2 wrong arguments.\n";

// Gives back the exit status for wrong arguments, so that main can end with "return Usage(...)".
// The reason often quotes what was typed, so it goes through say::Shown; the whole goes to stderr,
// apart from a report on stdout.
int Usage(const std::string& why) {
  std::fprintf(stderr, "quenta-report: %s\n%s", say::Shown(why).c_str(), kUsage);
  return 2;
}

// Digits only, so "-1", "+5" and " 5" are refused before strtol could accept them, while "007" is
// 7. Nine digits at most keep the value within 999999999, which fits a 32-bit long, so strtol
// cannot overflow. `out` is set before the range is judged: "11" for 0 to 10 returns false but
// leaves 11 there, so use it only when the result is true.
bool WholeNumber(const std::string& text, long low, long high, long& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtol(text.c_str(), nullptr, 10);
  return out >= low && out <= high;
}

}  // namespace

// Works by elimination: the card, then the comparison, each end the program; a report then reads
// its files, or asks the database for figures or units it keeps, and reads the database's records
// when those do not answer. A new mode has to be placed with care, since each step relies on what
// the earlier ones have ruled out.
int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  platform::UseProgramTranslations();
  {
    // The system's language is set before the arguments are parsed, so that a --language among
    // them replaces it.
    say::Language system = say::Language::kEnglish;
    say::ParseLanguage(platform::SystemLanguageTag(), system);
    say::SetLanguage(system);
  }
  // A year's lists are hundreds of megabytes: written in large pieces.
  static char outBuffer[1 << 20];
  // Has to come before anything is written to stdout. The buffer is static because stdio still
  // uses it when it flushes at exit, after main's own variables are gone; that also keeps its
  // 1048576 bytes off the stack.
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  report::Options options;
  std::string html, card;
  std::string database;
  std::vector<std::string> paths;
  bool summaries = true;
  bool exact = false;
  bool compare = false, load = false;
  enum class Form { kText, kJson, kCsv } form = Form::kText;
  enum class View { kFigures, kUnits, kJobs } view = View::kFigures;
  // Makes the check for one bound of the window. The handler keeps a reference to `target`, so the
  // options must outlive the parsing. As in the other handlers here, an empty string means the
  // value was taken, any other is the complaint; a refused value leaves the target as it was.
  auto bound = [](std::string& target, const char* name) {
    return [&target, name](const std::string& value) {
      if (!report::WindowBoundWellFormed(value))
        return std::string(name) + " \"" + value +
               "\" is not a date or time of the calendar (2026-12-17 or 2026-12-17T06:00)";
      target = value;
      return std::string();
    };
  };
  const std::vector<cli::Option> known{
      cli::Value("--html", html, "a file"), cli::Value("--card", card, "a file"),
      cli::Value("--language",
                 [&](const std::string& value) {
                   say::Language language = say::Language::kEnglish;
                   // The two documented names pass at once; another tag passes when ParseLanguage
                   // knows it, except "C", which names no language and is refused here even if
                   // ParseLanguage accepts it.
                   if (value != "en" && value != "zh-CN" && !(say::ParseLanguage(value, language) && value != "C"))
                     return "--language \"" + value + "\" is neither en nor zh-CN";
                   say::ParseLanguage(value, language);
                   say::SetLanguage(language);
                   return std::string();
                 }),
      cli::Value(
          "--db",
          [&](const std::string& value) {
            // Refused while the arguments are read, so a build without the database stops before
            // any work is done.
            if (!report::DatabaseBuiltIn()) return std::string("this build reads no database; give the collector's files");
            database = value;
            return std::string();
          },
          "a connection (postgresql://user@host/database)"),
      cli::Flag("--compare", compare), cli::Flag("--load", load),
      cli::Flag("--units", [&] { view = View::kUnits; }), cli::Flag("--jobs", [&] { view = View::kJobs; }),
      cli::Flag("--json", [&] { form = Form::kJson; }), cli::Flag("--csv", [&] { form = Form::kCsv; }),
      cli::Flag("--no-cache", [&] { summaries = false; }), cli::Flag("--exact", [&] { exact = true; }),
      cli::Value("--since", bound(options.window.since, "--since")),
      cli::Value("--until", bound(options.window.until, "--until")),
      cli::Value("--slot",
                 [&](const std::string& value) {
                   // 0 is a real choice here, the jobs shown on no slot; that is why "any slot" is
                   // -1 in the options and cannot be typed.
                   long n = 0;
                   if (!WholeNumber(value, 0, 10, n)) return "--slot \"" + value + "\" is not 0 to 10";
                   options.slot = static_cast<int>(n);
                   return std::string();
                 }),
      cli::Value("--group",
                 [&](const std::string& value) {
                   long n = 0;
                   // "none" becomes -1, the value a record without a group carries; no filter at
                   // all is -2. The two must stay apart, or asking for jobs without a group would
                   // count every job.
                   if (value == "none") options.group = -1;
                   else if (WholeNumber(value, 0, 4, n)) options.group = static_cast<int>(n);
                   else return "--group \"" + value + "\" is not 0 to 4 or none";
                   return std::string();
                 }),
      cli::Value("--station", options.station, "a name"), cli::Value("--unit", options.unit, "a name"),
      cli::Value("--gap",
                 [&](const std::string& value) {
                   long n = 0;
                   if (!WholeNumber(value, 1, 24 * 60, n)) return "--gap \"" + value + "\" is not 1 to 1440 minutes";
                   // At the upper limit 1440 * 60 * 1000 is 86400000, which still fits a 32-bit
                   // long.
                   options.gapMs = n * 60 * 1000;
                   return std::string();
                 }),
  };
  // A code of 0 or more ends the program with that status; a negative one means the arguments were
  // taken and the work goes on.
  if (const int code = cli::Parse(argc, argv, 1, {"quenta-report", kUsage, QUENTA_VERSION}, known, &paths); code >= 0)
    return code;
  if (!card.empty()) {
    const std::string page = report::RenderCard();
    std::FILE* out = std::fopen(card.c_str(), "wb");
    const bool written = out && std::fwrite(page.data(), 1, page.size(), out) == page.size();
    // The file is closed even after a short write, because fclose stands first in the condition.
    // Its result counts too: buffered bytes may reach the disk only then, so a full disk can show
    // itself at the close and not at fwrite.
    if ((out && std::fclose(out) != 0) || !written)
      return std::fprintf(stderr, "quenta-report: %s cannot be written\n", say::Shown(card).c_str()), 1;
    return 0;
  }
  // Can only be judged once both bounds are known, whichever was written first, so it is not part
  // of the check of either.
  if (report::WindowEmptyByItsBounds(options.window))
    return Usage("--since " + options.window.since + " is not before --until " + options.window.until);
  if (load && !compare) return Usage("--load goes with --compare");
  if (compare) {
    if (database.empty() || paths.empty()) return Usage("--compare needs --db and the paths to compare");
    collector::Comparison c;
    std::string error;
    if (!collector::Compare(database, paths, load, c, error)) {
      std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
      return 1;
    }
    const std::string text = collector::ComparisonText(c, load);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // With --load the status is 0 when as many records were loaded as were missing: 5 missing and
    // 5 loaded give 0, 5 and 4 give 1. Without it, a single missing record gives 1. A path that
    // was not read gives 1 either way, since its records were not compared.
    return (load ? c.loaded == c.missing.size() : c.missing.empty()) && c.unread.empty() ? 0 : 1;
  }
  // Stands after the comparison, which needs both. From here on there is one source: either a
  // database and no paths, or at least one path, "records" when none was given.
  if (!database.empty() && !paths.empty()) return Usage("give either --db or paths, not both");
  if (paths.empty() && database.empty()) paths.push_back("records");
  report::Collector collector;
  std::vector<std::string> unread;
  // The job list goes out as the records are read.
  bool firstJob = true;
  if (view == View::kJobs) {
    // The list's opening goes out before the first record is read, and the callback is set before
    // reading starts, since OnRecord is called only for records added after it.
    if (form == Form::kJson) std::fputs("[", stdout);
    else std::fputs(report::JobsCsvHeader().c_str(), stdout);
    collector.OnRecord([&](const records::JobRecord& r) {
      if (!report::Collector::Selected(r, options)) return;
      // The separator goes before a row, not after it, so no comma is left over at the end: "[",
      // "\n" and the first row, ",\n" and the second, then "\n]\n". With no job selected the
      // output is "[", "\n]\n", still a JSON array.
      const std::string row = form == Form::kJson ? (firstJob ? "\n" : ",\n") + records::ToJsonLine(r)
                                                  : report::JobCsvRow(r);
      firstJob = false;
      std::fwrite(row.data(), 1, row.size(), stdout);
    });
  }
  // A list of units alone keeps no job: its memory goes by the units.
  const bool unitsAlone = view == View::kUnits && options.unit.empty() && html.empty();
  // Must come before any record is taken in, since the collector then books jobs to their units
  // and keeps none. One unit's history or the page needs the jobs themselves, so those cases do
  // not come here.
  if (unitsAlone) collector.ListUnitsOnly(options);
  report::Reading how;
  how.only = &options;
  if (summaries && !paths.empty()) {
    how.summaries = report::SummaryFolder();
    if (!how.summaries.empty()) {
      if (const uint32_t error = platform::MakePrivateFolders(how.summaries); error != 0) {
        std::fprintf(stderr, "quenta-report: no summaries can be kept in %s (%s): every file is read\n",
                     how.summaries.c_str(), platform::ErrorText(error).c_str());
        // Not being able to keep summaries is no failure: with the folder's name emptied the files
        // are all read, which takes longer but gives the report.
        how.summaries.clear();
      }
    }
  }
  size_t pathsUnread = 0;
  for (const std::string& path : paths) {
    std::string error;
    std::vector<std::string> filesLeftOut;
    const bool read = report::ReadRecords(path, collector, error, &filesLeftOut, how);
    // A file's name on a share, a server's words: shown as text.
    if (!error.empty()) std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
    if (!read) {
      // Counts whole paths only. A folder read with some files left out counts as read, and just
      // those files join the list of what the report lacks.
      ++pathsUnread;
      unread.push_back(path);
    } else {
      unread.insert(unread.end(), filesLeftOut.begin(), filesLeftOut.end());
    }
  }
  // The figures the database keeps answer a report of whole hours at once.
  if (!database.empty() && view == View::kFigures && html.empty() && !exact) {
    std::string error;
    report::Summary s;
    bool answered = false;
    // Three outcomes: false is an error and ends the program; true with `answered` gives the
    // figures; true without it means the kept figures do not fit the question, and the records are
    // read further down. A message in that last case is shown, but does not stop the report.
    if (!report::SummarizeDatabase(database, options, s, answered, error)) {
      std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
      return 1;
    }
    if (!answered && !error.empty()) std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
    if (answered) {
      const std::string out =
          form == Form::kJson ? report::RenderJson(s) : form == Form::kCsv ? report::RenderCsv(s) : report::RenderText(s);
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    }
  }
  const report::UnitsForm unitsForm = form == Form::kCsv    ? report::UnitsForm::kCsv
                                      : form == Form::kJson ? report::UnitsForm::kJson
                                                            : report::UnitsForm::kText;
  // Every unit the database keeps, as it keeps them: the list of a line's
  // history without reading its records.
  if (!database.empty() && unitsAlone && !exact && options.window.since.empty() && options.window.until.empty() &&
      options.slot < 0 && options.group == -2 && options.station.empty()) {
    std::string error;
    bool answered = false;
    report::Collector::UnitTotals totals;
    // Without a callback this asks only for the totals and whether the database can answer.
    // WriteUnits needs the totals before the first unit is written.
    if (!report::EachDatabaseUnit(database, totals, nullptr, answered, error)) {
      std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
      return 1;
    }
    if (answered) {
      // The text's columns are measured first: then the units are read twice.
      bool read = true;
      report::WriteUnits(
          unitsForm, totals,
          [&](const std::function<void(const report::Summary::Unit&)>& each) {
            bool again = false;
            // May run twice, once to measure and once to write. The callback can return no error,
            // so `read` holds it: after a failure no further query is made, and the status is 1
            // once WriteUnits returns, though units already written stay in the output.
            if (read && !report::EachDatabaseUnit(database, totals, each, again, error)) read = false;
          },
          [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); });
      if (!read) {
        std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
        return 1;
      }
      return 0;
    }
    if (!error.empty()) std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
  }
  if (!database.empty()) {
    std::string error;
    if (!report::ReadDatabase(database, view == View::kJobs, collector, error, &options)) {
      // Rows may be out already when the reading fails; the array is closed all the same, so that
      // what was written still parses as JSON.
      if (view == View::kJobs && form == Form::kJson) std::fputs("\n]\n", stdout);
      std::fprintf(stderr, "quenta-report: %s\n", say::Shown(error).c_str());
      return 1;
    }
  }
  if (view == View::kJobs && form == Form::kJson) std::fputs("\n]\n", stdout);
  // Nothing could be read, so no figures are given. The test for empty paths matters for a report
  // from the database: there 0 unread of 0 paths would be equal too, and end it here.
  if (!paths.empty() && pathsUnread == paths.size()) return 1;
  if (!html.empty()) {
    const std::string page = report::RenderHtml(collector.Finish(options, true));
    std::FILE* out = std::fopen(html.c_str(), "wb");
    const bool written = out && std::fwrite(page.data(), 1, page.size(), out) == page.size();
    if (out && std::fclose(out) != 0) return std::fprintf(stderr, "quenta-report: %s cannot be written\n", html.c_str()), 1;
    if (!written) return std::fprintf(stderr, "quenta-report: %s cannot be written\n", html.c_str()), 1;
  }
  // The collector kept no jobs in this case, so the units come from its book one at a time and not
  // from Finish. The job list needs neither branch: its rows went out during the reading.
  if (unitsAlone) {
    report::WriteUnits(
        unitsForm, collector.CountUnits(),
        [&](const std::function<void(const report::Summary::Unit&)>& each) { collector.EachUnit(each); },
        [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); });
  } else if (view != View::kJobs && html.empty()) {
    const report::Summary s = collector.Finish(options, view == View::kUnits);
    std::string out;
    if (view == View::kUnits)
      out = form == Form::kCsv    ? report::RenderUnitsCsv(s)
            : form == Form::kJson ? report::RenderUnitsJson(s)
                                  : report::RenderUnitsText(s);
    else out = form == Form::kJson ? report::RenderJson(s) : form == Form::kCsv ? report::RenderCsv(s) : report::RenderText(s);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  // Comes last, so the report of what could be read is already written; the list goes to stderr,
  // and status 1 tells a script that the figures are not complete.
  if (!unread.empty()) {
    std::string list;
    for (const std::string& p : unread) list += (list.empty() ? "" : ", ") + p;
    std::fprintf(stderr, "quenta-report: the report leaves out %s, which could not be read\n",
                 say::Shown(list).c_str());
    return 1;
  }
  return 0;
}
