// One 512-byte data frame exchange against the simulator: median wall time
// and CPU time per frame answering at once, and the time the station adds to
// each exchange when the terminal takes a while over each block.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "easyserialport.h"
#include "frames.h"
#include "sim_fixture.h"
#include "termsim.h"
#include "trace.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_DataFrameExchange(benchmark::State& state) {
  platform::SetTraceEnabled(false);
  testsupport::SimRootFixture root;
  termsim::TerminalSimulator terminal({});
  terminal.Start();
  root.PlugAt("1-1", terminal.SlavePath(), 1);
  CEasySerialPort channel;
  channel.Open(1, 115200, 0, 8, 0, 0);
  std::vector<uint8_t> block(512, 0x5A);
  // A body long enough for every frame the run sends.
  frames::UpdateStart(channel, 0, 16 * 1024 * 1024);
  int seq = 0;
  uint32_t offset = 0;
  std::vector<double> perFrame;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    seq = (seq + 2) & 0xFF;
    auto t = std::chrono::steady_clock::now();
    int r = frames::UpdateData(channel, seq, offset, block.data(), 512);
    perFrame.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    if (r != 0) state.SkipWithError("frame refused");
    offset += 512;
  }
  const double cpu = CpuSeconds() - cpu0;
  std::sort(perFrame.begin(), perFrame.end());
  state.counters["median_ms"] = perFrame.empty() ? 0 : perFrame[perFrame.size() / 2];
  state.counters["station_cpu_ms_per_frame"] = perFrame.empty() ? 0 : cpu * 1000 / static_cast<double>(perFrame.size());
}

BENCHMARK(BM_DataFrameExchange)->Iterations(3000)->Unit(benchmark::kMillisecond);

// Time per exchange less the terminal's own time over it (from the whole
// request to its answer written, as the simulator measures it): what the
// station and the line add. Target: under 0.1 ms.
void BM_StationAddedLatency(benchmark::State& state) {
  platform::SetTraceEnabled(false);
  testsupport::SimRootFixture root;
  termsim::Config config;
  config.deviceTimeMs = static_cast<double>(state.range(0));
  termsim::TerminalSimulator terminal(config);
  terminal.Start();
  root.PlugAt("1-1", terminal.SlavePath(), 1);
  CEasySerialPort channel;
  channel.Open(1, 115200, 0, 8, 0, 0);
  std::vector<uint8_t> block(512, 0x5A);
  frames::UpdateStart(channel, 0, 16 * 1024 * 1024);
  int seq = 0;
  uint32_t offset = 0;
  const double held0 = terminal.HeldMs();
  std::vector<double> added;
  double total = 0;
  for (auto _ : state) {
    seq = (seq + 2) & 0xFF;
    const double before = terminal.HeldMs();
    const auto t = std::chrono::steady_clock::now();
    if (frames::UpdateData(channel, seq, offset, block.data(), 512) != 0) state.SkipWithError("frame refused");
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    // The simulator adds its share after writing the answer: wait for it.
    double held = terminal.HeldMs();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (held == before && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
      held = terminal.HeldMs();
    }
    added.push_back(wall - (held - before));
    total += wall;
    offset += 512;
  }
  std::sort(added.begin(), added.end());
  const size_t n = added.size();
  state.counters["device_ms"] = config.deviceTimeMs;
  state.counters["ms_per_exchange"] = n ? total / static_cast<double>(n) : 0;
  state.counters["added_ms_median"] = n ? added[n / 2] : 0;
  state.counters["added_ms_mean"] = n ? (total - (terminal.HeldMs() - held0)) / static_cast<double>(n) : 0;
  state.counters["added_ms_p99"] = n ? added[n * 99 / 100] : 0;
  state.counters["target_added_ms"] = 0.1;
}

BENCHMARK(BM_StationAddedLatency)->Arg(0)->Arg(1)->Arg(3)->Arg(10)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
