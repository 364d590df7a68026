// quenta-report: the figures of a shift, the tables, the suspect slots'
// flags, the program's outputs and the shift's page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "causes.h"
#include "hostile_texts.h"
#include "jobrecord.h"
#include "record_samples.h"
#include "report.h"
#include "shown.h"
#include "system.h"
#include "test_support.h"

namespace {

using records::JobRecord;
using testsupport::Full;
using testsupport::k2026_12_17;
using testsupport::kDay;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::UnitJob;
using testsupport::WriteFile;

std::vector<JobRecord> Shift() {
  auto job = [](int minute, int seconds, const char* result, int slot, const char* serial, int group,
                const char* cause = causes::kNone, int dayOffset = 0) {
    JobRecord r;
    r.startedMs = k2026_12_17 + dayOffset * kDay + (7 * 60 + minute) * 60000LL;  // 08:mm local at +60
    r.endedMs = r.startedMs + seconds * 1000LL;
    r.utcOffsetMinutes = 60;
    r.station = "ST1";
    r.slot = slot;
    r.port = "COM" + std::to_string(slot);
    r.usbSerial = serial;
    r.group = group;
    r.result = result;
    r.cause = cause;
    return r;
  };
  return {
      job(0, 30, records::kFailed, 1, "S1", 0, causes::kUnplugged),
      job(2, 60, records::kSuccess, 2, "S2", 0),
      job(5, 100, records::kSuccess, 1, "S1", 0),
      job(10, 120, records::kSuccess, 1, "", 1),
      job(20, 10, records::kFailed, 2, "", -1, causes::kUnknownKey),
      job(30, 0, records::kRefused, 0, "", -1, causes::kNoSlot),
      job(0, 200, records::kSuccess, 2, "S3", 1, causes::kNone, 1),
  };
}

TEST(Report, FiguresOfAShift) {
  const report::Summary s = report::Summarize(Shift(), {}, 1);
  const report::Figures& a = s.all;
  EXPECT_EQ(a.jobs, 7u);
  EXPECT_EQ(a.succeeded, 4u);
  EXPECT_EQ(a.failed, 2u);
  EXPECT_EQ(a.refused, 1u);
  // Units: S1, S2, S3 and two jobs without a serial; S1 failed first.
  EXPECT_EQ(a.units, 5u);
  EXPECT_EQ(a.firstPassUnits, 3u);
  EXPECT_DOUBLE_EQ(a.firstPassYield, 0.6);
  EXPECT_DOUBLE_EQ(a.medianJobS, 100);  // of 60, 100, 120, 200
  EXPECT_DOUBLE_EQ(a.p90JobS, 200);
  EXPECT_EQ(s.first, "2026-12-17T08:00:00");
  EXPECT_EQ(s.last, "2026-12-18T08:03:20");
  EXPECT_EQ(s.unreadableLines, 1u);

  struct Row {
    const char* table;
    const char* key;
    unsigned jobs, succeeded, failed, refused;
  };
  const Row rows[] = {
      {"day", "2026-12-17", 6, 3, 2, 1},     {"day", "2026-12-18", 1, 1, 0, 0},
      {"slot", "01 One", 3, 2, 1, 0},         {"slot", "02 Two", 3, 2, 1, 0},
      {"slot", "none", 1, 0, 0, 1},          {"group", "0", 3, 2, 1, 0},
      {"group", "1", 2, 2, 0, 0},            {"group", "none", 2, 0, 1, 1},
      {"cause", "unplugged", 1, 0, 1, 0},    {"cause", "unknown-key-hash", 1, 0, 1, 0},
      {"cause", "no-slot", 1, 0, 0, 1},      {"station", "ST1", 7, 4, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.table) + " " + r.key);
    ASSERT_TRUE(s.tables.count(r.table) && s.tables.at(r.table).count(r.key));
    const report::Figures& f = s.tables.at(r.table).at(r.key);
    EXPECT_EQ(f.jobs, r.jobs);
    EXPECT_EQ(f.succeeded, r.succeeded);
    EXPECT_EQ(f.failed, r.failed);
    EXPECT_EQ(f.refused, r.refused);
  }
  EXPECT_EQ(s.tables.at("cause").count("none"), 0u) << "successes have no cause to count";
}

TEST(Report, UnitsPerHourOverTheWindowsSpan) {
  // The first day alone: 08:00 to 08:30 (the refused job), 3 flashed.
  const report::Summary s = report::Summarize(Shift(), {"2026-12-17", "2026-12-17"}, 0);
  EXPECT_EQ(s.all.jobs, 6u);
  EXPECT_NEAR(s.all.unitsPerHour, 3 / 0.5, 1e-9);
  // One job alone spans under a minute: no rate.
  EXPECT_LT(report::Summarize({Shift()[5]}, {}, 0).all.unitsPerHour, 0);
  EXPECT_LT(report::Summarize({}, {}, 0).all.firstPassYield, 0);
}

TEST(Report, WindowsByLocalStartTime) {
  struct Case {
    const char* since;
    const char* until;
    unsigned jobs;
  };
  const Case cases[] = {
      {"", "", 7},
      {"2026-12-18", "", 1},
      {"", "2026-12-17", 6},                    // a bare date counts its whole day
      {"2026-12-17T08:05", "2026-12-17T08:20", 2},  // since inclusive, until exclusive
      {"2026-12-17T08:05:00", "2026-12-17T08:05:01", 1},
      {"2026-12-19", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report::Summarize(Shift(), {c.since, c.until}, 0).all.jobs, c.jobs) << c.since << " .. " << c.until;
  for (const char* good : {"2026-12-17", "2026-12-17T06:00", "2026-12-17T06:00:30"})
    EXPECT_TRUE(report::WindowBoundWellFormed(good)) << good;
  for (const char* bad : {"17.12.2026", "2026-12-17 06:00", "2026-12-17T6:00", "2026-12", "2026-12-17T06:00Z"})
    EXPECT_FALSE(report::WindowBoundWellFormed(bad)) << bad;
}

TEST(Report, CsvAndJsonCarryEveryTable) {
  const report::Summary s = report::Summarize(Shift(), {}, 0);
  const std::string csv = report::RenderCsv(s);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "table,key,jobs,succeeded,failed,refused,units,first_pass_units,first_pass_yield,units_per_hour,"
            "median_job_s,p90_job_s,final_units,final_yield,production_hours");
  EXPECT_NE(csv.find("\nall,all,7,4,2,1,5,3,0.6000,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\ncause,unplugged,1,0,1,0,1,0,0.0000,"), std::string::npos) << csv;
  const std::string json = report::RenderJson(s);
  for (const char* piece : {"\"per_day\": {\"2026-12-17\": {\"jobs\": 6", "\"per_slot\": {", "\"per_group\": {",
                            "\"per_cause\": {", "\"per_station\": {\"ST1\"", "\"first_pass_yield\": 0.6000"})
    EXPECT_NE(json.find(piece), std::string::npos) << piece << " in " << json;
}

