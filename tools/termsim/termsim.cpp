/*
 * Answers a station's requests on a pseudo terminal as a device would, checks the download frames
 * and spoils chosen replies. A serving thread gathers bytes in m_pending, HandleOne cuts requests
 * from its front, and Handle builds the reply, applies the fault FaultFor picks, waits out the
 * device time and writes. The body, expected sequence and digest result carry over from frame to
 * frame. Accessors read the results under m_lock, and m_doneCv signals the end. The callbacks run
 * on the serving thread and are read without the lock, so they must be set before Start.
 */
#include "termsim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <mbedtls/sha256.h>

namespace termsim {
namespace {

const char* StepName(Step s) {
  switch (s) {
    case Step::kGoto: return "goto";
    case Step::kKeyHash: return "keyhash";
    case Step::kStart: return "start";
    case Step::kData: return "data";
    case Step::kHash: return "hash";
    case Step::kRevert: return "revert";
  }
  return "?";
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool StartsWith(const std::vector<uint8_t>& v, const void* prefix, size_t n) {
  return v.size() >= n && std::memcmp(v.data(), prefix, n) == 0;
}

// True when v is a proper prefix of the n bytes at p.
bool IsPrefixOf(const std::vector<uint8_t>& v, const void* p, size_t n) {
  // Strictly shorter: "GOTO" is a prefix of "GOTO CCID", the whole text is not. An empty v counts
  // as one.
  return v.size() < n && std::memcmp(v.data(), p, v.size()) == 0;
}

const uint8_t kKeyHashQuery[5] = {0xFC, 0x15, 0x00, 0x00, 0x00};

// The check byte as the terminals compute it: XOR of offsets 2 .. m-2.
uint8_t TerminalCheck(const std::vector<uint8_t>& f, size_t m) {
  uint8_t x = 0;
  for (size_t i = 2; i + 1 < m; ++i) x ^= f[i];
  return x;
}

uint32_t Be32(const uint8_t* p) {
  // The bytes are widened to unsigned first, as one of 0x80 or more shifted by 24 would not fit an
  // int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Splits at '@' first, then '=' in the left part and ':' in the right. "delay=500@data:3" gives
// kind delay, value 500, step data and index 3. On failure error says why and nothing is returned.
std::optional<Fault> ParseFault(const std::string& text, std::string& error) {
  size_t at = text.find('@');
  if (at == std::string::npos) {
    error = "fault '" + text + "' has no @step";
    return std::nullopt;
  }
  std::string kind = text.substr(0, at), step = text.substr(at + 1), value;
  if (size_t eq = kind.find('='); eq != std::string::npos) {
    value = kind.substr(eq + 1);
    kind = kind.substr(0, eq);
  }
  Fault f;
  if (size_t colon = step.find(':'); colon != std::string::npos) {
    try {
      f.index = std::stoi(step.substr(colon + 1));
    } catch (...) {
      error = "bad frame index in '" + text + "'";
      return std::nullopt;
    }
    step = step.substr(0, colon);
  }
  static const std::pair<const char*, Step> kSteps[] = {{"goto", Step::kGoto},   {"keyhash", Step::kKeyHash},
                                                        {"start", Step::kStart}, {"data", Step::kData},
                                                        {"hash", Step::kHash},   {"revert", Step::kRevert}};
  bool found = false;
  for (const auto& [name, s] : kSteps)
    if (step == name) f.step = s, found = true;
  if (!found) {
    error = "unknown step '" + step + "'";
    return std::nullopt;
  }
  static const std::pair<const char*, FaultKind> kKinds[] = {
      {"delay", FaultKind::kDelay},         {"split", FaultKind::kSplit},     {"silence", FaultKind::kSilence},
      {"wrongseq", FaultKind::kWrongSeq},   {"result01", FaultKind::kResult01}, {"badstatus", FaultKind::kBadStatus},
      {"text", FaultKind::kText},           {"garbage", FaultKind::kGarbage}, {"unplug", FaultKind::kUnplug},
      {"stall", FaultKind::kStall}};
  found = false;
  for (const auto& [name, k] : kKinds)
    if (kind == name) f.kind = k, found = true;
  if (!found) {
    error = "unknown fault '" + kind + "'";
    return std::nullopt;
  }
  // What the value means depends on the kind: the reply word for text, a status word for
  // badstatus, which is kept in ms in spite of the name, and milliseconds for delay, split and
  // garbage.
  if (f.kind == FaultKind::kText) {
    f.text = value;
  } else if (f.kind == FaultKind::kBadStatus) {
    // The status word as four hex digits; 6A82 when not given.
    f.ms = 0x6A82;
    if (!value.empty()) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 16);
      // Handle sends the status as two bytes, hence four digits. In "6A8G" strtoul stops at the G,
      // so *end is not the terminator.
      if (value.size() != 4 || *end != '\0') {
        error = "badstatus takes four hex digits in '" + text + "'";
        return std::nullopt;
      }
      f.ms = static_cast<int>(v);
    }
  } else if (!value.empty()) {
    try {
      f.ms = std::stoi(value);
    } catch (...) {
      error = "bad number in '" + text + "'";
      return std::nullopt;
    }
  }
  // Without a positive time garbage would write nothing, and the halves of a split reply could
  // arrive as one. A delay gets no such default.
  if (f.kind == FaultKind::kGarbage && f.ms <= 0) f.ms = 100;
  if (f.kind == FaultKind::kSplit && f.ms <= 0) f.ms = 50;
  return f;
}

TerminalSimulator::TerminalSimulator(Config config) : m_config(std::move(config)) {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
    throw std::runtime_error("cannot create a pty");
  char name[128];
  if (::ptsname_r(m_master, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  m_slavePath = name;
  // Holding a slave open keeps the line up between stations: when the last slave closes, Linux
  // reports a hang-up on the master. The line settings are made through it too.
  m_ownSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_ownSlave < 0) throw std::runtime_error("cannot open the pty slave");
  // Raw mode keeps binary frames intact; by default the 0x03 that ends a reply would act as Ctrl-C
  // and input would be echoed. The master is made non-blocking so that a full line cannot hang the
  // serving thread.
  termios tio{};
  ::tcgetattr(m_ownSlave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(m_ownSlave, TCSANOW, &tio);
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

TerminalSimulator::~TerminalSimulator() {
  // The serving thread uses the descriptors, so it has to end before they are closed.
  Stop();
  CloseFds();
}

void TerminalSimulator::CloseFds() {
  if (m_master >= 0) ::close(m_master);
  if (m_ownSlave >= 0) ::close(m_ownSlave);
  m_master = m_ownSlave = -1;
}

void TerminalSimulator::Start() {
  if (m_thread.joinable()) return;
  // Cleared before the thread starts, or Serve would return at once after an earlier Stop. Body,
  // log and results of an earlier run are kept.
  m_stop = false;
  m_thread = std::thread([this] { Serve(); });
}

// Waits for the request in hand, including its delays. Not to be called from a callback, which
// runs on the serving thread: a thread cannot join itself.
void TerminalSimulator::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void TerminalSimulator::Unplug() {
  Stop();
  CloseFds();
  std::lock_guard<std::mutex> g(m_lock);
  // Set so that WaitUntilDone wakes though no REVERT APP came; m_complete keeps its value.
  m_done = true;
  m_doneCv.notify_all();
}

bool TerminalSimulator::WaitUntilDone(int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_doneCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

std::vector<uint8_t> TerminalSimulator::Body() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_body;
}
bool TerminalSimulator::DigestMatched() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_digestMatched;
}
bool TerminalSimulator::Complete() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_complete;
}
double TerminalSimulator::HeldMs() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_heldMs;
}

int TerminalSimulator::DataFrames() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_dataFrames;
}
std::vector<std::string> TerminalSimulator::Log() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_log;
}
std::vector<std::vector<uint8_t>> TerminalSimulator::Requests() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

