// The serial port and device channel of the Windows build on COM<n>, for the
// Linux side that plays the line on the pty behind it:
//   serial_probe <scenario> <n>
// It says "ready" once its port is open, waits for a line from the other side
// where the scenario needs one, and ends with "ok ..." (exit 0) or
// "fail ..." (exit 1).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "easyserialport.h"
#include "serial_device.h"

namespace {

int Fail(const std::string& why) {
  std::printf("fail %s\n", why.c_str());
  return 1;
}

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// Waits for the other side's go-ahead.
void AwaitLine() {
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) line[0] = '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: serial_probe <scenario> <n>");
  const std::string scenario = argv[1];
  const int com = std::atoi(argv[2]);
  if (scenario == "stalled_write") {
    // The far end stops taking data: the write ends within its bound.
    uint32_t error = 0;
    platform::SerialHandle h = platform::SerialOpen(com, error);
    if (h == platform::kInvalidSerialHandle) return Fail("open " + std::to_string(error));
    Say("ready");
    AwaitLine();
    const unsigned char frame[2304] = {};
    uint32_t written = 0;
    const DWORD start = ::GetTickCount();
    const bool wrote = platform::SerialWrite(h, frame, sizeof frame, written, error);
    const DWORD took = ::GetTickCount() - start;
    platform::SerialClose(h, error);
    // 2 s plus 1 ms a byte, and room for a slow machine.
    if (wrote || took > 2000 + sizeof frame + 3000)
      return Fail("write " + std::to_string(wrote) + " of " + std::to_string(written) + " in " + std::to_string(took));
    std::printf("ok %lu ms\n", took);
    return 0;
  }
  if (scenario == "line_settings") {
    // A driver or an earlier program left null stripping and abort-on-error on.
    HANDLE raw = ::CreateFileW((L"\\\\.\\COM" + std::to_wstring(com)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return Fail("raw open " + std::to_string(::GetLastError()));
    DCB d{};
    d.DCBlength = sizeof d;
    ::GetCommState(raw, &d);
    d.fNull = TRUE;
    d.fAbortOnError = TRUE;
    ::SetCommState(raw, &d);
    ::CloseHandle(raw);
  }
  CEasySerialPort channel;
  try {
    channel.Open(com, 115200, platform::kNoParity, 8, platform::kOneStopBit, 0);
  } catch (const CSerialException& e) {
    return Fail("open " + std::to_string(e.m_dwError));
  }
  if (scenario == "exclusive") {
    CEasySerialPort second;
    try {
      second.Open(com, 115200, platform::kNoParity, 8, platform::kOneStopBit, 0);
    } catch (const CSerialException& e) {
      std::printf("ok %u\n", e.m_dwError);
      return 0;
    }
    return Fail("a second open succeeded");
  }
  Say("ready");
  if (scenario == "bytes" || scenario == "line_settings") {
    // Every byte value out, and back in reverse order: 0x00 included.
    unsigned char out[256];
    for (int i = 0; i < 256; ++i) out[i] = static_cast<unsigned char>(i);
    channel.Write(out, 256);
    unsigned char in[256];
    int got = 0;
    while (got < 256) {
      const int n = channel.Read(in + got, 256 - got, 5000);
      if (n <= 0) return Fail("read " + std::to_string(n) + " after " + std::to_string(got));
      got += n;
    }
    for (int i = 0; i < 256; ++i)
      if (in[i] != 255 - i) return Fail("byte " + std::to_string(i));
    Say("ok 256");
    return 0;
  }
  if (scenario == "waiting") {
    AwaitLine();  // the other side has written ten bytes
    for (int i = 0; i < 200; ++i) {
      if (channel.BytesWaiting() >= 10) {
        std::printf("ok %d\n", channel.BytesWaiting());
        return 0;
      }
      ::Sleep(10);
    }
    return Fail("waiting " + std::to_string(channel.BytesWaiting()));
  }
  if (scenario == "timeout") {
    unsigned char buf[16];
    const DWORD start = ::GetTickCount();
    const int n = channel.Read(buf, sizeof buf, 300);
    const DWORD took = ::GetTickCount() - start;
    if (n != 0 || took < 290 || took > 2000) return Fail("read " + std::to_string(n) + " in " + std::to_string(took));
    std::printf("ok %lu\n", took);
    return 0;
  }
  if (scenario == "unplug") {
    unsigned char buf[16];
    const int n = channel.Read(buf, sizeof buf, 5000);  // the other side hangs up meanwhile
    if (n != -2) return Fail("read " + std::to_string(n));
    Say("ok -2");
    return 0;
  }
  if (scenario == "discard") {
    AwaitLine();  // the other side has written a hundred bytes
    for (int i = 0; i < 200 && channel.BytesWaiting() < 100; ++i) ::Sleep(10);
    if (channel.BytesWaiting() < 100) return Fail("waiting " + std::to_string(channel.BytesWaiting()));
    channel.DiscardInput();
    unsigned char buf[16];
    const int n = channel.Read(buf, sizeof buf, 100);
    if (channel.BytesWaiting() != 0 || n != 0) return Fail("left " + std::to_string(channel.BytesWaiting()));
    Say("ok 0");
    return 0;
  }
  return Fail("unknown scenario " + scenario);
}
