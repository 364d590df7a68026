// The line's database answers a report from what it keeps up to date as
// records arrive: its figures equal a read of every record it holds (counts
// and yields to the job, job times to the tenth of a second, production to
// the minute) over a generated year and the shapes a line meets: records
// late, twice, again with other content, set aside or no job at all, units
// without a serial, refusals, marked slots, next steps that tie; windows of
// whole hours and filters.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobrecord.h"
#include "line_servers.h"
#include "record_samples.h"
#include "report.h"
#include "report_db.h"
#include "test_support.h"
#include "year_records.h"

namespace {

using records::JobRecord;

class ReportDatabase : public ::testing::Test {
 protected:
  static inline const std::string kSql = std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql";

  void SetUp() override {
    db = std::make_unique<testsupport::Postgres>();
    if (!db->Ready()) GTEST_SKIP() << "no PostgreSQL cluster could be made (./run installs postgresql)";
    std::string made;
    ASSERT_TRUE(db->MakeLineDatabase(kSql, made)) << made;
    conninfo = db->ConnInfo("quenta");
  }

  // `lines` stored as the collector stores them: through the table's
  // function, as its role, in batches.
  void Store(const std::vector<std::string>& lines) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(conninfo.c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    PQclear(PQexec(c.get(), "SET ROLE rsyslog"));
    for (size_t from = 0; from < lines.size(); from += 2000) {
      std::string array = "{";
      for (size_t i = from; i < std::min(lines.size(), from + 2000); ++i) {
        array += i == from ? "\"" : ",\"";
        for (char ch : lines[i]) {
          if (ch == '"' || ch == '\\') array += '\\';
          array += ch;
        }
        array += '"';
      }
      array += "}";
      const char* values[] = {array.c_str()};
      PGresult* r = PQexecParams(c.get(),
                                 "SELECT count(public.quenta_record_in(l, NULL)) FROM unnest($1::text[]) WITH ORDINALITY "
                                 "AS t(l, n)",
                                 1, nullptr, values, nullptr, nullptr, 0);
      ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c.get());
      PQclear(r);
    }
  }
  void Store(const std::vector<JobRecord>& jobs) {
    std::vector<std::string> lines;
    for (const JobRecord& r : jobs) lines.push_back(records::ToJsonLine(r));
    Store(lines);
  }

  // The report of `o` from the figures, and from every record read.
  struct Both {
    report::Summary figures, records;
  };
  Both Report(const report::Options& o) {
    Both b;
    bool answered = false;
    std::string error;
    EXPECT_TRUE(report::SummarizeDatabase(conninfo, o, b.figures, answered, error)) << error;
    EXPECT_TRUE(answered);
    report::Collector c;
    EXPECT_TRUE(report::ReadDatabase(conninfo, false, c, error)) << error;
    b.records = c.Finish(o);
    return b;
  }

  std::unique_ptr<testsupport::Postgres> db;
  std::string conninfo;
};

// The first line where two dumps part.
std::string FirstLine(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "\n  " + a.substr(from, a.find('\n', from) - from) + "\n  " + b.substr(from, b.find('\n', from) - from);
}

// Figures alike: counts and yields to the job; job times to the tenth (the
// middle of the tenth the exact one falls in); production to the minute, a
// minute more or less at each end of a run of jobs.
void ExpectAlike(const report::Figures& f, const report::Figures& r, const std::string& where) {
  EXPECT_EQ(f.jobs, r.jobs) << where;
  EXPECT_EQ(f.succeeded, r.succeeded) << where;
  EXPECT_EQ(f.failed, r.failed) << where;
  EXPECT_EQ(f.refused, r.refused) << where;
  EXPECT_EQ(f.units, r.units) << where;
  EXPECT_EQ(f.firstPassUnits, r.firstPassUnits) << where;
  EXPECT_EQ(f.finalUnits, r.finalUnits) << where;
  EXPECT_EQ(f.firstPassYield, r.firstPassYield) << where;
  EXPECT_EQ(f.finalYield, r.finalYield) << where;
  for (const auto& [a, b, what] : {std::tuple{f.medianJobS, r.medianJobS, "median"}, std::tuple{f.p90JobS, r.p90JobS, "p90"}}) {
    EXPECT_EQ(a < 0, b < 0) << where << " " << what;
    if (a >= 0 && b >= 0) {
      EXPECT_NEAR(a, b, 0.0501) << where << " " << what;
    }
  }
  EXPECT_NEAR(f.productionHours, r.productionHours, (2.0 * std::max(1u, r.jobs)) / 60) << where;
}

