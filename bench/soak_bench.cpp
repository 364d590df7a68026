// Soak: one station, many downloads of a small image in a row over two
// slots. Open descriptors, threads and resident memory at the start and the
// end, and the job rate. QUENTA_SOAK_JOBS sets the count (default 1000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "station_harness.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void BM_Soak(benchmark::State& state) {
  const char* env = std::getenv("QUENTA_SOAK_JOBS");
  const int jobs = env ? std::max(2, std::atoi(env)) : 1000;
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    station.WriteKey();
    const harness::Group& g = station.AddGroup(0, 65536 - 128 + 1024);
    station.BindAt({1, 2});
    station.Launch(true);
    station.WaitForLine("reset 10", 20000);
    std::this_thread::sleep_for(300ms);
    // The first round warms up what stays for the process's life.
    auto round = [&] {
      const size_t from = station.Lines().size();
      termsim::Config c;
      c.keyHash = g.keyHash;
      station.Plug("1-1", 1, c);
      station.Plug("1-2", 2, c);
      bool ok = station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from) &&
                station.WaitForLine("slot 2 2 Firmware downloaded successfully", 60000, from);
      station.Unplug("1-1");
      station.Unplug("1-2");
      std::this_thread::sleep_for(50ms);
      return ok;
    };
    round();
    std::this_thread::sleep_for(200ms);
    const int fds0 = station.OpenFdCount(), threads0 = station.ThreadCount();
    const long rss0 = station.MemoryKiB("VmRSS");
    const auto start = Clock::now();
    int ok = 0;
    for (int done = 0; done < jobs; done += 2) ok += 2 * round();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(200ms);
    state.counters["jobs"] = jobs;
    state.counters["jobs_ok"] = ok;
    state.counters["jobs_per_minute"] = jobs / seconds * 60;
    state.counters["fds_start"] = fds0;
    state.counters["fds_end"] = station.OpenFdCount();
    state.counters["threads_start"] = threads0;
    state.counters["threads_end"] = station.ThreadCount();
    state.counters["rss_start_MiB"] = static_cast<double>(rss0) / 1024;
    state.counters["rss_end_MiB"] = static_cast<double>(station.MemoryKiB("VmRSS")) / 1024;
    station.Terminate();
  }
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
