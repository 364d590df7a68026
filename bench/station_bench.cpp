// Whole-station figures through quenta-sim on a simulated root:
//  - CPU of an idle station with 0, 20 and 200 ports present, over 10 s;
//  - the same on a tty class like a real machine's (71 entries, most of them
//    not USB), with the time until a terminal's arrival is seen;
//  - downloads of a 512 KiB package, one terminal and then ten at once;
//  - ten at once against one alone, the terminals in processes of their own
//    (quenta-termsim) and taking 0 or 3 ms over each block.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "station_harness.h"
#include "test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Idle cost is the CPU time the station gains over a 10 s sleep, as a share of one core: 0.05 s
// gained gives 0.05 / 10 * 100 = 0.5 %. No key is written and no slot bound here; only the number
// of ports varies.
void BM_IdleStation(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    for (int i = 0; i < ports; ++i) {
      // The ports take COM 100 upwards, 100 to 299 for 200 of them, clear of the low numbers the
      // other benchmarks bind to slots.
      station.Sim().PinComNumber("3-" + std::to_string(i) + ":1.0", 100 + i);
      station.Sim().Plug("3-" + std::to_string(i), simroot::UsbDeviceInfo{}, {{"Other serial port", "/dev/null"}});
    }
    station.Launch(true);
    station.WaitForLine("reset 10", 20000);
    std::this_thread::sleep_for(1s);  // start-up is not idling
    const double cpu0 = station.ThreadCpuSeconds();
    std::this_thread::sleep_for(10s);
    const double cpu = station.ThreadCpuSeconds() - cpu0;
    state.counters["cpu_percent_of_one_core"] = cpu / 10.0 * 100.0;
    station.Terminate();
  }
}
// One iteration, since the counters are assigned and not summed: a second pass would overwrite the
// first one's figures.
BENCHMARK(BM_IdleStation)->Arg(0)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

// The tty class of a PC: 64 virtual consoles, four 8250 ports, console, ptmx
// and tty; none of them a USB interface.
void AddMachineTtys(const std::string& root) {
  namespace fs = std::filesystem;
  const fs::path tty = fs::path(root) / "sys/class/tty";
  const fs::path platformSerial = fs::path(root) / "sys/devices/platform/serial8250";
  fs::create_directories(platformSerial);
  // These three, the 64 consoles and the four ttyS entries make 71. Only the ttyS entries get a
  // device link.
  std::vector<std::string> names = {"console", "ptmx", "tty"};
  for (int i = 0; i < 64; ++i) names.push_back("tty" + std::to_string(i));
  for (const std::string& n : names) fs::create_directories(tty / n);
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(tty / ("ttyS" + std::to_string(i)));
    // All four links lead to the one platform directory, made above so that they resolve.
    // create_symlink throws when the link already exists, so this runs once per root.
    fs::create_symlink(platformSerial, tty / ("ttyS" + std::to_string(i)) / "device");
  }
}

// The idle figure is taken before the first arrival, so the work of the five jobs that follow
// stays out of it. The tty entries are laid down before the launch, so the station meets them from
// its first pass.
void BM_IdleStationOnAMachinesTtys(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    station.WriteKey();
    station.BindAt({1});
    AddMachineTtys(station.Root());
    for (int i = 0; i < ports; ++i) {
      station.Sim().PinComNumber("3-" + std::to_string(i) + ":1.0", 100 + i);
      station.Sim().Plug("3-" + std::to_string(i), simroot::UsbDeviceInfo{}, {{"Other serial port", "/dev/null"}});
    }
    station.Launch(true);
    station.WaitForLine("reset 10", 20000);
    std::this_thread::sleep_for(1s);
    const double cpu0 = station.ThreadCpuSeconds();
    std::this_thread::sleep_for(10s);
    const double cpu = station.ThreadCpuSeconds() - cpu0;
    state.counters["cpu_percent_of_one_core"] = cpu / 10.0 * 100.0;
    state.counters["target_cpu_percent_at_20"] = 0.5;
    // Arrivals, each seen once the terminal's AT port is in place.
    std::vector<double> seen;
    for (int k = 0; k < 5; ++k) {
      // Each arrival reports the same text, so the search starts at the lines not yet written;
      // from 0 it would find the previous arrival's line.
      const size_t from = station.Lines().size();
      termsim::Config c;
      // The USB location changes with each arrival, 1-1 to 1-5, but the COM number stays 1, so
      // each one comes to slot 1.
      station.Plug("1-" + std::to_string(k + 1), 1, c);
      const auto plugged = Clock::now();  // the port is in place
      if (station.WaitForLine("slot 1 1 AT device insertion", 5000, from)) {
        const auto lines = station.Lines();
        // The line's own time is used, not the moment the wait returned, so the waiter's delay is
        // not counted. times[i] belongs to lines[i].
        const auto times = station.LineTimes();
        for (size_t i = from; i < lines.size(); ++i)
          if (lines[i] == "slot 1 1 AT device insertion") {
            seen.push_back(std::chrono::duration<double, std::milli>(times[i] - plugged).count());
            break;
          }
      }
      station.WaitForPrefix("slot 1 3 ", 20000, from);  // the job ends (no key hash matches)
      station.Unplug("1-" + std::to_string(k + 1));
      std::this_thread::sleep_for(100ms);
    }
    std::sort(seen.begin(), seen.end());
    // With five samples this is index 2, the third smallest. An arrival not reported within 5 s
    // adds no sample, and -1 means that none was seen.
    state.counters["arrival_seen_ms_median"] = seen.empty() ? -1 : seen[seen.size() / 2];
    state.counters["arrival_seen_ms_worst"] = seen.empty() ? -1 : seen.back();
    state.counters["target_arrival_ms"] = 10;
    station.Terminate();
  }
}
BENCHMARK(BM_IdleStationOnAMachinesTtys)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

