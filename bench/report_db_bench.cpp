// The line's database at a year's scale, on two cores (this process, its
// PostgreSQL and every quenta-report it starts run on cores 0 and 1, as a
// line's server might): records stored through the collector's function
// with the figures kept and without; a year loaded in bulk and its figures
// made at once; then quenta-report --db for a year, a shift, the units and
// one unit's history, beside --exact (the same from the records). Figures
// for the notes, never pass/fail.
//   QUENTA_BENCH_DB_SIZES  records of the years loaded (default 1000000,10000000)
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "line_servers.h"
#include "year_records.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kSql = std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// quenta-report as a process: its wall time and peak resident size.
std::pair<double, double> Measure(const std::vector<std::string>& args) {
  // The clock starts before the fork, so the figure covers starting the process and loading the
  // program as well as its work.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<char*> argv;
    // execv takes pointers to non-const char but leaves the strings alone, and `args` outlives the
    // call, so casting const away is sound here.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // wait4 fills `usage` for this one child, so a large earlier report can't raise a later one's
  // peak. Linux gives ru_maxrss in KiB: 204800 comes out as 200.
  return {Seconds(start), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Takes both kinds of success, since a SELECT ends in PGRES_TUPLES_OK and other commands in
// PGRES_COMMAND_OK. For several statements in one string, PQexec hands back only the last result.
bool Exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "bench_report_db: %s: %s", sql.substr(0, 80).c_str(), PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// A cluster of its own with a line's database, for the whole run.
struct Line {
  std::unique_ptr<testsupport::Postgres> db;
  std::string conninfo, uri;
  bool ready = false;

  Line() {
    db = std::make_unique<testsupport::Postgres>(
        "-c shared_buffers=1GB -c work_mem=256MB -c maintenance_work_mem=1GB -c max_wal_size=16GB "
        "-c checkpoint_timeout=30min");
    std::string made;
    // MakeLineDatabase runs only once the cluster is up; if the cluster is not, `made` stays empty
    // and the message below ends after its colon.
    ready = db->Ready() && db->MakeLineDatabase(kSql, made);
    if (!ready) std::fprintf(stderr, "bench_report_db: no PostgreSQL cluster: %s\n", made.c_str());
    conninfo = db->ConnInfo("quenta");
    uri = db->Uri("quenta", "quenta_report");
  }
  // Each call opens a session of its own, closed by PQfinish when the pointer goes, so a role set
  // in one benchmark can't carry over into the next.
  Connection Connect() const {
    Connection c(PQconnectdb(conninfo.c_str()), &PQfinish);
    return c;
  }
  void Empty() const {
    auto c = Connect();
    Exec(c.get(), "TRUNCATE quenta_records, quenta_record_ids, quenta_rollup, quenta_units, quenta_failures, "
                  "quenta_skipped, quenta_versions, quenta_conflicts, quenta_rejected");
    Exec(c.get(), "UPDATE quenta_figures_state SET stale = false, since = NULL");
  }
};

// The cluster is started by the first call, which is main's check before the benchmarks run, so
// its start falls in no measured time. It lives until the process exits.
Line& TheLine() {
  static Line line;
  return line;
}

// `lines` through the collector's function, one call a line as rsyslog makes
// them, in transactions of 500: records a second.
double StoreRate(const std::vector<std::string>& lines, bool figures) {
  Line& line = TheLine();
  line.Empty();
  auto c = line.Connect();
  // Switched before SET ROLE and back after RESET ROLE, because ALTER TABLE needs the rights of
  // the table's owner.
  Exec(c.get(), std::string("ALTER TABLE quenta_records ") + (figures ? "ENABLE" : "DISABLE") + " TRIGGER quenta_rollup");
  Exec(c.get(), "SET ROLE rsyslog");
  const auto start = Clock::now();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i % 500 == 0) Exec(c.get(), i ? "COMMIT; BEGIN" : "BEGIN");
    const char* values[] = {lines[i].c_str(), "192.0.2.1"};
    PGresult* r = PQexecParams(c.get(), "SELECT public.quenta_record_in($1, $2)", 2, nullptr, values, nullptr, nullptr, 0);
    PQclear(r);
  }
  Exec(c.get(), "COMMIT");
  // Taken after the last COMMIT, so the rate pays for every batch's commit, but before the role
  // and trigger are put back.
  const double rate = static_cast<double>(lines.size()) / Seconds(start);
  Exec(c.get(), "RESET ROLE");
  Exec(c.get(), "ALTER TABLE quenta_records ENABLE TRIGGER quenta_rollup");
  return rate;
}

