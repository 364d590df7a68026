// Where the station keeps what it did: each job's record in the day's
// records file (on disk before the slot's end is shown) and each event-log
// line in the day's log file, both in one folder. Any thread.
#pragma once

#include <mutex>
#include <string>

#include "jobrecord.h"

namespace records {

// The folder's default name, beside DevPath.ini, and where DevPath.ini may
// name another (an absolute path, or one relative to the station's folder).
inline constexpr char kDefaultFolder[] = "records";
inline constexpr char kSection[] = "RECORDS";
inline constexpr char kFolderKey[] = "Folder";

class Journal {
 public:
  // "" keeps nothing. Makes the folder; returns the event-log line that
  // says where records go, or why they cannot be written there.
  std::string Open(const std::string& folder);
  std::string Folder() const;

  // Appends the job's record to "<folder>/YYYY-MM-DD.jsonl" (the local date
  // of `at`) and waits until it is on disk. When it cannot, or can again
  // after it could not, `say` gets one line for the event log; otherwise it
  // is left empty, so a full disk is told once and not after every job.
  bool Append(const JobRecord& record, const platform::WallTime& at, std::string& say);
  // Appends one event-log line to "<folder>/YYYY-MM-DD.log"; not flushed to
  // disk, and a failure is the records' to tell.
  void AppendLogLine(const std::string& line, const platform::WallTime& at);

 private:
  mutable std::mutex m_lock;  // guards m_folder, m_made and m_failing
  std::string m_folder;
  bool m_made = false;     // the folder was made (or found) once
  bool m_failing = false;  // the last record could not be written
};

}  // namespace records
