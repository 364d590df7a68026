/*
 * Turns record lines into numbered syslog frames and keeps count of those the collector has
 * confirmed. A RelpClient session is Open, then Send as often as needed, then Close. Each writes
 * its frames with MakeFrame and leaves the waiting to Await, which has TakeFrame cut the answers
 * out of m_buffer as bytes arrive from the link. An error within a session goes through Fail,
 * which drops the link and the buffered bytes, so the caller has to Open again. ParseCollector and
 * SyslogMessage keep no state; they prepare the address and the message text.
 */
#include "relp.h"

#include <cctype>
#include <cstdio>

#include "jobrecord.h"
#include "system.h"

namespace shipping {
namespace {

// Nine digits, which is also the longest number TakeFrame accepts, so an answer can carry back
// each number given out here.
constexpr uint32_t kMostTxnr = 999999999;     // numbers wrap to 1 after it
constexpr size_t kMostData = 128 * 1024;      // an answer is a few bytes; a record a few hundred
constexpr size_t kMostCommand = 32;
// RELP's "serverclose": a collector that stops or restarts says so first.
constexpr char kCollectorEnded[] = "the collector ended the session (it stops or restarts)";
// Open compares the reason Await returns with this text and kCollectorEnded, so Await must pass
// both on unchanged.
constexpr char kConnectionClosed[] = "the collector closed the connection";

// Empty text fails as well, so a missing number is turned down by the same test.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string Collector::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (tls ? "relps://" : "relp://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Collector> ParseCollector(const std::string& text, std::string& why) {
  const bool tls = text.compare(0, 8, "relps://") == 0;
  const std::string scheme = tls ? "relps://" : "relp://";
  if (text.compare(0, scheme.size(), scheme) != 0) return why = "not relp://host:port or relps://host:port", std::nullopt;
  std::string rest = text.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  Collector c;
  c.tls = tls;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return why = "not relp://[address]:port", std::nullopt;
    c.host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // The last colon parts host and port, so ::1:2514 without brackets is read as host ::1 and
    // port 2514.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return why = "no port: relp://host:port", std::nullopt;
    c.host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  for (char ch : c.host)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_' || ch == ':'))
      return why = "the host is not a name or an address", std::nullopt;
  if (c.host.empty()) return why = "no host: relp://host:port", std::nullopt;
  // The digit and length tests come first because std::stoul throws on text without digits and on
  // overflow. At most five digits reach it: 99999 is converted, then refused by the range.
  if (!AllDigits(port) || port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > 65535)
    return why = "the port is not 1 to 65535", std::nullopt;
  c.port = static_cast<uint16_t>(std::stoul(port));
  return c;
}

// Unless the result is 1, buffer and out stay as they were, so on 0 the caller appends bytes and
// calls again. In "2 rsp 6 200 OK" and its line feed the spaces are at 1 and 5, the length ends at
// 7, the data starts at 8 and the trailer is at 14, so 15 bytes are taken.
int TakeFrame(std::string& buffer, Frame& out, std::string& why) {
  // TXNR SP COMMAND SP DATALEN: the head is short; a long one without its
  // spaces is not RELP.
  const size_t sp1 = buffer.find(' ');
  if (sp1 == std::string::npos) {
    if (buffer.size() > 9) return why = "a frame without its number", -1;
    return AllDigits(buffer) || buffer.empty() ? 0 : (why = "a frame without its number", -1);
  }
  if (sp1 > 9 || !AllDigits(std::string_view(buffer).substr(0, sp1))) return why = "a frame without its number", -1;
  const size_t sp2 = buffer.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return buffer.size() - sp1 > kMostCommand + 1 ? (why = "a frame without a command", -1) : 0;
  if (sp2 - sp1 - 1 > kMostCommand || sp2 == sp1 + 1) return why = "a frame without a command", -1;
  // DATALEN ends with a space (data follows) or the trailer (none).
  size_t end = sp2 + 1;
  while (end < buffer.size() && buffer[end] >= '0' && buffer[end] <= '9') ++end;
  // Digits that reach the end of the buffer may go on in the next read (12 may yet become 128), so
  // the length waits for the byte after it.
  if (end == buffer.size()) return end - sp2 - 1 > 9 ? (why = "a frame's length is too long", -1) : 0;
  const std::string_view lenText = std::string_view(buffer).substr(sp2 + 1, end - sp2 - 1);
  if (!AllDigits(lenText) || lenText.size() > 9) return why = "a frame without its length", -1;
  const size_t length = std::stoul(std::string(lenText));
  // Checked before the data is waited for, which bounds what the buffer gathers for one frame.
  if (length > kMostData) return why = "a frame longer than any answer", -1;
  size_t dataAt = end;
  if (length > 0) {
    if (buffer[end] != ' ') return why = "a frame's data without its space", -1;
    dataAt = end + 1;
  }
  if (buffer.size() < dataAt + length + 1) return 0;
  if (buffer[dataAt + length] != '\n') return why = "a frame without its trailer", -1;
  out.txnr = static_cast<uint32_t>(std::stoul(buffer.substr(0, sp1)));
  out.command = buffer.substr(sp1 + 1, sp2 - sp1 - 1);
  out.data = buffer.substr(dataAt, length);
  buffer.erase(0, dataAt + length + 1);
  return 1;
}

// The reader goes by the length, so data may hold line feeds, as the offer in Open does. Without
// data its space is left out too: a close numbered 7 is "7 close 0" and the line feed.
std::string MakeFrame(uint32_t txnr, std::string_view command, std::string_view data) {
  std::string f = std::to_string(txnr) + " " + std::string(command) + " " + std::to_string(data.size());
  if (!data.empty()) {
    f += ' ';
    f += data;
  }
  f += '\n';
  return f;
}

std::string SyslogMessage(std::string_view recordLine, const std::string& station, int64_t endedMs,
                          int utcOffsetMinutes) {
  std::string host;
  // A space would end the host field and shift the fields after it, so it becomes an underscore
  // like each byte outside printable ASCII. 255 is the longest host RFC 5424 allows.
  for (char c : station.substr(0, 255)) host += (c > 0x20 && c < 0x7F) ? c : '_';
  if (host.empty()) host = "-";
  char millis[8];
  // The second remainder keeps the milliseconds from going negative for times before 1970: -1
  // gives 999.
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(((endedMs % 1000) + 1000) % 1000));
  const std::string stamp =
      records::LocalText(endedMs, utcOffsetMinutes) + millis + records::OffsetText(utcOffsetMinutes);
  // 134 is facility 16 times 8 plus severity 6; the 1 is the format's version. The three dashes
  // are the empty process id, message id and structured data.
  std::string m = "<134>1 " + stamp + " " + host + " quenta - - - ";
  m += recordLine;
  return m;
}

