// quenta-termsim: one simulated terminal as a program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "simroot.h"
#include "termsim.h"

namespace {

// A signal handler may portably write little more than such a flag, so it only sets it; main's
// loop sees it and does the unplugging and stopping itself.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr char kUsage[] =
    "usage: quenta-termsim [options]\n"
    "Plays one terminal on a pty: answers GOTO CCID, the key-hash query, the download\n"
    "frames and REVERT APP, checking every frame. Prints one line per exchange.\n"
    "Exit code 0 only when a whole download with a matching digest was received.\n\n"
    "  --root DIR       plug the terminal into the simulated system root DIR\n"
    "  --location LOC   its USB location there (default 1-1)\n"
    "  --com N          pin the AT port's COM number before plugging\n"
    "  --diag           also show the terminal's DIAG port\n"
    "  --key-hash HEX   the 64 hex digits of the security chip's key hash\n"
    "  --fault FAULT    kind[=value]@step[:index]; kinds delay=MS split=MS silence wrongseq\n"
    "                   result01 badstatus[=HHHH] text=WORD garbage=MS unplug stall; steps goto\n"
    "                   keyhash start data hash revert (repeatable)\n"
    "  --serial TEXT    the USB serial number the device reports (default none)\n"
    "  --save-body FILE write the received body to FILE\n"
    "  --stay           keep serving after REVERT APP until signalled\n"
    "  --device-time MS answer each request MS milliseconds after it arrived (a\n"
    "                   terminal writing its flash); fractions allowed\n"
    "  --timeout SEC    give up after SEC seconds (default 600)\n";

bool ParseHash(const std::string& hex, std::array<uint8_t, 32>& out) {
  // With the length checked first, each substr below yields two characters: byte i comes from
  // digits 2i and 2i+1. A failure can leave out partly filled.
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    unsigned v;
    if (std::sscanf(hex.substr(2 * i, 2).c_str(), "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// A whole decimal number within [low, high].
bool Number(const std::string& text, int low, int high, int& out) {
  // Nine digits at most keep v below 1,000,000,000, so it cannot overflow before the range check.
  // Signs and blanks are refused, and out changes only on success.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  termsim::Config config;
  std::string root, location = "1-1", saveBody, serial;
  int com = 0, timeoutSec = 600;
  bool diag = false, stay = false;
  // Makes a checker for one option: it returns "" when the value was stored, else the message. The
  // target is held by reference and must live until parsing ends; the message is copied.
  auto number = [](int& target, int low, int high, std::string why) {
    return [&target, low, high, why](const std::string& value) { return Number(value, low, high, target) ? "" : why; };
  };
  const std::vector<cli::Option> known{
      cli::Value("--root", root),
      cli::Value("--location", location),
      cli::Value("--com", number(com, 1, 9999, "--com takes a port number of 1 to 9999")),
      cli::Value("--serial",
                 [&](const std::string& value) {
                   // What sysfs would show: one line of printable text.
                   bool printable = !value.empty() && value.size() <= 126;
                   // Bytes from 0x80 up fail whether char is signed or not: they are either
                   // negative, and so below 0x20, or above 0x7F.
                   for (char c : value) printable = printable && c > 0x20 && c < 0x7F;
                   if (!printable) return std::string("--serial takes 1 to 126 printable characters without blanks");
                   serial = value;
                   return std::string();
                 }),
      cli::Flag("--diag", diag),
      cli::Value("--device-time",
                 [&](const std::string& value) {
                   char* end = nullptr;
                   config.deviceTimeMs = std::strtod(value.c_str(), &end);
                   // Trailing text such as "5x" stops strtod early and is refused. The range is
                   // tested in negated form so that NaN, which strtod accepts, fails as well.
                   if (*end != '\0' || !(config.deviceTimeMs >= 0 && config.deviceTimeMs <= 60000))
                     return std::string("--device-time takes milliseconds (0 to 60000)");
                   return std::string();
                 }),
      cli::Flag("--stay", stay),
      cli::Value("--timeout", number(timeoutSec, 1, 86400, "--timeout takes a number of seconds (1 to 86400)")),
      cli::Value("--save-body", saveBody),
      cli::Value("--key-hash",
                 [&](const std::string& value) {
                   return ParseHash(value, config.keyHash) ? "" : "--key-hash takes 64 hexadecimal digits";
                 }),
      cli::Value("--fault",
                 [&](const std::string& value) {
                   std::string error;
                   auto f = termsim::ParseFault(value, error);
                   // The order given on the command line matters: the first fault that fits a step
                   // is the one applied.
                   if (f) config.faults.push_back(*f);
                   return f ? std::string() : error;
                 }),
  };
  if (const int code = cli::Parse(argc, argv, 1, {"quenta-termsim", kUsage}, known); code >= 0) return code;

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  termsim::TerminalSimulator at(config);
  std::unique_ptr<termsim::TerminalSimulator> diagPort;
  // This second simulator is never started, so the DIAG port exists and can be opened but answers
  // nothing.
  if (diag) diagPort = std::make_unique<termsim::TerminalSimulator>(termsim::Config{});
  simroot::SimRoot sim(root);
  bool plugged = false;
  // An unplug fault calls this from the serving thread and main calls it at the end. The flag
  // makes it do nothing when no terminal is plugged, as without --root or after such a fault.
  auto unplug = [&] {
    if (plugged) sim.Unplug(location);
    plugged = false;
  };
  at.SetOnLine([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  at.SetOnUnplug([&] { unplug(); });
  // Both callbacks are set before this, since the serving thread uses them. Serving starts before
  // plugging, so a station that finds the port gets answers at once.
  at.Start();
  if (!root.empty()) {
    if (com > 0) sim.PinComNumber(location + ":1.0", com);
    sim.PlugTerminal(location, at.SlavePath(), diagPort ? diagPort->SlavePath() : "", serial);
    plugged = true;
  }
  // Printed only after plugging, so a program that waits for this line finds the tty entries in
  // place.
  std::printf("ready %s\n", at.SlavePath().c_str());
  std::fflush(stdout);

  for (int waited = 0; !g_stop && waited < timeoutSec * 10; ++waited) {
    if (at.WaitUntilDone(100) && !stay) break;
  }
  unplug();
  // Joins the serving thread, so the body and the result read below can no longer change.
  at.Stop();
  if (!saveBody.empty()) {
    std::vector<uint8_t> body = at.Body();
    std::ofstream(saveBody, std::ios::binary).write(reinterpret_cast<const char*>(body.data()),
                                                    static_cast<std::streamsize>(body.size()));
  }
  // True only when REVERT APP was answered with OKAY after a matching digest; a received body
  // alone does not give exit code 0.
  const bool ok = at.Complete();
  std::printf("%s body=%zu\n", ok ? "complete" : "incomplete", at.Body().size());
  return ok ? 0 : 1;
}
