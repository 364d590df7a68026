// A COM port opened by number for exclusive, synchronous use. Open and
// configuration failures raise CSerialException; reads and writes never raise.
// One thread uses a port object at a time.
#pragma once

#include <cstdint>

#include "serial_device.h"

class CSerialException {
 public:
  explicit CSerialException(uint32_t error) : m_dwError(error) {}
  // The system's text for m_dwError, cut to the buffer and terminated; false
  // and an empty buffer when the system has none.
  bool GetErrorMessage(char* text, unsigned size, unsigned* helpContext = nullptr) const;

  uint32_t m_dwError;
};

class CSerialPort {
 public:
  CSerialPort() = default;
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  void Open(int port, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits, int flowControl);
  void Close();
  bool IsOpen() const { return m_hComm != platform::kInvalidSerialHandle; }
  void Read(void* buffer, uint32_t count, uint32_t& bytesRead);
  void Write(const void* buffer, uint32_t count, uint32_t* bytesWritten = nullptr);
  int32_t BytesWaiting();
  // Returns when bytes arrive or after `timeoutMs`, whichever comes first.
  void WaitReadable(uint32_t timeoutMs);
  void GetState(platform::DeviceControl& dcb);
  void SetState(const platform::DeviceControl& dcb);

  [[noreturn]] static void ThrowSerialException(uint32_t error = 0);

 protected:
  platform::SerialHandle m_hComm = platform::kInvalidSerialHandle;
};
