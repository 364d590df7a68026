// The page's heat map: failures per slot through the jobs' span, in cells
// narrow enough that an outage of ten minutes in a shift is one cell.
#include <algorithm>
#include <cstdio>
#include <set>

#include "report_internal.h"

namespace report {

void Collector::AddHeatMap(const std::vector<uint32_t>& jobs, Summary& s) const {
  Summary::HeatMap& heat = s.heat;
  int64_t first = INT64_MAX, last = INT64_MIN;
  std::set<int> slots, marked;
  for (uint32_t i : jobs) {
    const Job& j = m_jobs[i];
    if (j.result == 2 || j.slot < 1 || j.slot > 10) continue;
    const int64_t local = j.started + j.offsetMinutes * 60000LL;
    first = std::min(first, local);
    last = std::max(last, local);
    slots.insert(j.slot);
    if (j.marks & kStationMarked) marked.insert(j.slot);
  }
  s.slotsMarked = static_cast<unsigned>(marked.size());
  if (slots.empty()) return;
  // The narrowest cell that keeps the map within its cells.
  static constexpr int kMinutes[] = {10, 15, 30, 60, 120, 240, 480, 1440, 10080, 43200};
  for (int m : kMinutes) {
    heat.minutes = m;
    const int64_t cell = m * 60000LL;
    heat.startMs = first - ((first % cell) + cell) % cell;
    if ((last - heat.startMs) / cell < static_cast<int64_t>(Summary::kHeatCells)) break;
  }
  const int64_t cell = heat.minutes * 60000LL;
  const size_t cells = static_cast<size_t>((last - heat.startMs) / cell) + 1;
  std::vector<int> rowOf(11, -1);
  for (int slot : slots) {
    rowOf[static_cast<size_t>(slot)] = static_cast<int>(heat.slots.size());
    char name[16];
    std::snprintf(name, sizeof name, "%02d %s", slot, records::SlotName(slot));
    heat.slots.push_back(name);
  }
  heat.jobs.assign(heat.slots.size(), std::vector<unsigned>(cells, 0));
  heat.failed = heat.jobs;
  for (uint32_t i : jobs) {
    const Job& j = m_jobs[i];
    if (j.result == 2 || j.slot < 1 || j.slot > 10) continue;
    const size_t row = static_cast<size_t>(rowOf[static_cast<size_t>(j.slot)]);
    const size_t at = static_cast<size_t>((j.started + j.offsetMinutes * 60000LL - heat.startMs) / cell);
    if (at >= cells) continue;
    ++heat.jobs[row][at];
    if (j.result == 1) ++heat.failed[row][at];
  }
}

}  // namespace report
