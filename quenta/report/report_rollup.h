// The figures from what the line's database keeps up to date as records
// arrive (quenta_rollup, quenta_failures in quenta-records.sql): the summary
// a read of every record gives, its counts and yields to the job, job times
// to the tenth of a second and production time to the minute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report.h"

namespace report {

// One row of quenta_rollup: the jobs that started in one local hour with
// one station, slot, key group, firmware, cause, result and next step.
struct RollupRow {
  int64_t hour = 0;  // local hours since 1970
  std::string station, firmware, cause, nextStep;
  int slot = 0, group = -1, result = 0;
  uint64_t jobs = 0, units = 0, firstPass = 0, final = 0, withoutSerial = 0, toldApart = 0;
  uint64_t minutes = 0;  // bit m: a job ran in minute m of the hour
  uint64_t points = 0;   // bit m: a job that took no time was in minute m
  int64_t spill = 0;     // the local end (ms) of the longest job past the hour; 0 none
  std::vector<int64_t> spans;  // the jobs' local starts and ends (ms), while the row has 8 at most
  std::vector<std::pair<int32_t, uint32_t>> times;  // (tenth of a second, jobs that flashed in it)
  int64_t firstStart = 0, lastEnd = 0;               // UTC ms
  int firstOffset = 0, lastOffset = 0;
  std::optional<std::pair<int64_t, int>> markedEnd;  // the first end of a job that left the slot suspect
};

// One row of quenta_failures: a unit's failures in one hour at one place.
struct FailureRow {
  int64_t hour = 0;
  std::string station, cause;
  int slot = 0, group = -1;
  std::optional<std::string> unitKey;  // none: each failure a unit of its own
  bool judgedUnit = false;
  uint64_t jobs = 0;
};

// What the database says of its records besides: how many are jobs, which
// are no record and why, the station programs' versions, the record ids
// that came again with other content.
struct RollupExtras {
  unsigned records = 0;
  Skipped skipped;
  std::vector<std::string> versions;
  unsigned conflicts = 0;
};

// Whether the rollups answer `o`: no unit asked for, and a window that
// starts and ends on whole local hours (or is open).
bool RollupsAnswer(const Options& o);
// The first and last local hour `o`'s window holds (INT64_MIN / INT64_MAX:
// open), as rows are selected.
std::pair<int64_t, int64_t> RollupHours(const Options& o);
// The summary of the rows `o` selects (the rows given may be more).
Summary SummaryOfRollups(const std::vector<RollupRow>& rows, const std::vector<FailureRow>& failures,
                         const Options& o, const RollupExtras& extras);

}  // namespace report
