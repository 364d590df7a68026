#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "system.h"
#include "bounded_call.h"
#include "tcp.h"

namespace platform {

const uint32_t TcpConnection::kTimedOut = WSAETIMEDOUT;

namespace {

// Winsock is started once for the process and left running to its end.
uint32_t StartWinsock() {
  static std::once_flag once;
  static int result = 0;
  // Callers arriving together wait here until startup has finished, then read the same result. A
  // failed startup is remembered too and not tried again.
  std::call_once(once, [] {
    WSADATA data{};
    result = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return static_cast<uint32_t>(result);
}

// Waits until `s` can be written (or, connecting, has failed) or read.
// 0 ready, WSAETIMEDOUT, or the error; `failed` for a connect that failed.
uint32_t WaitFor(SOCKET s, bool write, uint32_t timeoutMs, bool* failed = nullptr) {
  fd_set ready, broken;
  FD_ZERO(&ready);
  FD_ZERO(&broken);
  FD_SET(s, &ready);
  FD_SET(s, &broken);
  timeval tv{};
  tv.tv_sec = static_cast<long>(timeoutMs / 1000);
  // The remainder in microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
  // A connect that fails is told in the exception set.
  const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &broken, &tv);
  if (n == SOCKET_ERROR) return static_cast<uint32_t>(::WSAGetLastError());
  if (n == 0) return WSAETIMEDOUT;
  if (failed) *failed = FD_ISSET(s, &broken) != 0;
  return 0;
}

}  // namespace

namespace {

// The addresses of a name, freed with the last holder.
struct Addresses {
  addrinfo* list = nullptr;
  int error = 0;
  ~Addresses() {
    if (list) ::freeaddrinfo(list);
  }
};

// getaddrinfo takes no time-out: an address is read at once, a name on a
// thread of its own within the connection's time and cancel flag.
std::shared_ptr<Addresses> Resolve(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                   const std::atomic<bool>* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  auto numeric = std::make_shared<Addresses>();
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &numeric->list) == 0) return numeric;
  hints.ai_flags = 0;
  return CallBounded<Addresses>(
      [host, service, hints](Addresses& out) { out.error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list); },
      timeoutMs, cancel);
}

}  // namespace

uint32_t TcpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                const std::atomic<bool>* cancel) {
  Close();
  if (const uint32_t error = StartWinsock()) return error;
  // One time for the look-up and every address together.
  const uint32_t begun = GetTickCount();
  const auto left = [&] {
    const uint32_t spent = GetTickCount() - begun;
    return spent >= timeoutMs ? 0u : timeoutMs - spent;
  };
  const std::shared_ptr<Addresses> found = Resolve(host, port, timeoutMs, cancel);
  if (!found) return WSAETIMEDOUT;
  if (found->error != 0 || !found->list)
    return found->error != 0 ? static_cast<uint32_t>(found->error) : WSAHOST_NOT_FOUND;
  uint32_t error = WSAHOST_NOT_FOUND;
  for (const addrinfo* a = found->list; a; a = a->ai_next) {
    if (left() == 0) {
      error = WSAETIMEDOUT;
      break;
    }
    // Not inherited by programs the station starts: made so, as WSASocket
    // documents (a socket from socket() is inheritable).
    const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      error = static_cast<uint32_t>(::WSAGetLastError());
      continue;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      error = 0;
    } else if (const int why = ::WSAGetLastError(); why != WSAEWOULDBLOCK) {
      error = static_cast<uint32_t>(why);
    } else {
      // In slices, so that a closing station is not held.
      bool failed = false;
      for (;;) {
        const uint32_t rest = left();
        if (rest == 0 || (cancel && cancel->load())) {
          error = WSAETIMEDOUT;
          break;
        }
        error = WaitFor(s, true, rest < 200 ? rest : 200, &failed);
        if (error != WSAETIMEDOUT) break;
      }
      if (error == 0 && failed) {
        int soError = 0;
        int len = sizeof soError;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        error = soError != 0 ? static_cast<uint32_t>(soError) : static_cast<uint32_t>(WSAECONNREFUSED);
      }
    }
    if (error == 0) {
      const BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
      m_socket = static_cast<intptr_t>(s);
      break;
    }
    ::closesocket(s);
  }
  return error;
}

uint32_t TcpConnection::Send(std::string_view data, uint32_t timeoutMs) {
  if (m_socket == kNone) return WSAENOTCONN;
  const SOCKET s = static_cast<SOCKET>(m_socket);
  const uint32_t start = GetTickCount();
  while (!data.empty()) {
    // The cap of 1 MiB keeps the length within an int. A send may take fewer bytes, and the loop
    // goes on with the rest.
    const int ask = static_cast<int>(data.size() > (1u << 20) ? (1u << 20) : data.size());
    const int n = ::send(s, data.data(), ask, 0);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int why = ::WSAGetLastError();
    if (n == SOCKET_ERROR && why != WSAEWOULDBLOCK) return static_cast<uint32_t>(why);
    const uint32_t spent = GetTickCount() - start;
    // Part of the data may already have been sent by now; the caller isn't told how much.
    if (spent >= timeoutMs) return WSAETIMEDOUT;
    if (const uint32_t error = WaitFor(s, true, timeoutMs - spent)) return error;
  }
  return 0;
}

TcpConnection::Got TcpConnection::Receive(std::string& into, uint32_t timeoutMs, uint32_t& error) {
  error = 0;
  if (m_socket == kNone) return error = WSAENOTCONN, Got::kError;
  const SOCKET s = static_cast<SOCKET>(m_socket);
  if (const uint32_t waited = WaitFor(s, false, timeoutMs)) {
    if (waited == WSAETIMEDOUT) return Got::kTimedOut;
    return error = waited, Got::kError;
  }
  char buf[16384];
  const int n = ::recv(s, buf, sizeof buf, 0);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return Got::kData;
  }
  // Zero bytes mean the peer has ended its sending side in order.
  if (n == 0) return Got::kClosed;
  const int why = ::WSAGetLastError();
  // Select may report a socket ready that then has nothing to read; that counts as a time-out,
  // with `error` still 0.
  if (why == WSAEWOULDBLOCK) return Got::kTimedOut;
  return error = static_cast<uint32_t>(why), Got::kError;
}

void TcpConnection::Close() {
  if (m_socket != kNone) ::closesocket(static_cast<SOCKET>(m_socket));
  m_socket = kNone;
}

}  // namespace platform
