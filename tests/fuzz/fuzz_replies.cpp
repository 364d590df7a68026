// Terminal replies fed through a real channel (a pty on a simulated root)
// and judged as the frames and text commands judge them; the causes told
// of them hold no raw byte of the reply.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "causes.h"
#include "easyserialport.h"
#include "frames.h"
#include "simroot.h"
#include "system.h"
#include "trace.h"

namespace {

struct Line {
  int master = -1;
  CEasySerialPort channel;
  Line() {
    platform::SetTraceEnabled(false);
    char root[] = "/tmp/quenta-fuzz-XXXXXX";
    if (!::mkdtemp(root)) std::abort();
    platform::SetSystemRoot(root);
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128];
    ::ptsname_r(master, name, sizeof name);
    simroot::SimRoot sim(root);
    sim.PinComNumber("1-1:1.0", 1);
    sim.PlugTerminal("1-1", name);
    channel.Open(1, 115200, 0, 8, 0, 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Line line;
  if (size == 0 || size > 4096) return 0;
  const int sequence = data[0] & 0xFE;
  ssize_t w = ::write(line.master, data, size);
  (void)w;
  uint8_t reply[65] = {};
  int32_t n = line.channel.Read(reply, 64, 50);
  if (n < 0 || n > 64) std::abort();
  frames::JudgeFrameReply(reply, sequence);
  frames::ReplyIsOkay(reply);
  frames::KeyHashStatusOk(reply);
  frames::Exchanged seen;
  seen.written = true;
  seen.got = n;
  std::memcpy(seen.reply, reply, sizeof seen.reply);
  for (const causes::Cause& c : {causes::OfFrame(say::Text::Verbatim("block 3 of 4"), seen, sequence, 5000, say::Text::Verbatim("block 3")),
                                 causes::OfTextCommand("GOTO CCID", seen, 5000), causes::OfKeyHashQuery(seen, 5000)}) {
    if (!causes::DeviceSide(c.code) || c.brief.Empty()) std::abort();
    for (char ch : c.words.English())
      if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) std::abort();
  }
  // Drain what is left without the discard's pauses.
  uint8_t rest[64];
  while (line.channel.Read(rest, sizeof rest, 0) > 0) {
  }
  return 0;
}
