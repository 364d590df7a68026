// quenta-report over records files as a line keeps them: many files read on
// several threads give what one reader gives, records read twice and
// records again with other content are told apart across files and
// stretches, and what a share may hold besides records (links, pipes, lines
// too long to be records) is neither followed, waited on nor held.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "jobrecord.h"
#include "record_samples.h"
#include "report.h"
#include "report_summary.h"
#include "test_support.h"
#include "year_records.h"

namespace {

using records::JobRecord;
using testsupport::TempDir;
using testsupport::WriteFile;

// Every *.jsonl under `folder` in the order a reader lists them.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().extension() == ".jsonl" && e.is_regular_file() && !e.is_symlink()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The figures, the units and the counts of what was read, as one text.
std::string Everything(const report::Collector& c, const report::Options& o = {}) {
  const report::Summary s = c.Finish(o, true);
  return report::RenderCsv(s) + report::RenderUnitsCsv(s) + report::RenderText(s) + report::RenderJson(s);
}

// Where two reports part, for a failure's message: the first line that
// differs of each.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  auto lineOf = [&](const std::string& t) { return t.substr(from, t.find('\n', from) - from); };
  return "\n  this:  " + lineOf(a) + "\n  not:   " + lineOf(b);
}
#define EXPECT_SAME_REPORT(a, b) EXPECT_TRUE((a) == (b)) << FirstDifference(a, b)

// A report of `o` over `folder`, the files' summaries kept under `cache`
// ("" none); how many files were read and summed.
struct Read {
  std::string everything;
  size_t read = 0, summed = 0;
};
Read ReportOf(const std::string& folder, const report::Options& o, const std::string& cache) {
  Read out;
  report::Collector c;
  report::Reading how;
  how.only = &o;
  how.summaries = cache;
  how.filesRead = &out.read;
  how.filesSummed = &out.summed;
  std::string error;
  EXPECT_TRUE(report::ReadRecords(folder, c, error, nullptr, how)) << error;
  out.everything = Everything(c, o);
  return out;
}

// The same files as one reader takes them, line by line in order.
std::string ReadOneByOne(const std::vector<std::string>& files) {
  report::Collector c;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    report::LineReader reader(c);
    std::string line;
    while (std::getline(in, line)) reader.Take(line, in.eof());
  }
  return Everything(c);
}

TEST(ReportFiles, ManyFilesOnSeveralThreadsGiveWhatOneReaderGives) {
  TempDir dir;
  testsupport::YearShape shape;
  shape.records = 60000;
  shape.stations = 3;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape);
  ASSERT_GE(made.files.size(), 6u);
  // A collector's copy of one station beside the stations' own, and one
  // record of it forged under its id: read twice, and a conflict.
  testsupport::MakeDirs(dir / "line/collector");
  std::filesystem::copy(dir / "line/l2-st02", dir / "line/collector/l2-st02", std::filesystem::copy_options::recursive);
  const std::string copied = dir / "line/collector/l2-st02/" + made.files.back().substr(made.files.back().rfind('/') + 1);
  std::string text = testsupport::ReadFile(copied);
  const std::string success = "\"result\":\"success\"";
  const size_t result = text.find(success);
  ASSERT_NE(result, std::string::npos);
  text.replace(result, success.size(), "\"result\":\"failed\"");
  WriteFile(copied, text);

  report::Collector c;
  std::string error;
  ASSERT_TRUE(report::ReadRecords(dir / "line", c, error)) << error;
  const std::string together = Everything(c);
  EXPECT_SAME_REPORT(together, ReadOneByOne(FilesUnder(dir / "line")));
  EXPECT_NE(together.find("1 record id(s) came again with other content"), std::string::npos) << together;
  EXPECT_NE(together.find(" record(s) read twice, counted once"), std::string::npos) << together;
}