TEST(ReportProgram, ReadsAFolderSkipsACutLineAndSaysSo) {
  TempDir dir;
  std::string text;
  for (const JobRecord& r : Shift()) text += records::ToJsonLine(r) + "\n";
  testsupport::MakeDirs(dir / "records");
  WriteFile(dir / "records/2026-12-17.jsonl", text + records::ToJsonLine(Full()).substr(0, 50));
  WriteFile(dir / "records/2026-12-17.log", "08:00:00 Station: not a record\n");
  const std::string program = testsupport::BinDir() + "/quenta-report";
  auto out = testsupport::RunCommand("cd '" + dir.path() + "' && '" + program + "' 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("7 job(s): 4 flashed, 2 failed, 1 refused"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("first-pass yield 60.0 %"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("1 line(s) skipped"), std::string::npos) << out.output;

  out = testsupport::RunCommand("'" + program + "' --csv --since 2026-12-18 '" + dir.path() + "/records'");
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;

  struct Bad {
    const char* args;
    int status;
  };
  for (const Bad& b : {Bad{"--since yesterday", 2}, Bad{"--until", 2}, Bad{"--xml", 2}, Bad{"/nonexistent/records", 1}}) {
    out = testsupport::RunCommand("'" + program + "' " + b.args + " 2>&1");
    EXPECT_EQ(out.status, b.status) << b.args << ": " << out.output;
    EXPECT_NE(out.output.find("quenta-report: "), std::string::npos) << out.output;
  }
}

// First pass is the unit's first job in the records read: a unit moved to
// another slot counts on the slot where it started, a unit that failed
// before the window is not a first pass in it, and the final yield takes
// its last job wherever it is.
TEST(Report, FirstPassAndFinalYieldFollowTheUnitsFirstAndLastJob) {
  const std::vector<JobRecord> jobs = {
      UnitJob("A", 0, records::kFailed, 1), UnitJob("A", 5, records::kSuccess, 2),   // moved to slot Two
      UnitJob("B", -10, records::kFailed, 1), UnitJob("B", 10, records::kSuccess, 1),  // failed before 08:00
      UnitJob("C", 50, records::kFailed, 2), UnitJob("C", 70, records::kSuccess, 2),   // passes after 09:00
      UnitJob("D", 20, records::kSuccess, 2), UnitJob("E", 30, records::kFailed, 1),   // never flashed
  };
  report::Options all;
  const report::Summary s = report::Summarize(jobs, all);
  EXPECT_EQ(s.all.units, 5u);
  EXPECT_EQ(s.all.firstPassUnits, 1u);  // D
  EXPECT_EQ(s.all.finalUnits, 4u);      // all but E
  EXPECT_DOUBLE_EQ(s.all.finalYield, 0.8);
  struct Row {
    const char* slot;
    unsigned units, firstPass, final;
  };
  for (const Row& r : {Row{"01 One", 3, 0, 2}, Row{"02 Two", 2, 1, 2}}) {
    const report::Figures& f = s.tables.at("slot").at(r.slot);
    EXPECT_EQ(f.units, r.units) << r.slot;
    EXPECT_EQ(f.firstPassUnits, r.firstPass) << r.slot;
    EXPECT_EQ(f.finalUnits, r.final) << r.slot;
  }
  // 08:00 to 09:00: B's first job was before; C's pass after still decides its final yield.
  report::Options window;
  window.window = {"2026-12-17T08:00", "2026-12-17T09:00"};
  const report::Summary w = report::Summarize(jobs, window);
  EXPECT_EQ(w.all.units, 4u);  // A, C, D, E
  EXPECT_EQ(w.all.firstPassUnits, 1u);
  EXPECT_EQ(w.all.finalUnits, 3u);  // A, C, D
}

// Jobs without a serial number count as the units the station took them to
// be (where and when each was plugged), kept apart by station; records that
// do not say count a unit each, and the report says how it counted.
TEST(Report, JobsWithoutASerialCountAsTheStationToldThemApart) {
  auto job = [](const char* unit, int minute, const char* result, const char* station = "S1") {
    JobRecord r = UnitJob("", minute, result, 1);
    r.unit = unit;
    r.station = station;
    return r;
  };
  const std::vector<JobRecord> jobs = {
      job("~One-1/20261217T060000Z", 0, records::kFailed), job("~One-1/20261217T060000Z", 2, records::kSuccess),
      job("~Two-2/20261217T060000Z", 4, records::kSuccess),
      // Another station's unit of the same name is another unit.
      job("~One-1/20261217T060000Z", 6, records::kSuccess, "S2"),
      job("", 8, records::kSuccess),  // an older station's record: a unit of its own
  };
  report::Options all;
  const report::Summary s = report::Summarize(jobs, all);
  EXPECT_EQ(s.all.units, 4u);
  EXPECT_EQ(s.all.firstPassUnits, 3u) << "~One-1 at S1 failed its first job";
  EXPECT_EQ(s.jobsWithoutSerial, 5u);
  EXPECT_EQ(s.jobsToldApart, 4u);
  const std::string text = report::RenderText(s);
  EXPECT_NE(text.find("5 job(s) without a USB serial number: 4 counted by the unit the station took each to be"),
            std::string::npos)
      << text;
  report::Collector collector;
  for (const JobRecord& r : jobs) collector.Add(r);
  std::vector<std::string> names;
  for (const report::Summary::Unit& unit : collector.Finish(all, true).units)
    names.push_back(unit.serial.empty() ? unit.toldApart : unit.serial);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "~One-1/20261217T060000Z at S1", "~One-1/20261217T060000Z at S2",
                                             "~Two-2/20261217T060000Z at S1"}));
}

// Units per hour over production: a break longer than the gap is left out.
TEST(Report, UnitsPerHourLeavesOutBreaks) {
  std::vector<JobRecord> jobs;
  for (int m = 0; m < 30; m += 5) jobs.push_back(UnitJob(("M" + std::to_string(m)).c_str(), m, records::kSuccess));
  for (int m = 90; m < 120; m += 5) jobs.push_back(UnitJob(("N" + std::to_string(m)).c_str(), m, records::kSuccess));
  report::Options o;
  const report::Summary s = report::Summarize(jobs, o);
  // Two bursts of 26 minutes each, 12 flashed.
  EXPECT_NEAR(s.all.productionHours, 52.0 / 60, 1e-9);
  EXPECT_NEAR(s.all.unitsPerHour, 12 / (52.0 / 60), 1e-9);
  o.gapMs = 70 * 60 * 1000;  // the break counted as production
  EXPECT_NEAR(report::Summarize(jobs, o).all.productionHours, 116.0 / 60, 1e-9);
}

