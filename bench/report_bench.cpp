// quenta-report over a line's year of records: 100,000 and 1,000,000 jobs of
// ten stations, read from files as the line keeps them. Wall time and the
// program's peak resident size (the figures for the notes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "jobrecord.h"
#include "test_support.h"

namespace {

// `jobs` records in one file per station, a unit in ten failing first.
void Generate(const std::string& folder, int jobs) {
  std::mt19937 random(17);
  const int64_t start = 20804LL * 86400000;  // 2026-12-17
  std::ofstream files[10];
  for (int s = 0; s < 10; ++s) {
    testsupport::MakeDirs(folder + "/st" + std::to_string(s));
    files[s].open(folder + "/st" + std::to_string(s) + "/2026-12-17.jsonl");
  }
  int unit = 0;
  for (int i = 0; i < jobs; ++i) {
    records::JobRecord r;
    const int station = i % 10;
    r.recordId = records::NewRecordId();
    r.startedMs = start + static_cast<int64_t>(i) * 3000;
    r.endedMs = r.startedMs + 20000 + static_cast<int64_t>(random() % 20000);
    r.utcOffsetMinutes = 60;
    r.station = "Line 2 station " + std::to_string(station);
    r.version = "1.0.0";
    r.slot = 1 + static_cast<int>(random() % 10);
    r.port = "COM" + std::to_string(10 + r.slot);
    r.usbSerial = "A" + std::to_string(unit);
    const bool fails = random() % 10 == 0;
    if (!fails) ++unit;  // a failed unit comes back once
    r.group = 0;
    r.result = fails ? records::kFailed : records::kSuccess;
    r.cause = fails ? "unplugged" : "none";
    r.imageMd5 = "1efe460f3d845c6372c6ead4476873e5";
    r.blocksTotal = r.blocksSent = 120;
    files[station] << records::ToJsonLine(r) << '\n';
  }
}

void ReportOver(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  testsupport::TempDir dir;
  Generate(dir.path() + "/line", jobs);
  const std::string program = testsupport::BinDir() + "/quenta-report";
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::execl(program.c_str(), program.c_str(), "--csv", (dir.path() + "/line").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
}

BENCHMARK(ReportOver)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