void TerminalSimulator::AddLog(const std::string& line) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_log.push_back(line);
  }
  // Called outside the lock, so the callback may use Log() or another accessor without a deadlock.
  if (m_onLine) m_onLine(line);
}

void TerminalSimulator::Serve() {
  uint8_t buf[4096];
  auto partialSince = std::chrono::steady_clock::now();
  while (!m_stop && m_master >= 0) {
    pollfd pfd{m_master, POLLIN, 0};
    int r = ::poll(&pfd, 1, 10);
    if (r > 0 && (pfd.revents & POLLIN)) {
      ssize_t n = ::read(m_master, buf, sizeof buf);
      if (n > 0) {
        m_pending.insert(m_pending.end(), buf, buf + n);
        // Each arrival restarts the clock, so the 300 ms below run from the last bytes read, not
        // from the fragment's first.
        partialSince = std::chrono::steady_clock::now();
      }
    }
    // One read may hold several requests, so this goes on until HandleOne needs more bytes. An
    // unplug fault closes the master inside it, hence the check.
    while (!m_pending.empty() && m_master >= 0 && HandleOne()) {
    }
    // A fragment that never completes is line noise.
    if (!m_pending.empty() && std::chrono::steady_clock::now() - partialSince > std::chrono::milliseconds(300)) {
      AddLog("noise " + std::to_string(m_pending.size()) + " bytes dropped");
      m_pending.clear();
    }
  }
}