uint32_t RelpClient::NextTxnr() {
  m_txnr = m_txnr >= kMostTxnr ? 1 : m_txnr + 1;
  return m_txnr;
}

// The buffer goes with the link, because bytes left from one session would be read as answers in
// the next.
std::string RelpClient::Fail(std::string why) {
  m_link.Close();
  m_buffer.clear();
  return why;
}

// What m_buffer already holds is used before the link is read, since one read may bring several
// answers. On an error the session is already closed when this returns.
std::string RelpClient::Await(uint32_t txnr, std::string& answer, uint32_t deadlineTick) {
  for (;;) {
    Frame f;
    std::string why;
    const int took = TakeFrame(m_buffer, f, why);
    if (took < 0) return Fail("the collector's answer is not RELP (" + why + ")");
    if (took > 0) {
      if (f.command == "serverclose") return Fail(kCollectorEnded);
      if (f.command != "rsp") return Fail("the collector sent \"" + f.command.substr(0, 20) + "\", not an answer");
      if (f.txnr != txnr) return Fail("the collector answered transaction " + std::to_string(f.txnr) + " out of turn");
      answer = f.data;
      return {};
    }
    // Taken as signed, the difference stays right when the tick count wraps: a deadline of 100 at
    // tick 4294967196 leaves 200 ms.
    const int32_t left = static_cast<int32_t>(deadlineTick - platform::GetTickCount());
    if (left <= 0) return Fail("no answer from the collector in time");
    if (m_cancel && m_cancel->load()) return Fail("stopped");
    std::string broke;
    // In slices, so that a station closing is not held by a silent collector.
    switch (m_link.Receive(m_buffer, static_cast<uint32_t>(left < 200 ? left : 200), broke)) {
      case platform::TcpConnection::Got::kData:
      case platform::TcpConnection::Got::kTimedOut:
        break;
      case platform::TcpConnection::Got::kClosed:
        return Fail(kConnectionClosed);
      case platform::TcpConnection::Got::kError:
        return Fail(broke);
    }
  }
}