TEST(Report, FiltersPickTheirJobs) {
  std::vector<JobRecord> jobs = Shift();
  struct Case {
    const char* name;
    std::function<void(report::Options&)> set;
    unsigned jobs;
  };
  const Case cases[] = {
      {"slot", [](report::Options& o) { o.slot = 1; }, 3},
      {"no_slot", [](report::Options& o) { o.slot = 0; }, 1},
      {"station", [](report::Options& o) { o.station = "ST1"; }, 7},
      {"other_station", [](report::Options& o) { o.station = "ST2"; }, 0},
      {"group", [](report::Options& o) { o.group = 1; }, 2},
      {"no_group", [](report::Options& o) { o.group = -1; }, 2},
      {"unit", [](report::Options& o) { o.unit = "S1"; }, 2},
  };
  for (const Case& c : cases) {
    report::Options o;
    c.set(o);
    EXPECT_EQ(report::Summarize(jobs, o).all.jobs, c.jobs) << c.name;
  }
}

TEST(Report, ARecordReadTwiceCountsOnce) {
  report::Collector c;
  JobRecord r = UnitJob("A", 0, records::kSuccess);
  r.recordId = "0f0e0d0c-0b0a-4908-8706-050403020100";
  EXPECT_TRUE(c.Add(r, records::ToJsonLine(r)));
  EXPECT_FALSE(c.Add(r, records::ToJsonLine(r)));
  // Schema 1 has no record id: the same line is the same record.
  JobRecord old = UnitJob("B", 1, records::kSuccess);
  EXPECT_TRUE(c.Add(old, "{\"schema\":1,\"line\":1}"));
  EXPECT_FALSE(c.Add(old, "{\"schema\":1,\"line\":1}"));
  EXPECT_TRUE(c.Add(old, "{\"schema\":1,\"line\":2}"));
  // The same id with other content: the first counts, the other is a
  // conflict, not a record read twice.
  JobRecord forged = r;
  forged.result = records::kFailed;
  EXPECT_FALSE(c.Add(forged, records::ToJsonLine(forged)));
  const report::Summary s = c.Finish({});
  EXPECT_EQ(s.all.jobs, 3u);
  EXPECT_EQ(s.all.failed, 0u);
  EXPECT_EQ(s.duplicates, 2u);
  EXPECT_EQ(s.conflicts, 1u);
  EXPECT_NE(report::RenderText(s).find("1 record id(s) came again with other content"), std::string::npos);
}

// Records no station writes are counted apart with their reason, never bent
// into the figures; the JSON stays JSON.
TEST(Report, ImplausibleRecordsAreSkippedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(JobRecord&)> make;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"plain", [](JobRecord&) {}, true},
      {"ends before it starts", [](JobRecord& r) { r.endedMs = r.startedMs - 1000; }, false},
      {"lasts over a day", [](JobRecord& r) { r.endedMs = r.startedMs + 86400001LL; }, false},
      {"a day at most", [](JobRecord& r) { r.endedMs = r.startedMs + 86400000LL; }, true},
      {"thirty days", [](JobRecord& r) { r.endedMs = r.startedMs + 30 * 86400000LL; }, false},
      {"more blocks acknowledged than sent", [](JobRecord& r) { r.blocksTotal = 10, r.blocksSent = 11; }, false},
  };
  for (const Case& c : cases) {
    JobRecord r = UnitJob("A", 0, records::kSuccess);
    c.make(r);
    report::Collector collector;
    collector.Add(r, records::ToJsonLine(r));
    const report::Summary s = collector.Finish({});
    EXPECT_EQ(s.all.jobs, c.counted ? 1u : 0u) << c.name;
    EXPECT_EQ(s.skipped.implausible, c.counted ? 0u : 1u) << c.name;
    const std::string json = report::RenderJson(s);
    EXPECT_EQ(json.find(": }"), std::string::npos) << c.name << ": " << json;
    EXPECT_EQ(json.find(": ,"), std::string::npos) << c.name;
  }
  // Dates not in the calendar are no whole record.
  for (const char* day : {"2026-02-29", "2026-04-31", "2026-02-31"}) {
    int64_t ms = 0;
    EXPECT_FALSE(records::ParseUtc(std::string(day) + "T08:00:00.000Z", ms)) << day;
  }
  for (const char* day : {"2024-02-29", "2000-02-29", "2026-12-31", "9999-12-31"}) {
    int64_t ms = 0;
    EXPECT_TRUE(records::ParseUtc(std::string(day) + "T08:00:00.000Z", ms)) << day;
  }
  int64_t ms = 0;
  EXPECT_FALSE(records::ParseUtc("1900-02-29T08:00:00.000Z", ms));
}

// Forged records with 70,000 names do not turn the line's own names into
// "other": every name keeps its row and its filter.
TEST(Report, ManyNamesDrownNothing) {
  report::Collector c;
  for (int i = 0; i < 70000; ++i) {
    JobRecord r = UnitJob(("U" + std::to_string(i)).c_str(), i % 600, records::kFailed);
    r.station = "forged " + std::to_string(i);
    r.cause = "cause " + std::to_string(i);
    r.recordId = "id-" + std::to_string(i);
    c.Add(r);
  }
  JobRecord real = UnitJob("REAL", 1, records::kSuccess);
  real.station = "Line 2 station 4";
  real.recordId = "real";
  c.Add(real);
  report::Options o;
  o.station = "Line 2 station 4";
  const report::Summary s = c.Finish(o);
  EXPECT_EQ(s.all.jobs, 1u);
  EXPECT_EQ(s.tables.at("station").count("Line 2 station 4"), 1u);
  EXPECT_EQ(s.tables.at("station").count("other"), 0u);
  const report::Summary all = c.Finish({});
  EXPECT_EQ(all.tables.at("station").size(), 70001u);
  EXPECT_EQ(all.tables.at("cause").count("cause 69999"), 1u);
}

TEST(Report, DatesOfTheCalendarOnly) {
  for (const char* good : {"2028-02-29", "2026-12-31T23:59", "2026-01-01T00:00:00"})
    EXPECT_TRUE(report::WindowBoundWellFormed(good)) << good;
  for (const char* bad : {"2026-13-45", "2026-02-29", "2026-04-31", "2026-00-10", "2026-12-17T24:00", "2026-12-17T06:60",
                          "2026-12-17T06:00:61"})
    EXPECT_FALSE(report::WindowBoundWellFormed(bad)) << bad;
  EXPECT_TRUE(report::WindowEmptyByItsBounds({"2026-12-18", "2026-12-17"}));
  EXPECT_FALSE(report::WindowEmptyByItsBounds({"2026-12-17T08:00", "2026-12-17"}));  // a bare until: its whole day
  EXPECT_TRUE(report::WindowEmptyByItsBounds({"2026-12-17T08:00", "2026-12-17T08:00"}));
}