// Consumes one request or one stray byte from the front and returns true, or returns false when
// the bytes may be the start of a request still arriving.
bool TerminalSimulator::HandleOne() {
  auto take = [this](size_t n) {
    std::vector<uint8_t> req(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    return req;
  };
  if (StartsWith(m_pending, "GOTO CCID", 9)) {
    Handle(Step::kGoto, take(9));
    return true;
  }
  if (StartsWith(m_pending, "REVERT APP", 10)) {
    Handle(Step::kRevert, take(10));
    return true;
  }
  if (StartsWith(m_pending, kKeyHashQuery, 5)) {
    Handle(Step::kKeyHash, take(5));
    return true;
  }
  if (StartsWith(m_pending, "QR", 2)) {
    if (m_pending.size() < 4) return false;
    // The big-endian length leaves out six bytes: "QR", itself, the end marker and the check byte.
    // A start frame has length 13 and so 19 bytes in all.
    size_t total = ((size_t{m_pending[2]} << 8) | m_pending[3]) + 6;
    // At least 13 bytes make offsets up to 12 readable for the checks that follow. With an
    // impossible length only the Q is dropped, so the search for a request resumes right behind
    // it.
    if (total < 13 || total > 4096) {
      m_pending.erase(m_pending.begin());
      return true;
    }
    if (m_pending.size() < total) return false;
    std::vector<uint8_t> f = take(total);
    // Any other operation counts as the hash step here; CheckFrame refuses those above 2.
    Step step = f[10] == 0x00 ? Step::kStart : f[10] == 0x01 ? Step::kData : Step::kHash;
    Handle(step, f);
    return true;
  }
  if (IsPrefixOf(m_pending, "GOTO CCID", 9) || IsPrefixOf(m_pending, "REVERT APP", 10) ||
      IsPrefixOf(m_pending, kKeyHashQuery, 5) || IsPrefixOf(m_pending, "QR", 2))
    return false;
  m_pending.erase(m_pending.begin());  // not the start of any request
  return true;
}

std::optional<Fault> TerminalSimulator::FaultFor(Step step) const {
  for (const Fault& f : m_config.faults) {
    if (f.step != step) continue;
    // m_dataFrames does not yet count the current frame, so index 0 is the first data frame; a
    // negative index fits each of them. Handle must therefore call this before it counts.
    if (step == Step::kData && f.index >= 0 && f.index != m_dataFrames) continue;
    return f;
  }
  return std::nullopt;
}

std::vector<uint8_t> TerminalSimulator::FrameReply(uint8_t sequence, bool ok) const {
  std::vector<uint8_t> r = {'Q', 'R', 0x00, 0x06, 0x2F, sequence, 0xFA, 0x01, '0', static_cast<uint8_t>(ok ? '0' : '1'),
                            0x03};
  // Covers offsets 2 to 9, without the end marker. An ok reply to sequence 0 gives
  // 06^2F^FA^01^30^30 = D2.
  r.push_back(TerminalCheck(r, r.size()));
  return r;
}

// Checks one frame and takes its content into the download state; the caller holds m_lock. On
// refusal why is set and the expected sequence does not advance.
bool TerminalSimulator::CheckFrame(const std::vector<uint8_t>& f, std::string& why) {
  const size_t n = f.size() - 2;  // end marker
  if (f[4] != 0x2F || f[6] != 0xFA || f[7] != 0x01 || f[8] != 0x01 || f[9] != 0x01) return why = "bad head", false;
  if (f[n] != 0x03) return why = "no end marker", false;
  const uint8_t op = f[10];
  if (op > 2) return why = "unknown operation", false;
  // A start frame's check runs up to the byte before the end marker; for the other operations it
  // leaves that byte out. With a 32-byte digest n is 45, so offsets 2 to 43 count and the last
  // digest byte at 44 does not.
  if (f[n + 1] != TerminalCheck(f, op == 0 ? n + 1 : n)) return why = "bad check byte", false;
  const int seq = f[5];
  if (op == 0) {
    if (seq != 0) return why = "start frame sequence not 0", false;
  } else if (!m_started || seq != m_expectedSeq) {
    // Sequences go 0, 2, 4 and so on, and nothing is taken before a start frame. An accepted frame
    // sent again is refused, since the expected number has moved on.
    return why = "unexpected sequence " + std::to_string(seq), false;
  }
  if (f[11] != 0x02) return why = "bad tag", false;
  if (op == 0) {
    if (f[12] != 0x04 || n != 17) return why = "bad start fields", false;
    m_bodyLength = Be32(&f[13]);
    if (m_bodyLength > 64u * 1024 * 1024) return why = "body too long", false;
    // A start frame is accepted at any time and begins the download anew. m_dataFrames is not
    // reset, so fault indexes keep counting across restarts.
    m_body.clear();
    m_started = true;
    m_digestMatched = false;
    m_expectedSeq = 2;
    return true;
  }
  if (op == 1) {
    if (f[12] != 0x04 || f[17] != 0x03) return why = "bad data fields", false;
    const uint32_t offset = Be32(&f[13]);
    size_t p = 18;
    size_t d;
    // Only the shortest length form is accepted: 100 is 64, 200 is 81 C8, 1000 is 82 03 E8.
    // Afterwards p stands at the first data byte.
    if (f[p] <= 127) {
      d = f[p++];
    } else if (f[p] == 0x81) {
      d = f[p + 1];
      p += 2;
      if (d < 128) return why = "long form for a short length", false;
    } else if (f[p] == 0x82) {
      d = (size_t{f[p + 1]} << 8) | f[p + 2];
      p += 3;
      if (d < 256) return why = "long form for a short length", false;
    } else {
      return why = "bad length form", false;
    }
    // The data must end right at the end marker, which also keeps the insert below within the
    // frame.
    if (p + d != n) return why = "data length does not match the frame", false;
    if (offset != m_body.size()) return why = "block offset not contiguous", false;
    if (m_body.size() + d > m_bodyLength) return why = "more data than the body length", false;
    m_body.insert(m_body.end(), f.begin() + static_cast<std::ptrdiff_t>(p), f.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    const size_t g = f[12];
    if (13 + g != n || g != 32) return why = "bad digest length", false;
    if (m_body.size() != m_bodyLength) return why = "digest before the whole body", false;
    uint8_t digest[32];
    // The last argument 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(m_body.data(), m_body.size(), digest, 0);
    if (std::memcmp(digest, &f[13], 32) != 0) return why = "digest mismatch", false;
    m_digestMatched = true;
  }
  // Wraps within one byte: after 254 comes 0.
  m_expectedSeq = (m_expectedSeq + 2) & 0xFF;
  return true;
}

void TerminalSimulator::Reply(const std::vector<uint8_t>& bytes, const std::optional<Fault>& fault) {
  if (fault && fault->kind == FaultKind::kDelay) SleepMs(fault->ms);
  if (fault && fault->kind == FaultKind::kSplit && bytes.size() > 1) {
    // The 12 bytes of a frame reply go out as 6 and 6, with the pause between them.
    size_t half = bytes.size() / 2;
    ssize_t w = ::write(m_master, bytes.data(), half);
    SleepMs(fault->ms);
    w = ::write(m_master, bytes.data() + half, bytes.size() - half);
    (void)w;
    return;
  }
  ssize_t w = ::write(m_master, bytes.data(), bytes.size());
  (void)w;
}

void TerminalSimulator::Handle(Step step, const std::vector<uint8_t>& request) {
  const auto received = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.push_back(request);
  }
  std::optional<Fault> fault = FaultFor(step);
  std::string line = StepName(step);
  std::vector<uint8_t> reply;
  bool done = false;
  switch (step) {
    case Step::kGoto:
    case Step::kRevert: {
      std::string text = fault && fault->kind == FaultKind::kText ? fault->text : "OKAY";
      reply.assign(text.begin(), text.end());
      line += " " + text;
      if (step == Step::kRevert) {
        std::lock_guard<std::mutex> g(m_lock);
        // A text fault on this step still ends the run, but as incomplete.
        m_complete = text == "OKAY" && m_digestMatched;
        done = true;
      }
      break;
    }
    case Step::kKeyHash: {
      reply.assign(m_config.keyHash.begin(), m_config.keyHash.end());
      const bool bad = fault && fault->kind == FaultKind::kBadStatus;
      const int status = bad ? fault->ms : 0x9000;
      reply.push_back(static_cast<uint8_t>(status >> 8));
      reply.push_back(static_cast<uint8_t>(status & 0xFF));
      char word[16];
      std::snprintf(word, sizeof word, " status %04X", status);
      line += word;
      break;
    }
    default: {
      std::string why;
      bool ok;
      int dataIndex;
      {
        // CheckFrame changes the body and digest result that the accessors read, so the lock is
        // held around it.
        std::lock_guard<std::mutex> g(m_lock);
        dataIndex = m_dataFrames;
        ok = CheckFrame(request, why);
        // Refused frames count too, so a frame sent again has a new index and a fault aimed at one
        // index strikes once.
        if (step == Step::kData) ++m_dataFrames;
      }
      uint8_t seq = request[5];
      if (fault && fault->kind == FaultKind::kWrongSeq) seq = static_cast<uint8_t>(seq + 1);
      // The frame has already been checked and taken in, so the expected sequence has advanced
      // although the station is told of a failure.
      if (fault && fault->kind == FaultKind::kResult01) ok = false;
      reply = FrameReply(seq, ok);
      char buf[96];
      std::snprintf(buf, sizeof buf, " seq=%u len=%zu", request[5], request.size());
      line += buf;
      if (step == Step::kData) line += " #" + std::to_string(dataIndex);
      line += ok ? " ok" : " refused (" + why + ")";
      break;
    }
  }
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kSilence:
        AddLog(line + " [silent]");
        return;
      case FaultKind::kUnplug:
        AddLog(line + " [unplugged]");
        // Unplug() cannot be used here, as its Stop would join this very thread. The closed master
        // ends Serve's loop instead, and the callback runs before m_done is set, so a waiter wakes
        // after the entries are gone.
        CloseFds();
        if (m_onUnplug) m_onUnplug();
        {
          std::lock_guard<std::mutex> g(m_lock);
          m_done = true;
        }
        m_doneCv.notify_all();
        return;
      case FaultKind::kGarbage: {
        AddLog(line + " [garbage]");
        // The fixed seed gives the same noise in each run.
        std::mt19937 rng(12345);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->ms);
        while (std::chrono::steady_clock::now() < until) {
          uint8_t noise[64];
          for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
          ssize_t w = ::write(m_master, noise, sizeof noise);
          (void)w;
          SleepMs(5);
        }
        return;
      }
      case FaultKind::kStall:
        // Answers this request, then takes nothing more from the line,
        // though it stays plugged: the station's next write finds no room.
        line += " [takes no more data]";
        // Stops the direction the station writes in; the reply goes out through the master and
        // still arrives.
        if (m_ownSlave >= 0) ::tcflow(m_ownSlave, TCOOFF);
        break;
      default:
        break;
    }
  }
  // Logged before the reply is written, so whoever has received the reply finds the exchange in
  // the log.
  AddLog(line);
  if (m_config.deviceTimeMs > 0) {
    // sleep_until, not a sleep: the log line's time counts as device time.
    std::this_thread::sleep_until(received + std::chrono::duration<double, std::milli>(m_config.deviceTimeMs));
  }
  Reply(reply, fault);
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Counts from Handle's start until the reply is written. Silence, unplug and garbage return
    // earlier and add nothing.
    m_heldMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count();
  }
  // Signalled only after the reply is written, or the program could unplug before the station had
  // its answer to REVERT APP.
  if (done) {
    std::lock_guard<std::mutex> g(m_lock);
    m_done = true;
    m_doneCv.notify_all();
  }
}

}  // namespace termsim