TEST(ReportFiles, AFileLongerThanAStretchAndALineTooLongToBeARecord) {
  TempDir dir;
  // Over 16 MB of records, so that the file is read in two stretches with a
  // record across the cut, a line of 17 MB that is no record, a record
  // after it, and the same first record again at the end.
  const JobRecord full = testsupport::Full();
  std::string text;
  size_t records = 0;
  while (text.size() < (17u << 20)) {
    JobRecord r = testsupport::UnitJob(("U" + std::to_string(records)).c_str(), static_cast<int>(records % 600),
                                       records::kSuccess);
    r.recordId = "id-" + std::to_string(records);
    r.causeWords = std::string(700, 'w');
    text += records::ToJsonLine(r) + "\n";
    ++records;
  }
  text += std::string(17u << 20, 'x') + "\n";
  text += records::ToJsonLine(full) + "\n";
  JobRecord again = testsupport::UnitJob("U0", 0, records::kSuccess);
  again.recordId = "id-0";
  again.causeWords = std::string(700, 'w');
  text += records::ToJsonLine(again) + "\n";
  WriteFile(dir / "big.jsonl", text);

  report::Collector c;
  std::string error;
  ASSERT_TRUE(report::ReadRecords(dir / "big.jsonl", c, error)) << error;
  const report::Summary s = c.Finish({});
  EXPECT_EQ(s.recordsRead, records + 1);
  EXPECT_EQ(s.skipped.notJson, 1u);
  EXPECT_EQ(s.duplicates, 1u);
  EXPECT_EQ(s.conflicts, 0u);
}

