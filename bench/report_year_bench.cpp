// quenta-report at a line's scale, on realistic records (year_records.h):
// 1 M and 10 M records of ten stations (35 M with QUENTA_BENCH_35M=1 where
// the disk allows), and a station's own year (3.5 M records in one folder).
// Each question is quenta-report as a process on two cores (taskset 0,1, as
// the line's PCs have them): its wall time and peak resident size. The data
// goes under the build folder and is removed once measured. Figures for the
// notes, never pass/fail.
//   QUENTA_BENCH_YEAR_SIZES  sizes of the line's sets (default 1000000,10000000)
//   QUENTA_BENCH_STATION_YEAR  records of the station's year (default 3500000; 0 none)
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "year_records.h"

namespace {

constexpr double kBytesPerRecord = 830;

struct Run {
  double seconds = 0, peakMB = 0;
  int status = -1;
};

// `args` as a process pinned to cores 0 and 1, its output to `out`.
Run Measure(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    CPU_SET(1, &cpus);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string DataRoot() { return testsupport::BinDir() + "/../bench-data"; }

double FreeGB(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return 0;
  return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) / 1e9;
}

// A set of records on disk for as long as its benchmarks run.
struct DataSet {
  std::string folder, cache;
  testsupport::YearMade made;
  std::string shiftDay;  // a day in the middle, for a shift's report
  ~DataSet() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove_all(cache, ec);
  }
};

std::shared_ptr<DataSet> Make(const std::string& name, const testsupport::YearShape& shape) {
  auto set = std::make_shared<DataSet>();
  set->folder = DataRoot() + "/" + name;
  set->cache = DataRoot() + "/" + name + "-cache";
  std::error_code ec;
  std::filesystem::remove_all(set->folder, ec);
  std::filesystem::create_directories(set->folder);
  const auto start = std::chrono::steady_clock::now();
  set->made = testsupport::WriteYear(set->folder, shape);
  std::fprintf(stderr, "%s: %zu records, %zu files, %.2f GB, %.0f bytes a line, %s .. %s, made in %.0f s\n",
               name.c_str(), set->made.records, set->made.files.size(), static_cast<double>(set->made.bytes) / 1e9,
               static_cast<double>(set->made.bytes) / static_cast<double>(set->made.records),
               set->made.firstDay.c_str(), set->made.lastDay.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // The middle file's day.
  const std::string& middle = set->made.files[set->made.files.size() / 2];
  set->shiftDay = middle.substr(middle.size() - 16, 10);
  return set;
}

std::string Report() { return testsupport::BinDir() + "/quenta-report"; }

// A set made when its first question runs; the set before it goes then,
// so that one set is on disk at once.
class LazySet {
 public:
  LazySet(std::string name, const testsupport::YearShape& shape) : m_name(std::move(name)), m_shape(shape) {}
  // Null when the disk has no room for it (said once).
  DataSet* Get() {
    static LazySet* current = nullptr;
    if (current != this) {
      if (current) current->m_set.reset();
      current = this;
      const double needGB = static_cast<double>(m_shape.records) * kBytesPerRecord / 1e9;
      std::filesystem::create_directories(DataRoot());
      if (FreeGB(DataRoot()) < needGB * 1.5 + 10) {
        std::fprintf(stderr, "%s: skipped, %.1f GB of records need more than the disk's %.1f GB free\n",
                     m_name.c_str(), needGB, FreeGB(DataRoot()));
      } else {
        m_set = Make(m_name, m_shape);
      }
    }
    return m_set.get();
  }
  const std::string& Name() const { return m_name; }
  void Release() { m_set.reset(); }

 private:
  std::string m_name;
  testsupport::YearShape m_shape;
  std::shared_ptr<DataSet> m_set;
};

// One question as a benchmark of one iteration: the process's time and peak.
void Question(const std::shared_ptr<LazySet>& lazy, const std::string& name,
              std::function<std::vector<std::string>(const DataSet&)> args, bool coldCache) {
  benchmark::RegisterBenchmark((lazy->Name() + "/" + name).c_str(), [lazy, args, coldCache](benchmark::State& state) {
    DataSet* set = lazy->Get();
    for (auto _ : state) {
      if (!set) {
        state.SkipWithError("no room on the disk");
        break;
      }
      if (coldCache) {
        std::error_code ec;
        std::filesystem::remove_all(set->cache, ec);
      }
      ::setenv("XDG_CACHE_HOME", set->cache.c_str(), 1);
      const Run run = Measure(args(*set));
      state.SetIterationTime(run.seconds);
      state.counters["peak_MB"] = run.peakMB;
      state.counters["exit"] = run.status;
    }
  })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

std::vector<size_t> Sizes() {
  const char* text = std::getenv("QUENTA_BENCH_YEAR_SIZES");
  std::vector<size_t> sizes;
  std::string list = text ? text : "1000000,10000000";
  if (std::getenv("QUENTA_BENCH_35M")) list += ",35000000";
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    sizes.push_back(std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sizes;
}

std::vector<std::string> Shift(const DataSet& set) {
  return {Report(), "--csv", "--since", set.shiftDay + "T06:00", "--until", set.shiftDay + "T14:00", set.folder};
}

void LineQuestions(const std::shared_ptr<LazySet>& line) {
  Question(line, "year", [](const DataSet& set) { return std::vector<std::string>{Report(), "--csv", set.folder}; }, true);
  Question(line, "units", [](const DataSet& set) { return std::vector<std::string>{Report(), "--units", "--csv", set.folder}; }, false);
  Question(line, "shift", Shift, false);
  Question(line, "unit", [](const DataSet& set) {
    return std::vector<std::string>{Report(), "--units", "--unit", set.made.aSerial, set.folder};
  }, false);
}

void StationQuestions(const std::shared_ptr<LazySet>& station) {
  Question(station, "shift/first_run", Shift, true);
  Question(station, "shift/again", Shift, false);
  Question(station, "unit", [](const DataSet& set) {
    return std::vector<std::string>{Report(), "--units", "--unit", set.made.aSerial, set.folder};
  }, false);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::shared_ptr<LazySet>> sets;
  for (size_t n : Sizes()) {
    testsupport::YearShape shape;
    shape.records = n;
    sets.push_back(std::make_shared<LazySet>("files_" + std::to_string(n / 1000000) + "M", shape));
    LineQuestions(sets.back());
  }
  const char* station = std::getenv("QUENTA_BENCH_STATION_YEAR");
  const size_t stationRecords = station ? std::strtoull(station, nullptr, 10) : 3'500'000;
  if (stationRecords > 0) {
    testsupport::YearShape shape;
    shape.records = stationRecords;
    shape.stations = 1;
    shape.firstStation = 7;
    shape.stationFolders = false;
    sets.push_back(std::make_shared<LazySet>("station_year", shape));
    StationQuestions(sets.back());
  }
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& set : sets) set->Release();
  benchmark::Shutdown();
  return 0;
}
