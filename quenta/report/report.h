// The line's figures over the station's job records: totals per day, slot,
// group, cause and station, first-pass yield, units per hour and job times.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jobrecord.h"

namespace report {

// The window of jobs counted, by each job's local start time. `since`
// "2026-12-17" or "2026-12-17T06:00" (inclusive); `until` the same form,
// exclusive, except that a bare date counts its whole day.
struct Window {
  std::string since, until;
};
bool InWindow(const records::JobRecord& r, const Window& w);
// A date or date and time of the accepted forms.
bool WindowBoundWellFormed(const std::string& text);

// The figures of a set of jobs.
struct Figures {
  unsigned jobs = 0, succeeded = 0, failed = 0, refused = 0;
  // Units: one per USB serial number; a job without one is a unit of its
  // own. Refused jobs reached no terminal and count as no unit.
  unsigned units = 0, firstPassUnits = 0;
  double firstPassYield = -1;  // firstPassUnits / units; -1 no unit
  double unitsPerHour = -1;    // succeeded per hour from the first start to the last end; -1 under a minute
  double medianJobS = -1, p90JobS = -1;  // started to ended, successful jobs; -1 none
};
Figures Compute(const std::vector<const records::JobRecord*>& jobs);

struct Summary {
  std::string since, until;           // as asked
  std::string first, last;            // local start of the first job and end of the last
  unsigned unreadableLines = 0;       // lines that are not records (a cut-off last line)
  Figures all;
  // Table name ("day", "slot", "group", "cause", "station") -> key -> figures.
  std::map<std::string, std::map<std::string, Figures>> tables;
};

Summary Summarize(const std::vector<records::JobRecord>& jobs, const Window& window, unsigned unreadableLines);

// Reads every "*.jsonl" of `folder` (or the one file); unreadable lines are counted.
bool ReadRecords(const std::string& path, std::vector<records::JobRecord>& out, unsigned& unreadable,
                 std::string& error);

std::string RenderText(const Summary& s);
std::string RenderJson(const Summary& s);
// One row per table entry: table,key,jobs,succeeded,failed,refused,units,
// first_pass_units,first_pass_yield,units_per_hour,median_job_s,p90_job_s;
// the first row after the header is "all,all,...".
std::string RenderCsv(const Summary& s);

}  // namespace report
