// One TCP connection to a peer of the line (the records' collector). One
// owner at a time; every call waits at most the time it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection() { Close(); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to `host` (a name or an address) and `port`, trying each address
  // the name has; 0 or the system error (kTimedOut when none answered in
  // time). The wait ends early, as a time-out, once `*cancel` is set.
  uint32_t Connect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                   const std::atomic<bool>* cancel = nullptr);
  // Sends all of `data`; 0 or the system error (kTimedOut, or the peer's reset).
  uint32_t Send(std::string_view data, uint32_t timeoutMs);
  enum class Got { kData, kClosed, kTimedOut, kError };
  // Appends what arrives to `into`, waiting up to `timeoutMs` for the first
  // bytes. kClosed: the peer closed its side. `error` set on kError.
  Got Receive(std::string& into, uint32_t timeoutMs, uint32_t& error);
  void Close();
  bool IsOpen() const { return m_socket != kNone; }

  // The system's code for "no answer in time", as Connect and Send give it.
  static const uint32_t kTimedOut;

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t m_socket = kNone;
};

}  // namespace platform
