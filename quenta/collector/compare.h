// Whether the line's database is whole: what a station's or the collector's
// files hold that the table does not, by record_id; and, asked, those
// records loaded through the table's own function (a record it already has
// is kept once). For a line engineer:
//   quenta-report --db CONNINFO --compare FOLDER... [--load]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace collector {

struct Comparison {
  uint64_t records = 0;      // with a record_id, each id once
  uint64_t withoutId = 0;    // schema 1 records: the table cannot be asked for them
  uint64_t notRecords = 0;   // lines that are no record (cut, or not ours)
  struct Missing {
    std::string recordId, station, ended, file;
    uint64_t line = 0;
  };
  std::vector<Missing> missing;  // not in the table (before a load)
  uint64_t loaded = 0;           // of those, in the table after the load
  // What the database set aside, by sender ("rejected" lines, "conflict"
  // records): a sender that floods stands out.
  struct SetAside {
    std::string kind, sender, last;
    uint64_t lines = 0, kept = 0;
  };
  std::vector<SetAside> setAside;
  std::vector<std::string> unread;  // files or folders that could not be read, with why
};

// Whether this build can ask a database (libpq was there).
bool CompareBuiltIn();
// Reads every .jsonl under each of `folders` (a folder read with its
// subfolders, or one file) and asks the table at `conninfo` for their ids;
// with `load`, loads the missing ones: from a collector's day file as sent
// by the address (and the station's input) its senders file names, checked
// as when it came; from a station's own file as sent by
// "file:<computer>:<path>", a line engineer's word. False with
// `error` when the database cannot be asked.
bool Compare(const std::string& conninfo, const std::vector<std::string>& folders, bool load, Comparison& out,
             std::string& error);
// What a line engineer reads of it.
std::string ComparisonText(const Comparison& c, bool load);

}  // namespace collector
