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

// A channel on COM1 to a simulated terminal that has been sent a start frame
// for a body long enough for every data frame a run sends.
class DataExchanges {
 public:
  explicit DataExchanges(termsim::Config config) : m_terminal(std::move(config)) {
    platform::SetTraceEnabled(false);
    m_terminal.Start();
    m_root.PlugAt("1-1", m_terminal.SlavePath(), 1);
    m_channel.Open(1, 115200, 0, 8, 0, 0);
    frames::UpdateStart(m_channel, 0, 16 * 1024 * 1024);
  }
  // The next 512-byte data frame; 0 when the terminal accepted it.
  int Next() {
    m_seq = (m_seq + 2) & 0xFF;
    const int r = frames::UpdateData(m_channel, m_seq, m_offset, m_block.data(), 512);
    m_offset += 512;
    return r;
  }
  termsim::TerminalSimulator& Terminal() { return m_terminal; }

 private:
  testsupport::SimRootFixture m_root;
  termsim::TerminalSimulator m_terminal;
  CEasySerialPort m_channel;
  std::vector<uint8_t> m_block = std::vector<uint8_t>(512, 0x5A);
  int m_seq = 0;
  uint32_t m_offset = 0;
};

void BM_DataFrameExchange(benchmark::State& state) {
  DataExchanges exchanges({});
  std::vector<double> perFrame;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    const int r = exchanges.Next();
    perFrame.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    if (r != 0) state.SkipWithError("frame refused");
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
  termsim::Config config;
  config.deviceTimeMs = static_cast<double>(state.range(0));
  DataExchanges exchanges(config);
  termsim::TerminalSimulator& terminal = exchanges.Terminal();
  const double held0 = terminal.HeldMs();
  std::vector<double> added;
  double total = 0;
  for (auto _ : state) {
    const double before = terminal.HeldMs();
    const auto t = std::chrono::steady_clock::now();
    if (exchanges.Next() != 0) state.SkipWithError("frame refused");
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
