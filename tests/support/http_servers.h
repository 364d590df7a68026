// Package servers on 127.0.0.1 for tests: a real HTTP server (cpp-httplib)
// and a raw-socket one for misbehaviour a proper server will not show.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <string>
#include <thread>

namespace testsupport {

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
  explicit RawServer(std::function<void(int fd)> serve) : m_serve(std::move(serve)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0 || m_stop) {
          if (fd >= 0) ::close(fd);
          return;
        }
        char req[4096];
        ssize_t got = ::recv(fd, req, sizeof req, 0);
        (void)got;
        m_serve(fd);
        ::close(fd);
      }
    });
  }
  ~RawServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    if (m_thread.joinable()) m_thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/pkg"; }
  static void Send(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

 private:
  std::function<void(int)> m_serve;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace testsupport
