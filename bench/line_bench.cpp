// The line's path, measured: ten stations' backlog shipped over RELP to
// the collector as shipped (Debian's rsyslog with quenta-collector) on
// 127.0.0.1, into its files and into the table, and quenta-report over a year of records
// from the collector's PostgreSQL table beside the same from files. Figures
// for the notes, never pass/fail.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "line_records.h"
#include "line_servers.h"
#include "link.h"
#include "shipper.h"
#include "tls.h"

namespace {

bool HaveCollector() {
  return ::access(testsupport::kRsyslogd, X_OK) == 0 &&
         std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so");
}

// Ten stations' records waiting (written while the collector was away, or
// before shipping was set) until all are held by the collector: in the
// clear (tls 0) or over TLS with each station's certificate on its own
// input (1); into the collector's files only (db 0), or on until the
// loader has brought every one into the line's table (1). Every record is
// on the collector's disk, synced, before the station is answered.
void ShipBacklog(benchmark::State& state) {
  if (!HaveCollector()) return state.SkipWithError("rsyslog-relp is not installed");
  const int records = static_cast<int>(state.range(0));
  const bool tls = state.range(1) != 0;
  const bool intoTable = state.range(2) != 0;
  testsupport::TempDir dir;
  testsupport::GenerateLineRecords(dir / "line", records);
  std::unique_ptr<testsupport::Postgres> db;
  if (intoTable) {
    db = std::make_unique<testsupport::Postgres>();
    std::string made;
    if (!db->Ready() ||
        !db->MakeLineDatabase(std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql", made))
      return state.SkipWithError("no PostgreSQL cluster");
  }
  std::vector<std::string> names;
  for (int s = 0; s < 10; ++s) names.push_back("st" + std::to_string(s) + ".stations.line");
  const testsupport::LineCertificates line(QUENTA_SOURCE_DIR, dir / "pki", "localhost", tls ? names : std::vector<std::string>{});
  if (tls && !line.made) return state.SkipWithError("the line's certificates could not be made");
  const int port = testsupport::FreeServerPort();
  // Over TLS each station on its own input, as shipped.
  testsupport::CollectorTls collectorTls{line.dir, {}};
  std::vector<int> ports(10, port);
  for (int s = 0; tls && s < 10; ++s) {
    ports[s] = s ? testsupport::FreeServerPort() : port;
    collectorTls.stations.push_back({"Line 2 station " + std::to_string(s), line.Certificate(names[s]), ports[s]});
  }
  testsupport::Rsyslog collector(dir / "collector",
                                 testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files",
                                                              intoTable ? db->Uri("quenta", "rsyslog") : "",
                                                              tls ? &collectorTls : nullptr),
                                 port);
  for (auto _ : state) {
    std::vector<std::unique_ptr<shipping::Shipper>> shippers;
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < 10; ++s) {
      shipping::Shipper::Settings settings;
      settings.folder = dir / ("line/st" + std::to_string(s));
      settings.to = {tls ? "localhost" : "127.0.0.1", static_cast<uint16_t>(ports[s]), tls,
                     {line.Ca(), line.Certificate(names[s]), line.Key(names[s])}};
      shippers.push_back(std::make_unique<shipping::Shipper>());
      shippers.back()->Start(settings, [](const std::string&) {});
    }
    uint64_t sent = 0;
    while (sent < static_cast<uint64_t>(records)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sent = 0;
      for (const auto& s : shippers) sent += s->Sent();
    }
    const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double seconds = answered;
    if (intoTable) {
      for (;;) {
        const auto r = db->Sql("quenta", "SELECT count(*) FROM quenta_records");
        if (r.status == 0 && std::stoll(r.output) >= records) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetIterationTime(seconds);
    state.counters["answered_per_s"] = records / answered;
    state.counters["records_per_s"] = records / seconds;
  }
}
BENCHMARK(ShipBacklog)
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->ArgNames({"records", "tls", "db"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One station's TLS session to the collector (rsyslog's imrelp over TLS, as
// shipped): TCP, the handshake with the station's certificate, and the
// goodbye, through the platform's TLS (the library in the label).
void TlsHandshake(benchmark::State& state) {
  if (!HaveCollector()) return state.SkipWithError("rsyslog-relp is not installed");
  testsupport::TempDir dir;
  const testsupport::LineCertificates line(QUENTA_SOURCE_DIR, dir / "pki", "localhost", {"st0.stations.line"});
  if (!line.made) return state.SkipWithError("the line's certificates could not be made");
  const int port = testsupport::FreeTcpPort();
  testsupport::CollectorTls tls{line.dir, {{"Line 2 station 0", line.Certificate("st0.stations.line"), port}}};
  testsupport::Rsyslog collector(dir / "collector",
                                 testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files", "", &tls), port);
  const shipping::TlsFiles files{line.Ca(), line.Certificate("st0.stations.line"), line.Key("st0.stations.line")};
  std::string session;
  for (auto _ : state) {
    shipping::Link link;
    const std::string why = link.Open("localhost", static_cast<uint16_t>(port), &files, 5000, nullptr);
    if (!why.empty()) return state.SkipWithError(why.c_str());
    session = link.Session();
    link.Close();
  }
  state.SetLabel(platform::TlsLibrary() + ", " + session);
}
BENCHMARK(TlsHandshake)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One run of quenta-report: wall time and peak resident size.
void RunReport(benchmark::State& state, const std::vector<std::string>& args) {
  const std::string program = testsupport::BinDir() + "/quenta-report";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!::freopen("/dev/null", "w", stdout)) ::_exit(126);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("quenta-report failed");
  }
}

// A year of a line's records, in files and in the table, made once.
struct Year {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Postgres> db;
  std::string uri;
  bool ready = false;
  explicit Year(int records) {
    testsupport::GenerateLineRecords(dir / "line", records);
    // Memory for the report rows' index (about 190 MB a million records), as
    // a line's database server is given a quarter of its memory.
    db = std::make_unique<testsupport::Postgres>("-c shared_buffers=1GB");
    std::string made;
    if (!db->Ready() || !db->MakeLineDatabase(std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql", made))
      return;
    // The lines as they are, loaded in one statement (the collector's path
    // goes row by row; here only the reading is measured), and vacuumed as
    // autovacuum keeps the table.
    std::string load = "CREATE TEMP TABLE l (line text);";
    for (int s = 0; s < 10; ++s)
      load += "\\copy l FROM '" + (dir / ("line/st" + std::to_string(s) + "/2026-12-17.jsonl")) +
              "' WITH (FORMAT csv, DELIMITER E'\\x01', QUOTE E'\\x02')\n";
    testsupport::WriteFile(dir / "load.sql", load + "INSERT INTO quenta_records (rec) SELECT line::jsonb FROM l;\n"
                                                    "VACUUM ANALYZE quenta_records;\n");
    ready = db->SqlFile("quenta", dir / "load.sql").status == 0;
    uri = db->Uri("quenta", "quenta_report");
  }
};

Year& YearOf(int records) {
  static std::unique_ptr<Year> year;
  if (!year) year = std::make_unique<Year>(records);
  return *year;
}

void ReportFromFiles(benchmark::State& state) {
  Year& y = YearOf(static_cast<int>(state.range(0)));
  RunReport(state, {state.range(1) ? "--units" : "--csv", y.dir / "line"});
}
void ReportFromDatabase(benchmark::State& state) {
  Year& y = YearOf(static_cast<int>(state.range(0)));
  if (!y.ready) return state.SkipWithError("no PostgreSQL cluster");
  RunReport(state, {state.range(1) ? "--units" : "--csv", "--db", y.uri});
}
// range(1): 0 the default figures, 1 --units. Three runs each, the median
// given: the first after the load finds the caches cold.
BENCHMARK(ReportFromFiles)->Args({1000000, 0})->Args({1000000, 1})->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ReportFromDatabase)->Args({1000000, 0})->Args({1000000, 1})->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