// The program over what a line's folders hold: per-station folders under one
// parent, the same folder given twice, a missing path among others, lines of
// every kind that are no record, a file with a byte-order mark, stdin.
TEST(ReportProgram, ReadsWhatALineHasAndSaysWhatItLeftOut) {
  TempDir dir;
  std::string text;
  for (const JobRecord& r : Shift()) text += records::ToJsonLine(r) + "\n";
  testsupport::MakeDirs(dir / "line/st1");
  testsupport::MakeDirs(dir / "line/st2");
  JobRecord other = UnitJob("Z1", 40, records::kSuccess);
  other.station = "ST2";
  other.recordId = "11111111-2222-4333-8444-555555555555";
  WriteFile(dir / "line/st1/2026-12-17.jsonl", "\xEF\xBB\xBF" + text + "08:00:00 Station: a log line\n" +
                                                    "{\"schema\": 9, \"started\": \"x\"}\n{\"schema\": 2}\n" +
                                                    records::ToJsonLine(Full()).substr(0, 40));
  WriteFile(dir / "line/st2/2026-12-17.jsonl", records::ToJsonLine(other) + "\n");
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report'";
  auto out = testsupport::RunCommand(program + " '" + dir.path() + "/line' '" + dir.path() + "/line' 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("8 job(s): 5 flashed, 2 failed, 1 refused"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("8 record(s) read twice, counted once"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("line(s) skipped: 2 cut off (a file's last line without its end), 2 not JSON, 2 of a "
                            "later schema"),
            std::string::npos)
      << out.output;
  EXPECT_NE(out.output.find("2 not whole records"), std::string::npos) << out.output;

  // One path missing: the others summed, the report says which, exit 1.
  out = testsupport::RunCommand(program + " --csv '" + dir.path() + "/line/st2' /nonexistent/records 2>&1");
  EXPECT_EQ(out.status, 1) << out.output;
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("leaves out /nonexistent/records"), std::string::npos) << out.output;

  out = testsupport::RunCommand("cat '" + dir.path() + "/line/st2/2026-12-17.jsonl' | " + program + " --csv --station ST2 -");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;

  struct Bad {
    const char* args;
    const char* says;
  };
  for (const Bad& b : {Bad{"--since 2026-13-45", "not a date or time of the calendar"},
                       Bad{"--since 2026-12-18 --until 2026-12-17", "is not before --until"},
                       Bad{"--slot 11", "is not 0 to 10"}, Bad{"--group 7", "is not 0 to 4 or none"},
                       Bad{"--gap 0", "is not 1 to 1440"}}) {
    out = testsupport::RunCommand(program + " " + b.args + " '" + dir.path() + "/line' 2>&1");
    EXPECT_EQ(out.status, 2) << b.args << ": " << out.output;
    EXPECT_NE(out.output.find(b.says), std::string::npos) << out.output;
  }
}

// What the line asks, on a small shift: slot Three fails a lot, unit U3 never
// passes, two images were flashed.
std::vector<JobRecord> AskedShift() {
  std::vector<JobRecord> jobs;
  auto add = [&](const char* serial, int minute, const char* result, int slot, const char* cause = "",
                 const char* md5 = "aa11", const char* label = "TK21 v1") {
    JobRecord r = UnitJob(serial, minute, result, slot);
    if (*cause) r.cause = cause;
    r.imageMd5 = md5;
    r.firmware = label;
    r.nextStep = std::string(result) == records::kSuccess ? "" : "plug it in again";
    r.recordId = "id-" + std::to_string(jobs.size());
    jobs.push_back(r);
  };
  add("U1", 0, records::kSuccess, 1);
  add("U2", 1, records::kFailed, 3, causes::kUnplugged);
  add("U2", 5, records::kSuccess, 1);
  add("U3", 2, records::kFailed, 3, causes::kBadAnswer);
  add("U3", 7, records::kFailed, 3, causes::kUnplugged);
  add("U3", 12, records::kFailed, 3, causes::kUnplugged);
  add("U4", 3, records::kFailed, 3, causes::kSequence);
  add("U4", 9, records::kSuccess, 2, "", "bb22", "TK21 v2");
  add("U5", 4, records::kSuccess, 2, "", "bb22", "TK21 v2");
  add("U6", 6, records::kSuccess, 1, "", "bb22", "TK21 v2");
  return jobs;
}

TEST(Report, TablesTheLineAsksFor) {
  report::Options o;
  const report::Summary s = report::Summarize(AskedShift(), o);
  // Per image: the MD5 and the firmware's label.
  EXPECT_EQ(s.tables.at("firmware").at("aa11 TK21 v1").jobs, 7u);
  EXPECT_EQ(s.tables.at("firmware").at("bb22 TK21 v2").succeeded, 3u);
  // Slot x cause, and the hour.
  EXPECT_EQ(s.tables.at("slot_cause").at("03 Three / unplugged").failed, 3u);
  EXPECT_EQ(s.tables.at("hour").at("2026-12-17T08:00").jobs, 10u);
  // Three's failures stand out (5 of 5, of three units that failed nowhere
  // else; the other slots none).
  ASSERT_EQ(s.suspectSlots.count("03 Three"), 1u);
  EXPECT_NE(s.suspectSlots.at("03 Three").find("5 of 5 jobs failed here, of 3 units that failed on no other slot"),
            std::string::npos)
      << s.suspectSlots.at("03 Three");
  EXPECT_NE(s.suspectSlots.at("03 Three").find("unplugged x3"), std::string::npos);
  EXPECT_EQ(s.suspectSlots.count("02 Two"), 0u);
  EXPECT_EQ(s.nextSteps.at("unplugged"), std::vector<std::string>{"plug it in again"});
  // Pareto in the text: the most frequent cause first, with its cumulative share.
  const std::string text = report::RenderText(s);
  const size_t pareto = text.find("Causes, most first");
  ASSERT_NE(pareto, std::string::npos) << text;
  EXPECT_LT(text.find("unplugged", pareto), text.find("bad-answer", pareto)) << text;
  EXPECT_NE(text.find("  unplugged          3 60.0 %     60.0 % plug it in again\n", pareto), std::string::npos) << text;

  // Units: never flashed first; one unit's history.
  report::Collector all;
  for (const JobRecord& r : AskedShift()) all.Add(r);
  const report::Summary u = all.Finish(o, true);
  ASSERT_EQ(u.units.size(), 6u);
  EXPECT_EQ(u.units[0].serial, "U3");
  EXPECT_EQ(u.units[0].jobs, 3u);
  EXPECT_EQ(u.units[0].slots, "Three");
  EXPECT_EQ(u.units[0].causes, "bad-answer, unplugged x2");
  report::Options one;
  one.unit = "U4";
  report::Collector c;
  for (const JobRecord& r : AskedShift()) c.Add(r);
  const report::Summary h = c.Finish(one, true);
  ASSERT_EQ(h.history.size(), 2u);
  EXPECT_EQ(h.history[0].at, "2026-12-17T08:03:00");
  EXPECT_EQ(h.history[0].cause, "out-of-sequence");
  EXPECT_EQ(h.history[1].slot, "Two");
}

