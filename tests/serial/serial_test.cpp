// The serial port and the device channel over real ptys on a simulated root.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "easyserialport.h"
#include "sim_fixture.h"

using Clock = std::chrono::steady_clock;
using testsupport::RawPty;
using testsupport::SimRootFixture;

namespace {

// Whole milliseconds on the steady clock, cut rather than rounded (99.9 ms gives 99), so a change
// of the system time cannot upset the timing bounds below.
long MsSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The test plays the device: COM7 is the slave end of a pty, and what is sent to or read from the
// master end is what the device sends or receives. SetUp plugs it in before each test body, so a
// test only has to open port 7.
class SerialTest : public ::testing::Test, public SimRootFixture {
 protected:
  void SetUp() override { PlugAt("1-1", pty.slavePath, 7); }
  void OpenChannel(CEasySerialPort& ch) { ch.Open(7, 115200, 0, 8, 0, 0); }
  RawPty pty;
};

TEST_F(SerialTest, OpensRawAtTheLineSettings) {
  CSerialPort port;
  port.Open(7, 115200, platform::kNoParity, 8, platform::kOneStopBit, 0);
  ASSERT_TRUE(port.IsOpen());
  platform::DeviceControl dcb;
  port.GetState(dcb);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, platform::kNoParity);
  EXPECT_EQ(dcb.StopBits, platform::kOneStopBit);
  EXPECT_FALSE(dcb.fOutX || dcb.fInX || dcb.fOutxCtsFlow);
  // 8-bit clean both ways: no translation of line ends, no echo.
  const std::string bytes("\r\n\x03\x11\x13\xff\x00", 7);
  // These are bytes a terminal line in cooked mode would act on: CR and LF can be translated, 0x03
  // interrupts, 0x11 and 0x13 restart and stop output. The closing 0x00 would end a C string,
  // hence the explicit length of 7.
  pty.Send(bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port.BytesWaiting(), 7);
  char in[16] = {};
  uint32_t got = 0;
  port.Read(in, sizeof in, got);
  EXPECT_EQ(std::string(in, got), bytes);
  port.Write(bytes.data(), 7);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char out[16] = {};
  EXPECT_EQ(::read(pty.master, out, sizeof out), 7);
  EXPECT_EQ(std::string(out, 7), bytes);
}

TEST_F(SerialTest, SecondOpenFailsWithTheSystemError) {
  CSerialPort first, second;
  first.Open(7, 115200, 0, 8, 0, 0);
  try {
    second.Open(7, 115200, 0, 8, 0, 0);
    FAIL() << "second open succeeded";
  } catch (const CSerialException& e) {
    EXPECT_EQ(e.m_dwError, static_cast<uint32_t>(EBUSY));
    char text[64];
    EXPECT_TRUE(e.GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "Device or resource busy");
  }
  // A failed open must leave the object closed and usable, since the same object opens the port
  // once the first holder lets go.
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  second.Open(7, 115200, 0, 8, 0, 0);  // free again after the close
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(SerialTest, MissingComNumberRaisesAndStaysClosed) {
  CSerialPort port;
  try {
    // The fixture plugs in COM7 only, so 42 has no device behind it.
    port.Open(42, 115200, 0, 8, 0, 0);
    FAIL();
  } catch (const CSerialException& e) {
    EXPECT_EQ(e.m_dwError, static_cast<uint32_t>(ENOENT));
  }
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialTest, CloseTwiceAndReadWhenClosed) {
  CSerialPort port;
  port.Open(7, 115200, 0, 8, 0, 0);
  port.Close();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  testing::internal::CaptureStdout();
  char buf[4];
  // Starts at a value Read could not leave by chance: the 0 checked below shows that Read sets the
  // count even when the port is closed.
  uint32_t got = 99;
  port.Read(buf, sizeof buf, got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Com Error\n");
}

TEST_F(SerialTest, ThrowSerialExceptionZeroTakesTheLastError) {
  // Set right before the call, because an argument of 0 makes the exception carry errno, which any
  // system call in between could change.
  errno = EACCES;
  try {
    CSerialPort::ThrowSerialException(0);
  } catch (const CSerialException& e) {
    EXPECT_EQ(e.m_dwError, static_cast<uint32_t>(EACCES));
  }
}

TEST_F(SerialTest, UnplugGivesMinusOneAndMinusTwo) {
  CEasySerialPort ch;
  OpenChannel(ch);
  // The master end closes first and the device then leaves the simulated root, while the channel
  // still holds its open port. From then on the byte count gives -1 and Read gives -2, so a caller
  // can tell a lost device from a timeout, which gives 0.
  pty.Close();
  sim.Unplug("1-1");
  EXPECT_EQ(ch.BytesWaiting(), -1);
  char buf[8];
  EXPECT_EQ(ch.Read(buf, sizeof buf, 5000), -2);
  auto t = Clock::now();
  // Must end although no byte count can be had any more; a loop waiting for the count to reach 0
  // would hang here.
  ch.DiscardInput();
  EXPECT_LT(MsSince(t), 1000);
}

TEST(ChannelWithoutPort, ClosedChannelIsHarmless) {
  CEasySerialPort ch;
  char buf[8];
  auto t = Clock::now();
  // Without a port there is nothing to wait for, so the 5000 ms timeout must not be spent: both
  // reads together stay under 100 ms.
  EXPECT_EQ(ch.Read(buf, sizeof buf, 5000), 0);
  EXPECT_EQ(ch.Read(buf, 0, 5000), 0);
  EXPECT_LT(MsSince(t), 100);
  testing::internal::CaptureStdout();
  ch.Write("x", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Port is NOT open!\n");
}

// Timing cases: what the terminal sends and when, what Read returns.
struct TimingCase {
  const char* name;
  uint32_t timeoutMs;
  int firstAfterMs;      // -1: nothing arrives
  std::string first;
  // Counted from the sending of the first part, not from the start: 100 and then 300 puts the
  // second part at about 400 ms.
  int secondAfterMs;     // -1: no second part
  std::string second;
  int expected;
  long minMs, maxMs;     // generous bounds on the Read's duration
};

class ChannelTimingTest : public SerialTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ChannelTimingTest, ReadReturnsWhatArrivedAtTheFirstPoll) {
  const TimingCase& c = GetParam();
  CEasySerialPort ch;
  OpenChannel(ch);
  // Read blocks the test's thread, so the answer has to come from another. It uses the test's
  // locals by reference and must be joined before they go; the checks before the join would have
  // to be non-fatal.
  std::thread terminal([&] {
    if (c.firstAfterMs < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.firstAfterMs));
    pty.Send(c.first);
    if (c.secondAfterMs < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.secondAfterMs));
    pty.Send(c.second);
  });
  char buf[65] = {};
  auto t = Clock::now();
  int n = ch.Read(buf, 64, c.timeoutMs);
  // Taken before the join, which waits for the second part as well: in the two-part case that
  // would add up to about 400 ms and break the 350 ms bound.
  long took = MsSince(t);
  terminal.join();
  EXPECT_EQ(n, c.expected);
  EXPECT_GE(took, c.minMs);
  EXPECT_LE(took, c.maxMs);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.first.substr(0, n > 0 ? n : 0));
  if (!c.second.empty()) {
    // The late part waits in the driver until the next discard.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ch.BytesWaiting(), static_cast<int>(c.second.size()));
    ch.DiscardInput();
    EXPECT_EQ(ch.BytesWaiting(), 0);
    EXPECT_EQ(ch.Read(buf, 64, 0), 0);
  }
}

