// Runs a worker thread's call on the window's thread and waits for it, like
// SendMessage, but lets the window close without waiting for the worker: a
// call still queued when the window closes never runs, and its caller is
// released at once.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class WindowGate {
 public:
  // `post` queues a function for the window's thread (toolkit-specific).
  explicit WindowGate(std::function<void(std::function<void()>)> post) : m_post(std::move(post)) {}

  // From a worker thread. True when `call` ran; false when the window closed
  // first (then `call` never runs).
  bool Call(std::function<void()> call) {
    auto state = std::make_shared<State>();
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_closed) return false;
    }
    m_post([this, state, call = std::move(call)] {
      // On the window's thread: Close() runs here too, so no race with it.
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed) return;
      }
      call();
      std::lock_guard<std::mutex> g(m_lock);
      state->done = true;
      m_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [&] { return state->done || m_closed; });
    return state->done;
  }

  // On the window's thread: no call runs after this, and every waiting
  // caller is released.
  void Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_closed = true;
    m_cv.notify_all();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_closed;
  }

 private:
  struct State {
    bool done = false;
  };
  std::function<void(std::function<void()>)> m_post;
  mutable std::mutex m_lock;  // guards m_closed and every State
  std::condition_variable m_cv;
  bool m_closed = false;
};

}  // namespace platform
