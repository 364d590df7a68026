// The download jobs' threads: each job a thread of its own, counted while it
// runs, joined once it has ended, so nothing outlives the station window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class JobTracker {
 public:
  JobTracker() = default;
  ~JobTracker();  // joins every job; call only when no job waits for the window
  JobTracker(const JobTracker&) = delete;
  JobTracker& operator=(const JobTracker&) = delete;

  // Starts `job` on a new thread; false when no thread could be made.
  bool Start(std::function<void()> job);
  size_t Running() const;
  // Called on a job's thread right after its job has returned.
  void SetOnJobEnded(std::function<void()> callback);
  // Called on the starting thread once a job runs.
  void SetOnJobStarted(std::function<void()> callback);
  // Joins the threads of ended jobs.
  void Reap();
  // Waits until no job runs; false when `timeoutMs` passed first.
  bool WaitIdle(int timeoutMs);

 private:
  struct Job {
    std::thread thread;
    bool ended = false;
  };
  mutable std::mutex m_lock;  // guards m_jobs, m_running, m_onEnded, m_onStarted
  std::condition_variable m_idle;
  std::list<Job> m_jobs;
  size_t m_running = 0;
  std::function<void()> m_onEnded;
  std::function<void()> m_onStarted;
};
