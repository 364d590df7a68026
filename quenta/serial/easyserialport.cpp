/*
 * Buffers what the port receives and hands it out under a time-out. Read lets WaitForData poll
 * through FillBuffer until bytes are held, or a whole reply if the caller can tell one, then
 * copies from the front of m_buffer and drops what it copied. Bytes beyond the caller's capacity
 * stay held for the next Read. Writes go straight to the port, unbuffered.
 */
#include "easyserialport.h"

#include <algorithm>
#include <cstring>

#include "system.h"
#include "trace.h"

CTimer::CTimer(uint32_t periodMs) : m_start(platform::GetTickCount()), m_period(periodMs) {}

bool CTimer::IsExpired() const { return IsExpired(platform::GetTickCount()); }

CEasySerialPort::CEasySerialPort() : m_buffer(new uint8_t[kBufferSize]) {}

CEasySerialPort::~CEasySerialPort() { Close(); }

void CEasySerialPort::Open(int port, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                           int flowControl) {
  CSerialPort::Open(port, baud, parity, dataBits, stopBits, flowControl);
}

bool CEasySerialPort::Write(const void* data, int length) {
  if (!IsOpen()) {
    platform::StdoutLine("Port is NOT open!");
    return false;
  }
  if (!data) return false;
  // Only -1 measures the text; another negative length counts as 0.
  uint32_t n = length == -1 ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)))
                            : static_cast<uint32_t>(length < 0 ? 0 : length);
  uint32_t written = 0;
  CSerialPort::Write(data, n, &written);
  return written == n;
}

// Returns the bytes added, 0 when nothing waits or the buffer is full, -1 when the port fails at
// the first look. With 5000 bytes waiting, `once` takes 4096 and leaves 904.
int32_t CEasySerialPort::FillBuffer(bool once) {
  int32_t waiting = BytesWaiting();
  if (waiting == 0) return 0;
  if (waiting < 0) return -1;
  const uint32_t before = m_held;
  uint8_t scratch[4096];
  for (;;) {
    waiting = BytesWaiting();
    if (waiting < 0) break;
    uint32_t take = std::min<uint32_t>({static_cast<uint32_t>(waiting), 4096u, kBufferSize - m_held});
    if (take == 0) break;
    std::memset(scratch, 0, sizeof scratch);
    uint32_t got = 0;
    CSerialPort::Read(scratch, take, got);
    got = std::min(got, take);
    std::memcpy(m_buffer.get() + m_held, scratch, got);
    m_held += got;
    if (once) break;
    // The pause lets a slow sender go on, so the loop ends at a look that finds nothing after it.
    platform::SleepMs(static_cast<uint32_t>(m_chunkPauseMs));
  }
  return static_cast<int32_t>(m_held - before);
}

int32_t CEasySerialPort::WaitForData(uint32_t timeoutMs, ReplyWhole whole) {
  if (!IsOpen()) return -1;
  CTimer timer(timeoutMs);
  std::lock_guard<std::mutex> guard(m_bufferLock);
  // The test comes last, so a time-out of 0 still looks once.
  do {
    int32_t got = FillBuffer(true);
    if (got == -1) return -2;
    if (m_held > 0 && (!whole || m_held == kBufferSize || whole(m_buffer.get(), m_held))) return 0;
    // At most a millisecond until the next look, ended early by the answer.
    if (got == 0) WaitReadable(1);
  } while (!timer.IsExpired());
  // A reply that never became whole is given as it came, to be judged.
  return m_held > 0 ? 0 : -1;
}

int32_t CEasySerialPort::Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, ReplyWhole whole) {
  if (capacity == 0) return 0;
  int32_t waited = WaitForData(timeoutMs, whole);
  if (waited == -2) return -2;
  if (waited == -1) return 0;
  // std::mutex is not recursive; WaitForData must have released it by now.
  std::lock_guard<std::mutex> guard(m_bufferLock);
  uint32_t n = std::min(capacity, m_held);
  std::memcpy(buffer, m_buffer.get(), n);
  ConsumeBuffer(n);
  return static_cast<int32_t>(n);
}

void CEasySerialPort::ConsumeBuffer(uint32_t count) {
  if (count >= m_held) {
    ClearBuffer();
    return;
  }
  // The ranges may overlap, hence memmove: with 10 held and 4 taken, bytes 4 to 9 move to 0 to 5.
  std::memmove(m_buffer.get(), m_buffer.get() + count, m_held - count);
  m_held -= count;
}

void CEasySerialPort::DiscardInput() {
  FillBuffer(false);
  ClearBuffer();
}