std::string RelpClient::Open(const Collector& to, uint32_t timeoutMs) {
  m_buffer.clear();
  m_txnr = 0;
  // Set before connecting, so the time the connection and handshake take is off the wait for the
  // answer.
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  if (std::string why = m_link.Open(to.host, to.port, to.tls ? &to.files : nullptr, timeoutMs, m_cancel); !why.empty())
    return Fail(why);
  const uint32_t txnr = NextTxnr();
  const std::string offer = "relp_version=0\nrelp_software=quenta\ncommands=syslog";
  bool timedOut = false;
  if (std::string why = m_link.Send(MakeFrame(txnr, "open", offer), timeoutMs, timedOut); !why.empty())
    return Fail(why);
  std::string answer;
  if (std::string why = Await(txnr, answer, deadline); !why.empty()) {
    // Over TLS the collector's input checks the station's certificate once
    // the handshake is done, and ends the session unanswered when it does
    // not list it.
    if (to.tls && (why == kConnectionClosed || why == kCollectorEnded))
      return "the collector does not take this station's certificate (it ended the session before answering; its "
             "input for this station lists another certificate)";
    return why;
  }
  if (answer.compare(0, 3, "200") != 0) return Fail("the collector refused the session (" + answer.substr(0, 60) + ")");
  // A collector that does not take syslog messages is of no use.
  if (answer.find("commands=") != std::string::npos && answer.find("syslog") == std::string::npos)
    return Fail("the collector takes no syslog messages");
  return {};
}

std::string RelpClient::Send(const std::vector<std::string>& messages, size_t& acknowledged, uint32_t timeoutMs) {
  acknowledged = 0;
  if (!m_link.IsOpen()) return "not connected";
  // An answer that came before its request was sent acknowledges nothing: a
  // collector answering ahead is not speaking RELP.
  {
    std::string broke;
    // With a timeout of 0 this only looks at what has already come. Finding nothing is the normal
    // case and goes on to the sending.
    const auto got = m_buffer.empty() ? m_link.Receive(m_buffer, 0, broke) : platform::TcpConnection::Got::kData;
    if (got == platform::TcpConnection::Got::kData) {
      // Between batches the collector speaks only to end the session.
      Frame f;
      std::string why;
      if (TakeFrame(m_buffer, f, why) > 0 && f.command == "serverclose") return Fail(kCollectorEnded);
      return Fail("the collector answered records it was not sent (not RELP)");
    }
    if (got == platform::TcpConnection::Got::kClosed) return Fail(kConnectionClosed);
    if (got == platform::TcpConnection::Got::kError) return Fail(broke);
  }
  const uint32_t deadline = platform::GetTickCount() + timeoutMs;
  std::vector<uint32_t> numbers;
  numbers.reserve(messages.size());
  std::string frames;
  for (const std::string& m : messages) {
    numbers.push_back(NextTxnr());
    frames += MakeFrame(numbers.back(), "syslog", m);
  }
  bool timedOut = false;
  if (std::string why = m_link.Send(frames, timeoutMs, timedOut); !why.empty())
    return Fail(timedOut ? std::string("the collector takes nothing in") : why);
  // Answers are awaited in sending order under one deadline for the batch, so the count is an
  // unbroken run from the first message: if the second of three is refused, acknowledged stays 1
  // whatever became of the third.
  for (uint32_t txnr : numbers) {
    std::string answer;
    if (std::string why = Await(txnr, answer, deadline); !why.empty()) return why;
    if (answer.compare(0, 3, "200") != 0)
      return Fail("the collector did not take a record (" + answer.substr(0, 60) + ")");
    ++acknowledged;
  }
  return {};
}

void RelpClient::Close(uint32_t timeoutMs) {
  if (!m_link.IsOpen()) return;
  const uint32_t txnr = NextTxnr();
  bool timedOut = false;
  if (m_link.Send(MakeFrame(txnr, "close", ""), timeoutMs, timedOut).empty()) {
    std::string answer;
    Await(txnr, answer, platform::GetTickCount() + timeoutMs);
  }
  // The connection is closed whether or not the answer came; Await may have closed it already.
  Fail({});
}

}  // namespace shipping
