// The Windows build under Wine against the Linux build, same terminal
// simulator: the time the station adds to each data-frame exchange of a
// 512 KiB job, and the idle station's CPU (station process and wineserver
// apart) with 0 and 20 other serial ports, with the time from a plug to the
// arrival, and the windowed station's memory over a shift of jobs. Needs QUENTA_WIN_BIN (the x86_64 build's bin folder) and a
// running wineserver of WINEPREFIX; ./run bench provides both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr int kCom = 11;

std::string WinBin() {
  const char* bin = std::getenv("QUENTA_WIN_BIN");
  return bin ? bin : "";
}

// User plus system seconds of a process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = close + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are the 14th and 15th fields of the whole line.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t WineserverPid() {
  const std::string out = testsupport::RunCommand("pgrep -n wineserver").output;
  return out.empty() ? -1 : static_cast<pid_t>(std::atoi(out.c_str()));
}

// Arg 0: 0 the Linux build, 1 the Windows build under Wine; arg 1: the
// terminal's time over each request (ms).
void BM_AddedPerExchange(benchmark::State& state) {
  const bool wine = state.range(0) == 1;
  if (wine && WinBin().empty()) return state.SkipWithError("QUENTA_WIN_BIN is not set");
  for (auto _ : state) {
    harness::Station station(wine ? WinBin() : testsupport::BinDir(), wine ? harness::Target::kWine : harness::Target::kLinux);
    station.WriteKey();
    station.BindAt({kCom});
    const harness::Group& g = station.AddGroup(0, 512 * 1024 - 256);  // the largest package a station takes
    station.Launch();
    if (!station.WaitForLine("reset 10", 60000)) return state.SkipWithError("the station did not start");
    std::this_thread::sleep_for(1500ms);
    termsim::Config config;
    config.keyHash = g.keyHash;
    config.deviceTimeMs = static_cast<double>(state.range(1));
    termsim::TerminalSimulator& t = station.Plug("1-1", kCom, config);
    if (!station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000))
      return state.SkipWithError(("the job did not end with success: " + station.AllLines()).c_str());
    t.WaitUntilDone(5000);
    // From the first progress line (data frame 0 answered) to "Checking
    // data..": every later data frame's exchange, less the terminal's time.
    const std::vector<std::string> lines = station.Lines();
    const auto times = station.LineTimes();
    size_t first = lines.size(), last = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (first == lines.size() && lines[i].rfind("slot 1 1 Downloading firmware", 0) == 0) first = i;
      if (lines[i] == "slot 1 1 Checking data..") last = i;
    }
    const int exchanges = t.DataFrames() - 1;
    if (first >= last || exchanges <= 0) return state.SkipWithError("no transfer seen");
    const double wall = std::chrono::duration<double, std::milli>(times[last] - times[first]).count();
    const double heldPerRequest = t.HeldMs() / static_cast<double>(t.Requests().size());
    state.counters["added_ms_per_exchange"] = (wall - heldPerRequest * exchanges) / exchanges;
    state.counters["ms_per_exchange"] = wall / exchanges;
    state.counters["exchanges"] = exchanges;
    state.counters["device_ms"] = static_cast<double>(state.range(1));
    station.Terminate(60000);
  }
  state.SetLabel(wine ? "Windows build under Wine" : "Linux build");
}

BENCHMARK(BM_AddedPerExchange)
    ->Args({0, 0})->Args({1, 0})->Args({0, 3})->Args({1, 3})
    ->Iterations(1)->Unit(benchmark::kSecond);