void ExpectAlike(const report::Summary& f, const report::Summary& r) {
  ExpectAlike(f.all, r.all, "all");
  EXPECT_EQ(f.recordsRead, r.recordsRead);
  EXPECT_EQ(f.unreadableLines, r.unreadableLines);
  EXPECT_EQ(f.skipped.laterSchema, r.skipped.laterSchema);
  EXPECT_EQ(f.skipped.fieldsMissing, r.skipped.fieldsMissing);
  EXPECT_EQ(f.skipped.implausible, r.skipped.implausible);
  EXPECT_EQ(f.skipped.notJson, r.skipped.notJson);
  EXPECT_EQ(f.conflicts, r.conflicts);
  EXPECT_EQ(f.duplicates, r.duplicates);
  EXPECT_EQ(f.jobsWithoutSerial, r.jobsWithoutSerial);
  EXPECT_EQ(f.jobsToldApart, r.jobsToldApart);
  EXPECT_EQ(f.first, r.first);
  EXPECT_EQ(f.last, r.last);
  EXPECT_EQ(f.versions, r.versions);
  EXPECT_EQ(f.nextSteps, r.nextSteps);
  EXPECT_EQ(f.suspectSlots, r.suspectSlots);
  EXPECT_EQ(f.stationMarked, r.stationMarked);
  ASSERT_EQ(f.tables.size(), r.tables.size());
  for (const auto& [table, keys] : r.tables) {
    ASSERT_TRUE(f.tables.count(table)) << table;
    const auto& mine = f.tables.at(table);
    EXPECT_EQ(mine.size(), keys.size()) << table;
    for (const auto& [key, figures] : keys) {
      const auto it = mine.find(key);
      if (it == mine.end()) {
        ADD_FAILURE() << table << " " << key << " missing";
        continue;
      }
      ExpectAlike(it->second, figures, table + " " + key);
    }
  }
}

// The questions a line asks of a year: everything, a day, a shift, a
// station's, a slot's, a key group's.
std::vector<std::pair<std::string, report::Options>> Questions(const std::string& day) {
  std::vector<std::pair<std::string, report::Options>> q;
  q.emplace_back("everything", report::Options{});
  report::Options o;
  o.window = {day, day};
  q.emplace_back("a day", o);
  o.window = {day + "T06:00", day + "T14:00"};
  q.emplace_back("a shift", o);
  o.station = "Line 2 station 02";
  q.emplace_back("a station's shift", o);
  o = {};
  o.slot = 8;
  q.emplace_back("a slot", o);
  o = {};
  o.group = 1;
  o.window = {"", day};
  q.emplace_back("a group up to a day", o);
  o = {};
  o.gapMs = 60 * 1000;
  q.emplace_back("with a short gap", o);
  return q;
}

