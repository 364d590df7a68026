/*
 * Drives a serial port through termios behind a handle that is simply the file descriptor.
 * SerialOpen finds the device node of a COM number, locks it and puts it in raw mode;
 * SerialSetState then sets speed and framing, and SerialClose gives the port up. The descriptor is
 * non-blocking, so reads return at once and the waiting is done with poll, in SerialWrite and
 * SerialWaitReadable. Functions with an error argument put an errno value there when they fail and
 * leave it alone on success.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "port_source.h"
#include "serial_device.h"

namespace platform {
namespace {

// B0 stands for a rate outside the table. It must not reach the driver as a speed, because termios
// takes B0 as an order to hang up; SerialSetState refuses it.
speed_t SpeedOf(uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

// Searches the rates SpeedOf knows, so a rate added there must be added here as well. A port set
// to some other speed reads as 0.
uint32_t BaudOf(speed_t s) {
  for (uint32_t b : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u})
    if (SpeedOf(b) == s) return b;
  return 0;
}

int Fd(SerialHandle h) { return static_cast<int>(h); }

}  // namespace

SerialHandle SerialOpen(int comNumber, uint32_t& error) {
  const std::string node = DeviceNodeOfComPort(comNumber);
  if (node.empty()) {
    error = ENOENT;
    return kInvalidSerialHandle;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and it stays in force for later
  // reads and writes. O_NOCTTY keeps the port from becoming the controlling terminal of the
  // process.
  int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = static_cast<uint32_t>(errno);
    return kInvalidSerialHandle;
  }
  // flock holds against every other open file description, root's too;
  // TIOCEXCL keeps out programs that do not flock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is reported as a busy port. The error is stored before close, which
    // may change errno.
    error = errno == EWOULDBLOCK ? EBUSY : static_cast<uint32_t>(errno);
    ::close(fd);
    return kInvalidSerialHandle;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = static_cast<uint32_t>(errno);
    ::close(fd);
    return kInvalidSerialHandle;
  }
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on. The speed is left as
  // found until SerialSetState is called.
  tio.c_cflag |= CLOCAL | CREAD;
  // With both at zero a read never waits for a first byte or for a gap between bytes.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = static_cast<uint32_t>(errno);
    ::close(fd);
    return kInvalidSerialHandle;
  }
  ::ioctl(fd, TIOCEXCL);
  // The caller owns the descriptor from here on and ends the lock and the exclusive flag through
  // SerialClose.
  return fd;
}

bool SerialClose(SerialHandle h, uint32_t& error) {
  // The exclusive flag belongs to the tty, not to this descriptor.
  ::ioctl(Fd(h), TIOCNXCL);
  if (::close(Fd(h)) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

bool SerialGetState(SerialHandle h, DeviceControl& dcb, uint32_t& error) {
  termios tio{};
  if (::tcgetattr(Fd(h), &tio) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  dcb.BaudRate = BaudOf(::cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  // PARENB is looked at first, because the other two parity bits mean nothing without it. With
  // CMSPAR set, PARODD tells mark from space instead of odd from even.
  if (!(tio.c_cflag & PARENB))
    dcb.Parity = kNoParity;
  else if (tio.c_cflag & CMSPAR)
    dcb.Parity = (tio.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  else
    dcb.Parity = (tio.c_cflag & PARODD) ? kOddParity : kEvenParity;
  dcb.StopBits = (tio.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
  dcb.fOutX = (tio.c_iflag & IXON) != 0;
  dcb.fInX = (tio.c_iflag & IXOFF) != 0;
  return true;
}

// Starts from the port's present settings and changes only speed, framing and flow control, so the
// raw mode and the CLOCAL and CREAD bits from SerialOpen survive. Values are checked before
// anything is applied; a refused request leaves the port as it was.
bool SerialSetState(SerialHandle h, const DeviceControl& dcb, uint32_t& error) {
  termios tio{};
  if (::tcgetattr(Fd(h), &tio) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  speed_t speed = SpeedOf(dcb.BaudRate);
  if (speed == B0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > kSpaceParity ||
      dcb.StopBits > kTwoStopBits) {
    error = EINVAL;
    return false;
  }
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // All the bits chosen below are cleared first, or an earlier setting would mix with the new one:
  // old odd parity would turn a request for even into odd.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check above keeps the index within 0 to 3; a ByteSize of 7 picks entry 2, CS7.
  tio.c_cflag |= kSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case kOddParity: tio.c_cflag |= PARENB | PARODD; break;
    case kEvenParity: tio.c_cflag |= PARENB; break;
    case kMarkParity: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kSpaceParity: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // 1.5 stop bits has no termios form; two is the nearest.
  if (dcb.StopBits != kOneStopBit) tio.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  if (dcb.fOutX) tio.c_iflag |= IXON;
  if (dcb.fInX) tio.c_iflag |= IXOFF;
  if (::tcsetattr(Fd(h), TCSANOW, &tio) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

// Success with read at 0 means no bytes were there, so callers must look at the count as well as
// the result.
bool SerialRead(SerialHandle h, void* buf, uint32_t count, uint32_t& read, uint32_t& error) {
  read = 0;
  for (;;) {
    ssize_t n = ::read(Fd(h), buf, count);
    if (n >= 0) {
      read = static_cast<uint32_t>(n);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;  // nothing waiting after all
    error = static_cast<uint32_t>(errno);
    return false;
  }
}

bool SerialWrite(SerialHandle h, const void* buf, uint32_t count, uint32_t& written, uint32_t& error) {
  written = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  // The write is synchronous: it returns when every byte has gone to the
  // driver, waiting for room when the line is slower than the caller.
  while (written < count) {
    // The driver may take only part of the data. If it takes 600 of 1000 bytes, the next round
    // offers the remaining 400. On failure, written still tells how many bytes went out.
    ssize_t n = ::write(Fd(h), p + written, count - written);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd pfd{Fd(h), POLLOUT, 0};
      // The one-second limit applies to each wait for room, not to the whole write, so a long
      // write on a slow line can go on as long as the driver keeps taking bytes.
      if (::poll(&pfd, 1, 1000) > 0 && !(pfd.revents & (POLLHUP | POLLERR))) continue;
      error = (pfd.revents & (POLLHUP | POLLERR)) ? EIO : ETIMEDOUT;
      return false;
    }
    error = n < 0 ? static_cast<uint32_t>(errno) : EIO;
    return false;
  }
  return true;
}

int32_t SerialBytesWaiting(SerialHandle h) {
  // A device that went away hangs up; its queue is no longer worth reading.
  pollfd pfd{Fd(h), POLLIN, 0};
  // The zero timeout makes this a mere look at the port's state. A result of -1 means the port
  // failed, while 0 means it is well but has nothing waiting.
  if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
  int n = 0;
  if (::ioctl(Fd(h), FIONREAD, &n) != 0) return -1;
  return n;
}

bool SerialWaitReadable(SerialHandle h, uint32_t timeoutMs) {
  pollfd pfd{Fd(h), POLLIN, 0};
  // 1500 ms becomes 1 s and 500000000 ns. The split also carries timeouts too large for the int
  // that poll takes.
  const timespec limit{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000000L};
  const int r = ::ppoll(&pfd, 1, &limit, nullptr);
  // A hang-up or an error also ends the wait with true, so true does not promise bytes;
  // SerialBytesWaiting tells the cases apart. A timeout or an interrupting signal gives false.
  return r > 0;
}

}  // namespace platform
