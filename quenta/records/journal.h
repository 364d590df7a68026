// Where the station keeps what it did: each job's record in the day's
// records file (on disk before the slot's end is shown) and each event-log
// line in the day's log file, both in one folder. Either keeps working when
// only the other cannot be written. Any thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "jobrecord.h"
#include "text.h"

namespace records {

class Journal {
 public:
  Journal() = default;
  // One last try at the records kept in memory.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  // "" keeps nothing. Makes the folder; returns the event-log line that
  // says where records go, or why they cannot be written there (Failing()
  // then tells).
  say::Text Open(const std::string& folder);
  std::string Folder() const;
  // The last attempt to write a record (or to make the folder at Open) failed.
  bool Failing() const;
  // The last line of the daily log file could not be written.
  bool LogFailing() const;
  // Why records cannot be written, from the last failure ("" none).
  std::string FailureText() const;

  // Appends the job's record to "<folder>/YYYY-MM-DD.jsonl" (the local date
  // of `at`) and waits until it is on disk; false when it is not. A record
  // that cannot be written is kept, in order, and written before the next
  // one (at most kMostKept; beyond, the oldest go and are counted). When
  // records cannot be written, or can again after they could not, `say`
  // gets one line for the event log; otherwise it is left empty, so a full
  // disk is told once and not after every job. `firstFailure`: this failure
  // starts a failure period (not told at Open).
  bool Append(const JobRecord& record, const platform::WallTime& at, say::Text& say, bool& firstFailure);
  // Records kept in memory, not yet written.
  size_t Kept() const;
  static constexpr size_t kMostKept = 10000;
  // Appends one event-log line to "<folder>/YYYY-MM-DD.log"; not flushed to
  // disk. When the log file cannot be written, or can again, `say` gets one
  // line for the event log (which cannot go to the file).
  void AppendLogLine(const std::string& line, const platform::WallTime& at, say::Text& say);
  // Whether a record could be written now: the folder made, a probe file
  // written to disk and removed. 0 or the system error.
  uint32_t Probe();

 private:
  mutable std::mutex m_lock;  // guards everything below
  std::string m_folder;
  bool m_made = false;        // the folder was made (or found) once
  bool m_failing = false;     // the last record could not be written
  uint32_t m_error = 0;       // why, when failing
  bool m_logFailing = false;  // the last log line could not be written
  struct Line {
    std::string path, text;
  };
  std::deque<Line> m_kept;  // records not yet written, oldest first
  size_t m_lost = 0;        // kept records dropped past kMostKept in this failure period
};

}  // namespace records