TEST(ReportFiles, LinksAndPipesInAFolderAreNeitherFollowedNorWaitedOn) {
  TempDir dir;
  testsupport::MakeDirs(dir / "share/st1");
  testsupport::MakeDirs(dir / "elsewhere");
  WriteFile(dir / "share/st1/2026-12-17.jsonl",
            records::ToJsonLine(testsupport::UnitJob("A", 0, records::kSuccess)) + "\n");
  WriteFile(dir / "elsewhere/secret.jsonl", records::ToJsonLine(testsupport::UnitJob("B", 1, records::kSuccess)) + "\n");
  ASSERT_EQ(::symlink((dir / "elsewhere/secret.jsonl").c_str(), (dir / "share/st1/2026-12-18.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "share/elsewhere").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "share/st1/2026-12-19.jsonl").c_str(), 0600), 0);

  auto read = std::async(std::launch::async, [&] {
    report::Collector c;
    std::string error;
    const bool ok = report::ReadRecords(dir / "share", c, error);
    return std::make_pair(ok, c.Finish({}).all.jobs);
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the reader waits on a pipe";
  const auto [ok, jobs] = read.get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(jobs, 1u);
}

TEST(ReportFiles, AFileThatCannotBeReadIsLeftOutAndNamedTheRestRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  testsupport::MakeDirs(dir / "line/st1");
  WriteFile(dir / "line/st1/2026-12-17.jsonl", records::ToJsonLine(testsupport::UnitJob("A", 0, records::kSuccess)) + "\n");
  WriteFile(dir / "line/st1/2026-12-18.jsonl", records::ToJsonLine(testsupport::UnitJob("B", 0, records::kSuccess)) + "\n");
  ASSERT_EQ(::chmod((dir / "line/st1/2026-12-17.jsonl").c_str(), 0), 0);
  report::Collector c;
  std::string error;
  std::vector<std::string> leftOut;
  EXPECT_TRUE(report::ReadRecords(dir / "line", c, error, &leftOut));
  EXPECT_EQ(c.Finish({}).all.jobs, 1u);
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_NE(leftOut[0].find("2026-12-17.jsonl"), std::string::npos);
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

// A line's days: the report of a window, a station, a unit, with the other
// days' files stood in for by their summaries, is the report of every file
// read, to the character.
TEST(ReportSummaries, AWindowsReportReadsItsFilesAndEqualsAReadOfThemAll) {
  TempDir dir;
  testsupport::YearShape shape;
  shape.records = 90000;
  shape.stations = 3;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape);
  const std::string cache = dir / "cache";
  testsupport::MakeDirs(cache);
  // A collector's copy of one station beside the stations' own, one record
  // of its first day forged under its id: records read twice and a
  // conflict, outside most windows (and counted only inside).
  testsupport::MakeDirs(dir / "line/collector");
  std::filesystem::copy(dir / "line/l2-st02", dir / "line/collector/l2-st02", std::filesystem::copy_options::recursive);
  const std::string forged = dir / "line/collector/l2-st02/" + made.firstDay + ".jsonl";
  std::string text = testsupport::ReadFile(forged);
  text.replace(text.find("\"result\":\"success\""), 18, "\"result\":\"failed\"");
  WriteFile(forged, text);
  const size_t files = FilesUnder(dir / "line").size();
  const std::string day2 = made.files[made.files.size() / 2].substr(made.files[made.files.size() / 2].size() - 16, 10);
  struct Question {
    const char* name;
    std::function<void(report::Options&)> set;
    bool readsFewer;
    int conflict;  // the forged record counted: 1, not (outside the window): 0, either: -1
  };
  const std::vector<Question> questions = {
      {"a morning shift", [&](report::Options& o) { o.window = {day2 + "T06:00", day2 + "T14:00"}; }, true, 0},
      {"the first day", [&](report::Options& o) { o.window = {"", made.firstDay}; }, true, 1},
      {"from the second day on", [&](report::Options& o) { o.window = {day2, ""}; }, true, 0},
      {"a station's shift", [&](report::Options& o) {
         o.window = {day2 + "T14:00", day2 + "T22:00"};
         o.station = "Line 2 station 02";
       }, true, 0},
      {"a unit", [&](report::Options& o) { o.unit = made.aSerial; }, true, -1},
      {"a slot's hour", [&](report::Options& o) {
         o.window = {day2 + "T09:00", day2 + "T10:00"};
         o.slot = 8;
       }, true, 0},
      {"everything", [](report::Options&) {}, false, 1},
  };
  // The first report sums every file; each after it reads its own.
  ReportOf(dir / "line", {}, cache);
  for (const Question& q : questions) {
    report::Options o;
    q.set(o);
    const Read all = ReportOf(dir / "line", o, "");
    const Read summed = ReportOf(dir / "line", o, cache);
    EXPECT_SAME_REPORT(summed.everything, all.everything) << q.name;
    // The conflict counts where the report's window and filters take it.
    if (q.conflict >= 0) {
      EXPECT_EQ(all.everything.find("1 record id(s) came again with other content") != std::string::npos,
                q.conflict == 1)
          << q.name;
    }
    EXPECT_EQ(all.read, files) << q.name;
    EXPECT_EQ(summed.read + summed.summed, files) << q.name;
    if (q.readsFewer) {
      EXPECT_LT(summed.read, all.read) << q.name;
    }
  }
}

// A summary is taken only while its file is as it was summed; one cut,
// altered, of another file or planted as a link is made again.
TEST(ReportSummaries, ASummaryStandsForItsFileOnlyAsTheFileWas) {
  TempDir dir;
  testsupport::YearShape shape;
  shape.records = 45000;
  shape.stations = 2;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape);
  const std::string cache = dir / "cache";
  testsupport::MakeDirs(cache);
  report::Options lastDay;
  lastDay.window = {made.lastDay, ""};
  const std::string first = made.files.front();  // a file of the first day: outside the window
  const std::string summary = report::SummaryPath(cache, first);
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  // A unit of the last day first seen on the first day: its record there
  // turned into a failure keeps the file's size; the write time is put
  // back, as a copy that keeps times would.
  auto alterInPlace = [&](size_t where) {
    struct stat before {};
    ::stat(first.c_str(), &before);
    std::string text = testsupport::ReadFile(first);
    const std::string from = "\"result\":\"success\"", to = "\"result\":\"failed\" ";
    const size_t at = text.find(from, where);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    { std::ofstream out(first, std::ios::binary | std::ios::in | std::ios::out); out.write(text.data(), static_cast<std::streamsize>(text.size())); }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, first.c_str(), times, 0);
  };
  const std::vector<Change> changes = {
      {"a record appended", [&] {
         std::ofstream(first, std::ios::app) << testsupport::ReadFile(first).substr(0, testsupport::ReadFile(first).find('\n') + 1);
       }},
      {"a record altered near its end, the time put back", [&] { alterInPlace(std::filesystem::file_size(first) - 20000); }},
      {"the summary cut", [&] {
         const std::string text = testsupport::ReadFile(summary);
         WriteFile(summary, text.substr(0, text.size() / 2));
       }},
      {"a byte of the summary altered", [&] {
         std::string text = testsupport::ReadFile(summary);
         text[text.size() / 2] ^= 1;
         WriteFile(summary, text);
       }},
      {"another file's summary in its place", [&] {
         std::filesystem::copy_file(report::SummaryPath(cache, made.files.back()), summary,
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"a link in the summary's place", [&] {
         std::filesystem::rename(summary, dir / "elsewhere.sum");
         ASSERT_EQ(::symlink((dir / "elsewhere.sum").c_str(), summary.c_str()), 0);
       }},
  };
  for (const Change& c : changes) {
    ReportOf(dir / "line", {}, cache);  // every file summed as it is now
    c.make();
    const Read all = ReportOf(dir / "line", lastDay, "");
    const Read summed = ReportOf(dir / "line", lastDay, cache);
    EXPECT_SAME_REPORT(summed.everything, all.everything) << c.name;
    // The file was read again and summed anew; the next report takes that.
    const Read again = ReportOf(dir / "line", lastDay, cache);
    EXPECT_SAME_REPORT(again.everything, all.everything) << c.name;
    EXPECT_LT(again.read, summed.read + (summed.read == again.read ? 1 : 0)) << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(summary)) << c.name;
  }
}

TEST(ReportSummaries, TheProgramKeepsThemInTheUsersCacheUnlessTold) {
  TempDir dir;
  testsupport::YearShape shape;
  shape.records = 25000;
  shape.stations = 2;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' --csv --since " + made.lastDay + " '" +
                              dir.path() + "/line'";
  auto run = [&](const std::string& env, const std::string& more) {
    return testsupport::RunCommand("env -u XDG_CACHE_HOME " + env + " " + program + more + " 2>&1");
  };
  const auto kept = run("HOME='" + dir.path() + "/home'", "");
  EXPECT_EQ(kept.status, 0) << kept.output;
  const std::string folder = dir / "home/.cache/quenta-report/summaries";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {})), made.files.size());
  const auto none = run("HOME='" + dir.path() + "/home2'", " --no-cache");
  EXPECT_EQ(none.output, kept.output);
  EXPECT_FALSE(std::filesystem::exists(dir / "home2/.cache"));
  // A cache that cannot be made: said once, every file read, the same report.
  WriteFile(dir / "home3", "a file, not a folder");
  const auto unmade = run("HOME='" + dir.path() + "/home3'", "");
  EXPECT_EQ(unmade.status, 0);
  EXPECT_NE(unmade.output.find("no summaries can be kept"), std::string::npos) << unmade.output;
  EXPECT_NE(unmade.output.find(kept.output), std::string::npos) << unmade.output;
}

// A list of units alone keeps no job; it lists what the full report lists,
// in each form, over a window, a station, or everything.
TEST(ReportUnits, AListOfUnitsAloneIsTheListOfTheFullReport) {
  TempDir dir;
  testsupport::YearShape shape;
  shape.records = 40000;
  shape.stations = 2;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape);
  const std::vector<std::function<void(report::Options&)>> selections = {
      [](report::Options&) {},
      [&](report::Options& o) { o.window = {made.lastDay + "T10:00", made.lastDay + "T23:00"}; },
      [](report::Options& o) { o.station = "Line 2 station 02"; },
      [](report::Options& o) { o.slot = 8; },
  };
  for (size_t i = 0; i < selections.size(); ++i) {
    report::Options o;
    selections[i](o);
    report::Collector whole, alone;
    alone.ListUnitsOnly(o);
    std::string error;
    ASSERT_TRUE(report::ReadRecords(dir / "line", whole, error)) << error;
    ASSERT_TRUE(report::ReadRecords(dir / "line", alone, error)) << error;
    const report::Summary s = whole.Finish(o, true);
    ASSERT_FALSE(s.units.empty());
    EXPECT_EQ(alone.Finish(o).recordsRead, s.recordsRead) << i;
    auto written = [&](report::UnitsForm form) {
      std::string out;
      report::WriteUnits(form, alone.CountUnits(), [&](const auto& each) { alone.EachUnit(each); },
                         [&](const std::string& text) { out += text; });
      return out;
    };
    EXPECT_SAME_REPORT(written(report::UnitsForm::kCsv), report::RenderUnitsCsv(s)) << i;
    EXPECT_SAME_REPORT(written(report::UnitsForm::kJson), report::RenderUnitsJson(s)) << i;
    EXPECT_SAME_REPORT(written(report::UnitsForm::kText), report::RenderUnitsText(s)) << i;
  }
}

// The next step a cause's records gave most is the window's: a shift's
// report is not swayed by another day's failures.
TEST(ReportSteps, TheNextStepsAreThoseOfTheJobsCounted) {
  std::vector<JobRecord> jobs;
  auto failure = [&](int minute, const char* step, int day) {
    JobRecord r = testsupport::UnitJob(("U" + std::to_string(jobs.size())).c_str(), minute, records::kFailed);
    r.startedMs += day * testsupport::kDay;
    r.endedMs += day * testsupport::kDay;
    r.nextStep = step;
    jobs.push_back(r);
  };
  failure(0, "plug it in again", 0);
  for (int i = 0; i < 3; ++i) failure(10 + i, "set the terminal aside for repair", 1);
  report::Options firstDay;
  firstDay.window = {"2026-12-17", "2026-12-17"};
  EXPECT_EQ(report::Summarize(jobs, firstDay).nextSteps.at("unplugged"), std::vector<std::string>{"plug it in again"});
  EXPECT_EQ(report::Summarize(jobs, report::Options{}).nextSteps.at("unplugged"),
            std::vector<std::string>{"set the terminal aside for repair"});
}

}  // namespace
