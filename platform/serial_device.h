// The serial device seam: exclusive open of a COM port, line settings
// through a device-control record, non-blocking reads, the count of waiting
// bytes. Error results carry the system error code.
#pragma once

#include <cstdint>

namespace platform {

using SerialHandle = intptr_t;
inline constexpr SerialHandle kInvalidSerialHandle = -1;

// Parity and stop-bit codes as Windows numbers them.
enum : uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4 };
enum : uint8_t { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };
enum : uint8_t { kDtrControlDisable = 0, kDtrControlEnable = 1, kRtsControlDisable = 0, kRtsControlEnable = 1 };

// Our device-control record; maps onto termios.
struct DeviceControl {
  uint32_t DCBlength = sizeof(DeviceControl);
  uint32_t BaudRate = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = kNoParity;
  uint8_t StopBits = kOneStopBit;
  bool fOutxCtsFlow = false;    // CRTSCTS
  bool fOutxDsrFlow = false;    // no termios counterpart; kept as set
  bool fDsrSensitivity = false; // no termios counterpart; kept as set
  bool fOutX = false;           // IXON
  bool fInX = false;            // IXOFF
  uint8_t fDtrControl = kDtrControlEnable;  // the lines themselves are left alone
  uint8_t fRtsControl = kRtsControlEnable;
};

// Opens the device node of COM<n> read-write, exclusive against every other
// open (this process included), raw and 8-bit clean, non-blocking, without
// becoming the controlling terminal.
SerialHandle SerialOpen(int comNumber, uint32_t& error);
bool SerialClose(SerialHandle h, uint32_t& error);
bool SerialGetState(SerialHandle h, DeviceControl& dcb, uint32_t& error);
bool SerialSetState(SerialHandle h, const DeviceControl& dcb, uint32_t& error);
// Returns at once with at most `count` of the bytes waiting.
bool SerialRead(SerialHandle h, void* buf, uint32_t count, uint32_t& read, uint32_t& error);
bool SerialWrite(SerialHandle h, const void* buf, uint32_t count, uint32_t& written, uint32_t& error);
// Bytes the driver holds; -1 when the query fails (after an unplug).
int32_t SerialBytesWaiting(SerialHandle h);
// Waits at most `timeoutMs` for bytes to arrive (or the device to go) and
// returns as soon as they do, so an answer is not held back by a sleep;
// true when the device has something to look at.
bool SerialWaitReadable(SerialHandle h, uint32_t timeoutMs);

}  // namespace platform