// In the two-part case 6 bytes within 350 ms show that Read does not wait for the rest, due at
// about 400 ms. Lower bounds lie under the nominal delay because the sending thread starts before
// the clock is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelTimingTest,
    ::testing::Values(TimingCase{"answer_after_300ms", 5000, 300, "0123456789", -1, "", 10, 250, 2000},
                      TimingCase{"answer_in_two_parts", 5000, 100, "012345", 300, "6789", 6, 80, 350},
                      TimingCase{"nothing_arrives", 400, -1, "", -1, "", 0, 390, 2000},
                      TimingCase{"timeout_zero_nothing", 0, -1, "", -1, "", 0, 0, 100}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SerialTest, HeldBytesAreReadInPiecesAtOnce) {
  CEasySerialPort ch;
  OpenChannel(ch);
  pty.Send(std::string(100, 'x'));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char buf[64];
  EXPECT_EQ(ch.Read(buf, 64, 5000), 64);
  auto t = Clock::now();
  // 100 bytes less the 64 already read leaves 36. A buffer only partly filled must not make Read
  // wait for more.
  EXPECT_EQ(ch.Read(buf, 64, 5000), 36);
  EXPECT_LT(MsSince(t), 100);
}

TEST_F(SerialTest, TimeoutZeroMakesOnePollAndReturnsWhatIsThere) {
  CEasySerialPort ch;
  OpenChannel(ch);
  pty.Send("OKAY");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char buf[64];
  EXPECT_EQ(ch.Read(buf, 64, 0), 4);
}

TEST_F(SerialTest, DiscardInputDrainsASteadyStreamUntilItStops) {
  CEasySerialPort ch;
  OpenChannel(ch);
  auto t = Clock::now();
  ch.DiscardInput();  // nothing pending: at once
  EXPECT_LT(MsSince(t), 50);
  std::atomic<bool> streaming{true};
  // About 300 ms of noise, a little every 2 ms: a busy machine that
  // oversleeps one pause by a few milliseconds still leaves no gap as long as
  // the discard's own pause (20 ms), which would end it as the stream's end.
  std::thread terminal([&] {
    const auto start = Clock::now();
    while (MsSince(start) < 300) {
      pty.Send(std::string(8, 'n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    streaming = false;
  });
  // Lets the stream begin; with nothing pending the discard would return at once, as the first one
  // did. About 280 ms of noise remain, well over the 150 ms asked for below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t = Clock::now();
  ch.DiscardInput();
  long took = MsSince(t);
  terminal.join();
  EXPECT_GE(took, 150);  // it kept reading while the stream went on
  EXPECT_EQ(ch.HeldCount(), 0u);
}

TEST_F(SerialTest, WriteOfTextLeavesOutTheTerminator) {
  CEasySerialPort ch;
  OpenChannel(ch);
  // A length of -1 means text up to its terminator: "GOTO CCID" is 9 bytes, and a terminator sent
  // along would make the read below give 10.
  ch.Write("GOTO CCID", -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  char out[16] = {};
  EXPECT_EQ(::read(pty.master, out, sizeof out), 9);
}

// Elapsed time is the unsigned 32-bit difference of the ticks, so the wrap does no harm: 0x20 -
// 0xFFFFFFC0 = 0x60 = 96. Reaching the duration exactly counts as expired, so a timer of 0 ms is
// expired at its own start tick.
TEST(TimerTest, ExpiresAcrossTheTickWrap) {
  CTimer t(100, 0xFFFFFFC0u);  // 64 ms before the wrap
  EXPECT_FALSE(t.IsExpired(0xFFFFFFF0u));
  EXPECT_FALSE(t.IsExpired(0x00000020u));  // 96 ms, past the wrap
  EXPECT_TRUE(t.IsExpired(0x00000024u));   // 100 ms
  EXPECT_TRUE(CTimer(0, 5).IsExpired(5));
}

}  // namespace
