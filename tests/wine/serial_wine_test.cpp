// The serial port and channel of the Windows build under Wine, on COM<n>
// linked to a pty whose other side this test plays. Run by ./run windows,
// with WINEPREFIX and QUENTA_WIN_BIN set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kCom = 13;

// One pty: the line's far end.
struct Line {
  int master = -1, slave = -1;
  std::string slavePath;
  Line() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    slavePath = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the pty up between opens
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ~Line() { HangUp(); }
  void HangUp() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }
  void Write(const std::string& bytes) const { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string Read(size_t count, int timeoutMs) const {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
};

// serial_probe.exe under Wine, with its standard input and output.
struct Probe {
  pid_t pid = -1;
  int in = -1, out = -1;
  Probe(const std::string& scenario) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    const std::string exe = std::string(std::getenv("QUENTA_WIN_BIN")) + "/serial_probe.exe";
    const std::string com = std::to_string(kCom);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      const char* argv[] = {"wine", exe.c_str(), scenario.c_str(), com.c_str(), nullptr};
      ::execvp("wine", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  ~Probe() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The probe's next line; "" after `timeoutMs`.
  std::string NextLine(int timeoutMs) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c;
      if (::read(out, &c, 1) != 1) break;
      if (c == '\n') return line;
      if (c != '\r') line += c;
    }
    return line;
  }
  void Go() const { ASSERT_EQ(::write(in, "go\n", 3), 3); }
  int Exit() {
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

struct Scenario {
  const char* name;
  std::function<void(Line&, Probe&)> farEnd;  // after the probe's "ready"
  const char* expected;                      // the probe's last line starts so
};

class WineSerial : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !std::getenv("QUENTA_WIN_BIN")) GTEST_SKIP() << "QUENTA_WIN_BIN and WINEPREFIX are not set";
    device = std::string(prefix) + "/dosdevices/com" + std::to_string(kCom);
    std::filesystem::remove(device);
    std::filesystem::create_symlink(line.slavePath, device);
  }
  void TearDown() override {
    std::error_code ec;
    if (!device.empty()) std::filesystem::remove(device, ec);
  }
  Line line;
  std::string device;
};

TEST_P(WineSerial, Scenario) {
  const Scenario& s = GetParam();
  if (std::string(s.name) == "exclusive")
    GTEST_SKIP() << "Wine opens a COM device twice: it keeps no sharing for devices (Windows refuses with error 5)";
  Probe probe(s.name);
  ASSERT_GT(probe.pid, 0);
  std::string first = probe.NextLine(30000);
  if (first == "ready") {
    if (s.farEnd) s.farEnd(line, probe);
    first = probe.NextLine(30000);
  }
  EXPECT_EQ(first.rfind(s.expected, 0), 0u) << "the probe said: " << first;
  EXPECT_EQ(probe.Exit(), 0);
}

void EchoEveryByteReversed(Line& l, Probe&) {
  const std::string got = l.Read(256, 10000);
  ASSERT_EQ(got.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(got[i]), i);
  l.Write(std::string(got.rbegin(), got.rend()));
}

const Scenario kScenarios[] = {
    {"bytes", EchoEveryByteReversed, "ok 256"},
    // Null stripping and abort-on-error left on by an earlier opener: the
    // channel's open clears them, every byte value still passes.
    {"line_settings", EchoEveryByteReversed, "ok 256"},
    // A terminal that stops taking data (output stopped on the line): the
    // write fails within its bound instead of waiting for ever.
    {"stalled_write",
     [](Line& l, Probe& p) {
       ASSERT_EQ(::tcflow(l.slave, TCOOFF), 0);
       p.Go();
       const std::string said = p.NextLine(30000);
       ::tcflow(l.slave, TCOON);
       EXPECT_EQ(said.rfind("ok", 0), 0u) << "the probe said: " << said;
     },
     ""},
    // A second opener is refused with the sharing error Windows gives.
    {"exclusive", nullptr, "ok 5"},
    {"waiting",
     [](Line& l, Probe& p) {
       l.Write("0123456789");
       p.Go();
     },
     "ok 10"},
    {"timeout", nullptr, "ok"},
    {"unplug",
     [](Line& l, Probe&) {
       std::this_thread::sleep_for(300ms);
       l.HangUp();
     },
     "ok -2"},
    {"discard",
     [](Line& l, Probe& p) {
       l.Write(std::string(100, 'd'));
       p.Go();
     },
     "ok 0"},
};

INSTANTIATE_TEST_SUITE_P(OnAPty, WineSerial, ::testing::ValuesIn(kScenarios),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
