// A simulated system root with raw ptys plugged in as terminals' AT ports.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "simroot.h"
#include "system.h"
#include "test_support.h"

namespace testsupport {

// A pty whose master the test drives by hand.
class RawPty {
 public:
  RawPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("pty");
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    slavePath = name;
    ownSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(ownSlave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(ownSlave, TCSANOW, &tio);
  }
  ~RawPty() { Close(); }
  void Close() {
    if (master >= 0) ::close(master);
    if (ownSlave >= 0) ::close(ownSlave);
    master = ownSlave = -1;
  }
  void Send(const std::string& bytes) const {
    ssize_t w = ::write(master, bytes.data(), bytes.size());
    (void)w;
  }
  int master = -1;
  int ownSlave = -1;
  std::string slavePath;
};

// A fresh system root, made the process's root for the fixture's life.
class SimRootFixture {
 public:
  SimRootFixture() : sim(dir.path()) {
    sim.Prepare();
    platform::SetSystemRoot(dir.path());
  }
  ~SimRootFixture() { platform::SetSystemRoot("/"); }
  // Plugs an AT port at `location` with a pinned COM number.
  void PlugAt(const std::string& location, const std::string& slave, int com) {
    sim.PinComNumber(location + ":1.0", com);
    sim.PlugTerminal(location, slave);
  }
  TempDir dir;
  simroot::SimRoot sim;
};

}  // namespace testsupport