TEST_F(ReportDatabase, TheFiguresOfAYearAreThoseOfItsRecords) {
  testsupport::TempDir dir;
  testsupport::YearShape shape;
  shape.records = 24000;
  shape.stations = 3;
  std::vector<std::string> lines;
  const testsupport::YearMade made = testsupport::WriteYear(dir / "line", shape, [&](const std::string& l) { lines.push_back(l); });
  // Stored out of order, as stations ship backlogs: the last station's
  // first, each batch back to front.
  std::vector<std::string> shuffled(lines.rbegin(), lines.rend());
  Store(shuffled);
  for (const auto& [name, o] : Questions(made.firstDay)) {
    SCOPED_TRACE(name);
    const Both b = Report(o);
    ASSERT_GT(b.records.all.jobs, 0u);
    ExpectAlike(b.figures, b.records);
  }
  // A window within hours is not the figures' to answer.
  report::Options within;
  within.window = {made.firstDay + "T06:30", made.firstDay + "T14:00"};
  report::Summary s;
  bool answered = true;
  std::string error;
  EXPECT_TRUE(report::SummarizeDatabase(conninfo, within, s, answered, error)) << error;
  EXPECT_FALSE(answered);
}

// What a line's database meets besides a plain year, all at once.
TEST_F(ReportDatabase, LateTwiceConflictingSetAsideAndOddRecordsKeepTheFiguresExact) {
  std::vector<JobRecord> jobs;
  auto job = [&](const char* serial, int minute, const char* result, int slot, int seconds = 45) {
    JobRecord r = testsupport::UnitJob(serial, minute, result, slot, seconds);
    r.recordId = "id-" + std::to_string(jobs.size());
    r.version = jobs.size() % 2 ? "1.4.2" : "1.4.1";
    r.imageMd5 = "aa11";
    r.firmware = "TK21 v1";
    jobs.push_back(r);
    return &jobs.back();
  };
  // A unit's retry stored before its first job, a unit that fails on two
  // slots, a unit without a serial told apart by the station, another of its
  // own, a refusal, a marked slot and a failure taken for the unit's, next
  // steps that tie.
  job("A", 30, records::kSuccess, 2);
  job("A", 10, records::kFailed, 1)->nextStep = "plug it in again";
  job("B", 11, records::kFailed, 1)->nextStep = "set the terminal aside for repair";
  job("B", 12, records::kFailed, 3)->nextStep = "set the terminal aside for repair";
  JobRecord* told = job("", 13, records::kFailed, 4);
  told->unit = "~Four-1/000001";
  told->nextStep = "plug it in again";
  job("", 14, records::kSuccess, 4)->unit = "~Four-1/000001";
  job("", 15, records::kSuccess, 5);
  JobRecord* refused = job("", 16, records::kRefused, 0, 0);
  refused->cause = "no-slot";
  for (int i = 0; i < 4; ++i) {
    JobRecord* worn = job(("W" + std::to_string(i)).c_str(), 20 + i, records::kFailed, 7);
    worn->slotSuspect = i >= 2;
    worn->judged = i == 3 ? "unit" : "slot";
    worn->causeWords = "unplugged at block 3";
  }
  job("C", 70, records::kSuccess, 6);  // the next hour
  std::vector<std::string> lines;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) lines.push_back(records::ToJsonLine(*it));
  // Twice; again with other content; lines set aside; records that are no job.
  lines.push_back(records::ToJsonLine(jobs[0]));
  JobRecord other = jobs[1];
  other.result = records::kSuccess;
  lines.push_back(records::ToJsonLine(other));
  lines.push_back("not json");
  lines.push_back("[1, 2]");
  lines.push_back("{\"schema\": 9, \"started\": \"x\"}");
  lines.push_back("{\"schema\": 2}");
  JobRecord backwards = *job("D", 40, records::kSuccess, 2);
  jobs.pop_back();
  backwards.recordId = "id-backwards";
  backwards.endedMs = backwards.startedMs - 1000;
  lines.push_back(records::ToJsonLine(backwards));
  Store(lines);
  for (const auto& [name, o] : Questions("2026-12-17")) {
    SCOPED_TRACE(name);
    const Both b = Report(o);
    ExpectAlike(b.figures, b.records);
  }
  const Both b = Report({});
  EXPECT_EQ(b.figures.conflicts, 1u);
  EXPECT_EQ(b.figures.skipped.implausible, 1u);
  EXPECT_EQ(b.figures.skipped.laterSchema, 1u);
  EXPECT_EQ(b.figures.all.units, 9u);  // A, B, the unit told apart, one of its own, four worn, C
  EXPECT_FALSE(b.figures.stationMarked.empty() && b.figures.suspectSlots.empty());
}

