// The byte channel of one download job: the serial port plus a 64 KiB
// receive buffer and a polling read with a time-out. Used by one job's
// thread; the buffer lock guards the buffer against WaitForData and Read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "serialport.h"

// A tick-count time-out; expired when (now - start) mod 2^32 >= period.
class CTimer {
 public:
  explicit CTimer(uint32_t periodMs);
  CTimer(uint32_t periodMs, uint32_t startTick) : m_start(startTick), m_period(periodMs) {}
  bool IsExpired() const;
  bool IsExpired(uint32_t nowTick) const { return nowTick - m_start >= m_period; }

 private:
  uint32_t m_start;
  uint32_t m_period;
};

class CEasySerialPort : public CSerialPort {
 public:
  static constexpr uint32_t kBufferSize = 65536;

  CEasySerialPort();
  ~CEasySerialPort() override;

  // The only operation that raises (CSerialException).
  void Open(int port, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits, int flowControl);
  // length -1: a zero-terminated text, without its terminator. False when
  // not every byte went out (a closed port, unplugged, a stalled line).
  bool Write(const void* data, int length);
  // Whether the bytes held so far make a whole reply: a USB-serial bridge
  // hands a reply over in pieces, the first of which may be a byte.
  using ReplyWhole = bool (*)(const uint8_t* bytes, uint32_t count);
  // 1..capacity bytes copied; 0 on capacity 0, time-out or a closed port;
  // -2 when the port failed (unplugged). Returns with the first bytes, or
  // with `whole` once they make a whole reply (or what came within the
  // time-out, when they never do).
  int32_t Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, ReplyWhole whole = nullptr);
  // Reads and drops everything until the line is quiet.
  void DiscardInput();

  uint32_t HeldCount() const { return m_held; }

 private:
  int32_t FillBuffer(bool once);
  int32_t WaitForData(uint32_t timeoutMs, ReplyWhole whole);
  void ConsumeBuffer(uint32_t count);
  void ClearBuffer() { m_held = 0; }

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_held = 0;      // guarded by m_bufferLock inside WaitForData and Read
  std::mutex m_bufferLock;
  int32_t m_chunkPauseMs = 20;
};