// A slot is flagged by failures that speak of it, as the station weighs
// them: a unit that failed on another slot too is the likelier cause, and
// the terminal's own refusal speaks of the unit.
struct SlotShape {
  const char* name;
  std::vector<JobRecord> jobs;
  std::vector<std::string> flagged;
  const char* inNote;  // of the first flagged slot's note
};
void PrintTo(const SlotShape& shape, std::ostream* os) { *os << shape.name; }

JobRecord Ended(const char* serial, int minute, int slot, const char* cause) {
  JobRecord r = UnitJob(serial, minute, *cause ? records::kFailed : records::kSuccess, slot);
  if (*cause) r.cause = cause;
  return r;
}

JobRecord Marked(JobRecord r) {
  r.slotSuspect = true;
  return r;
}

JobRecord Judged(JobRecord r) {
  r.judged = "unit";
  return r;
}

std::vector<JobRecord> GoodUnits(int count, int minute) {
  std::vector<JobRecord> jobs;
  for (int i = 0; i < count; ++i)
    jobs.push_back(Ended(("G" + std::to_string(i)).c_str(), minute + i, 1 + i % 10, ""));
  return jobs;
}

std::vector<SlotShape> SlotShapes() {
  auto with = [](std::vector<JobRecord> more) {
    std::vector<JobRecord> jobs = GoodUnits(30, 0);
    jobs.insert(jobs.end(), more.begin(), more.end());
    return jobs;
  };
  const char* u = causes::kUnplugged;
  const char* n = causes::kNoAnswer;
  return {
      {"bad_lot",
       with({Ended("X", 40, 1, u), Ended("X", 41, 1, u), Ended("X", 43, 2, n), Ended("Y", 40, 2, u),
             Ended("Y", 42, 3, n), Ended("Y", 44, 1, u), Ended("Z", 45, 1, u), Ended("Z", 46, 4, u)}),
       {},
       ""},
      {"refusals",
       with({Ended("R1", 40, 4, causes::kRefused), Ended("R2", 41, 4, causes::kRefused),
             Ended("R3", 42, 4, causes::kRefused), Ended("R4", 43, 4, causes::kRefused)}),
       {},
       ""},
      {"worn_slot",
       with({Ended("W1", 40, 5, u), Ended("W1", 41, 6, ""), Ended("W2", 42, 5, n), Ended("W2", 43, 7, ""),
             Ended("W3", 44, 5, u), Ended("W3", 45, 8, ""), Ended("W4", 46, 5, causes::kSequence)}),
       {"05 Five"},
       "4 of 7 jobs failed here, of 4 units that failed on no other slot (57 %, the other slots 0 %): unplugged x2, "
       "no-answer, out-of-sequence; check its cable and hub port"},
      {"worn_slot_and_a_bad_unit",
       with({Ended("W1", 40, 5, u), Ended("W2", 42, 5, n), Ended("W3", 44, 5, u), Ended("B", 45, 5, u),
             Ended("B", 46, 7, u), Ended("B", 47, 5, causes::kRefused)}),
       {"05 Five"},
       "not counted: 1 failure of 1 unit that failed on another slot too and 1 refusal by the terminal"},
      {"one_unit_again_and_again", with({Ended("Q", 40, 8, u), Ended("Q", 41, 8, u), Ended("Q", 42, 8, n)}), {}, ""},
      // The station marked Six after three failures; the records bear out two.
      {"marked_by_the_station",
       with({Ended("M1", 40, 6, u), Ended("M1", 41, 7, ""), Ended("M2", 42, 6, n), Ended("M2", 43, 8, ""),
             Marked(Ended("B", 44, 6, u)), Ended("B", 45, 9, u)}),
       {"06 Six"},
       "2 of 6 jobs failed here, of 2 units that failed on no other slot (33 %, the other slots 0 %): no-answer, "
       "unplugged; not counted: 1 failure of 1 unit that failed on another slot too; the station marked it suspect by "
       "2026-12-17T08:45:00"},
      // A failure the station took for the unit's (it repeated word for
      // word) is left out as the station left it out.
      {"judged_by_the_station",
       with({Ended("J1", 40, 3, u), Judged(Ended("J1", 41, 3, u)), Ended("J2", 42, 3, n), Judged(Ended("J2", 43, 3, n))}),
       {},
       ""},
      {"the_station_setup", with({Ended("S1", 40, 9, causes::kPackage), Ended("S2", 41, 9, causes::kPackage),
                                  Ended("S3", 42, 9, causes::kStationKey)}),
       {},
       ""},
  };
}

class SlotFlags : public ::testing::TestWithParam<SlotShape> {};

TEST_P(SlotFlags, SpeakOfTheSlotOnly) {
  const SlotShape& shape = GetParam();
  const report::Summary s = report::Summarize(shape.jobs, report::Options{});
  std::vector<std::string> flagged;
  for (const auto& [slot, why] : s.suspectSlots) flagged.push_back(slot);
  EXPECT_EQ(flagged, shape.flagged) << (flagged.empty() ? "" : s.suspectSlots.begin()->second);
  if (!flagged.empty()) {
    EXPECT_NE(s.suspectSlots.begin()->second.find(shape.inNote), std::string::npos) << s.suspectSlots.begin()->second;
  }
}

// A slot the station marked that the records do not bear out is not flagged,
// but the page and the text say the station marked it, and why the report
// does not.
TEST(SlotFlagsMarked, ByTheStationAloneAreSaidAsSuch) {
  std::vector<JobRecord> jobs = GoodUnits(30, 0);
  for (const JobRecord& r : {Ended("B1", 40, 6, causes::kUnplugged), Ended("B1", 41, 8, causes::kUnplugged),
                             Marked(Ended("B2", 42, 6, causes::kNoAnswer)), Ended("B2", 43, 9, causes::kNoAnswer)})
    jobs.push_back(r);
  const report::Summary s = report::Summarize(jobs, report::Options{});
  EXPECT_TRUE(s.suspectSlots.empty()) << s.suspectSlots.begin()->second;
  ASSERT_EQ(s.stationMarked.count("06 Six"), 1u);
  EXPECT_NE(s.stationMarked.at("06 Six").find("the station marked it suspect by 2026-12-17T08:43:00; not flagged here"),
            std::string::npos)
      << s.stationMarked.at("06 Six");
  EXPECT_NE(report::RenderText(s).find("Slot 06 Six: the station marked it suspect"), std::string::npos);
  EXPECT_NE(report::RenderHtml(s).find("<td class=\"note\">the station marked it suspect by"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlotFlags, ::testing::ValuesIn(SlotShapes()),
                         [](const ::testing::TestParamInfo<SlotShape>& shape) { return std::string(shape.param.name); });

// The cells of a CSV text, unquoted.
std::vector<std::string> CsvCells(const std::string& text) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false, inQuotes = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (c == '"') inQuotes = false;
      else cell += c;
    } else if (c == '"' && cell.empty() && !quoted) {
      inQuotes = quoted = true;
    } else if (c == ',' || c == '\n') {
      cells.push_back(cell);
      cell.clear();
      quoted = false;
    } else {
      cell += c;
    }
  }
  return cells;
}