// The MES's question of a unit, answered from the units table: whether,
// with what, when and where it was flashed; a unit flashed at its retry, one
// never flashed and set aside, one without a serial.
TEST_F(ReportDatabase, TheMesAsksWhetherAUnitWasFlashedWithWhatWhenAndWhere) {
  std::vector<JobRecord> jobs;
  auto job = [&](const char* serial, int minute, const char* result, int slot, const char* md5) {
    JobRecord r = testsupport::UnitJob(serial, minute, result, slot);
    r.recordId = "mes-" + std::to_string(jobs.size());
    r.imageMd5 = md5;
    r.firmware = "TK21 v2";
    jobs.push_back(r);
    return &jobs.back();
  };
  job("R1", 20, records::kSuccess, 4, "bb22");
  job("R1", 5, records::kFailed, 2, "bb22");  // stored after its retry
  job("N1", 7, records::kFailed, 3, "bb22")->nextStep = "set the terminal aside for repair";
  job("", 9, records::kSuccess, 6, "cc33")->unit = "~Six-1/000001";
  Store(jobs);
  const auto r = db->Sql("quenta",
                         "SET ROLE quenta_owner; SELECT unit, flashed, firmware, to_char(flashed_at AT TIME ZONE 'UTC', "
                         "'HH24:MI'), flashed_station, flashed_slot, jobs, first_result, told_set_aside FROM "
                         "quenta_unit_answers ORDER BY unit");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "N1|f|||||1|failed|t\n"
            "R1|t|bb22 TK21 v2|07:20|ST1|4|2|failed|f\n"
            "~Six-1/000001 at ST1|t|cc33 TK21 v2|07:09|ST1|6|1|success|f\n");
}

// The list of units from the units table is the list a read of the records
// gives, in every form; a unit's history reads its own records.
TEST_F(ReportDatabase, TheUnitsAndAUnitsHistoryAreThoseOfTheRecords) {
  testsupport::TempDir dir;
  testsupport::YearShape shape;
  shape.records = 8000;
  shape.stations = 2;
  std::vector<std::string> lines;
  const testsupport::YearMade made =
      testsupport::WriteYear(dir / "line", shape, [&](const std::string& l) { lines.push_back(l); });
  Store(std::vector<std::string>(lines.rbegin(), lines.rend()));
  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' --db '" + db->Uri("quenta", "quenta_report") + "' ";
  for (const std::string& ask : std::vector<std::string>{"--units", "--units --csv", "--units --json", "--units --unit " + made.aSerial,
                                "--csv --unit " + made.aSerial}) {
    const auto kept = testsupport::RunCommand(report + ask + " 2>&1");
    const auto read = testsupport::RunCommand(report + ask + " --exact 2>&1");
    EXPECT_EQ(kept.status, 0) << ask << ": " << kept.output;
    EXPECT_GT(kept.output.size(), 100u) << ask;
    EXPECT_TRUE(kept.output == read.output) << ask << FirstLine(kept.output, read.output);
  }
}

