/*
 * Keeps a list of job threads and a count of those still running. Start adds an entry, its thread
 * marks the entry ended and lowers the count, and Reap or the destructor joins it. Joins and
 * callbacks happen with m_lock released, because an ending job needs that lock.
 */
#include "jobtracker.h"

#include <chrono>
#include <system_error>

#include "trace.h"

JobTracker::~JobTracker() {
  // Swapping lists keeps the entries' addresses, so a running job can still mark its own.
  std::list<Job> jobs;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    jobs.swap(m_jobs);
  }
  for (Job& j : jobs)
    if (j.thread.joinable()) j.thread.join();
}

bool JobTracker::Start(std::function<void()> job) {
  // Held until the count is raised, so that even an instant job cannot lower it first.
  std::unique_lock<std::mutex> guard(m_lock);
  m_jobs.emplace_back();
  Job* entry = &m_jobs.back();
  try {
    // The entry's address is stable in a list; the job marks it under the lock.
    entry->thread = std::thread([this, entry, job = std::move(job)] {
      try {
        job();
      } catch (...) {
        // A job that throws ends alone; the count below must still drop.
        platform::Trace("JobTracker: a job ended by an exception");
      }
      std::function<void()> onEnded;
      {
        std::lock_guard<std::mutex> g(m_lock);
        // Set before the callback runs, so a join by Reap may still wait for onEnded.
        entry->ended = true;
        --m_running;
        onEnded = m_onEnded;
        m_idle.notify_all();
      }
      if (onEnded) onEnded();
    });
  } catch (const std::system_error&) {
    m_jobs.pop_back();
    return false;
  }
  ++m_running;
  const std::function<void()> onStarted = m_onStarted;
  guard.unlock();
  if (onStarted) onStarted();
  return true;
}

size_t JobTracker::Running() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_running;
}

void JobTracker::SetOnJobEnded(std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_onEnded = std::move(callback);
}

void JobTracker::SetOnJobStarted(std::function<void()> callback) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_onStarted = std::move(callback);
}

void JobTracker::Reap() {
  std::list<Job> ended;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      // Taken before the splice, after which `it` belongs to the other list.
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), m_jobs, it);
      it = next;
    }
  }
  for (Job& j : ended) j.thread.join();  // ended: returns at once or nearly
}

bool JobTracker::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_running == 0; });
}
