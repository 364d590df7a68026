// The station's side of RELP, the reliable event logging protocol rsyslog's
// imrelp speaks: a session is opened with an offer, every syslog message is
// a numbered transaction the collector answers "200 OK" once it holds it, and
// what was not answered is sent again. Frames:
//   TXNR SP COMMAND SP DATALEN [SP DATA] LF
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link.h"

namespace shipping {

// Where records are shipped: [RECORDS] Ship = relp://host:port, or
// relps://host:port for RELP over TLS with the station's `files`.
struct Collector {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
  TlsFiles files;  // used only with tls
  std::string Text() const;  // "relp://host:port" or "relps://host:port"
};
// nullopt with `why` for anything but relp:// or relps://host:port (a name,
// IPv4, or [IPv6]; port 1..65535). The TLS files are the caller's to fill.
std::optional<Collector> ParseCollector(const std::string& text, std::string& why);

// One frame read from the collector.
struct Frame {
  uint32_t txnr = 0;
  std::string command;
  std::string data;
};
// Takes one whole frame from the front of `buffer`. 1: `out` holds it and it
// was removed; 0: more bytes are needed; -1: the bytes are not RELP (`why`).
int TakeFrame(std::string& buffer, Frame& out, std::string& why);
// "TXNR COMMAND DATALEN DATA\n"
std::string MakeFrame(uint32_t txnr, std::string_view command, std::string_view data);

// The syslog message (RFC 5424) that carries one record line: facility
// local0, severity informational, the record's local end time with its
// offset, the station's name as the host (printable ASCII, '-' when none),
// "quenta" as the program, the record line as the message.
std::string SyslogMessage(std::string_view recordLine, const std::string& station, int64_t endedMs,
                          int utcOffsetMinutes);

class RelpClient {
 public:
  // Connects and opens a session; "" or why not.
  std::string Open(const Collector& to, uint32_t timeoutMs);
  // Sends each message as a syslog transaction, all before the first answer,
  // and waits for the answers. `acknowledged`: how many of the first messages
  // the collector holds (answered 200, every earlier one as well). "" when
  // all were, else why not; the session is then closed.
  std::string Send(const std::vector<std::string>& messages, size_t& acknowledged, uint32_t timeoutMs);
  // Ends the session politely (close, its answer), then the connection.
  void Close(uint32_t timeoutMs);
  bool IsOpen() const { return m_link.IsOpen(); }
  // Waits for answers end early once `*cancel` is set (a station closing).
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }

 private:
  uint32_t NextTxnr();
  // Reads until the answer to `txnr` or an error; "" when it came.
  std::string Await(uint32_t txnr, std::string& answer, uint32_t deadlineTick);
  std::string Fail(std::string why);

  Link m_link;
  std::string m_buffer;   // bytes read, not yet a whole frame
  uint32_t m_txnr = 0;    // the last transaction number used
  const std::atomic<bool>* m_cancel = nullptr;
};

}  // namespace shipping
