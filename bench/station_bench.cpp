// Whole-station figures through quenta-sim on a simulated root:
//  - CPU of an idle station with 0, 20 and 200 ports present, over 10 s;
//  - downloads of a 512 KiB package, one terminal and then ten at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "station_harness.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void BM_IdleStation(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    for (int i = 0; i < ports; ++i) {
      station.Sim().PinComNumber("3-" + std::to_string(i) + ":1.0", 100 + i);
      station.Sim().Plug("3-" + std::to_string(i), simroot::UsbDeviceInfo{}, {{"Other serial port", "/dev/null"}});
    }
    station.Launch(true);
    station.WaitForLine("reset 10", 20000);
    std::this_thread::sleep_for(1s);  // start-up is not idling
    const double cpu0 = station.CpuSeconds();
    std::this_thread::sleep_for(10s);
    const double cpu = station.CpuSeconds() - cpu0;
    state.counters["cpu_percent_of_one_core"] = cpu / 10.0 * 100.0;
    station.Terminate();
  }
}
BENCHMARK(BM_IdleStation)->Arg(0)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

// Seconds from the arrival report to the success report, less the job's
// fixed waits (800 + 1000 + 100 ms).
void BM_Downloads(benchmark::State& state) {
  const int terminals = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    station.WriteKey();
    const harness::Group& g = station.AddGroup(0, 524288 - 256);
    std::vector<int> coms;
    for (int i = 1; i <= 10; ++i) coms.push_back(i);
    station.BindAt(coms);
    station.Launch(true);
    station.WaitForLine("reset 10", 20000);
    std::this_thread::sleep_for(300ms);
    const double cpu0 = station.CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < terminals; ++i) {
      termsim::Config c;
      c.keyHash = g.keyHash;
      station.Plug("1-" + std::to_string(i + 1), i + 1, c);
    }
    double worstJob = 0, sumJob = 0;
    int ok = 0;
    for (int i = 1; i <= terminals; ++i) {
      ok += station.WaitForLine("slot " + std::to_string(i) + " 2 Firmware downloaded successfully", 120000);
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const auto lines = station.Lines();
    const auto times = station.LineTimes();
    for (int i = 1; i <= terminals; ++i) {
      const std::string p = "slot " + std::to_string(i) + " ";
      Clock::time_point begin{}, end{}, first{}, last{};
      for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k] == p + "1 AT device insertion") begin = times[k];
        if (lines[k] == p + "2 Firmware downloaded successfully") end = times[k];
        if (lines[k] == p + "1 Downloading firmware   [0 %]" && first == Clock::time_point{}) first = times[k];
        if (lines[k] == p + "1 Checking data..") last = times[k];
      }
      const double job = std::chrono::duration<double>(end - begin).count() - 1.9;
      worstJob = std::max(worstJob, job);
      sumJob += job;
      if (i == 1) {
        const double frames = (524288.0 - 256 + 128 - 65536) / 512.0;
        state.counters["ms_per_block"] = std::chrono::duration<double, std::milli>(last - first).count() / frames;
      }
    }
    state.counters["jobs_ok"] = ok;
    state.counters["mean_job_s_without_waits"] = sumJob / terminals;
    state.counters["worst_job_s_without_waits"] = worstJob;
    state.counters["total_s"] = total;
    state.counters["station_cpu_s"] = station.CpuSeconds() - cpu0;
    state.counters["station_peak_rss_MiB"] = static_cast<double>(station.MemoryKiB("VmHWM")) / 1024.0;
    station.Terminate();
  }
}
BENCHMARK(BM_Downloads)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