// The Windows station idle under Wine with `ports` other serial ports
// present; then one terminal port plugged, and the time until the station
// tells of it. Target: the station under 1 % of a core, the arrival within
// about 20 ms of the fixture's return.
void BM_WineIdle(benchmark::State& state) {
  if (WinBin().empty()) return state.SkipWithError("QUENTA_WIN_BIN is not set");
  const int ports = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(WinBin(), harness::Target::kWine);
    station.WriteKey();
    station.BindAt({kCom});
    for (int i = 0; i < ports; ++i)
      station.WinPlug({"plug", "COM" + std::to_string(60 + i), "Communications Port", "9-" + std::to_string(i)});
    station.Launch();
    if (!station.WaitForLine("reset 10", 60000)) return state.SkipWithError("the station did not start");
    std::this_thread::sleep_for(3s);
    const pid_t server = WineserverPid();
    const double station0 = ProcessCpuSeconds(station.Pid()), server0 = ProcessCpuSeconds(server);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["station_cpu_percent"] = 100 * (ProcessCpuSeconds(station.Pid()) - station0) / seconds;
    state.counters["wineserver_cpu_percent"] = 100 * (ProcessCpuSeconds(server) - server0) / seconds;
    state.counters["ports"] = ports;

    // The fixture writes the port's registration just before it ends: the
    // arrival counts from its end (below 0: seen before it had ended).
    const size_t from = station.Lines().size();
    station.WinPlug({"plug", "COM" + std::to_string(kCom), "Unisoc Usb Serial Port 0", "1-1"});
    const auto plugged = std::chrono::steady_clock::now();
    double arrival = -1000;
    if (station.WaitForLine("slot 1 1 AT device insertion", 10000, from)) {
      const std::vector<std::string> lines = station.Lines();
      const auto times = station.LineTimes();
      for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == "slot 1 1 AT device insertion") {
          arrival = std::chrono::duration<double, std::milli>(times[i] - plugged).count();
          break;
        }
    }
    state.counters["arrival_ms_after_fixture"] = arrival;
    state.counters["target_station_cpu_percent"] = 1;
    state.counters["target_arrival_ms_after_fixture"] = 20;
    station.WinPlug({"unplug", "COM" + std::to_string(kCom)});
    for (int i = 0; i < ports; ++i) station.WinPlug({"unplug", "COM" + std::to_string(60 + i)});
    station.Terminate(60000);
  }
}

BENCHMARK(BM_WineIdle)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

// The windowed station's memory over a shift of short jobs (each refused at
// its first command, which writes its lines to the log pane): resident size
// after the first quarter and at the end. QUENTA_WINE_SOAK_JOBS sets the
// count (default 200).
void BM_WineLogMemory(benchmark::State& state) {
  if (WinBin().empty()) return state.SkipWithError("QUENTA_WIN_BIN is not set");
  const char* count = std::getenv("QUENTA_WINE_SOAK_JOBS");
  const int jobs = count ? std::max(4, std::atoi(count)) : 200;
  for (auto _ : state) {
    harness::Station station(WinBin(), harness::Target::kWine);
    station.WriteKey();
    station.BindAt({kCom});
    const harness::Group& g = station.AddGroup(0, 4096);
    station.LaunchProgram("quenta-sim", true);
    if (!station.WaitForLine("reset 10", 60000)) return state.SkipWithError("the station did not start");
    std::this_thread::sleep_for(1500ms);
    termsim::Config config;
    config.keyHash = g.keyHash;
    std::string error;
    config.faults.push_back(*termsim::ParseFault("text=FAIL@goto", error));
    long quarter = 0;
    for (int i = 0; i < jobs; ++i) {
      const size_t from = station.Lines().size();
      station.Plug("1-1", kCom, config);
      if (!station.WaitForLine("slot 1 3 FAIL", 30000, from)) return state.SkipWithError("a job did not end");
      station.Unplug("1-1");
      if (i + 1 == jobs / 4) quarter = station.MemoryKiB("VmRSS");
    }
    const long end = station.MemoryKiB("VmRSS");
    state.counters["jobs"] = jobs;
    state.counters["rss_mib_after_a_quarter"] = static_cast<double>(quarter) / 1024;
    state.counters["rss_mib_at_end"] = static_cast<double>(end) / 1024;
    state.counters["growth_kib_per_job_after_a_quarter"] =
        static_cast<double>(end - quarter) / static_cast<double>(jobs - jobs / 4);
    station.Terminate(60000);
  }
}

BENCHMARK(BM_WineLogMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