// A month of the past archived as docs/collector.md does it: detached,
// dumped, dropped. The figures and units stay; its records are gone from the
// table, still known by their ids; restored and attached, they are read
// again.
TEST_F(ReportDatabase, AMonthArchivedKeepsItsFiguresAndComesBackWhole) {
  testsupport::TempDir dir;
  const int64_t today = static_cast<int64_t>(std::time(nullptr)) / 86400;
  std::vector<std::string> old, recent;
  // The first of the month two months back: a day of it holds them all.
  const std::string month = records::LocalText((today - 62) * testsupport::kDay, 0).substr(0, 7) + "-01";
  int64_t first = 0;
  ASSERT_TRUE(records::ParseUtc(month + "T00:00:00.000Z", first));
  testsupport::YearShape shape;
  shape.records = 3000;
  shape.stations = 1;
  shape.firstDay = first / testsupport::kDay;
  shape.offsetMinutes = 0;
  testsupport::WriteYear(dir / "old", shape, [&](const std::string& l) { old.push_back(l); });
  shape.firstDay = today - 1;
  shape.seed = 7;
  testsupport::WriteYear(dir / "recent", shape, [&](const std::string& l) { recent.push_back(l); });
  Store(old);
  Store(recent);
  report::Summary before;
  bool answered = false;
  std::string error;
  ASSERT_TRUE(report::SummarizeDatabase(conninfo, {}, before, answered, error)) << error;
  ASSERT_TRUE(answered);
  const auto detached = db->Sql("quenta", "SET ROLE quenta_owner; SELECT public.quenta_detach_month('" + month + "')");
  ASSERT_EQ(detached.status, 0) << detached.output;
  const std::string table = detached.output.substr(0, detached.output.find('\n'));
  const std::string dump = dir / (table + ".dump");
  const auto dumped =
      testsupport::RunCommand("pg_dump -Fc -t public." + table + " -f '" + dump + "' '" + conninfo + "' 2>&1");
  ASSERT_EQ(dumped.status, 0) << dumped.output;
  ASSERT_EQ(db->Sql("quenta", "DROP TABLE public." + table).status, 0);
  // The figures stay; the records of the month are not there to read.
  const Both after = Report({});
  EXPECT_EQ(after.figures.all.jobs, before.all.jobs);
  EXPECT_EQ(after.figures.all.units, before.all.units);
  EXPECT_LT(after.records.all.jobs, before.all.jobs);
  // A late copy of an archived record is known: not stored again.
  Store(std::vector<std::string>{old.front()});
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, std::to_string(recent.size()) + "\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_conflicts").output, "0\n");
  // Back: restored and attached, every record is read again.
  const auto restored = testsupport::RunCommand("pg_restore -d '" + conninfo + "' '" + dump + "' 2>&1");
  ASSERT_EQ(restored.status, 0) << restored.output;
  const auto attached = db->Sql("quenta", "SET ROLE quenta_owner; SELECT public.quenta_attach_month('" + month + "')");
  ASSERT_EQ(attached.status, 0) << attached.output;
  const Both back = Report({});
  EXPECT_EQ(back.records.all.jobs, before.all.jobs);
  ExpectAlike(back.figures, back.records);
}

// Rows deleted other than by a month's archive put the figures out of step:
// the report reads the records and says so, until they are made anew.
TEST_F(ReportDatabase, RowsDeletedPutTheFiguresOutOfStepAndTheReportSaysSo) {
  testsupport::TempDir dir;
  testsupport::YearShape shape;
  shape.records = 3000;
  shape.stations = 1;
  std::vector<std::string> lines;
  testsupport::WriteYear(dir / "line", shape, [&](const std::string& l) { lines.push_back(l); });
  Store(lines);
  ASSERT_EQ(db->Sql("quenta", "DELETE FROM quenta_records WHERE id IN (SELECT id FROM quenta_records LIMIT 5)").status, 0);
  report::Summary s;
  bool answered = true;
  std::string note;
  ASSERT_TRUE(report::SummarizeDatabase(conninfo, {}, s, answered, note)) << note;
  EXPECT_FALSE(answered);
  EXPECT_NE(note.find("out of step"), std::string::npos) << note;
  const auto rebuilt = db->Sql("quenta", "SET ROLE quenta_owner; SELECT public.quenta_rollup_rebuild()");
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
  const Both b = Report({});
  EXPECT_EQ(b.figures.all.jobs, lines.size() - 5);
  ExpectAlike(b.figures, b.records);
}

