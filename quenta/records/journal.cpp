#include "journal.h"

namespace records {

namespace {
std::string CannotWrite(const std::string& folder, uint32_t error) {
  return "job records cannot be written to " + folder + ": " + platform::ErrorText(error) +
         "; the downloads go on without them";
}
}  // namespace

std::string ResolveFolder(std::string folder, const std::string& here) {
  if (folder.empty()) folder = kDefaultFolder;
  const bool absolute = folder[0] == '/' || folder[0] == '\\' || (folder.size() > 1 && folder[1] == ':');
  if (absolute) return folder;
  return here + (here.find('\\') != std::string::npos ? "\\" : "/") + folder;
}

std::string Journal::Open(const std::string& folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_folder = folder;
  m_made = false;
  m_failing = false;
  m_logFailing = false;
  m_error = 0;
  if (folder.empty()) return "no job records are kept";
  uint32_t error = platform::MakeFolders(folder);
  if (error == 0) error = platform::ProbeWritable(folder);
  if (error != 0) {
    m_failing = true;  // told now, not again by the first job
    m_error = error;
    return CannotWrite(folder, error);
  }
  m_made = true;
  return "job records and this log go to " + folder;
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

bool Journal::Append(const JobRecord& record, const platform::WallTime& at, std::string& say, bool& firstFailure) {
  say.clear();
  firstFailure = false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return false;
  uint32_t error = 0;
  // Made again after a failure: someone may have mended the folder.
  if (!m_made || m_failing) error = platform::MakeFolders(m_folder);
  m_made = error == 0;
  const std::string path = m_folder + "/" + DayFileName(at, ".jsonl");
  if (error == 0) error = platform::AppendLine(path, ToJsonLine(record), true);
  if (error != 0) {
    if (!m_failing) {
      say = CannotWrite(m_folder, error);
      firstFailure = true;
    }
    m_failing = true;
    m_error = error;
    return false;
  }
  if (m_failing) say = "job records are written to " + m_folder + " again";
  m_failing = false;
  m_error = 0;
  return true;
}

void Journal::AppendLogLine(const std::string& line, const platform::WallTime& at, std::string& say) {
  say.clear();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return;
  uint32_t error = 0;
  if (!m_made || m_logFailing) error = platform::MakeFolders(m_folder);
  m_made = error == 0;
  if (error == 0) error = platform::AppendLine(m_folder + "/" + DayFileName(at, ".log"), line, false);
  if (error != 0 && !m_logFailing)
    say = "the station's log file cannot be written to " + m_folder + ": " + platform::ErrorText(error);
  else if (error == 0 && m_logFailing)
    say = "the station's log file is written to " + m_folder + " again";
  m_logFailing = error != 0;
}

uint32_t Journal::Probe() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_folder.empty()) return 0;
  uint32_t error = platform::MakeFolders(m_folder);
  if (error == 0) error = platform::ProbeWritable(m_folder);
  m_made = error == 0;
  return error;
}

}  // namespace records
