#include "compare.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "durable_file.h"
#include "jobrecord.h"
#include "loader.h"
#include "store.h"
#include "shown.h"
#include "system.h"

namespace collector {
namespace {

constexpr size_t kChunk = 4 << 20;

struct Line {
  std::string text, station, ended, file;
  uint64_t number = 0;
  std::string sender, peer;  // where the collector's files say it came from; "" a station's own file
};

// Every whole line of `path`, in order, with its number and where it starts.
bool ForEachLine(const std::string& path,
                 const std::function<void(const std::string&, uint64_t, uint64_t)>& take, std::string& why) {
  uint64_t size = 0;
  if (const uint32_t e = platform::FileSize(path, size)) return why = platform::ErrorText(e), false;
  std::string chunk, carry;
  uint64_t number = 0, lineAt = 0;
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    if (const uint32_t e = platform::ReadFileNoLink(path, at, kChunk, chunk)) return why = platform::ErrorText(e), false;
    if (chunk.empty()) break;
    size_t from = 0;
    for (size_t nl; (nl = chunk.find('\n', from)) != std::string::npos; from = nl + 1) {
      carry.append(chunk, from, nl - from);
      if (!carry.empty() && carry.back() == '\r') carry.pop_back();
      take(carry, ++number, lineAt);
      carry.clear();
      lineAt = at + nl + 1;
    }
    carry.append(chunk, from, std::string::npos);
  }
  // A last line without its end is being written, or was cut: no record yet.
  return true;
}

void FilesUnder(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& unread) {
  uint64_t size = 0;
  std::vector<std::string> folders, names;
  if (platform::ListFolders(path, folders) != 0) {
    if (platform::FileSize(path, size) == 0) files.push_back(path);
    else unread.push_back(path + " (no such folder or file)");
    return;
  }
  if (platform::ListFiles(path, ".jsonl", names) == 0)
    for (const std::string& n : names) files.push_back(path + "/" + n);
  for (const std::string& f : folders) FilesUnder(path + "/" + f, files, unread);
}

}  // namespace

bool CompareBuiltIn() { return true; }

bool Compare(const std::string& conninfo, const std::vector<std::string>& folders, bool load, Comparison& out,
             std::string& error) {
  out = {};
  std::vector<std::string> files;
  for (const std::string& f : folders) FilesUnder(f, files, out.unread);
  std::map<std::string, Line> byId;  // the first line of each id
  records::LineParser parser;
  records::JobRecord r;
  for (const std::string& file : files) {
    std::string why;
    // A collector's day file says where each stretch came from: a record
    // loaded from it is checked as it was when it came.
    std::string sendersText;
    platform::ReadFileNoLink(file.substr(0, file.size() - std::string(kDayFileSuffix).size()) + kSendersSuffix, 0,
                             16 << 20, sendersText);
    const auto stretches = ParseSenders(sendersText);
    const bool read = ForEachLine(
        file,
        [&](const std::string& text, uint64_t number, uint64_t at) {
          if (text.empty()) return;
          if (!parser.Parse(text, r)) return void(++out.notRecords);
          if (r.recordId.empty()) return void(++out.withoutId);
          if (byId.count(r.recordId)) return;
          Line& l = byId[r.recordId];
          l = {text, r.station, records::UtcText(r.endedMs), file, number, {}, {}};
          if (auto it = stretches.upper_bound(at); it != stretches.begin()) {
            --it;
            l.sender = it->second.address;
            l.peer = it->second.peer;
          }
        },
        why);
    if (!read) out.unread.push_back(file + " (" + why + ")");
  }
  out.records = byId.size();
  Database db;
  if (std::string why = db.Connect(conninfo); !why.empty()) return error = "the database cannot be reached: " + why, false;
  std::vector<std::string> ids, missing;
  ids.reserve(byId.size());
  for (const auto& [id, line] : byId) ids.push_back(id);
  if (!db.Missing(ids, missing, error)) return error = "the table cannot be asked: " + error, false;
  for (const std::string& id : missing) {
    const Line& l = byId[id];
    out.missing.push_back({id, l.station, l.ended, l.file, l.number});
  }
  std::sort(out.missing.begin(), out.missing.end(),
            [](const auto& a, const auto& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
  // An older table has no counts: nothing said of them.
  std::vector<Database::SetAside> counts;
  std::string noCounts;
  if (db.SetAsideCounts(counts, noCounts))
    for (const auto& a : counts) out.setAside.push_back({a.kind, a.sender, a.last, a.lines, a.kept});
  if (!load || missing.empty()) return true;
  const std::string host = platform::ComputerName();
  for (const auto& m : out.missing) {
    const Line& l = byId[m.recordId];
    if (!db.RecordIn(l.text, l.sender.empty() ? "file:" + host + ":" + m.file : l.sender, l.peer, error))
      return error = "loading broke off: " + error, false;
  }
  std::vector<std::string> still;
  if (!db.Missing(missing, still, error)) return error = "the table cannot be asked: " + error, false;
  out.loaded = missing.size() - still.size();
  return true;
}

std::string ComparisonText(const Comparison& c, bool load) {
  std::string out = std::to_string(c.records) + " record(s) in the files, " + std::to_string(c.missing.size()) +
                    " of them not in the table";
  if (c.withoutId) out += "; " + std::to_string(c.withoutId) + " without a record id (schema 1) not compared";
  if (c.notRecords) out += "; " + std::to_string(c.notRecords) + " line(s) that are no record";
  out += "\n";
  if (!c.missing.empty()) {
    // By station, so that the line sees which stations' files are to be loaded.
    std::map<std::string, uint64_t> perStation;
    for (const auto& m : c.missing) ++perStation[m.station];
    for (const auto& [station, n] : perStation)
      out += "  station " + say::Shown(station) + ": " + std::to_string(n) + " not in the table\n";
    out += "record_id ended station file:line\n";
    for (const auto& m : c.missing)
      out += m.recordId + " " + m.ended + " " + say::Shown(m.station) + " " + say::Shown(m.file) + ":" +
             std::to_string(m.line) + "\n";
  }
  if (load && !c.missing.empty()) {
    out += std::to_string(c.loaded) + " of them loaded";
    if (c.loaded < c.missing.size())
      out += "; " + std::to_string(c.missing.size() - c.loaded) +
             " set aside by the database (quenta_rejected says why)";
    out += "\n";
  }
  for (const auto& a : c.setAside) {
    out += "set aside by the database from " + (a.sender.empty() ? std::string("no sender") : say::Shown(a.sender)) +
           ": " + std::to_string(a.lines) + (a.kind == "conflict" ? " record(s) again with other content"
                                                                   : " line(s) that are no record it keeps") +
           ", the last at " + a.last + " UTC; ";
    out += a.kept < a.lines ? std::to_string(a.kept) + " kept in " +
                                  (a.kind == "conflict" ? "quenta_conflicts" : "quenta_rejected") + ", " +
                                  std::to_string(a.lines - a.kept) + " only counted\n"
                            : "all kept in " + std::string(a.kind == "conflict" ? "quenta_conflicts" : "quenta_rejected") + "\n";
  }
  for (const std::string& u : c.unread) out += "not read: " + say::Shown(u) + "\n";
  return out;
}

}  // namespace collector