// Every CSV the report writes guards every text cell alike: a text that a
// spreadsheet would run as a formula (after blanks, =, +, -, @ or their
// full-width forms; a leading TAB or line end) goes with a leading quote.
TEST(ReportProgram, NoCsvCellIsAFormula) {
  const std::vector<std::string> hostile = {"=1+1",       " =HYPERLINK(\"x\")", "\t=1", "\r@x", "+cmd", "-2+3",
                                            "@SUM(A1)",   "\xEF\xBC\x9D" "1+1",     "  \xEF\xBC\x8B" "1", "\xEF\xBC\xA0x",
                                            "\xEF\xBC\x8D" "1"};
  TempDir dir;
  std::string text;
  for (size_t i = 0; i < hostile.size(); ++i) {
    JobRecord r = UnitJob(hostile[i].c_str(), static_cast<int>(i), i % 2 ? records::kFailed : records::kSuccess,
                          1 + static_cast<int>(i % 10));
    r.station = hostile[(i + 1) % hostile.size()];
    r.cause = i % 2 ? hostile[(i + 2) % hostile.size()] : "none";
    r.recordId = hostile[(i + 3) % hostile.size()] + std::to_string(i);
    r.firmware = hostile[(i + 4) % hostile.size()];
    r.imageMd5 = "aa";
    r.result = i == 4 ? "=1" : r.result;  // no station writes it; anything on the line can
    text += records::ToJsonLine(r) + "\n";
  }
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' ";
  auto formula = [](const std::string& cell) {
    if (!cell.empty() && cell[0] == '\'') return false;
    if (!cell.empty() && (cell[0] == '\t' || cell[0] == '\r')) return true;
    const size_t at = cell.find_first_not_of(" ");
    if (at == std::string::npos) return false;
    if (std::strchr("=+@", cell[at])) return true;
    // A minus before a digit is a number of ours (a negative figure) only
    // where the whole cell is one.
    if (cell[at] == '-') return cell.find_first_not_of("-0123456789.") != std::string::npos;
    return cell.compare(at, 2, "\xEF\xBC") == 0 && at + 2 < cell.size() &&
           std::strchr("\x9D\x8B\x8D\xA0", cell[at + 2]) != nullptr;
  };
  for (const char* ask : {"--csv", "--units --csv", "--jobs --csv"}) {
    const auto out = testsupport::RunCommand(program + ask + " '" + dir.path() + "'");
    ASSERT_EQ(out.status, 0) << ask;
    size_t guarded = 0;
    for (const std::string& cell : CsvCells(out.output)) {
      EXPECT_FALSE(formula(cell)) << ask << ": " << cell;
      guarded += !cell.empty() && cell[0] == '\'';
    }
    EXPECT_GT(guarded, 3u) << ask << ": the hostile texts are in it, guarded";
  }
}

TEST(ReportProgram, UnitsAndJobsForASpreadsheet) {
  TempDir dir;
  std::string text;
  std::vector<JobRecord> jobs = AskedShift();
  jobs[1].causeWords = "=HYPERLINK(\"http://x\")";  // a terminal's answer in the words
  for (const JobRecord& r : jobs) text += records::ToJsonLine(r) + "\n";
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report'";
  auto out = testsupport::RunCommand(program + " --jobs --csv '" + dir.path() + "'");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 11) << out.output;
  EXPECT_EQ(out.output.rfind("record_id,started,ended,utc_offset,station,", 0), 0u) << out.output;
  EXPECT_NE(out.output.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos) << "a formula went in as it was";
  EXPECT_NE(out.output.find(",2026-12-17T08:00:00,2026-12-17T08:01:00,'+01:00,ST1,"), std::string::npos)
      << "times as they are; the offset, a text with a sign, guarded like every text";
  out = testsupport::RunCommand(program + " --jobs --json --slot 3 '" + dir.path() + "'");
  EXPECT_EQ(out.output.front(), '[');
  EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '{'), 5) << out.output;
  out = testsupport::RunCommand(program + " --units '" + dir.path() + "'");
  EXPECT_NE(out.output.find("6 unit(s), 1 never flashed (listed first)"), std::string::npos) << out.output;
  EXPECT_LT(out.output.find("U3"), out.output.find("U1")) << out.output;
  out = testsupport::RunCommand(program + " --units --unit U2 '" + dir.path() + "'");
  EXPECT_NE(out.output.find("2026-12-17T08:01:00  ST1  slot Three  failed (unplugged)"), std::string::npos)
      << out.output;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The page a supervisor opens: its figures, its drawings, nothing that runs
// or is fetched, every text escaped.
TEST(ReportPage, IsOneSelfContainedPage) {
  std::vector<JobRecord> jobs = AskedShift();
  jobs[0].station = "ST<1>";
  report::Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  const report::Summary s = c.Finish({}, true);
  const std::string page = report::RenderHtml(s);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* never : {"<script", "src=", "href=", "url(", "@import", "<link", "<iframe", "<img"})
    EXPECT_EQ(page.find(never), std::string::npos) << never;
  EXPECT_EQ(page.find("ST<1>"), std::string::npos) << "a station's name went in unescaped";
  EXPECT_NE(page.find("ST&lt;1&gt;"), std::string::npos);
  // Tiles: 6 units, first pass 3 of 6, final 5 of 6.
  EXPECT_NE(page.find("<div class=\"value\">6</div><div class=\"label\">units</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"value\">50.0 %</div><div class=\"label\">first-pass yield</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"value\">83.3 %</div><div class=\"label\">final yield</div>"), std::string::npos);
  // Three drawings: causes (3 bars and the cumulative line), the heat map,
  // units per hour (1 bar).
  EXPECT_EQ(Count(page, "<svg "), 3u);
  EXPECT_EQ(Count(page, "<polyline "), 1u);
  // Bars: 3 causes, 1 hour; the heat map's cells (3 slots, one 10-minute
  // cell each: the shift's jobs lie within 10 minutes) and its legend.
  EXPECT_EQ(Count(page, "<rect "), 3u + 1u + 3u * s.heat.failed.front().size() + Count(page, "stroke=\"#888\""));
  EXPECT_EQ(s.heat.minutes, 10);
  // Every drawing names itself for whoever cannot see it; the page has one
  // main part, every other part in a landmark.
  EXPECT_EQ(Count(page, "role=\"img\" aria-labelledby="), 3u);
  EXPECT_EQ(Count(page, "<main>"), 1u);
  EXPECT_NE(page.find("<header>"), std::string::npos);
  // No label stands beside another number: the line's shares are said as
  // such, in a row of their own, apart from the bars' values.
  EXPECT_NE(page.find(">\u03a3 100 %</text>"), std::string::npos);
  EXPECT_EQ(Count(page, "<tr class=\"suspect\">"), 1u);
  EXPECT_NE(page.find("<tr><td>U3</td><td>3</td>"), std::string::npos) << "the unit never flashed is listed";
  EXPECT_NE(page.find("@page{size:A4"), std::string::npos);
}