// A key, a 512 KiB package as group 0, ten slots bound to COM1..COM10, the
// station started and past its first pass.
const harness::Group& StartTenSlotStation(harness::Station& station) {
  station.WriteKey();
  // BM_Downloads repeats this size when it works out its frame count; change both together.
  const harness::Group& g = station.AddGroup(0, 524288 - 256);
  std::vector<int> coms;
  for (int i = 1; i <= 10; ++i) coms.push_back(i);
  station.BindAt(coms);
  station.Launch(true);
  station.WaitForLine("reset 10", 20000);
  std::this_thread::sleep_for(300ms);
  return g;
}

// From "AT device insertion" to "Firmware downloaded successfully" of each
// slot, in seconds; and of the transfer alone ("[0 %]" to "Checking data..").
void JobTimes(const harness::Station& station, int slots, std::vector<double>& job, std::vector<double>& transfer) {
  const auto lines = station.Lines();
  const auto times = station.LineTimes();
  for (int i = 1; i <= slots; ++i) {
    const std::string p = "slot " + std::to_string(i) + " ";
    // A point whose line is not in the log stays at the clock's epoch, so the figures hold only
    // for a job that wrote all four lines.
    Clock::time_point begin{}, end{}, first{}, last{};
    for (size_t k = 0; k < lines.size(); ++k) {
      // Later matches overwrite earlier ones, so a slot that has run more than one job gives the
      // times of its latest.
      if (lines[k] == p + "1 AT device insertion") begin = times[k];
      if (lines[k] == p + "2 Firmware downloaded successfully") end = times[k];
      if (lines[k] == p + "1 Downloading firmware   [0 %]") first = times[k];
      if (lines[k] == p + "1 Checking data..") last = times[k];
    }
    // Results are appended in slot order: given empty vectors, slot i is at index i - 1.
    job.push_back(std::chrono::duration<double>(end - begin).count());
    transfer.push_back(std::chrono::duration<double>(last - first).count());
  }
}

// Seconds from the arrival report to the success report, less the job's
// fixed waits (800 + 1000 + 100 ms).
void BM_Downloads(benchmark::State& state) {
  const int terminals = static_cast<int>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    const harness::Group& g = StartTenSlotStation(station);
    // Taken after start-up, so the CPU figure covers the downloads alone.
    const double cpu0 = station.CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < terminals; ++i) {
      termsim::Config c;
      c.keyHash = g.keyHash;
      station.Plug("1-" + std::to_string(i + 1), i + 1, c);
    }
    int ok = 0;
    for (int i = 1; i <= terminals; ++i) {
      // The waits run one after another while the terminals work side by side, so the loop ends
      // with the slowest job. Each success adds 1, each timeout 0.
      ok += station.WaitForLine("slot " + std::to_string(i) + " 2 Firmware downloaded successfully", 120000);
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> job, transfer;
    JobTimes(station, terminals, job, transfer);
    double worstJob = 0, sumJob = 0;
    for (double j : job) {
      // 1.9 s is the sum of the fixed waits: a job of 5.4 s counts as 3.5 s.
      worstJob = std::max(worstJob, j - 1.9);
      sumJob += j - 1.9;
    }
    // This comes to 458624 / 512 = 895.75, kept as a fraction. A transfer of 2 s then reads as
    // 2000 / 895.75, about 2.2 ms a block; only slot 1's transfer is used.
    const double frames = (524288.0 - 256 + 128 - 65536) / 512.0;
    state.counters["ms_per_block"] = transfer[0] * 1000.0 / frames;
    state.counters["jobs_ok"] = ok;
    state.counters["mean_job_s_without_waits"] = sumJob / terminals;
    state.counters["worst_job_s_without_waits"] = worstJob;
    state.counters["total_s"] = total;
    state.counters["station_cpu_s"] = station.CpuSeconds() - cpu0;
    // VmHWM is the peak since the process began, so unlike the CPU figure it includes start-up. It
    // has to be read while the station still runs.
    state.counters["station_peak_rss_MiB"] = static_cast<double>(station.MemoryKiB("VmHWM")) / 1024.0;
    station.Terminate();
  }
}
BENCHMARK(BM_Downloads)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

