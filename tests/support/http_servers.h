// Package servers on 127.0.0.1 for tests: a real HTTP server (cpp-httplib)
// and a raw-socket one for misbehaviour a proper server will not show.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <string>
#include <thread>

namespace testsupport {

#ifdef _WIN32
using Socket = SOCKET;
inline void CloseSocket(Socket s) { ::closesocket(s); }
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kNoSignal = 0;
// Winsock wants starting once per process.
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
inline void CloseSocket(Socket s) { ::close(s); }
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline void StartSockets() {}
#endif

class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer() { Stop(); }
  httplib::Server& server() { return m_server; }
  // Call after the routes are set.
  void Start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the loop runs would be lost: wait for it (bounded).
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Accepts connections one at a time and hands each to `serve`, which reads
// the request and writes whatever it likes; stops with the object.
class RawServer {
 public:
  explicit RawServer(std::function<void(Socket fd)> serve) : m_serve(std::move(serve)) {
    StartSockets();
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    ::listen(m_listen, 8);
    m_thread = std::thread([this] {
      for (;;) {
        Socket fd = ::accept(m_listen, nullptr, nullptr);
        if (fd == static_cast<Socket>(-1) || m_stop) {
          if (fd != static_cast<Socket>(-1)) CloseSocket(fd);
          return;
        }
        char req[4096];
        auto got = ::recv(fd, req, sizeof req, 0);
        (void)got;
        m_serve(fd);
        CloseSocket(fd);
      }
    });
  }
  ~RawServer() {
    m_stop = true;
    ::shutdown(m_listen, kShutBoth);
    CloseSocket(m_listen);
    if (m_thread.joinable()) m_thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/pkg"; }
  static void Send(Socket fd, const std::string& s) {
    ::send(fd, s.data(), static_cast<int>(s.size()), kNoSignal);
  }

 private:
  std::function<void(Socket)> m_serve;
  Socket m_listen = static_cast<Socket>(-1);
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace testsupport
