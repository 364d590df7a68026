// A shift like the line's trial, replayed on the real station: ten slots,
// one of them (Seven) on a worn USB port where every job fails with a cause
// a worn port gives; 140 good units, each plugged where the operator's
// words send it. Twice: the operator following the old words ("plug it in
// again; if it fails the same way, set the terminal aside", judged by the
// slot's text) and following the station's next step in the job's record.
// Counted: jobs, good units set aside, units flashed, the slot's marks.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <random>
#include <thread>

#include "jobrecord.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSlots = 10;
constexpr int kWorn = 7;  // slot Seven
constexpr int kUnits = 140;
constexpr int kMostJobsPerUnit = 6;

struct Unit {
  std::string serial;
  int slot = 1;
  int jobs = 0;
  std::string lastShown;
  bool done = false;
};

struct Outcome {
  int jobs = 0, setAside = 0, flashed = 0, marks = 0, clears = 0;
};

Outcome Replay(bool followStation) {
  harness::Station station(testsupport::BinDir());
  station.WriteKey();
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 8 * 512);
  std::vector<int> coms;
  for (int s = 1; s <= kSlots; ++s) coms.push_back(s);
  station.BindAt(coms);
  station.Launch(true);
  station.WaitForLine("reset 10", 20000);
  std::this_thread::sleep_for(300ms);

  const char* const kWornFaults[] = {"unplug@data:3", "unplug@data:5", "wrongseq@data:2", "garbage=200@keyhash",
                                     "badstatus=171D@keyhash", "result01@data:4"};
  std::mt19937 draw(20261217);
  std::vector<Unit> units(kUnits);
  std::map<int, std::deque<int>> queue;  // slot -> units waiting for it
  for (int u = 0; u < kUnits; ++u) {
    units[u].serial = "A26" + std::to_string(10000 + u);
    units[u].slot = u % kSlots + 1;
    queue[units[u].slot].push_back(u);
  }
  Outcome out;
  for (int round = 0; round < 200; ++round) {
    std::map<int, int> plugged;  // slot -> unit
    for (auto& [slot, waiting] : queue) {
      if (waiting.empty()) continue;
      plugged[slot] = waiting.front();
      waiting.pop_front();
    }
    if (plugged.empty()) break;
    const size_t from = station.Lines().size();
    for (const auto& [slot, u] : plugged) {
      termsim::Config c;
      c.keyHash = g.keyHash;
      if (slot == kWorn) {
        std::string error;
        c.faults.push_back(*termsim::ParseFault(kWornFaults[draw() % std::size(kWornFaults)], error));
      }
      station.Plug("1-" + std::to_string(slot), slot, c, units[u].serial);
    }
    std::map<int, std::string> shown;
    for (const auto& [slot, u] : plugged) {
      const std::string end = station.WaitForSlotEnd(slot, 60000, from);
      shown[slot] = end.substr(std::min(end.size(), std::string("slot 1 3 ").size() + (slot >= 10 ? 1 : 0)));
    }
    std::this_thread::sleep_for(100ms);
    for (const auto& [slot, u] : plugged) station.Unplug("1-" + std::to_string(slot));
    // Each unit's latest record: its next step.
    std::map<std::string, records::JobRecord> latest;
    for (const std::string& line : station.RecordLines())
      if (auto r = records::FromJsonLine(line)) latest[r->usbSerial] = *r;
    for (const auto& [slot, u] : plugged) {
      Unit& unit = units[u];
      ++unit.jobs;
      ++out.jobs;
      const records::JobRecord& r = latest[unit.serial];
      if (r.result == records::kSuccess) {
        ++out.flashed;
        unit.done = true;
        continue;
      }
      int next = slot;
      if (followStation) {
        if (r.nextStep.find("aside") != std::string::npos) {
          ++out.setAside;
          unit.done = true;
          continue;
        }
        if (r.nextStep.find("another slot") != std::string::npos) next = slot % kSlots + 1;
      } else if (shown[slot] == unit.lastShown) {
        ++out.setAside;
        unit.done = true;
        continue;
      }
      unit.lastShown = shown[slot];
      if (unit.jobs >= kMostJobsPerUnit) {
        unit.done = true;
        continue;
      }
      unit.slot = next;
      queue[next].push_front(u);
    }
    std::this_thread::sleep_for(200ms);
  }
  for (const std::string& l : station.Lines()) {
    out.marks += l == "suspect 7 1";
    out.clears += l == "suspect 7 0";
  }
  station.Terminate();
  return out;
}

void BM_WornSlotShift(benchmark::State& state) {
  const bool followStation = state.range(0) == 1;
  for (auto _ : state) {
    const Outcome o = Replay(followStation);
    state.counters["jobs"] = o.jobs;
    state.counters["good_units_set_aside"] = o.setAside;
    state.counters["units_flashed"] = o.flashed;
    state.counters["suspect_marks"] = o.marks;
    state.counters["suspect_clears"] = o.clears;
    state.counters["target_good_units_set_aside"] = 0;
  }
  state.SetLabel(followStation ? "the station's next step" : "the old words, by slot text");
}
BENCHMARK(BM_WornSlotShift)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