void StoreThroughTheCollector(benchmark::State& state) {
  const bool figures = state.range(0) != 0;
  // Made once and kept, so the runs with and without figures store the same lines.
  static std::vector<std::string> lines;
  if (lines.empty()) {
    testsupport::YearShape shape;
    shape.records = 20000;
    testsupport::WriteYear("", shape, [&](const std::string& l) { lines.push_back(l); });
  }
  for (auto _ : state) {
    const double rate = StoreRate(lines, figures);
    // Turns the rate back into seconds, leaving out the emptying and the trigger switch: 20,000
    // lines at 5,000 a second give 4 s.
    state.SetIterationTime(static_cast<double>(lines.size()) / rate);
    state.counters["records_per_s"] = rate;
  }
}

// A year loaded in bulk (COPY, then into the months), its figures made at
// once; the time of each step.
bool LoadYear(size_t records, benchmark::State& state) {
  Line& line = TheLine();
  line.Empty();
  auto c = line.Connect();
  Exec(c.get(), "DROP TABLE IF EXISTS bench_stage");
  // UNLOGGED keeps the staging rows out of the write-ahead log; they are dropped at the end, so
  // nothing needs them after a crash.
  Exec(c.get(), "CREATE UNLOGGED TABLE bench_stage (line text)");
  auto start = Clock::now();
  if (PQresultStatus(PQexec(c.get(), "COPY bench_stage FROM STDIN")) != PGRES_COPY_IN) return false;
  std::string chunk;
  testsupport::YearShape shape;
  shape.records = records;
  testsupport::WriteYear("", shape, [&](const std::string& l) {
    for (char ch : l) {
      // COPY's text format reads a backslash as an escape. Doubling it keeps JSON's two characters
      // \n as they are; otherwise they would arrive as a real line break inside the record.
      if (ch == '\\') chunk += '\\';
      chunk += ch;
    }
    chunk += '\n';
    // Sends about 1 MiB at a time, so memory stays flat whatever the year's size; what remains
    // goes after the loop.
    if (chunk.size() > (1u << 20)) {
      PQputCopyData(c.get(), chunk.data(), static_cast<int>(chunk.size()));
      chunk.clear();
    }
  });
  PQputCopyData(c.get(), chunk.data(), static_cast<int>(chunk.size()));
  PQputCopyEnd(c.get(), nullptr);
  PQclear(PQgetResult(c.get()));
  // Includes generating the lines, since WriteYear runs inside the COPY.
  state.counters["copy_s"] = Seconds(start);
  start = Clock::now();
  // With the trigger off, the insert doesn't keep the figures row by row; quenta_rollup_rebuild
  // makes them in one pass below.
  Exec(c.get(), "ALTER TABLE quenta_records DISABLE TRIGGER quenta_rollup");
  Exec(c.get(), "SELECT public.quenta_month_partition(m) FROM (SELECT DISTINCT public.quenta_month(line::jsonb) m "
                "FROM bench_stage) x");
  Exec(c.get(), "INSERT INTO quenta_records (month, rec) SELECT public.quenta_month(j), j FROM "
                "(SELECT line::jsonb AS j FROM bench_stage) s");
  // The insert above names only quenta_records, so the ids are filled in here. Records without an
  // id are left out, and a repeated id keeps a single row.
  Exec(c.get(), "INSERT INTO quenta_record_ids (record_id, digest, month) SELECT record_id, md5(rec::text), month "
                "FROM quenta_records WHERE record_id IS NOT NULL ON CONFLICT DO NOTHING");
  Exec(c.get(), "ALTER TABLE quenta_records ENABLE TRIGGER quenta_rollup");
  state.counters["into_months_s"] = Seconds(start);
  start = Clock::now();
  Exec(c.get(), "SET ROLE quenta_owner");
  const bool rebuilt = Exec(c.get(), "SELECT public.quenta_rollup_rebuild()");
  Exec(c.get(), "RESET ROLE");
  state.counters["figures_s"] = Seconds(start);
  Exec(c.get(), "DROP TABLE bench_stage");
  // Must run outside a transaction, as it does here. No step's counter holds its time, but the
  // iteration's time in QuestionsOfAYear does.
  Exec(c.get(), "VACUUM ANALYZE");
  return rebuilt;
}

