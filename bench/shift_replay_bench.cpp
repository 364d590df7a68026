// Shifts replayed on the real station: ten slots, simulated terminals with
// USB serials (or none), each unit plugged where the station's words send it.
//
// BM_WornSlotShift: the line's trial, one worn slot (Seven) and 140 good
// units, twice: the operator following the old words ("plug it in again; if
// it fails the same way, set the terminal aside", judged by the slot's text)
// and following the station's next step in the job's record.
//
// BM_ShiftShapes: the shapes a line meets every week (worn and intermittent
// slots, bad lots, units without serials), seeded, the operator following
// the station; per shape the table the replay test keeps, with quenta-report's
// flags over the same records beside the station's marks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <thread>

#include "jobrecord.h"
#include "report.h"
#include "shift_shapes.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr int kSlots = 10;
constexpr int kWorn = 7;  // slot Seven
constexpr int kUnits = 140;
constexpr int kMostJobsPerUnit = 6;

// The station with its key, one group of an eight-block image and ten
// slots bound, up and waiting for terminals.
const harness::Group& LaunchTenSlots(harness::Station& station) {
  station.WriteKey();
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 8 * 512);
  std::vector<int> coms;
  for (int s = 1; s <= shapes::kSlots; ++s) coms.push_back(s);
  station.BindAt(coms);
  station.Launch(true);
  station.WaitForLine("reset 10", 20000);
  std::this_thread::sleep_for(300ms);
  return g;
}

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
  const harness::Group& g = LaunchTenSlots(station);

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

// --- the shapes -------------------------------------------------------------

