// quenta-report over a line's year of records: 100,000 and 1,000,000 jobs of
// ten stations, read from files as the line keeps them. Wall time and the
// program's peak resident size (the figures for the notes).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "line_records.h"

namespace {

void ReportOver(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  testsupport::TempDir dir;
  testsupport::GenerateLineRecords(dir.path() + "/line", jobs);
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
