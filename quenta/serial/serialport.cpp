/*
 * Wraps one serial handle, m_hComm, where kInvalidSerialHandle means closed. Open drops an earlier
 * handle, opens the port, reads its settings, changes them and writes them back; a failure at one
 * of these steps is traced and thrown as CSerialException. Read and Write tell of a failure only
 * by a line on stdout and the byte count, so the caller has to look at the count.
 */
#include "serialport.h"

#include <cstring>
#include <string>

#include "system.h"
#include "trace.h"

bool CSerialException::GetErrorMessage(char* text, unsigned size, unsigned* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (!text || size == 0) return false;
  const std::string message = m_dwError ? platform::ErrorText(m_dwError) : std::string();
  if (message.empty()) {
    text[0] = '\0';
    return false;
  }
  // One byte is kept for the terminator: a 40-byte message in a buffer of 16 gives 15 bytes and
  // the zero.
  size_t n = std::min<size_t>(message.size(), size - 1);
  std::memcpy(text, message.data(), n);
  text[n] = '\0';
  return true;
}

CSerialPort::~CSerialPort() { Close(); }

void CSerialPort::ThrowSerialException(uint32_t error) {
  // Zero means the caller has no code at hand; the system's last error is then taken, before the
  // trace runs.
  if (error == 0) error = platform::LastError();
  platform::Trace("Warning: throwing CSerialException for error %u", error);
  throw CSerialException(error);
}

void CSerialPort::Open(int port, uint32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                       int flowControl) {
  Close();
  uint32_t error = 0;
  m_hComm = platform::SerialOpen(port, error);
  if (m_hComm == platform::kInvalidSerialHandle) {
    platform::Trace("CSerialPort::Open, Failed to open the comms port, Error:%u", error);
    ThrowSerialException(error);
  }
  platform::DeviceControl dcb;
  dcb.DCBlength = sizeof dcb;
  // Read first, so that fields not set below keep the driver's values. If this or SetState throws,
  // the handle stays in m_hComm until Close, the next Open or the destructor releases it.
  GetState(dcb);
  dcb.BaudRate = baud;
  dcb.ByteSize = dataBits;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fDsrSensitivity = false;
  // Raised whatever a driver or an earlier program left: a USB CDC terminal
  // sends nothing to a host that has not raised DTR.
  dcb.fDtrControl = platform::kDtrControlEnable;
  dcb.fRtsControl = platform::kRtsControlEnable;
  // Any other value leaves these four as the driver reported them.
  if (flowControl == 0) {
    dcb.fOutxCtsFlow = false;
    dcb.fOutxDsrFlow = false;
    dcb.fOutX = false;
    dcb.fInX = false;
  }
  SetState(dcb);
}

void CSerialPort::Close() {
  if (!IsOpen()) return;
  uint32_t error = 0;
  if (!platform::SerialClose(m_hComm, error))
    platform::Trace("CSerialPort::Close, Failed to close up the comms port, Error:%u", error);
  // Forgotten even when closing failed, so the same handle is not closed twice.
  m_hComm = platform::kInvalidSerialHandle;
}

void CSerialPort::Read(void* buffer, uint32_t count, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!IsOpen()) {
    platform::StdoutLine("Com Error");
    return;
  }
  uint32_t error = 0;
  if (!platform::SerialRead(m_hComm, buffer, count, bytesRead, error)) {
    bytesRead = 0;
    platform::StdoutLine("Port Read, Failed in call to ReadFile, Error:%u", error);
  }
}

void CSerialPort::Write(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  uint32_t written = 0, error = 0;
  if (!platform::SerialWrite(m_hComm, buffer, count, written, error))
    platform::StdoutLine("Port Write:Failed in call to WriteFile, Error:%u", error);
  // Unlike Read, a failed write keeps the count the platform gave, so a partial write can show.
  if (bytesWritten) *bytesWritten = written;
}

// A closed port gives -1, which FillBuffer takes for a failed port, not for a quiet line.
int32_t CSerialPort::BytesWaiting() { return IsOpen() ? platform::SerialBytesWaiting(m_hComm) : -1; }

void CSerialPort::WaitReadable(uint32_t timeoutMs) {
  if (IsOpen()) platform::SerialWaitReadable(m_hComm, timeoutMs);
}

void CSerialPort::GetState(platform::DeviceControl& dcb) {
  uint32_t error = 0;
  if (!platform::SerialGetState(m_hComm, dcb, error)) {
    platform::Trace("CSerialPort::GetState, Failed in call to GetCommState, Error:%u", error);
    ThrowSerialException(error);
  }
}

void CSerialPort::SetState(const platform::DeviceControl& dcb) {
  uint32_t error = 0;
  if (!platform::SerialSetState(m_hComm, dcb, error)) {
    platform::Trace("CSerialPort::SetState, Failed in call to SetCommState, Error:%u", error);
    ThrowSerialException(error);
  }
}
