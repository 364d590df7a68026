// The port hound: polls the computer's serial ports from a thread of its own,
// keeps a table of those present, and posts one record to its owner window
// for every port that comes or goes after its first pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window_target.h"

// The record the hound posted, taken over by the window whose handler got
// it (`lParam`), released when the result goes; its description as a text
// of at most 255 bytes, and the handler's trace line written. Null when
// lParam held none.
std::unique_ptr<DEV_INFO> TakePostedPort(intptr_t lParam, const char* handler, std::string& description);

class CDevHound {
 public:
  CDevHound();
  ~CDevHound();
  CDevHound(const CDevHound&) = delete;
  CDevHound& operator=(const CDevHound&) = delete;

  void SetNotifyWindow(IDevInfoTarget* window, uint32_t message);
  // Called once, on the hound's thread, after its first pass, with the
  // ports present then: their arrival is never posted. Set before Start.
  void SetOnFirstPass(std::function<void(const std::vector<DEV_INFO>&)> callback) {
    m_onFirstPass = std::move(callback);
  }
  void Start();
  // Waits at most 3000 ms for the thread. A thread that has not ended by
  // then is kept and waited for by the destructor: the hound never goes while
  // its thread runs.
  void Stop();
  // The port's description, else its friendly name; false (buffer left as it
  // is) for a number never seen. `buffer` holds at least 256 bytes.
  bool GetPortName(int port, char* buffer);

 private:
  static void GetHoundThreadProc(CDevHound* hound);
  void HoundThreadProc();
  static bool CheckPortInfo(DEV_INFO& epi);
  bool UpdatePortInfo(DEV_INFO& epi, bool firstPass);
  void RemoveLostPorts();
  void SendToUplayer(const DEV_INFO& epi);

  std::mutex m_tableLock;  // guards m_present and m_table
  std::vector<DEV_INFO> m_present;
  std::map<uint32_t, DEV_INFO> m_table;

  std::mutex m_targetLock;  // guards m_target and m_message against the destructor
  IDevInfoTarget* m_target = nullptr;
  uint32_t m_message = 0;

  std::function<void(const std::vector<DEV_INFO>&)> m_onFirstPass;  // set before Start, then read by the thread
  std::thread m_thread;            // owner's thread only
  bool m_stopGivenUp = false;      // owner's thread only
  std::atomic<int> m_running{1};
  std::atomic<bool> m_stopEvent{false};
  std::mutex m_exitLock;  // guards m_exited
  std::condition_variable m_exitCv;
  bool m_exited = true;
};
