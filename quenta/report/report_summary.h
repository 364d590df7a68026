// What quenta-report keeps of each records file it has read, in the user's
// cache: enough that a report of a window reads only the files that may hold
// its jobs, and takes from the others what the window needs of them (which
// units they saw, and when those units' first and last jobs ran: a unit's
// first pass and its final result are decided over every record). A summary
// stands for its file only while the file is as it was summed: the same
// size, write time and file, and the same bytes where it is sampled (its
// first and last 4 KB, and 1 KB at 14 places between); else the
// file is read again and summed anew. (Those samples, not a digest of the
// whole file, which would cost the read a summary saves: a file altered in
// place between them, its size and write time put back, is not told.)
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_reader.h"
#include "report.h"

namespace report {

struct FileSummary {
  std::string path;  // the file, as it was listed
  platform::FileStamp stamp;
  uint64_t samples = 0;  // the digest of its samples (SampleDigest)
  // The local start times of its records, milliseconds since 1970 on the
  // station's clock (INT64_MAX / INT64_MIN: none).
  int64_t firstLocal = INT64_MAX, lastLocal = INT64_MIN;
  // Its records, each once; those it holds twice, and those again under an
  // id with other content (the first counts), as a report of the file alone
  // counts them.
  uint32_t records = 0, duplicates = 0, conflicts = 0;
  Skipped skipped;
  std::vector<std::string> stations, versions;
  // Each unit its records name (a unit of its own, without serial or name,
  // is in no other file and is left out): the digest of its key, and the
  // starts (UTC ms) of its first and last job that reached it, INT64_MAX
  // when none did (refused only).
  struct Unit {
    uint64_t key;
    int64_t first, last;
    bool lastFlashed;
  };
  std::vector<Unit> units;
  // The units' keys again, as bits (a Bloom filter, kept with the head):
  // whether the file may name a unit, without reading its units.
  std::vector<uint64_t> unitBits;
  bool MayName(uint64_t key) const;
  // Each record once, in the order read: the digest that tells it from
  // others (its id) and the digest of its line; read only where a copy of
  // the file (another folder's file of the same name) is summed too.
  std::vector<std::pair<uint64_t, uint64_t>> ids;
};

// A summary as the cache keeps it: its head (all but the units and ids),
// its units and its ids, each with a digest of its own so that each is read
// only where it is needed.
std::string SummaryText(const FileSummary& s);
enum class SummaryParts { kHead, kUnits, kIds };
// The parts up to `upTo` of the summary kept in `kept`; false for anything
// that is not a whole summary of this form (cut, of another program's
// form, altered).
bool ReadSummary(const platform::ReadOnlyFile& kept, FileSummary& s, SummaryParts upTo);
// The digest of a file's samples, read from `file`, whose size is `size`.
bool SampleDigest(const platform::ReadOnlyFile& file, uint64_t size, uint64_t& digest);
// Where the summary of `file` is kept under `folder`.
std::string SummaryPath(const std::string& folder, const std::string& file);
// The user's folder of summaries ("" none).
std::string SummaryFolder();

// Sums a file as its parts are read (one thread's).
class FileSummer {
 public:
  explicit FileSummer(FileSummary& into) : m_into(into) {}
  void Add(const Collector::Part& part);

 private:
  FileSummary& m_into;
  std::unordered_map<uint64_t, size_t> m_unitAt;     // key digest -> place in units
  std::unordered_map<uint64_t, uint64_t> m_content;  // record digest -> its first line's digest
};

}  // namespace report
