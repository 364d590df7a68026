/*
 * Appends job records and event-log lines to daily files in one folder, and gives the caller a
 * text for the event log when writing breaks down or recovers. Open sets the folder and must come
 * first, as nothing is kept without one. Append puts a record at the back of m_kept and then
 * writes from the front, so what fails stays for the next Append or for the destructor. Records
 * and log lines have their own failure flags but share m_made.
 */
#include "journal.h"

#include "trace.h"

namespace records {

namespace {
using say::Tr;
say::Text CannotWrite(const std::string& folder, uint32_t error) {
  return Tr("Quenta", "job records cannot be written to %1: %2; the downloads go on, and the station keeps their "
                      "records until they can be written")
      .Arg(folder)
      .Arg(platform::ErrorText(error));
}
}  // namespace

say::Text Journal::Open(const std::string& folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_folder = folder;
  m_made = false;
  m_failing = false;
  m_logFailing = false;
  m_error = 0;
  if (folder.empty()) return Tr("Quenta", "no job records are kept");
  uint32_t error = platform::MakeFolders(folder);
  // A folder can exist and still refuse writing, so making it is not proof enough.
  if (error == 0) error = platform::ProbeWritable(folder);
  if (error != 0) {
    m_failing = true;  // told now, not again by the first job
    m_error = error;
    return CannotWrite(folder, error);
  }
  m_made = true;
  return Tr("Quenta", "job records and this log go to %1").Arg(folder);
}

std::string Journal::Folder() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_folder;
}

bool Journal::Failing() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_failing;
}

bool Journal::LogFailing() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_logFailing;
}

std::string Journal::FailureText() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_failing ? platform::ErrorText(m_error) : std::string();
}

bool Journal::Append(const JobRecord& record, const platform::WallTime& at, say::Text& say, bool& firstFailure) {
  say = {};
  firstFailure = false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return false;
  // The path is fixed now, so a record kept past midnight still goes to the file of its own day.
  // Queued before any writing, it cannot overtake older ones.
  m_kept.push_back({m_folder + "/" + DayFileName(at, ".jsonl"), ToJsonLine(record)});
  uint32_t error = 0;
  // Made again after a failure: someone may have mended the folder.
  if (!m_made || m_failing) error = platform::MakeFolders(m_folder);
  m_made = error == 0;
  // Oldest first, so the files keep the order the jobs ended in.
  size_t written = 0;
  // Stops at the first failure and removes a line only once it is written, so nothing is skipped
  // or lost.
  while (error == 0 && !m_kept.empty()) {
    error = platform::AppendLine(m_kept.front().path, m_kept.front().text, true);
    if (error == 0) m_kept.pop_front(), ++written;
  }
  if (error != 0) {
    if (m_kept.size() > kMostKept) {
      // Counted before the erase changes the size: with 10001 kept, one is added to m_lost and the
      // oldest goes.
      m_lost += m_kept.size() - kMostKept;
      m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(m_kept.size() - kMostKept));
    }
    if (!m_failing) {
      say = CannotWrite(m_folder, error);
      firstFailure = true;
    }
    m_failing = true;
    m_error = error;
    return false;
  }
  if (m_failing) {
    say = Tr("Quenta", "job records are written to %1 again").Arg(m_folder);
    // `written` includes the record of this call: three kept and this one make 4, and the text
    // says 3.
    if (written > 1) say = say + Tr("Quenta", ", with the %1 kept meanwhile").Arg(written - 1);
    if (m_lost > 0)
      say = say + Tr("Quenta", "; %1 older one(s) were lost, past the %2 the station keeps").Arg(m_lost).Arg(kMostKept);
  }
  m_failing = false;
  m_error = 0;
  m_lost = 0;
  return true;
}

Journal::~Journal() {
  // Takes no lock, so no other thread may still be using the journal.
  while (!m_kept.empty() && platform::AppendLine(m_kept.front().path, m_kept.front().text, true) == 0)
    m_kept.pop_front();
  if (!m_kept.empty())
    platform::Trace("Journal: %zu job record(s) could not be written to %s before the station closed", m_kept.size(),
                    m_folder.c_str());
}

size_t Journal::Kept() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_kept.size();
}

void Journal::AppendLogLine(const std::string& line, const platform::WallTime& at, say::Text& say) {
  say = {};
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return;
  uint32_t error = 0;
  if (!m_made || m_logFailing) error = platform::MakeFolders(m_folder);
  // Set before the line is written, so it speaks of the folder alone; a failed write is remembered
  // in m_logFailing.
  m_made = error == 0;
  if (error == 0) error = platform::AppendLine(m_folder + "/" + DayFileName(at, ".log"), line, false);
  if (error != 0 && !m_logFailing)
    say = Tr("Quenta", "the station's log file cannot be written to %1: %2").Arg(m_folder).Arg(platform::ErrorText(error));
  else if (error == 0 && m_logFailing)
    say = Tr("Quenta", "the station's log file is written to %1 again").Arg(m_folder);
  // Changed last, because both texts above depend on how the previous line went.
  m_logFailing = error != 0;
}

uint32_t Journal::Probe() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return 0;
  uint32_t error = platform::MakeFolders(m_folder);
  if (error == 0) error = platform::ProbeWritable(m_folder);
  // m_failing stays as it is, so a probe neither starts nor ends a failure period; a lost folder
  // is made again by the next Append.
  m_made = error == 0;
  return error;
}

}  // namespace records
