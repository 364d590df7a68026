// The line's collector keeps every record it acknowledges on its own disk
// before the acknowledgement leaves: rsyslog's imrelp takes each station's
// records and hands them, one at a time, to this store (omprog, each one
// confirmed), which answers only once the record is written and synced.
// What cannot be stored (a full disk) is not confirmed, so the station gets
// no "200 OK" and keeps it. The files are what the database is loaded from
// (loader.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "jobrecord.h"

namespace collector {

// One message as the collector's configuration hands it over, one line:
//   INPUT TAB ADDRESS TAB HOST TAB DATE TAB MESSAGE
// (rsyslog escapes control characters on receipt: a message holds no tab
// or line end of its own, and the message is the rest of the line anyway).
struct Incoming {
  std::string peer;     // the station whose certificate its input admits (the input's name); "" none
  std::string address;  // the address it came from
  std::string host;     // the syslog header's host
  std::string date;     // the record's own local date, YYYY-MM-DD
  std::string message;  // the record line as the station sent it
};
// An input not named for a station: rsyslog names imrelp's inputs so.
inline constexpr char kUnnamedInput[] = "imrelp";
// False with `why` for a line not of that form; `out` then holds the line as
// its message, so that it is stored all the same.
bool ParseIncoming(std::string_view line, Incoming& out, std::string& why);

// Beside each day file, where each stretch of it came from: lines of
// "OFFSET SP ADDRESS SP PEER LF", each for the day file's lines from OFFSET on.
inline constexpr char kDayFileSuffix[] = ".jsonl";
inline constexpr char kSendersSuffix[] = ".senders";
struct Sender {
  std::string address;
  std::string peer;
  bool operator==(const Sender&) const = default;
};
// The stretches of a senders file: offset -> sender (the last line for an
// offset wins). A line cut short is left out.
std::map<uint64_t, Sender> ParseSenders(std::string_view text);

// The folder a message's records are kept in: the station its certificate
// proved where its input says, else the station the record names (so that
// the files and the database file it alike), else the header's host; made
// safe as one name of a path.
std::string FolderName(const Incoming& in, records::LineParser& parser);

class Store {
 public:
  explicit Store(std::string root) : m_root(std::move(root)) {}
  // Stores `in` in <root>/<folder>/<date>.jsonl and returns once it is on
  // disk: 0, or the system error with `why` (nothing of it is then kept; the
  // caller tries again).
  uint32_t Put(const Incoming& in, std::string& why);
  const std::string& Root() const { return m_root; }

 private:
  std::string m_root;
  records::LineParser m_parser;
};

}  // namespace collector
