// Every unit counted, kept as its jobs come: its first and last job, how
// many, the slots it was tried on and the causes of its failures. A unit's
// state is a few words whatever its jobs: a year's list of units is bounded
// by its units, not its records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "report.h"

namespace report {

// What is known of a unit, as its line in the list shows it: its key (the
// serial, or "\x1f<station>\x1f<name>" for one the station told apart), its
// first and last job, its jobs, each slot with its first job there (start,
// length), its failures by cause, whether it was told to be set aside.
struct UnitFacts {
  std::string_view key;
  int64_t firstStarted = 0, lastStarted = 0;
  int firstOffset = 0, lastOffset = 0;
  bool firstFailed = false, lastFailed = false;
  unsigned jobs = 0;
  bool toldSetAside = false;
  std::vector<std::tuple<int64_t, int32_t, int>> slots;  // (first start there, its length, slot), any order
  std::vector<std::pair<std::string_view, uint32_t>> causes;  // (cause, failures), any order
};
// The unit's line of the list (`out`'s room reused).
void DescribeUnit(UnitFacts& facts, Summary::Unit& out);

class UnitBook {
 public:
  // A job that reached its unit (refusals reach none), as the collector
  // numbers its units and causes.
  struct Job {
    int64_t started;
    int32_t lasted;
    int16_t offsetMinutes;
    int8_t slot;
    bool failed;
    bool toldSetAside;
    uint32_t cause;
  };
  void Add(uint32_t unit, const Job& job);
  size_t Units() const { return m_listed.size(); }
  Collector::UnitTotals Count() const;
  // Each unit in the list's order: never flashed first, each part by its
  // first job's start, then its key. `key` gives a unit's key (its serial, or
  // "\x1f<station>\x1f<name>" for one the station told apart), `cause` a
  // cause's name. `each` gets one unit at a time, its room reused.
  void Each(const std::function<std::string_view(uint32_t)>& key, const std::function<const std::string&(uint32_t)>& cause,
            const std::function<void(const Summary::Unit&)>& each) const;

 private:
  // Jobs are ordered by start, length, slot and result, as a unit's jobs are
  // listed; a unit's first and last job are the least and the greatest.
  struct At {
    int64_t started;
    int32_t lasted;
    int16_t offsetMinutes;
    int8_t slot;
    bool failed;
    bool operator<(const At& o) const;
  };
  struct State {
    At first, last;
    uint32_t jobs = 0;
    uint32_t more = UINT32_MAX;  // its place in m_more: a unit with more than one slot or failure
    bool toldSetAside = false;
    uint32_t cause = UINT32_MAX;  // the one failure's cause, while it has one
  };
  // A unit tried on several slots, or failed more than once: each slot with
  // its first job there, each cause with its failures.
  struct More {
    std::vector<std::pair<At, int8_t>> slots;
    std::vector<std::pair<uint32_t, uint32_t>> causes;
  };
  std::vector<State> m_state;     // by unit
  std::vector<uint32_t> m_listed;  // the units with a job, in the order they came
  std::vector<More> m_more;
};

}  // namespace report
