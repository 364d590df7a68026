// What the report's reading, figures and renderers share: numbers and
// texts as every output writes them, the CSV guard, the records' hashes.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jobrecord.h"
#include "report.h"
#include "report_tables.h"

namespace report::detail {

using records::JobRecord;

bool Digits(const std::string& s, size_t from, size_t n);
std::string LocalStart(const JobRecord& r);
size_t Rank(size_t n, double p);
void MedianAndP90(std::vector<int32_t>& ms, double& median, double& p90);
std::string Number(double v, int decimals);
std::string JsonNumber(double v, int decimals);
std::string Plural(unsigned n, const char* word);
std::string StepsText(const std::vector<std::string>& steps);
std::string Percent(double v);
std::string CsvField(const std::string& s);
std::string CsvText(const std::string& s);
void Classify(std::string_view line, bool lastWithoutEnd, Skipped& skipped);
// A line as every reader of records takes it: without the byte-order mark
// an editor may put before the first (`first`: this is the text's first
// line; false afterwards) and without its '\r'; empty for a blank line.
std::string_view RecordsLine(std::string_view line, bool& first);
// The keys of the report's tables: a slot ("01 One", "none"), a local hour
// and day (hours or days since 1970 on the stations' clocks), a key group.
std::string SlotKey(int64_t slot);
std::string HourKey(int64_t hour);
std::string DayKey(int64_t day);
std::string GroupKey(int64_t group);

// What a slot's jobs in a report say of it, as the station weighs them: the
// jobs that reached a unit there; its failures on the path of units that
// failed on no other slot (counted, with their units and causes by name),
// of units that failed elsewhere too, and those the station took for the
// unit's; the terminal's refusals; the first job it ended with the slot
// marked suspect.
struct SlotWeight {
  unsigned reached = 0, counted = 0, elsewhere = 0, refusals = 0, judgedUnit = 0;
  std::set<uint64_t> units, elsewhereUnits;
  std::map<std::string, unsigned> causes;
  bool marked = false;
  int64_t markedEnd = 0;
  int markedOffset = 0;
};
// The slots whose failures stand out, and those the station marked that the
// records do not bear out, into the summary (slots 1..10 of `weight`).
void FlagSlots(const std::array<SlotWeight, 11>& weight, Summary& s);

// The usable cores, at most `most`.
unsigned ReadingThreads(unsigned most);

}  // namespace report::detail

namespace report {

// One stretch of a records file, from byte `base` of it: its lines read in
// place into jobs with names and units of the part's own, taken in by the
// collector in the files' order. Made and read by one thread, then handed
// over whole.
class Collector::Part {
 public:
  Part(uint32_t source, uint64_t base) : m_source(source), m_base(base) {}
  // The stretch's text; its lines stay here until the part is taken in (a
  // list of the jobs reads them again).
  std::string text;
  // Reads every line of `text`. `endsFile`: the text ends the file, so a
  // last line without its end was cut off; else `text` ends with a line end.
  void ReadLines(bool endsFile);
  // A line too long to be a record, never held whole: counted as no JSON.
  void SkipLongLine() { ++m_skipped.notJson; }

 private:
  friend class Collector;
  friend class FileSummer;
  void Line(std::string_view line, uint64_t offset, bool lastWithoutEnd);

  uint32_t m_source;
  uint64_t m_base;
  Tables m_t;
  std::vector<Job> m_jobs;
  // Beside each job: its digest (IdDigest), where its line starts in the
  // file and in `text` and how long it is, its version and next step (no
  // next step: UINT32_MAX), which count only once it is no duplicate.
  struct Seen {
    uint64_t id, offset;
    uint32_t length, version, nextStep;
  };
  std::vector<Seen> m_seen;
  Skipped m_skipped;
  records::LineParser m_parser;
  records::JobRecord m_record;
  std::string m_key;
};

}  // namespace report
