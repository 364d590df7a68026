// A blocking system call that takes no time-out of its own (a name's look-up
// through the resolver) run on a thread of its own, waited for at most a
// time, in slices that look at a cancel flag. Header-only: each backend
// calls it with its own result type.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Runs `work(result)` and returns the result once it is done, or nullptr
// when `timeoutMs` passed or `*cancel` was set first. The call then finishes
// on its thread unwatched, and its result is destroyed there (so `Result`'s
// destructor frees what the call made).
template <typename Result, typename Work>
std::shared_ptr<Result> CallBounded(Work work, uint32_t timeoutMs, const std::atomic<bool>* cancel) {
  struct State {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // guarded by lock
    Result result;          // written by the worker before `finished`, read after
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)]() mutable {
    work(state->result);
    std::lock_guard<std::mutex> g(state->lock);
    state->finished = true;
    state->done.notify_all();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> g(state->lock);
  while (!state->finished) {
    if ((cancel && cancel->load()) || std::chrono::steady_clock::now() >= deadline) return nullptr;
    state->done.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
  }
  return std::shared_ptr<Result>(state, &state->result);
}

}  // namespace platform