std::string Hex(const harness::KeyHash& h) {
  std::string out;
  char b[3];
  for (uint8_t v : h) {
    // Two digits for each byte, so 0x0A gives "0A" and the text keeps a fixed length; b holds them
    // and the terminating zero.
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out;
}

// One quenta-termsim process per terminal; returns the pids.
std::vector<pid_t> PlugProcesses(const harness::Station& station, const harness::Group& g, int first, int count,
                                 double deviceMs) {
  std::vector<pid_t> pids;
  const std::string termsim = testsupport::BinDir() + "/quenta-termsim";
  const std::string hash = Hex(g.keyHash), device = std::to_string(deviceMs);
  for (int i = first; i < first + count; ++i) {
    // Terminal i takes location 1-i and COM i, which puts it at slot i.
    const std::string location = "1-" + std::to_string(i), com = std::to_string(i);
    const pid_t pid = ::fork();
    // The child never leaves this block: execl replaces it, or _exit ends it without running the
    // bench's exit handlers or flushing its copied output buffers. Only the parent reaches the
    // push_back, and the caller must wait for each pid.
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(termsim.c_str(), "quenta-termsim", "--root", station.Root().c_str(), "--location", location.c_str(),
              "--com", com.c_str(), "--key-hash", hash.c_str(), "--device-time", device.c_str(), "--timeout", "300",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  return pids;
}

// One station serves both parts: a lone terminal at slot 1 sets the baseline, then ten run at once
// and each is divided by it.
void BM_TenAgainstOneAlone(benchmark::State& state) {
  const double deviceMs = static_cast<double>(state.range(0));
  for (auto _ : state) {
    harness::Station station(testsupport::BinDir());
    const harness::Group& g = StartTenSlotStation(station);

    std::vector<pid_t> pids = PlugProcesses(station, g, 1, 1, deviceMs);
    station.WaitForLine("slot 1 2 Firmware downloaded successfully", 120000);
    // The lone terminal's process must be gone before the ten start, as one of them takes the same
    // location and COM number.
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    std::vector<double> aloneJob, aloneTransfer;
    // Read before the ten are plugged in, because slot 1's second job would replace these times.
    JobTimes(station, 1, aloneJob, aloneTransfer);
    std::this_thread::sleep_for(300ms);

    // The log already holds slot 1's success from the lone run; without this mark the wait for
    // slot 1 would return at once.
    const size_t from = station.Lines().size();
    pids = PlugProcesses(station, g, 1, 10, deviceMs);
    for (int i = 1; i <= 10; ++i)
      station.WaitForLine("slot " + std::to_string(i) + " 2 Firmware downloaded successfully", 120000, from);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    std::vector<double> job, transfer;
    JobTimes(station, 10, job, transfer);
    std::vector<double> jobRatio, transferRatio;
    for (size_t i = 0; i < job.size(); ++i) {
      // Job times include the fixed waits, which pull this ratio towards 1. If a transfer grows
      // from 2 s to 3 s beside 1.9 s of waits, the job ratio is 4.9 / 3.9, about 1.26, while the
      // transfer ratio is 1.5.
      jobRatio.push_back(job[i] / aloneJob[0]);
      transferRatio.push_back(transfer[i] / aloneTransfer[0]);
    }
    state.counters["device_ms"] = deviceMs;
    state.counters["alone_job_s"] = aloneJob[0];
    state.counters["alone_transfer_s"] = aloneTransfer[0];
    state.counters["worst_job_ratio"] = *std::max_element(jobRatio.begin(), jobRatio.end());
    state.counters["best_job_ratio"] = *std::min_element(jobRatio.begin(), jobRatio.end());
    state.counters["worst_transfer_ratio"] = *std::max_element(transferRatio.begin(), transferRatio.end());
    state.counters["target_worst_job_ratio_at_3ms"] = 1.3;
    std::string perJob;
    // Four characters cut the ratio without rounding: 1.256410 becomes "1.25".
    for (double r : jobRatio) perJob += (perJob.empty() ? "" : " ") + std::to_string(r).substr(0, 4);
    state.SetLabel("job ratios " + perJob);
    station.Terminate();
  }
}
BENCHMARK(BM_TenAgainstOneAlone)->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
