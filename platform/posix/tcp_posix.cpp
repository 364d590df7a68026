#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "system.h"
#include "bounded_call.h"
#include "tcp.h"

namespace platform {

const uint32_t TcpConnection::kTimedOut = ETIMEDOUT;

namespace {

// Waits for `events` on `fd`; 0 ready, else the error (ETIMEDOUT).
uint32_t WaitFor(int fd, short events, uint32_t timeoutMs) {
  const uint32_t start = GetTickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    const uint32_t spent = GetTickCount() - start;
    // With ">" a timeout of 0 still polls once, so data already there is found.
    if (spent > timeoutMs) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(timeoutMs - spent));
    // poll also counts an error or hang-up as ready; the caller learns which from its next socket
    // call.
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return static_cast<uint32_t>(errno);
  }
}

// A connection's wait, in slices so that a closing station is not held.
uint32_t WaitInSlices(int fd, uint32_t timeoutMs, const std::atomic<bool>* cancel) {
  const uint32_t start = GetTickCount();
  for (;;) {
    const uint32_t spent = GetTickCount() - start;
    // A cancel is reported as ETIMEDOUT too, so callers cannot tell it from a timeout by the code.
    if (spent >= timeoutMs || (cancel && cancel->load())) return ETIMEDOUT;
    const uint32_t left = timeoutMs - spent;
    // A timeout of 500 ms is waited as 200, 200 and about 100, with `cancel` looked at before each
    // slice.
    const uint32_t error = WaitFor(fd, POLLOUT, left < 200 ? left : 200);
    if (error != ETIMEDOUT) return error;
  }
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

// The resolver takes no time-out: an address is read at once, a name on a
// thread of its own within the connection's time and cancel flag.
std::shared_ptr<Addresses> Resolve(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                   const std::atomic<bool>* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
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
  // One time for the look-up and every address together.
  const uint32_t start = GetTickCount();
  const auto left = [&] {
    const uint32_t spent = GetTickCount() - start;
    return spent >= timeoutMs ? 0u : timeoutMs - spent;
  };
  const std::shared_ptr<Addresses> found = Resolve(host, port, timeoutMs, cancel);
  if (!found) return ETIMEDOUT;
  if (found->error != 0 || !found->list) return EHOSTUNREACH;
  uint32_t error = EHOSTUNREACH;
  for (const addrinfo* a = found->list; a; a = a->ai_next) {
    if (left() == 0) {
      error = ETIMEDOUT;
      break;
    }
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = static_cast<uint32_t>(errno);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      error = 0;
    } else if (errno != EINPROGRESS) {
      error = static_cast<uint32_t>(errno);
    } else if ((error = WaitInSlices(fd, left(), cancel)) == 0) {
      int soError = 0;
      socklen_t len = sizeof soError;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      error = static_cast<uint32_t>(soError);
    }
    if (error == 0) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A collector that vanished without a word (its cable pulled) is found
      // by the keep-alive as well as by the missing answers.
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      m_socket = fd;
      break;
    }
    ::close(fd);
  }
  return error;
}

uint32_t TcpConnection::Send(std::string_view data, uint32_t timeoutMs) {
  if (m_socket == kNone) return ENOTCONN;
  const int fd = static_cast<int>(m_socket);
  // One time budget covers the whole of `data`, however many partial sends it takes. After an
  // error, part of the data may already have gone out.
  const uint32_t start = GetTickCount();
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return static_cast<uint32_t>(errno);
    const uint32_t spent = GetTickCount() - start;
    if (spent >= timeoutMs) return ETIMEDOUT;
    if (const uint32_t error = WaitFor(fd, POLLOUT, timeoutMs - spent)) return error;
  }
  return 0;
}

// Appends what one recv yields, at most 16384 bytes, and leaves earlier content of `into` in
// place. `error` is set only with kError; a timeout or an orderly close leaves it 0.
TcpConnection::Got TcpConnection::Receive(std::string& into, uint32_t timeoutMs, uint32_t& error) {
  error = 0;
  if (m_socket == kNone) return error = ENOTCONN, Got::kError;
  const int fd = static_cast<int>(m_socket);
  if (const uint32_t waited = WaitFor(fd, POLLIN, timeoutMs)) {
    if (waited == ETIMEDOUT) return Got::kTimedOut;
    return error = waited, Got::kError;
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return Got::kData;
    }
    if (n == 0) return Got::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::kTimedOut;
    return error = static_cast<uint32_t>(errno), Got::kError;
  }
}

void TcpConnection::Close() {
  if (m_socket != kNone) ::close(static_cast<int>(m_socket));
  m_socket = kNone;
}

}  // namespace platform
