#include <windows.h>
#include <timeapi.h>

#include <cstdio>

#include "port_source.h"
#include "serial_device.h"

namespace platform {
namespace {

HANDLE H(SerialHandle h) { return reinterpret_cast<HANDLE>(h); }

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
  // Reads return at once with what is waiting; writes wait until done.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!::SetCommTimeouts(h, &timeouts)) {
    error = ::GetLastError();
    ::CloseHandle(h);
    return kInvalidSerialHandle;
  }
  return reinterpret_cast<SerialHandle>(h);
}

bool SerialClose(SerialHandle h, uint32_t& error) {
  if (!::CloseHandle(H(h))) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

bool SerialGetState(SerialHandle h, DeviceControl& dcb, uint32_t& error) {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!::GetCommState(H(h), &d)) {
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
  if (!::GetCommState(H(h), &d)) {
    error = ::GetLastError();
    return false;
  }
  d.BaudRate = dcb.BaudRate;
  d.ByteSize = dcb.ByteSize;
  d.Parity = dcb.Parity;
  d.StopBits = dcb.StopBits;
  d.fBinary = TRUE;
  d.fParity = dcb.Parity != kNoParity;
  d.fOutxCtsFlow = dcb.fOutxCtsFlow;
  d.fOutxDsrFlow = dcb.fOutxDsrFlow;
  d.fDsrSensitivity = dcb.fDsrSensitivity;
  d.fOutX = dcb.fOutX;
  d.fInX = dcb.fInX;
  d.fDtrControl = dcb.fDtrControl;
  d.fRtsControl = dcb.fRtsControl;
  if (!::SetCommState(H(h), &d)) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

bool SerialRead(SerialHandle h, void* buf, uint32_t count, uint32_t& read, uint32_t& error) {
  DWORD got = 0;
  read = 0;
  if (!::ReadFile(H(h), buf, count, &got, nullptr)) {
    error = ::GetLastError();
    return false;
  }
  read = got;
  return true;
}

bool SerialWrite(SerialHandle h, const void* buf, uint32_t count, uint32_t& written, uint32_t& error) {
  written = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (written < count) {
    DWORD wrote = 0;
    if (!::WriteFile(H(h), p + written, count - written, &wrote, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    if (wrote == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    written += wrote;
  }
  return true;
}

int32_t SerialBytesWaiting(SerialHandle h) {
  // Fails once the device has gone (an unplugged USB adapter).
  DWORD errors = 0;
  COMSTAT stat{};
  if (!::ClearCommError(H(h), &errors, &stat)) return -1;
  return static_cast<int32_t>(stat.cbInQue);
}

// The port is opened for plain (not overlapped) I/O, so there is no wait
// on its arrivals with a time-out; instead the system timer runs at 1 ms
// for the station's lifetime (without it a 1 ms sleep lasts a whole
// 15.6 ms tick), and the wait is that sleep.
bool SerialWaitReadable(SerialHandle, uint32_t timeoutMs) {
  static const bool raised = ::timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)raised;
  ::Sleep(timeoutMs);
  return false;
}

}  // namespace platform