// An older table's records are brought into the figures when the file is
// run again; running it again after that changes nothing.
TEST_F(ReportDatabase, RecordsStoredBeforeTheFiguresWereKeptAreBroughtIn) {
  testsupport::TempDir dir;
  testsupport::YearShape shape;
  shape.records = 6000;
  shape.stations = 2;
  std::vector<std::string> lines;
  testsupport::WriteYear(dir / "line", shape, [&](const std::string& l) { lines.push_back(l); });
  Store(lines);
  const Both before = Report({});
  for (const char* step : {"ALTER TABLE quenta_records DISABLE TRIGGER quenta_rollup",
                           "TRUNCATE quenta_rollup, quenta_units, quenta_failures, quenta_skipped, quenta_versions"}) {
    const auto r = db->Sql("quenta", step);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  for (int run = 0; run < 2; ++run) {
    const auto again = db->SqlFile("quenta", kSql, "quenta_owner");
    ASSERT_EQ(again.status, 0) << again.output;
    const Both after = Report({});
    ExpectAlike(after.figures, after.records);
    EXPECT_EQ(after.figures.all.units, before.figures.all.units);
    EXPECT_EQ(after.figures.all.jobs, before.figures.all.jobs);
  }
}

// The figures made at once from every record (an older table brought in, a
// bulk load) are those the records made one by one.
TEST_F(ReportDatabase, TheFiguresMadeAtOnceAreThoseMadeRecordByRecord) {
  testsupport::TempDir dir;
  testsupport::YearShape shape;
  shape.records = 12000;
  shape.stations = 2;
  std::vector<std::string> lines;
  testsupport::WriteYear(dir / "line", shape, [&](const std::string& l) { lines.push_back(l); });
  std::vector<std::string> late(lines.rbegin(), lines.rend());
  late.push_back(lines[5]);
  late.push_back("{\"schema\": 2}");
  Store(late);
  // Every table as text, the lists that follow arrival in a fixed order.
  const std::string dump =
      "SELECT string_agg(t, E'\\n' ORDER BY t) FROM ("
      " SELECT concat_ws('|', hour, station, slot, grp, firmware, cause, result, next_step, jobs, units, first_pass,"
      "   final, without_serial, told_apart, minutes, points, spill, spans, first_start, first_offset, last_end,"
      "   last_offset, marked_end, marked_offset, (SELECT string_agg(b || ':' || c, ',' ORDER BY b) FROM"
      "   unnest(bins, counts) AS x(b, c))) AS t FROM quenta_rollup"
      " UNION ALL SELECT concat_ws('|', unit_key, serial, jobs, first_started, first_lasted, first_offset, first_result,"
      "   first_hour, first_station, first_slot, first_grp, first_firmware, first_cause, first_step, last_started,"
      "   last_lasted, last_offset, last_result, last_station, last_slot, flashed_started, flashed_offset,"
      "   flashed_station, flashed_slot, flashed_firmware, told_set_aside, (SELECT string_agg(a || ':' || b || ':' || c,"
      "   ',' ORDER BY a) FROM unnest(slots, slot_started, slot_lasted) AS x(a, b, c)), (SELECT string_agg(a || ':' || b,"
      "   ',' ORDER BY a) FROM unnest(causes, cause_jobs) AS x(a, b))) FROM quenta_units"
      " UNION ALL SELECT concat_ws('|', hour, station, slot, grp, unit_key, cause, judged_unit, jobs) FROM quenta_failures"
      " UNION ALL SELECT concat_ws('|', reason, records) FROM quenta_skipped"
      " UNION ALL SELECT version FROM quenta_versions) all_rows";
  const auto oneByOne = db->Sql("quenta", dump);
  ASSERT_EQ(oneByOne.status, 0) << oneByOne.output;
  ASSERT_GT(oneByOne.output.size(), 10000u);
  const auto rebuilt = db->Sql("quenta", "SET ROLE quenta_owner; SELECT public.quenta_rollup_rebuild()");
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.output;
  const auto atOnce = db->Sql("quenta", dump);
  EXPECT_TRUE(atOnce.output == oneByOne.output) << FirstLine(atOnce.output, oneByOne.output);
}

}  // namespace
