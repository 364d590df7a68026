#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "port_source.h"
#include "serial_device.h"

namespace platform {
namespace {

// Generous against the line: 115200 baud moves a byte in under 0.1 ms.
constexpr DWORD kWriteTimeoutConstantMs = 2000;
constexpr DWORD kWriteTimeoutPerByteMs = 1;

// One open port. Waiting for an answer is a one-byte read that returns when
// the first byte arrives; that byte is kept here for the next read. Used by
// one job's thread at a time (its channel's lock).
struct Port {
  HANDLE handle;
  int pending = -1;      // a byte taken by the wait, or -1
  DWORD waitMs = 0;      // the read time-out the port has now
};

Port* P(SerialHandle h) { return reinterpret_cast<Port*>(h); }

// Reads return when a byte is there; with none waiting, they wait for the
// first one up to `waitMs` (0: they return at once, the documented form
// of which has no multiplier). Every write is bounded: a terminal that stays
// plugged but stops taking data would otherwise keep the write, the job and
// the station's close waiting for ever.
bool SetTimeouts(HANDLE h, DWORD waitMs) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = waitMs > 0 ? MAXDWORD : 0;
  timeouts.ReadTotalTimeoutConstant = waitMs;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutConstantMs;
  timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
  return ::SetCommTimeouts(h, &timeouts) != 0;
}

// The driver's input count; -1 once the device has gone (an unplugged USB
// adapter).
int32_t Queued(HANDLE h) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!::ClearCommError(h, &errors, &stat)) return -1;
  return static_cast<int32_t>(stat.cbInQue);
}

}  // namespace

SerialHandle SerialOpen(int comNumber, uint32_t& error) {
  wchar_t name[32];
  std::swprintf(name, 32, L"\\\\.\\COM%d", comNumber);
  // No sharing: the port is this caller's alone.
  HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return kInvalidSerialHandle;
  }
  if (!SetTimeouts(h, 0)) {
    error = ::GetLastError();
    ::CloseHandle(h);
    return kInvalidSerialHandle;
  }
  return reinterpret_cast<SerialHandle>(new Port{h});
}

bool SerialClose(SerialHandle h, uint32_t& error) {
  Port* port = P(h);
  const bool closed = ::CloseHandle(port->handle) != 0;
  if (!closed) error = ::GetLastError();
  delete port;
  return closed;
}

bool SerialGetState(SerialHandle h, DeviceControl& dcb, uint32_t& error) {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!::GetCommState(P(h)->handle, &d)) {
    error = ::GetLastError();
    return false;
  }
  dcb.BaudRate = d.BaudRate;
  dcb.ByteSize = d.ByteSize;
  dcb.Parity = d.Parity;
  dcb.StopBits = d.StopBits;
  dcb.fOutxCtsFlow = d.fOutxCtsFlow;
  dcb.fOutxDsrFlow = d.fOutxDsrFlow;
  dcb.fDsrSensitivity = d.fDsrSensitivity;
  dcb.fOutX = d.fOutX;
  dcb.fInX = d.fInX;
  dcb.fDtrControl = static_cast<uint8_t>(d.fDtrControl);
  dcb.fRtsControl = static_cast<uint8_t>(d.fRtsControl);
  return true;
}

bool SerialSetState(SerialHandle h, const DeviceControl& dcb, uint32_t& error) {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!::GetCommState(P(h)->handle, &d)) {
    error = ::GetLastError();
    return false;
  }
  d.BaudRate = dcb.BaudRate;
  d.ByteSize = dcb.ByteSize;
  d.Parity = dcb.Parity;
  d.StopBits = dcb.StopBits;
  d.fBinary = TRUE;
  // Left set by a driver or an earlier program, these drop 0x00 bytes from
  // frames or stop all I/O after a line error until someone clears it.
  d.fNull = FALSE;
  d.fAbortOnError = FALSE;
  d.fParity = dcb.Parity != kNoParity;
  d.fOutxCtsFlow = dcb.fOutxCtsFlow;
  d.fOutxDsrFlow = dcb.fOutxDsrFlow;
  d.fDsrSensitivity = dcb.fDsrSensitivity;
  d.fOutX = dcb.fOutX;
  d.fInX = dcb.fInX;
  d.fDtrControl = dcb.fDtrControl;
  d.fRtsControl = dcb.fRtsControl;
  if (!::SetCommState(P(h)->handle, &d)) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

bool SerialRead(SerialHandle h, void* buf, uint32_t count, uint32_t& read, uint32_t& error) {
  Port* port = P(h);
  auto* out = static_cast<unsigned char*>(buf);
  read = 0;
  if (count > 0 && port->pending >= 0) {
    out[read++] = static_cast<unsigned char>(port->pending);
    port->pending = -1;
  }
  // Only what is there: a read never waits.
  const int32_t queued = Queued(port->handle);
  if (queued <= 0 || read == count) return true;
  DWORD got = 0;
  if (!::ReadFile(port->handle, out + read, std::min<uint32_t>(count - read, static_cast<uint32_t>(queued)), &got,
                  nullptr)) {
    error = ::GetLastError();
    return read > 0;
  }
  read += got;
  return true;
}

bool SerialWrite(SerialHandle h, const void* buf, uint32_t count, uint32_t& written, uint32_t& error) {
  written = 0;
  DWORD wrote = 0;
  if (!::WriteFile(P(h)->handle, buf, count, &wrote, nullptr)) {
    error = ::GetLastError();
    return false;
  }
  written = wrote;
  // A write returns short only when its time-out ran out.
  if (wrote < count) {
    error = ERROR_TIMEOUT;
    return false;
  }
  return true;
}

int32_t SerialBytesWaiting(SerialHandle h) {
  const int32_t queued = Queued(P(h)->handle);
  if (queued < 0) return -1;
  return queued + (P(h)->pending >= 0 ? 1 : 0);
}

// Waits on the device, not on the system timer (whose tick may be 15.6 ms
// however a program asks): a one-byte read that returns as soon as the first
// byte arrives, or after `timeoutMs` with nothing.
bool SerialWaitReadable(SerialHandle h, uint32_t timeoutMs) {
  Port* port = P(h);
  if (port->pending >= 0) return true;
  const int32_t queued = Queued(port->handle);
  if (queued != 0) return true;  // bytes, or the device has gone
  if (port->waitMs != timeoutMs) {
    if (!SetTimeouts(port->handle, timeoutMs)) return true;
    port->waitMs = timeoutMs;
  }
  unsigned char byte = 0;
  DWORD got = 0;
  if (!::ReadFile(port->handle, &byte, 1, &got, nullptr)) return true;  // gone: let the caller look
  if (got == 0) return false;
  port->pending = byte;
  return true;
}

}  // namespace platform