// What the supervisor reads of the next steps and the units set aside: ties
// as ties, the units the operator was told to set aside on the page and in
// every form of the units' list; the Pareto's bars carry their values, a
// scale and the cumulative share, labelled.
TEST(ReportPage, TiesAndUnitsSetAside) {
  std::vector<JobRecord> jobs;
  auto add = [&](const char* serial, int minute, int slot, const char* cause, const char* next) {
    JobRecord r = Ended(serial, minute, slot, cause);
    r.nextStep = next;
    r.recordId = "tie-" + std::to_string(jobs.size());
    jobs.push_back(r);
  };
  add("A", 0, 1, causes::kUnplugged, "plug it in again");
  add("A", 2, 1, causes::kUnplugged, "plug it into another slot");
  add("A", 4, 2, causes::kUnplugged, "set the terminal aside for repair");
  add("B", 1, 3, causes::kUnplugged, "plug it in again");
  add("B", 3, 3, causes::kUnplugged, "plug it into another slot");
  add("B", 5, 4, "", "");
  add("C", 6, 5, causes::kRefused, "set the terminal aside for repair");
  report::Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  const report::Summary s = c.Finish({}, true);
  EXPECT_EQ(s.nextSteps.at("unplugged"), (std::vector<std::string>{"plug it in again", "plug it into another slot"}));
  EXPECT_EQ(s.nextSteps.at("refused"), std::vector<std::string>{"set the terminal aside for repair"});
  EXPECT_NE(report::RenderText(s).find("plug it in again / plug it into another slot (as often each)"),
            std::string::npos)
      << report::RenderText(s);

  const std::string page = report::RenderHtml(s);
  EXPECT_NE(page.find("<td class=\"note\">plug it in again / plug it into another slot (as often each)</td>"),
            std::string::npos);
  const size_t told = page.find("<h2 id=\"aside\">Units told to set aside</h2>");
  ASSERT_NE(told, std::string::npos);
  EXPECT_NE(page.find("<tr><td>A</td><td>3</td>", told), std::string::npos);
  EXPECT_NE(page.find("<tr><td>C</td><td>1</td>", told), std::string::npos);
  EXPECT_EQ(page.find("<tr><td>B</td>", told), std::string::npos) << "B was never told to be set aside";
  // The bars of 5 unplugged and 1 refused: their values in them, the scale
  // 0..5, the line's points at 83 % and 100 %, labelled.
  EXPECT_NE(page.find("text-anchor=\"middle\" fill=\"#ffffff\">5</text>"), std::string::npos);
  EXPECT_NE(page.find("text-anchor=\"end\">5</text>"), std::string::npos) << "the scale's top";
  EXPECT_NE(page.find(">\u03a3 83 %</text>"), std::string::npos);
  EXPECT_NE(page.find(">100 %</text>"), std::string::npos);
  EXPECT_NE(page.find("line and \u03a3: cumulative share of all 6"), std::string::npos);
  EXPECT_NE(page.find("td,th{white-space:nowrap}"), std::string::npos) << "numbers and slot names must not wrap";

  const std::string text = report::RenderUnitsText(s);
  EXPECT_NE(text.find("3 unit(s), 2 never flashed (listed first), 2 told to set aside"), std::string::npos) << text;
  const std::string csv = report::RenderUnitsCsv(s);
  EXPECT_NE(csv.find(",told_set_aside\n"), std::string::npos);
  EXPECT_NE(csv.find("\nC,1,"), std::string::npos);
  EXPECT_NE(csv.find(",true\n"), std::string::npos) << csv;
  EXPECT_NE(report::RenderUnitsJson(s).find("\"told_set_aside\": true"), std::string::npos);
}

// The text report's tables line up whatever their keys (a 32-digit MD5, a
// name in Chinese, as a terminal shows it), and a table with no row says so.
TEST(Report, TextTablesLineUpWhateverTheirKeys) {
  report::Summary s;
  s.tables["firmware"]["0123456789abcdef0123456789abcdef"].jobs = 12;
  s.tables["firmware"]["固件 A"].jobs = 3;
  s.tables["firmware"]["B"].jobs = 1234567;
  s.tables["station"];
  const std::string text = report::RenderText(s);
  const size_t at = text.find("Per firmware\n");
  ASSERT_NE(at, std::string::npos) << text;
  std::vector<size_t> ends;
  size_t from = at + 13;
  for (int row = 0; row < 4; ++row) {
    const size_t end = text.find('\n', from);
    const std::string line = text.substr(from, end - from);
    // Where the jobs column ends: its number's last digit, or the header's "jobs".
    const size_t jobs = row == 0 ? line.find("jobs") + 4 : line.find_first_of("0123456789", line.find("  ", 2)) ;
    size_t last = jobs;
    while (row > 0 && last < line.size() && line[last] >= '0' && line[last] <= '9') ++last;
    ends.push_back(say::Columns(line.substr(0, last)));
    from = end + 1;
  }
  EXPECT_EQ(ends, std::vector<size_t>(4, ends[0])) << text;
  EXPECT_NE(text.find("Per station\n  none\n"), std::string::npos) << text;
}

// What records carry from outside (a station's name, a firmware's, a
// terminal's serial and answer, a cause or next step written by anything on
// the line) reaches an engineer's terminal, a spreadsheet and the page as
// text: no output of the program but JSON (whose escapes are its own) holds
// a code point that steers a display, and each text shows in its written-out
// form.
TEST(ReportProgram, OthersTextsAreShownAsText) {
  TempDir dir;
  std::string text;
  const auto& hostile = testsupport::HostileTexts();
  for (size_t i = 0; i < hostile.size(); ++i) {
    JobRecord r = UnitJob(("U" + std::to_string(i) + hostile[i].raw).c_str(), static_cast<int>(i) * 3,
                          records::kFailed, 1 + static_cast<int>(i % 10));
    r.station = "S" + hostile[i].raw;
    r.firmware = "F" + hostile[i].raw;
    r.cause = "C" + hostile[i].raw;
    r.causeWords = "W" + hostile[i].raw;
    r.nextStep = "N" + hostile[i].raw;
    r.shown = hostile[i].raw;
    r.recordId = "hostile-" + std::to_string(i);
    text += records::ToJsonLine(r) + "\n";
  }
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' ";
  const std::string page = dir / "shift.html";
  struct Output {
    const char* ask;
    bool namesStations;  // the station's name is in it
  };
  for (const Output& o : std::vector<Output>{{"", true},
                                              {"--csv", true},
                                              {"--units", false},
                                              {"--units --csv", false},
                                              {"--jobs --csv", true},
                                              {"--units --unit U0", true},
                                              {"--html", true}}) {
    const std::string html = std::string(o.ask) == "--html" ? "'" + page + "' " : "";
    const auto run = testsupport::RunCommand(program + o.ask + " " + html + "'" + dir.path() + "'");
    ASSERT_EQ(run.status, 0) << o.ask << run.output;
    const std::string out = html.empty() ? run.output : ReadFile(page);
    size_t from = 0, line = 1;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1, ++line)
      EXPECT_TRUE(say::ShownAsIs(std::string_view(out).substr(from, end - from)))
          << o.ask << ", line " << line << ": " << out.substr(from, end - from);
    for (const testsupport::HostileText& h : hostile) {
      EXPECT_EQ(out.find(h.raw), std::string::npos) << o.ask << ": " << h.name << " went out as it came";
      if (o.namesStations && h.utf8 && std::string(o.ask) != "--units --unit U0") {
        EXPECT_NE(out.find("S" + h.shown), std::string::npos) << o.ask << ": " << h.name;
      }
    }
  }
}

