// What a download job needs of the station it runs in, and no more: the
// slots' display, its boxes and log, the records, the shift's memory and the
// turn to download. The station window is the host of every job; a test or
// another front end may be another.
#pragma once

#include <mutex>
#include <string>

#include "jobrecord.h"
#include "shiftmemory.h"
#include "slots.h"
#include "text.h"

class JobHost {
 public:
  virtual ~JobHost() = default;

  // The slot's text and colour (1 working, 2 flashed, 3 failed); any thread.
  // Texts are shown in the line's language, and kept in English where they
  // are recorded.
  virtual void ShowSlotState(unsigned slot, const say::Text& text, int code) = 0;
  // The operator's next step under the slot's text (empty none): the
  // record's, in English as it keeps it.
  virtual void ShowNextStep(unsigned slot, const std::string& next) = 0;
  virtual void ShowSlotSuspect(unsigned slot, bool suspect) = 0;
  // A modal box; returns when the operator has closed it. (Not named
  // MessageBox: windows.h makes that a macro, which would rename a virtual
  // in some files and not in others.)
  virtual void ShowBox(const say::Text& text, const say::Text& caption) = 0;
  // One line of the event log, of a job of `unit` ("" none) on `slot`.
  virtual void LogEvent(unsigned slot, int port, const std::string& unit, const say::Text& text) = 0;
  // The totals since the station started, as one log line.
  virtual void LogTotals() = 0;

  // A port bound to no slot shows on the slot after the bindings, one
  // terminal at a time (see StationWindow).
  virtual bool ClaimUnboundSlot(int port, int& holder) = 0;
  virtual void ReleaseUnboundSlot(int port) = 0;

  virtual bool RecordsRequired() const = 0;
  virtual bool RecordsWritable(say::Text& why) = 0;
  // The job's record on disk before the job shows its end; false with the
  // box's text in `box` when it could not be written.
  virtual bool RecordJob(const records::JobRecord& record, say::Text& box) = 0;

  virtual shift::ShiftMemory& Memory() = 0;
  // Held by a job for the whole of its download.
  virtual std::mutex& DownloadLock() = 0;
};

// The download job's thread procedure. Never throws: a job that meets an
// unexpected exception ends alone, its slot red.
void DownloadJob(JobHost* host, int port);
