#include "store.h"

#include "durable_file.h"
#include "system.h"

namespace collector {
namespace {

bool IsDate(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

std::string Today() {
  // UTC: a message without a date of its own has no station's day to go by.
  return platform::UtcTimeText().substr(0, 10);
}

}  // namespace

bool ParseIncoming(std::string_view line, Incoming& out, std::string& why) {
  out = {};
  std::string_view fields[4];
  size_t at = 0;
  for (std::string_view& f : fields) {
    const size_t tab = line.find('\t', at);
    if (tab == std::string_view::npos) {
      out.date = Today();
      out.message = std::string(line);
      why = "a message without the collector's fields (is the configuration's template quentaStore?)";
      return false;
    }
    f = line.substr(at, tab - at);
    at = tab + 1;
  }
  out.peer = fields[0] == kUnnamedInput ? "" : std::string(fields[0]);
  out.address = std::string(fields[1]);
  out.host = std::string(fields[2]);
  out.date = IsDate(fields[3]) ? std::string(fields[3]) : Today();
  out.message = std::string(line.substr(at));
  return true;
}

std::map<uint64_t, Sender> ParseSenders(std::string_view text) {
  std::map<uint64_t, Sender> stretches;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    const std::string_view line = text.substr(at, end - at);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp1 == 0 || sp1 > 19) continue;
    uint64_t offset = 0;
    bool digits = true;
    for (char c : line.substr(0, sp1)) {
      digits = digits && c >= '0' && c <= '9';
      offset = offset * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits) continue;
    stretches[offset] = {std::string(line.substr(sp1 + 1, sp2 - sp1 - 1)), std::string(line.substr(sp2 + 1))};
  }
  return stretches;
}

std::string FolderName(const Incoming& in, records::LineParser& parser) {
  std::string name = in.peer;
  if (name.empty()) {
    records::JobRecord r;
    if (parser.Parse(in.message, r)) name = r.station;
  }
  if (name.empty()) name = in.host;
  // One name of a path, whatever the station sent: no separators, no
  // control bytes, nothing that climbs or hides.
  std::string safe;
  for (unsigned char c : name.substr(0, 200)) safe += (c < 0x20 || c == 0x7F || c == '/' || c == '\\') ? '_' : char(c);
  if (safe.empty() || safe == "-") return "-";
  if (safe[0] == '.') safe[0] = '_';
  return safe;
}

uint32_t Store::Put(const Incoming& in, std::string& why) {
  const std::string folder = FolderName(in, m_parser);
  const std::string dayName = in.date + kDayFileSuffix;
  platform::DurableAppend day;
  if (const uint32_t e = day.Open(m_root, folder, dayName)) {
    why = "the day file " + folder + "/" + dayName + " cannot be opened (" + platform::ErrorText(e) + ")";
    return e;
  }
  // Under the day file's lock: no other writer of it moves its end or its
  // stretches meanwhile.
  std::string line;
  const uint64_t size = day.Size();
  if (size > 0) {
    std::string last;
    // A line cut by a power cut was never confirmed: it stays, as a line of
    // its own, and this one starts on a line of its own.
    if (day.ReadAt(size - 1, 1, last) == 0 && last != "\n") line += '\n';
  }
  const uint64_t startsAt = size + line.size();
  line += in.message;
  line += '\n';
  const Sender sender{in.address, in.peer};
  platform::DurableAppend senders;
  if (const uint32_t e = senders.Open(m_root, folder, in.date + kSendersSuffix)) {
    why = "the senders file of " + folder + "/" + dayName + " cannot be opened (" + platform::ErrorText(e) + ")";
    return e;
  }
  // The last stretch of a senders file is short; a few lines are read back.
  std::string tail;
  const uint64_t tailFrom = senders.Size() > 4096 ? senders.Size() - 4096 : 0;
  senders.ReadAt(tailFrom, 4096, tail);
  if (tailFrom > 0) tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
  const auto stretches = ParseSenders(tail);
  if (stretches.empty() || stretches.rbegin()->second != sender || stretches.rbegin()->first > startsAt) {
    std::string entry;
    if (!tail.empty() && tail.back() != '\n') entry += '\n';
    entry += std::to_string(startsAt) + " " + sender.address + " " + sender.peer + "\n";
    if (const uint32_t e = senders.AppendDurably(entry)) {
      why = "the senders file of " + folder + "/" + dayName + " cannot be written (" + platform::ErrorText(e) + ")";
      return e;
    }
  }
  if (const uint32_t e = day.AppendDurably(line)) {
    why = "the day file " + folder + "/" + dayName + " cannot be written (" + platform::ErrorText(e) + ")";
    return e;
  }
  return 0;
}

}  // namespace collector