// The operators' card: the four badges drawn from the strokes the windows
// draw, each with its name, in the language asked for.
TEST(ReportProgram, TheOperatorsCardInEachLanguage) {
  TempDir dir;
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' ";
  for (const char* language : {"en", "zh-CN"}) {
    const std::string card = dir / (std::string("card-") + language + ".html");
    const auto run = testsupport::RunCommand(program + "--card '" + card + "' --language " + language + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string page = ReadFile(card);
    const bool chinese = std::string(language) == "zh-CN" && QUENTA_TRANSLATED;
    if (QUENTA_TRANSLATED) {
      EXPECT_NE(page.find(std::string("<html lang=\"") + language + "\">"), std::string::npos);
    }
    EXPECT_EQ(Count(page, "<svg "), 4u) << "one badge a step";
    EXPECT_EQ(Count(page, "<title id=\"step"), 4u) << "each badge named for whoever cannot see it";
    for (const char* colour : {"#0072b2", "#e69f00", "#cc79a7", "#000000"})
      EXPECT_NE(page.find(std::string("fill=\"") + colour + "\""), std::string::npos) << colour;
    EXPECT_NE(page.find(chinese ? "放到一边送修" : "set the terminal aside for repair"), std::string::npos);
    EXPECT_NE(page.find(chinese ? "槽位告诉你什么" : "What the slot tells you"), std::string::npos);
    for (const char* never : {"<script", "src=", "href="}) EXPECT_EQ(page.find(never), std::string::npos) << never;
  }
  EXPECT_EQ(testsupport::RunCommand(program + "--card x.html --language tlh 2>&1").status, 2);
}

// The supervisor's page and the operators' card as a reader with a screen
// reader, a keyboard or weak eyes meets them: axe-core (npm's, through
// Debian's chromium) finds no violation of serious or critical impact, in
// either language. The shift holds failures, a suspect slot, units set aside
// and never flashed, so that every part of the page is drawn.
TEST(ReportProgram, ThePagesPassAxeInBothLanguages) {
  ASSERT_TRUE(std::filesystem::exists(std::string(QUENTA_NPM_DIR) + "/axe-core/axe.min.js") &&
              std::filesystem::exists(std::string(QUENTA_NPM_DIR) + "/puppeteer-core"))
      << "the page checks' npm tools are missing from " << QUENTA_NPM_DIR << ": ./run test installs them";
  TempDir dir;
  std::string text;
  std::vector<JobRecord> jobs = AskedShift();
  for (int k = 0; k < 24; ++k) {
    JobRecord r = UnitJob(("P" + std::to_string(k)).c_str(), 20 + k * 6, k % 5 == 2 ? records::kFailed : records::kSuccess,
                          1 + k % 10, 90);
    if (r.result == records::kFailed) {
      r.cause = causes::kUnplugged;
      r.nextStep = k % 2 ? "set the terminal aside for repair" : "plug it in again";
      r.slotSuspect = k % 3 == 0;
    }
    r.recordId = "axe-" + std::to_string(k);
    jobs.push_back(r);
  }
  for (const JobRecord& r : jobs) text += records::ToJsonLine(r) + "\n";
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' ";
  std::string pages;
  for (const char* language : {"en", "zh-CN"}) {
    const std::string page = dir / (std::string("shift-") + language + ".html");
    const std::string card = dir / (std::string("card-") + language + ".html");
    ASSERT_EQ(testsupport::RunCommand(program + "--html '" + page + "' --language " + language + " '" + dir.path() + "'")
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand(program + "--card '" + card + "' --language " + language).status, 0);
    pages += " '" + page + "' '" + card + "'";
  }
  const auto run = testsupport::RunCommand(std::string("NODE_PATH='") + QUENTA_NPM_DIR + "' node '" + QUENTA_AXE_CHECK +
                                           "'" + pages + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Count(run.output, " axe 4."), 4u) << run.output;
}

// The page as a browser draws it: Debian's chromium, headless, takes a
// picture of it (looked at by whoever changes the page).
TEST(ReportProgram, TheShiftPageInABrowser) {
  TempDir dir;
  std::string text;
  std::vector<JobRecord> jobs = AskedShift();
  for (int h = 1; h < 8; ++h)
    for (int k = 0; k < 12; ++k) {
      JobRecord r = UnitJob(("H" + std::to_string(h) + "-" + std::to_string(k)).c_str(), h * 60 + k * 4,
                            (k % 7 == 3) ? records::kFailed : records::kSuccess, 1 + k % 10, 120);
      if (r.result == records::kFailed) r.cause = k % 2 ? causes::kUnplugged : causes::kNoAnswer;
      r.recordId = "page-" + std::to_string(h) + "-" + std::to_string(k);
      jobs.push_back(r);
    }
  for (const JobRecord& r : jobs) text += records::ToJsonLine(r) + "\n";
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string page = dir / "shift.html";
  auto out = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --html '" + page + "' '" +
                                     dir.path() + "' 2>&1");
  ASSERT_EQ(out.status, 0) << out.output;
  const std::string shots = testsupport::ScreenshotsDir();
  for (const char* language : {"en", "zh-CN"}) {
    out = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --html '" + page + "' --language " +
                                  language + " '" + dir.path() + "' 2>&1");
    ASSERT_EQ(out.status, 0) << out.output;
    const std::string shot = shots + "/report-shift-" + language + ".png";
    std::remove(shot.c_str());
    out = testsupport::RunCommand("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=900,1800 "
                                  "--screenshot='" + shot + "' 'file://" + page + "' 2>&1");
    ASSERT_TRUE(testsupport::FileExists(shot)) << out.output;
    EXPECT_GT(testsupport::ReadFile(shot).size(), 20000u) << "an empty page";
  }
}

}  // namespace
