// A scripted terminal on the master side of a pty: answers "GOTO CCID",
// "REVERT APP", the key-hash query and the three frames, checks every frame
// as a terminal does, keeps the body it received, and plays faults on cue.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace termsim {

enum class Step { kGoto, kKeyHash, kStart, kData, kHash, kRevert };

enum class FaultKind {
  kDelay,      // delay=MS: answer late
  kSplit,      // split=MS: the reply in two parts, MS apart
  kSilence,    // no reply
  kWrongSeq,   // a frame reply with another sequence number
  kResult01,   // "01" in place of "00"
  kBadStatus,  // badstatus[=HHHH]: key-hash status word HHHH (6A82 when not given)
  kText,       // text=WORD: WORD in place of "OKAY"
  kGarbage,    // garbage=MS: a stream of noise for MS, no reply
  kUnplug,     // the pty closed instead of a reply
  kStall,      // answers, then takes no more data while staying plugged
};

struct Fault {
  FaultKind kind = FaultKind::kSilence;
  Step step = Step::kGoto;
  int index = -1;  // data frames: which one (0-based); -1 every one
  int ms = 0;
  std::string text;
};

// "kind[=value]@step[:index]", e.g. "silence@goto", "delay=300@keyhash",
// "unplug@data:5", "text=FAIL@revert". nullopt with `error` set when malformed.
std::optional<Fault> ParseFault(const std::string& text, std::string& error);

struct Config {
  std::array<uint8_t, 32> keyHash{};
  std::vector<Fault> faults;
  // How long the terminal takes over each request before it answers (a
  // real one writes each block into flash): 0 answers at once.
  double deviceTimeMs = 0;
};

class TerminalSimulator {
 public:
  explicit TerminalSimulator(Config config);
  ~TerminalSimulator();
  TerminalSimulator(const TerminalSimulator&) = delete;
  TerminalSimulator& operator=(const TerminalSimulator&) = delete;

  const std::string& SlavePath() const { return m_slavePath; }
  void Start();
  void Stop();
  // Closes the pty as an unplugged cable would.
  void Unplug();
  // Called (on the serving thread) when a fault unplugs the terminal.
  void SetOnUnplug(std::function<void()> f) { m_onUnplug = std::move(f); }
  // Called (on the serving thread) for every log line.
  void SetOnLine(std::function<void(const std::string&)> f) { m_onLine = std::move(f); }

  // Until "REVERT APP" was answered or the terminal unplugged.
  bool WaitUntilDone(int timeoutMs);

  std::vector<uint8_t> Body() const;
  bool DigestMatched() const;
  bool Complete() const;  // digest matched and "REVERT APP" answered OKAY
  int DataFrames() const;
  // The time spent between a whole request and its answer written, summed
  // over every answered request: the terminal's share of each exchange.
  double HeldMs() const;
  std::vector<std::string> Log() const;
  // Every request as received, in order.
  std::vector<std::vector<uint8_t>> Requests() const;

 private:
  void Serve();
  bool HandleOne();  // one request from m_pending; false when more bytes are needed
  void Handle(Step step, const std::vector<uint8_t>& request);
  std::optional<Fault> FaultFor(Step step) const;
  void Reply(const std::vector<uint8_t>& bytes, const std::optional<Fault>& fault);
  std::vector<uint8_t> FrameReply(uint8_t sequence, bool ok) const;
  bool CheckFrame(const std::vector<uint8_t>& f, std::string& why);
  void AddLog(const std::string& line);
  void CloseFds();

  Config m_config;
  int m_master = -1;
  int m_ownSlave = -1;  // keeps the pty alive between the station's opens
  std::string m_slavePath;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::function<void()> m_onUnplug;
  std::function<void(const std::string&)> m_onLine;

  std::vector<uint8_t> m_pending;  // serving thread only

  mutable std::mutex m_lock;  // guards everything below
  std::condition_variable m_doneCv;
  bool m_done = false;
  std::vector<std::string> m_log;
  std::vector<std::vector<uint8_t>> m_requests;
  std::vector<uint8_t> m_body;
  uint32_t m_bodyLength = 0;
  bool m_started = false;
  int m_expectedSeq = 0;
  int m_dataFrames = 0;
  double m_heldMs = 0;  // guarded by m_lock
  bool m_digestMatched = false;
  bool m_complete = false;
};

}  // namespace termsim
