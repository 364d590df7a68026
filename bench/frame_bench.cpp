// One 512-byte data frame exchange against the simulator answering at once:
// median wall time and CPU time per frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

BENCHMARK_MAIN();
