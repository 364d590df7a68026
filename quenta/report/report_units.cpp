// Every unit counted, as its jobs come, and the list of them in order.
#include "report_units.h"

#include <algorithm>
#include <tuple>

#include "jobrecord.h"

namespace report {

// Gathers jobs into one running state per unit number, then counts the units or describes them in
// a fixed order. `Add` keeps a unit's first and last job as it goes, ranked by start, then
// `lasted`, slot and failure, so jobs may arrive in any order. `Count` and `Each` read that state
// through `m_listed`, which holds each unit met once. `Each` sorts the units, gathers one unit's
// facts at a time and has `DescribeUnit` turn them into text for the caller.
bool UnitBook::At::operator<(const At& o) const {
  return std::tie(started, lasted, slot, failed) < std::tie(o.started, o.lasted, o.slot, o.failed);
}

void UnitBook::Add(uint32_t unit, const Job& job) {
  // Unit numbers may skip ahead, so the table can hold entries with no job yet; `jobs == 0` marks
  // them. Growing by half keeps copying rare: unit 100 on a table of 100 makes it 150.
  if (unit >= m_state.size()) m_state.resize(std::max<size_t>(unit + 1, m_state.size() * 3 / 2));
  State& s = m_state[unit];
  const At at{job.started, job.lasted, job.offsetMinutes, job.slot, job.failed};
  if (s.jobs == 0) {
    s.first = s.last = at;
    s.jobs = 1;
    s.toldSetAside = job.toldSetAside;
    if (job.failed) s.cause = job.cause;
    m_listed.push_back(unit);
    return;
  }
  // A unit with a single job stays wholly in its `State`; only a second job costs an entry in
  // `m_more`.
  if (s.more == UINT32_MAX) {
    // A second job: what the first said goes into a list of its own.
    s.more = static_cast<uint32_t>(m_more.size());
    m_more.emplace_back();
    m_more.back().slots.emplace_back(s.first, s.first.slot);
    if (s.cause != UINT32_MAX) m_more.back().causes.emplace_back(s.cause, 1);
  }
  // Taken only after `m_more` may have grown, since growth would leave an earlier reference
  // dangling.
  More& more = m_more[s.more];
  const auto slot = std::find_if(more.slots.begin(), more.slots.end(), [&](const auto& e) { return e.second == at.slot; });
  // Each slot keeps its earliest job, which later decides the slot's place in the list.
  if (slot == more.slots.end()) more.slots.emplace_back(at, at.slot);
  else if (at < slot->first) slot->first = at;
  if (job.failed) {
    const auto cause =
        std::find_if(more.causes.begin(), more.causes.end(), [&](const auto& e) { return e.first == job.cause; });
    if (cause == more.causes.end()) more.causes.emplace_back(job.cause, 1);
    else ++cause->second;
  }
  if (at < s.first) s.first = at;
  if (s.last < at) s.last = at;
  ++s.jobs;
  s.toldSetAside = s.toldSetAside || job.toldSetAside;
}

Collector::UnitTotals UnitBook::Count() const {
  Collector::UnitTotals t;
  t.units = static_cast<unsigned>(m_listed.size());
  // The last job alone decides `never`: a unit that failed twice and then flashed is not counted.
  for (uint32_t u : m_listed) {
    t.never += m_state[u].last.failed;
    t.setAside += m_state[u].toldSetAside;
  }
  return t;
}

// `each` gets the same `Summary::Unit` object every time, overwritten for the next unit, so a
// caller must copy what it keeps.
void UnitBook::Each(const std::function<std::string_view(uint32_t)>& key,
                    const std::function<const std::string&(uint32_t)>& cause,
                    const std::function<void(const Summary::Unit&)>& each) const {
  // A unit the station told apart is listed without a serial; its key
  // (station and name) breaks a tie, so files and the database list alike.
  auto serial = [&](uint32_t u) {
    const std::string_view k = key(u);
    return !k.empty() && k[0] == '\x1f' ? std::string_view() : k;
  };
  std::vector<uint32_t> order = m_listed;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const State& x = m_state[a];
    const State& y = m_state[b];
    if (x.last.failed != y.last.failed) return x.last.failed;  // never flashed first
    if (x.first.started != y.first.started) return x.first.started < y.first.started;
    const std::string_view sa = serial(a), sb = serial(b);
    if (sa != sb) return sa < sb;
    return key(a) < key(b);
  });
  UnitFacts facts;
  Summary::Unit u;
  for (uint32_t unit : order) {
    const State& s = m_state[unit];
    facts.key = key(unit);
    facts.firstStarted = s.first.started;
    facts.firstOffset = s.first.offsetMinutes;
    facts.firstFailed = s.first.failed;
    facts.lastStarted = s.last.started;
    facts.lastOffset = s.last.offsetMinutes;
    facts.lastFailed = s.last.failed;
    facts.jobs = s.jobs;
    facts.toldSetAside = s.toldSetAside;
    facts.slots.clear();
    facts.causes.clear();
    if (s.more == UINT32_MAX) {
      facts.slots.emplace_back(s.first.started, s.first.lasted, s.first.slot);
      if (s.cause != UINT32_MAX) facts.causes.emplace_back(cause(s.cause), 1);
    } else {
      for (const auto& [at, slot] : m_more[s.more].slots) facts.slots.emplace_back(at.started, at.lasted, slot);
      for (const auto& [c, n] : m_more[s.more].causes) facts.causes.emplace_back(cause(c), n);
    }
    DescribeUnit(facts, u);
    each(u);
  }
}

// Sorts the lists in `facts` in place, and clears the texts in `u` first because both are reused
// from unit to unit.
void DescribeUnit(UnitFacts& facts, Summary::Unit& u) {
  const std::string_view k = facts.key;
  u.serial.clear();
  u.toldApart.clear();
  if (!k.empty() && k[0] == '\x1f') {
    // The key is 0x1F, station, 0x1F, name: station "S1" and name "A7" give "A7 at S1".
    const size_t mark = k.find('\x1f', 1);
    u.toldApart.assign(k.substr(mark + 1));
    u.toldApart += " at ";
    u.toldApart.append(k.substr(1, mark - 1));
  } else {
    u.serial.assign(k);
  }
  u.jobs = facts.jobs;
  u.firstMs = facts.firstStarted;
  u.firstOffset = static_cast<int16_t>(facts.firstOffset);
  u.lastMs = facts.lastStarted;
  u.lastOffset = static_cast<int16_t>(facts.lastOffset);
  u.firstResult = facts.firstFailed ? records::kFailed : records::kSuccess;
  u.lastResult = facts.lastFailed ? records::kFailed : records::kSuccess;
  u.toldSetAside = facts.toldSetAside;
  // The slots in the order it was first tried on each, the causes by name.
  std::sort(facts.slots.begin(), facts.slots.end());
  u.slots.clear();
  for (const auto& [started, lasted, slot] : facts.slots)
    u.slots += (u.slots.empty() ? "" : ", ") + std::string(slot ? records::SlotName(slot) : "none");
  std::sort(facts.causes.begin(), facts.causes.end());
  u.causes.clear();
  // A count shows only above one: "erase" once and "verify" three times give "erase, verify x3".
  for (const auto& [name, n] : facts.causes) {
    if (!u.causes.empty()) u.causes += ", ";
    u.causes.append(name);
    if (n > 1) u.causes += " x" + std::to_string(n);
  }
}

}  // namespace report