std::string Report() { return testsupport::BinDir() + "/quenta-report"; }

// The year's questions from the database, each as a process.
void QuestionsOfAYear(benchmark::State& state) {
  const size_t records = static_cast<size_t>(state.range(0));
  struct statvfs fs {};
  ::statvfs(testsupport::BinDir().c_str(), &fs);
  const double freeGB = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) / 1e9;
  // Allows 2.2 kB a record plus 10 GB: 1,000,000 records need 12.2 GB free, 10,000,000 need 32 GB.
  if (freeGB < static_cast<double>(records) * 2.2e-6 + 10) {
    state.SkipWithError("no room on the disk for the database");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!LoadYear(records, state)) {
      state.SkipWithError("the year could not be loaded");
      return;
    }
    // The iteration's time is the load alone; the reports appear only as counters, such as year_s
    // and year_MB.
    state.SetIterationTime(Seconds(start));
    const std::string db = TheLine().uri;
    const std::string day = "2026-01-07";
    struct Ask {
      const char* name;
      std::vector<std::string> args;
    };
    const std::vector<Ask> asks = {
        {"year", {Report(), "--csv", "--db", db}},
        {"year_exact", {Report(), "--csv", "--exact", "--db", db}},
        {"shift", {Report(), "--csv", "--since", day + "T06:00", "--until", day + "T14:00", "--db", db}},
        {"units", {Report(), "--units", "--csv", "--db", db}},
        {"unit", {Report(), "--units", "--unit", "QT0100000026", "--db", db}},
    };
    // Each question is asked once, in this order, so a later one may find pages in the cache that
    // an earlier one read.
    for (const Ask& a : asks) {
      const auto [seconds, peak] = Measure(a.args);
      state.counters[std::string(a.name) + "_s"] = seconds;
      state.counters[std::string(a.name) + "_MB"] = peak;
    }
    // Gives the disk space back before the next size checks for room.
    TheLine().Empty();
  }
}

std::vector<int64_t> Sizes() {
  const char* text = std::getenv("QUENTA_BENCH_DB_SIZES");
  std::string list = text ? text : "1000000,10000000";
  std::vector<int64_t> sizes;
  // For "1000000,10000000" the first comma is at 7, giving 1000000, and `at` moves to 8; no comma
  // follows, so substr runs to the end and the loop stops. A trailing comma adds no size.
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    sizes.push_back(std::strtoll(list.substr(at, comma - at).c_str(), nullptr, 10));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  // Two cores for all of it: this process, its PostgreSQL, each report.
  cpu_set_t cpus;
  // The affinity passes to child processes, so it has to be set before TheLine starts PostgreSQL.
  CPU_ZERO(&cpus);
  CPU_SET(0, &cpus);
  CPU_SET(1, &cpus);
  ::sched_setaffinity(0, sizeof cpus, &cpus);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("store/without_figures", StoreThroughTheCollector)->Arg(0)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("store/with_figures", StoreThroughTheCollector)->Arg(1)->Iterations(1)->UseManualTime();
  auto* year = benchmark::RegisterBenchmark("db_year", QuestionsOfAYear);
  for (int64_t n : Sizes()) year->Arg(n);
  year->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  if (!TheLine().ready) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