int FromEnv(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

// A worn or intermittent port fails a transfer anywhere in it, each time
// somewhere else; a bad unit fails the same way each time, mostly by the
// terminal's own refusal.
const char* const kPathFaults[] = {"unplug", "wrongseq", "garbage=200"};
constexpr unsigned kBlocks = 8;  // of the image below: a fault past them would never fire
const char* const kRefusal = "result01@data:4";
const char* const kBadAnswer = "garbage=200@keyhash";

struct ShapeUnit {
  std::string serial;
  bool bad = false;
  const char* fault = nullptr;  // a bad unit's
  int jobs = 0;
};

shapes::Counts RealShift(const shapes::Shape& shape, unsigned seed, int unitCount) {
  using shapes::kSlots;
  harness::Station station(testsupport::BinDir());
  const harness::Group& g = LaunchTenSlots(station);

  std::mt19937 draw(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  shapes::Counts c;
  std::vector<ShapeUnit> units(static_cast<size_t>(unitCount));
  for (int u = 0; u < unitCount; ++u) {
    ShapeUnit& unit = units[static_cast<size_t>(u)];
    unit.serial = shape.serials ? "S" + std::to_string(seed % 1000) + "-" + std::to_string(10000 + u) : "";
    unit.bad = chance(draw) < shape.badUnits;
    unit.fault = chance(draw) < 0.7 ? kRefusal : kBadAnswer;
    (unit.bad ? c.badUnits : c.goodUnits)++;
  }
  shapes::Operator op(unitCount);
  int slotJobs[kSlots] = {};
  int markedAfter[kSlots] = {};
  bool everMarked[kSlots] = {};
  bool suspect[kSlots] = {};
  size_t linesSeen = 0, recordsSeen = 0;
  std::vector<records::JobRecord> all;
  for (int round = 0; round < 400; ++round) {
    // The amber marks as the operator sees them.
    const std::vector<std::string> lines = station.Lines();
    for (; linesSeen < lines.size(); ++linesSeen) {
      int slot = 0, on = 0;
      if (std::sscanf(lines[linesSeen].c_str(), "suspect %d %d", &slot, &on) == 2 && slot >= 1 && slot <= kSlots)
        suspect[slot - 1] = on == 1;
    }
    const std::map<int, int> plugged = op.Plug([&](int s) { return suspect[s]; });
    if (plugged.empty()) break;
    const size_t from = station.Lines().size();
    for (const auto& [slot, u] : plugged) {
      ShapeUnit& unit = units[static_cast<size_t>(u)];
      termsim::Config config;
      config.keyHash = g.keyHash;
      const auto f = shape.failing.find(slot);
      std::string fault = unit.bad ? unit.fault : "";
      if (f != shape.failing.end() && chance(draw) < f->second)
        fault = std::string(kPathFaults[draw() % std::size(kPathFaults)]) + "@data:" + std::to_string(1 + draw() % kBlocks);
      if (!fault.empty()) {
        std::string error;
        config.faults.push_back(*termsim::ParseFault(fault, error));
      }
      station.Plug("1-" + std::to_string(slot + 1), slot + 1, config, unit.serial);
    }
    for (const auto& [slot, u] : plugged) station.WaitForSlotEnd(slot + 1, 60000, from);
    std::this_thread::sleep_for(100ms);
    for (const auto& [slot, u] : plugged) station.Unplug("1-" + std::to_string(slot + 1));
    // This round's records, one per slot: each job's next step.
    std::map<int, records::JobRecord> ended;
    const std::vector<std::string> recordLines = station.RecordLines();
    for (; recordsSeen < recordLines.size(); ++recordsSeen)
      if (auto r = records::FromJsonLine(recordLines[recordsSeen])) {
        all.push_back(*r);
        if (r->slot >= 1 && r->slot <= kSlots) ended[r->slot - 1] = *r;
      }
    for (const auto& [slot, u] : plugged) {
      ShapeUnit& unit = units[static_cast<size_t>(u)];
      ++unit.jobs;
      ++slotJobs[slot];
      if (!unit.bad) ++c.goodJobs;
      const auto r = ended.find(slot);
      if (r == ended.end()) continue;  // no record: the unit waits at the slot
      if (r->second.slotSuspect && !everMarked[slot]) {
        everMarked[slot] = true;
        markedAfter[slot] = slotJobs[slot];
      }
      if (r->second.result == records::kSuccess) continue;
      if (r->second.nextStep.find("aside") != std::string::npos) {
        c.SetAside(unit.bad, unit.jobs);
        continue;
      }
      if (unit.jobs < kMostJobsPerUnit) op.Follow(u, slot, r->second.nextStep);
    }
    std::this_thread::sleep_for(200ms);
  }
  station.Terminate();
  for (int s = 0; s < kSlots; ++s) c.Slot(shape, s, everMarked[s], markedAfter[s]);
  report::Collector records;
  for (const records::JobRecord& r : all) records.Add(r);
  for (const auto& [name, why] : records.Finish(report::Options{}).suspectSlots)
    (shapes::MustMark(shape, std::stoi(name) - 1) ? c.reportFailingFlagged : c.reportSoundFlagged)++;
  return c;
}

std::vector<std::string> g_rows;  // the table, a row per shape run

void BM_ShiftShapes(benchmark::State& state) {
  const shapes::Shape& shape = shapes::All()[static_cast<size_t>(state.range(0))];
  const int seeds = FromEnv("QUENTA_SHIFT_SEEDS", 5);
  const int unitCount = FromEnv("QUENTA_SHIFT_UNITS", 60);
  for (auto _ : state) {
    shapes::Tally tally;
    for (int seed = 0; seed < seeds; ++seed)
      tally.Add(RealShift(shape, 20261218 + static_cast<unsigned>(seed), unitCount));
    const shapes::Counts& a = tally.all;
    state.counters["good_units_set_aside"] = a.goodSetAside;
    state.counters["sound_slots_marked"] = a.soundMarked;
    state.counters["seeds_failing_marked_in_time"] = a.failingSlots ? tally.seedsInTime : -1;
    state.counters["bad_units_set_aside"] = a.badSetAside;
    state.counters["bad_units"] = a.badUnits;
    state.counters["median_jobs_to_set_aside"] = tally.MedianJobsToSetAside();
    state.counters["report_sound_flagged"] = a.reportSoundFlagged;
    state.counters["report_failing_flagged"] = a.reportFailingFlagged;
    state.counters["target_good_units_set_aside"] = 0;
    state.counters["target_sound_slots_marked"] = 0;
    g_rows.push_back(tally.Row(shape, true));
  }
  state.SetLabel(shape.name);
}
BENCHMARK(BM_ShiftShapes)
    ->DenseRange(0, static_cast<int>(shapes::All().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_rows.empty()) {
    std::printf("\n%s", shapes::Tally::Head(true).c_str());
    for (const std::string& row : g_rows) std::printf("%s", row.c_str());
  }
  return 0;
}
