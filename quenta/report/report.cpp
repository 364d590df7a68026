/*
 * Turns job records into the line's figures and renders them as text, JSON, CSV or one HTML page.
 * ReadRecords hands each line of a file or stream to a LineReader, and parsed records go to
 * Collector::Add, which drops implausible and repeated ones and keeps the rest as small Job
 * entries with names replaced by numbers. Collector::Finish filters those jobs, sorts them by
 * start and builds a Summary, which the Render functions read. The job list is made straight from
 * the records instead. Reading must be over before Finish, since a LineReader hands on its skipped
 * lines only when destroyed.
 */
#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "json_text.h"
#include "record_fields.h"
#include "shiftmemory.h"

namespace report {
namespace {

using records::JobRecord;

// The length is tested inside the loop, so a text too short for the field gives false instead of a
// read past its end.
bool Digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string LocalStart(const JobRecord& r) { return records::LocalText(r.startedMs, r.utcOffsetMinutes); }

// Nearest rank: the smallest value with at least p of the values at or below
// it. The median and the 90th percentile of one list: the second is sought
// only above the first.
size_t Rank(size_t n, double p) {
  // For 5 values the median is rank ceil(2.5) = 3, index 2, and the 90th percentile rank ceil(4.5)
  // = 5, index 4. No values give 0, which the caller must rule out itself.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(n)));
  return rank == 0 ? 0 : rank - 1;
}
// Takes milliseconds and gives seconds; an empty list leaves both at -1, which the renderers show
// as no value. The list is reordered, so callers pass one whose order they no longer need. Jobs of
// 10, 20, 30, 40 and 50 s give a median of 30 and a 90th percentile of 50.
void MedianAndP90(std::vector<int32_t>& ms, double& median, double& p90) {
  median = p90 = -1;
  if (ms.empty()) return;
  const size_t m = Rank(ms.size(), 0.5), n = Rank(ms.size(), 0.9);
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(m), ms.end());
  median = ms[m] / 1000.0;
  // After the first nth_element nothing before index m is larger than ms[m], so the search may
  // start at m. It relies on n not being below m.
  std::nth_element(ms.begin() + static_cast<long>(m), ms.begin() + static_cast<long>(n), ms.end());
  p90 = ms[n] / 1000.0;
}

// A negative value means "not known" throughout the figures and gives an empty text, hence an
// empty CSV cell.
std::string Number(double v, int decimals) {
  if (v < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// JSON needs a token where the value is unknown, so a negative one becomes null rather than the
// empty text of Number.
std::string JsonNumber(double v, int decimals) { return v < 0 ? "null" : Number(v, decimals); }

std::string Plural(unsigned n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A cause's next steps, ties shown as ties.
std::string StepsText(const std::vector<std::string>& steps) {
  if (steps.empty()) return "-";
  std::string text;
  // Two steps A and B come out as "A / B (as often each)"; one step stands alone.
  for (const std::string& step : steps) text += (text.empty() ? "" : " / ") + step;
  return steps.size() > 1 ? text + " (as often each)" : text;
}

// Takes a share, not a percentage: 0.875 gives "87.5 %", and a negative share gives "-".
std::string Percent(double v) { return v < 0 ? "-" : Number(v * 100, 1) + " %"; }

// A cell of our own making (a number, a time): quoted where it must be.
std::string CsvField(const std::string& s) {
  // Quotes only where a comma, a quote or a line end would break the row. Inside the quotes each
  // quote is doubled: a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Every text cell of every CSV: a text that comes from outside (a terminal's
// answer, a station's name, the line's configuration) may start, after
// blanks, with a sign a spreadsheet runs as a formula (=, +, -, @, or their
// full-width forms); such a text goes with a leading quote.
std::string CsvText(const std::string& s) {
  // at ends on the first character that is not a blank, since a sign after blanks must be caught
  // too. If the text is nothing but blanks, at equals its size and the tests below are passed
  // over.
  size_t at = 0;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
  bool formula = at > 0 && at < s.size() && s[0] != ' ';  // a leading TAB or line end
  if (at < s.size()) {
    formula = formula || std::strchr("=+-@", s[at]) != nullptr;
    // U+FF1D, U+FF0B, U+FF0D, U+FF20 in UTF-8.
    if (s.compare(at, 2, "\xEF\xBC") == 0 && at + 2 < s.size())
      formula = formula || std::strchr("\x9D\x8B\x8D", s[at + 2]) != nullptr;
    if (s.compare(at, 3, "\xEF\xBC\xA0") == 0) formula = true;
  }
  // The leading quote goes on before the CSV quoting, so it ends up inside the cell: =1,2 becomes
  // "'=1,2" in double quotes.
  return CsvField(formula ? "'" + s : s);
}

// The cast to unsigned char gives bytes above 127 the same value whether the platform's char is
// signed or not.
uint64_t Hash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Why a line that is no record was skipped.
void Classify(const std::string& line, bool lastWithoutEnd, Skipped& skipped) {
  jsontext::FlatObject object;
  if (!jsontext::ParseFlatObject(line, object)) {
    // Text that does not parse and had no line end counts as a record cut short; the same text
    // with a line end counts as no JSON.
    if (lastWithoutEnd) ++skipped.cutOff;
    else ++skipped.notJson;
    return;
  }
  // The line is a JSON object that the record parser refused. A schema number above the one known
  // here explains that; otherwise its fields are taken to be at fault.
  const jsontext::Value* schema = jsontext::Find(object, "schema");
  if (schema && schema->kind == jsontext::Value::Kind::kNumber &&
      std::strtoll(schema->text.c_str(), nullptr, 10) > records::kSchema)
    ++skipped.laterSchema;
  else
    ++skipped.fieldsMissing;
}

}  // namespace

// The counts reach the collector here and not line by line, so a Finish called while a reader is
// still alive would miss its skipped lines.
LineReader::~LineReader() { m_into.Skip(m_skipped); }

// Cleans one line and passes it on: a record goes to the collector together with its text,
// anything else is counted by reason. The line is changed in place. One reader serves one stream,
// because the byte-order mark is looked for on its first line only.
void LineReader::Take(std::string& line, bool lastWithoutEnd) {
  // A file saved by an editor may start with a byte-order mark.
  if (m_first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  m_first = false;
  // getline leaves the carriage return of a CRLF file on the line. Removed here, it affects
  // neither the parser nor the hash of the line that tells repeated records apart.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A blank line is neither a record nor a skipped line.
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  // m_record is used again for each line, so the collector has to copy what it keeps of it.
  if (m_parser.Parse(line, m_record)) m_into.Add(m_record, line);
  else Classify(line, lastWithoutEnd, m_skipped);
}

namespace {

bool ReadStream(std::istream& in, Collector& into) {
  // A reader of its own for each stream, destroyed on return, which is when its skipped lines
  // reach the collector. getline sets eof only where the last line ended without a line end, and
  // that is what Take is told.
  LineReader reader(into);
  std::string line;
  while (std::getline(in, line)) reader.Take(line, in.eof());
  // Reaching the end sets the fail bit as well, so only bad, an error of the stream itself, counts
  // as a failed read.
  return !in.bad();
}

}  // namespace

// Each time is shown with the UTC offset of its own job, so a unit seen on both sides of a clock
// change has both times right.
std::string Summary::Unit::FirstAt() const { return records::LocalText(firstMs, firstOffset); }
std::string Summary::Unit::LastAt() const { return records::LocalText(lastMs, lastOffset); }

// Gives each distinct name a number in order of first arrival: A, B, A gives 0, 1, 0. Jobs keep
// the number, and names[number] gives the text back, so entries must not be removed or moved.
uint32_t Collector::Intern(std::vector<std::string>& names, std::unordered_map<std::string, uint32_t>& index,
                           const std::string& name) {
  const auto it = index.find(name);
  if (it != index.end()) return it->second;
  names.push_back(name);
  return index[name] = static_cast<uint32_t>(names.size() - 1);
}

// All serials stand in one string, and a unit's text runs from its own start to the next unit's,
// or to the end for the last. AB1, an empty one and C9 have the starts 0, 3 and 3. The view points
// into that string and is void once another serial is added.
std::string_view Collector::SerialOf(uint32_t unit) const {
  const uint32_t start = m_serialStart[unit];
  const uint32_t end = unit + 1 < m_serialStart.size() ? m_serialStart[unit + 1] : static_cast<uint32_t>(m_serialText.size());
  return std::string_view(m_serialText).substr(start, end - start);
}

namespace {

// An open-addressing table of 64-bit entries (0 free) put in again at twice
// the size, where `home` gives an entry's first slot.
template <typename Home>
void GrowTable(std::vector<uint64_t>& table, size_t atLeast, Home home) {
  // The size stays a power of two, at least 1024, because slots are found with a mask of size - 1.
  // A table already large enough is left as it is.
  size_t size = std::max<size_t>(1024, table.size());
  while (size < atLeast) size *= 2;
  if (size == table.size()) return;
  std::vector<uint64_t> grown(size, 0);
  const size_t mask = size - 1;
  for (uint64_t e : table) {
    if (e == 0) continue;
    // The position depends on the size, so entries cannot be copied across in place; each is
    // probed again from its home slot to the next free one.
    size_t at = home(e) & mask;
    while (grown[at] != 0) at = (at + 1) & mask;
    grown[at] = e;
  }
  table.swap(grown);
}

// A serial's entry: the unit + 1 below, 32 bits of the serial's hash above,
// so a probe compares a serial's text only where the hashes agree, and the
// table grows without reading a serial again.
size_t SerialHome(uint64_t entry) { return static_cast<size_t>((entry >> 32) * 0x9E3779B1u); }

}  // namespace

// Sets memory aside for an expected number of records. It changes no result, and a wrong estimate
// costs only memory or later growth.
void Collector::Reserve(size_t records) {
  // A hint (a table's estimate, a file's size): never more than a line's years.
  records = std::min<size_t>(records, 100'000'000);
  m_jobs.reserve(records);
  m_serialStart.reserve(records);
  // Twice as many slots as records, since UnitOf keeps the table at most half full and each record
  // adds at most one serial.
  GrowTable(m_serialSlots, records * 2, SerialHome);
  // The record ids' table grows as ids come: a database holds each id once
  // and sends none.
}

// Gives the number of the unit with this serial, making a new one where it is unknown. Unit
// numbers are positions in m_serialStart, so a new unit is always the next number and takes one
// start.
uint32_t Collector::UnitOf(const std::string& serial) {
  const uint32_t unit = static_cast<uint32_t>(m_serialStart.size());
  // A job without any name for its unit gets a unit of its own. It has an empty text and is not
  // put in the table, so a second such job does not find it.
  if (serial.empty()) {
    m_serialStart.push_back(static_cast<uint32_t>(m_serialText.size()));
    return unit;
  }
  // Kept at most half full.
  if ((m_serialsIndexed + 1) * 2 > m_serialSlots.size()) GrowTable(m_serialSlots, m_serialSlots.size() * 2, SerialHome);
  // Only the upper 32 bits of the hash are kept; the lower half is left free for the unit number.
  const uint64_t tag = Hash(serial) & 0xFFFFFFFF00000000ull;
  const size_t mask = m_serialSlots.size() - 1;
  // Ends in either case: the serial is found, or a free slot comes up, and there is one because
  // the table is at most half full.
  for (size_t at = SerialHome(tag) & mask;; at = (at + 1) & mask) {
    const uint64_t e = m_serialSlots[at];
    if (e == 0) {
      // unit + 1 and not unit, because unit 0 with a zero tag would make the entry 0, which means
      // a free slot.
      m_serialSlots[at] = tag | (unit + 1u);
      ++m_serialsIndexed;
      m_serialStart.push_back(static_cast<uint32_t>(m_serialText.size()));
      m_serialText += serial;
      return unit;
    }
    const uint32_t u = static_cast<uint32_t>(e) - 1;
    // Two serials may share a tag, so the text decides; on a mismatch the probe goes on to the
    // next slot.
    if ((e & 0xFFFFFFFF00000000ull) == tag && SerialOf(u) == serial) return u;
  }
}

// Tells whether a digest has come before and remembers it if not. content is the hash of the whole
// line, or 0 where there is nothing to compare. The first content stays stored, so each later one
// is compared with the first.
bool Collector::SeenBefore(uint64_t hash, uint64_t content) {
  if (hash == 0) hash = 1;  // 0 marks a free slot
  // Kept at most half full: 1024 slots take 512 ids, and the 513th doubles the table first.
  if ((m_seenCount + 1) * 2 > m_seenSlots.size()) {
    // Grown with the contents beside their ids.
    const size_t size = std::max<size_t>(1024, m_seenSlots.size() * 2);
    std::vector<uint64_t> slots(size, 0), contents(size, 0);
    for (size_t i = 0; i < m_seenSlots.size(); ++i) {
      if (m_seenSlots[i] == 0) continue;
      size_t at = static_cast<size_t>(m_seenSlots[i]) & (size - 1);
      while (slots[at] != 0) at = (at + 1) & (size - 1);
      slots[at] = m_seenSlots[i];
      // An id and its content share one index in two vectors, so both must move to the same new
      // place.
      contents[at] = m_seenContent[i];
    }
    m_seenSlots.swap(slots);
    m_seenContent.swap(contents);
  }
  const size_t mask = m_seenSlots.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (m_seenSlots[at] == hash) {
      // Another content under the id: a conflict, not the record read twice.
      if (content && m_seenContent[at] && content != m_seenContent[at]) ++m_conflicts;
      else ++m_duplicates;
      return true;
    }
    if (m_seenSlots[at] == 0) {
      // Remembered before the record is counted, so any later copy in the same run is found.
      m_seenSlots[at] = hash;
      m_seenContent[at] = content;
      ++m_seenCount;
      return false;
    }
  }
}

// Turns a record into a Job and tells whether it was counted. The order matters: implausible and
// repeated records leave before any name or next step is taken in, so they add nothing to the
// tables. The callback comes last and so sees counted records only.
bool Collector::Add(const JobRecord& r, const std::string& line) {
  // Counted apart, not bent into the figures.
  if (r.endedMs < r.startedMs || r.endedMs - r.startedMs > 86400000LL ||
      (r.blocksTotal > 0 && r.blocksSent > r.blocksTotal)) {
    ++m_skipped.implausible;
    return false;
  }
  // The same record read twice (a folder given twice, a collector's copy
  // beside the station's) counts once. By a 64-bit digest of its id: two
  // records of a year that share one are one in 10^7.
  if (!r.recordId.empty() || !line.empty()) {
    // Without a record id the line itself is the identity, so only an exact copy is found. The
    // constant keeps the digest of an id apart from that of a line with the same text.
    const uint64_t digest = r.recordId.empty() ? Hash(line) : Hash(r.recordId) ^ 0x9E3779B97F4A7C15ull;
    // The content is given only where both id and line exist. Otherwise 0 is passed, and a repeat
    // can then count only as a duplicate, not as a conflict.
    if (SeenBefore(digest, r.recordId.empty() || line.empty() ? 0 : Hash(line))) return false;
  }
  Job j{};
  j.started = r.startedMs;
  // A job's length in 32 bits (up to 24 days either way): a year's jobs
  // are kept in memory.
  j.lasted = static_cast<int32_t>(std::clamp<int64_t>(r.endedMs - r.startedMs, INT32_MIN, INT32_MAX));
  j.offsetMinutes = static_cast<int16_t>(r.utcOffsetMinutes);
  // An empty name becomes "unknown", so such jobs still have a row in the tables.
  j.station = Intern(m_stations, m_stationIndex, r.station.empty() ? "unknown" : r.station);
  j.cause = Intern(m_causes, m_causeIndex, r.cause.empty() ? "unknown" : r.cause);
  // The number is not needed: this only gathers the distinct versions for the report's heading.
  if (!r.version.empty()) Intern(m_versions, m_versionIndex, r.version);
  // An image is its MD5; its label, where the station had one, goes with it.
  j.firmware = Intern(m_firmware, m_firmwareIndex,
                      r.imageMd5.empty() ? "none" : r.firmware.empty() ? r.imageMd5 : r.imageMd5 + " " + r.firmware);
  if (r.result != records::kSuccess && !r.nextStep.empty())
    ++m_causeSteps[{j.cause, Intern(m_nextSteps, m_nextStepIndex, r.nextStep)}];
  j.slot = static_cast<int8_t>(r.slot);
  // A group outside -1 to 99 is kept as -1, no group, so the value fits the narrow field.
  j.group = static_cast<int8_t>(r.group >= -1 && r.group < 100 ? r.group : -1);
  // 0 succeeded, 2 refused, 1 failed. Any result that is neither success nor refusal counts as
  // failed, and Finish relies on these three numbers.
  j.result = r.result == records::kSuccess ? 0 : r.result == records::kRefused ? 2 : 1;
  // Three yes-or-no facts in one byte. The set-aside mark is given for a failed job only, even if
  // another record's next step says the same.
  j.marks = static_cast<uint8_t>((j.result == 1 && shift::TellsToSetAside(r.nextStep) ? kToldSetAside : 0) |
                                 (r.slotSuspect ? kStationMarked : 0) |
                                 (r.judged == shift::EvidenceText(shift::Evidence::kUnit) ? kJudgedUnit : 0));
  // The unit is named by the best identity at hand: the USB serial, else the station's own name
  // for it, else nothing. serialless keeps which it was: 0, 1 or 2.
  if (!r.usbSerial.empty()) {
    j.unit = UnitOf(r.usbSerial);
  } else if (!r.unit.empty()) {
    // The station's names of such units are its own: kept apart by station.
    j.serialless = 1;
    // The control character marks the name as made here and separates its parts, so it does not
    // meet a real serial. Finish takes it apart again to show "unit at station".
    j.unit = UnitOf("\x1f" + r.station + "\x1f" + r.unit);
  } else {
    j.serialless = 2;
    j.unit = UnitOf({});
  }
  m_jobs.push_back(j);
  if (m_onRecord) m_onRecord(r);
  return true;
}

// Adds to the counts rather than replacing them, since each reader reports its own.
void Collector::Skip(const Skipped& more) {
  m_skipped.cutOff += more.cutOff;
  m_skipped.notJson += more.notJson;
  m_skipped.laterSchema += more.laterSchema;
  m_skipped.fieldsMissing += more.fieldsMissing;
  m_skipped.implausible += more.implausible;
}

// The filters for one record, as the job list uses them. Finish tests its stored jobs by the same
// rules, so a change here has to be made there too. A negative slot, a group of -2 or lower and an
// empty name each mean no filter; group -1 asks for jobs without a group.
bool Collector::Selected(const JobRecord& r, const Options& o) {
  if (o.slot >= 0 && r.slot != o.slot) return false;
  if (o.group > -2 && r.group != o.group) return false;
  if (!o.station.empty() && r.station != o.station) return false;
  if (!o.unit.empty() && r.usbSerial != o.unit) return false;
  return InWindow(r, o.window);
}

// Builds the summary in steps that lean on each other: first jobs over all records, then the
// selection, its order by start, the tables, and last the slots and units. It changes nothing in
// the collector, so it may be called again with other options.
Summary Collector::Finish(const Options& o, bool withUnits) const {
  Summary s;
  s.since = o.window.since;
  s.until = o.window.until;
  s.skipped = m_skipped;
  s.unreadableLines = m_skipped.Total();
  s.duplicates = m_duplicates;
  s.conflicts = m_conflicts;
  // Counted before the filters and after repeats were dropped, so it can be larger than the number
  // of jobs reported.
  s.recordsRead = static_cast<unsigned>(m_jobs.size());
  s.versions = m_versions;

  // Each unit's first and last job that reached it, over every record read.
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> first(UnitCount(), kNone), last(UnitCount(), kNone);
  for (uint32_t i = 0; i < m_jobs.size(); ++i) {
    const Job& j = m_jobs[i];
    // A refused job did not reach the unit, so it is neither a unit's first try nor its last.
    if (j.result == 2) continue;
    uint32_t& f = first[j.unit];
    uint32_t& l = last[j.unit];
    // With equal starts the record read earlier is the first job and the one read later the last,
    // because one test is strict and the other is not.
    if (f == kNone || j.started < m_jobs[f].started) f = i;
    if (l == kNone || j.started >= m_jobs[l].started) l = i;
  }
  // Per job, read by every table: whether it is its unit's first (1), and
  // whether that unit's last job succeeded (2).
  std::vector<uint8_t> unitMark(m_jobs.size(), 0);
  for (size_t u = 0; u < first.size(); ++u)
    if (first[u] != kNone) unitMark[first[u]] = static_cast<uint8_t>(1 | (m_jobs[last[u]].result == 0 ? 2 : 0));
  first = {};
  last = {};

  // A group is a list of positions in m_jobs, in the order of the selection, so the jobs
  // themselves are not copied.
  struct Group {
    std::vector<uint32_t> jobs;
  };
  // The tables by number while jobs are sorted in; named once at the end.
  enum Table { kDay, kHour, kSlot, kGroup, kCause, kStation, kFirmware, kSlotHour, kSlotCause, kTables };
  static const char* const kTableNames[kTables] = {"day",     "hour",     "slot",      "group",     "cause",
                                                   "station", "firmware", "slot_hour", "slot_cause"};
  Group all;
  int64_t firstStart = 0, lastEnd = 0;
  bool any = false;
  int firstOffset = 0, lastOffset = 0;
  const bool windowed = !o.window.since.empty() || !o.window.until.empty();
  for (uint32_t i = 0; i < m_jobs.size(); ++i) {
    const Job& j = m_jobs[i];
    if (o.slot >= 0 && j.slot != o.slot) continue;
    if (o.group > -2 && j.group != o.group) continue;
    if (!o.station.empty() && m_stations[j.station] != o.station) continue;
    if (!o.unit.empty() && SerialOf(j.unit) != o.unit) continue;
    if (windowed) {
      // A record with only its start and offset filled in, so that the bounds are judged by the
      // same InWindow as in the job list.
      JobRecord probe;
      probe.startedMs = j.started;
      probe.utcOffsetMinutes = j.offsetMinutes;
      if (!InWindow(probe, o.window)) continue;
    }
    all.jobs.push_back(i);
    // Both counts come from the selection: all jobs without a serial, and among them those the
    // station could still tell apart by a name.
    s.jobsWithoutSerial += j.serialless != 0;
    s.jobsToldApart += j.serialless == 1;
    // The offset is taken over together with the time, so the report's span is shown in the local
    // time of the job at each end.
    if (!any || j.started < firstStart) firstStart = j.started, firstOffset = j.offsetMinutes;
    if (!any || j.Ended() > lastEnd) lastEnd = j.Ended(), lastOffset = j.offsetMinutes;
    any = true;
  }
  // By start, once: every table's groups keep this order, so production
  // time is summed without sorting each group again.
  std::sort(all.jobs.begin(), all.jobs.end(), [&](uint32_t a, uint32_t b) {
    // Equal starts fall back to the reading order, so the sort gives one definite result.
    return m_jobs[a].started < m_jobs[b].started || (m_jobs[a].started == m_jobs[b].started && a < b);
  });
  // A table's key for a job; false: the job is not in that table.
  auto keyOf = [&](int table, const Job& j, int64_t& key) {
    // Whole hours of local time. A start of 0 ms at offset +60 minutes is hour 1 of day 0. Days
    // and hours are therefore cut at the station's midnight and not at that of UTC.
    const int64_t hour = (j.started + j.offsetMinutes * 60000LL) / 3600000;
    switch (table) {
      case kDay: key = hour / 24; return true;
      case kHour: key = hour; return true;
      case kSlot: key = j.slot; return true;
      case kGroup: key = j.group; return true;
      // The return value keeps successful jobs out of the cause table; failed and refused ones are
      // in it.
      case kCause: key = j.cause; return j.result != 0;
      case kStation: key = j.station; return true;
      case kFirmware: key = j.firmware; return true;
      // Two numbers in one key, the slot above bit 40 and the hour below. Slot 3 and hour 500000
      // come back as key >> 40 = 3 and the low 40 bits = 500000; nameOf has to use the same split.
      case kSlotHour: key = (static_cast<int64_t>(j.slot) << 40) + hour; return true;
      // The cause takes the low 32 bits here. Refused jobs are left out, unlike in the cause
      // table.
      case kSlotCause: key = (static_cast<int64_t>(j.slot) << 32) + j.cause; return j.result == 1;
    }
    return false;
  };
  auto slotName = [](int64_t slot) {
    char name[16];
    // The two-digit number comes first because the tables are maps sorted by text.
    std::snprintf(name, sizeof name, "%02d %s", static_cast<int>(slot), records::SlotName(static_cast<int>(slot)));
    return slot ? std::string(name) : std::string("none");  // "01 One" sorts before "10 Ten"
  };
  // The offset was already added in keyOf, so the hour is written with offset 0; adding it again
  // would shift the label.
  auto hourName = [](int64_t hour) { return records::LocalText(hour * 3600000, 0).substr(0, 13) + ":00"; };
  auto named = [](const std::vector<std::string>& names, int64_t index) {
    return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)]
                                                                    : std::string("other");
  };
  auto nameOf = [&](int table, int64_t key) -> std::string {
    switch (table) {
      case kDay: return records::LocalText(key * 86400000, 0).substr(0, 10);
      case kHour: return hourName(key);
      case kSlot: return slotName(key);
      case kGroup: return key >= 0 ? std::to_string(key) : "none";
      case kCause: return named(m_causes, key);
      case kStation: return named(m_stations, key);
      case kFirmware: return named(m_firmware, key);
      // This text is looked up again by RenderHtml, which joins slot and hour with the same bar
      // between them.
      case kSlotHour: return slotName(key >> 40) + "|" + hourName(key & ((1LL << 40) - 1));
      case kSlotCause: return slotName(key >> 32) + " / " + named(m_causes, key & 0xFFFFFFFF);
    }
    return {};
  };
  if (any) {
    s.first = records::LocalText(firstStart, firstOffset);
    s.last = records::LocalText(lastEnd, lastOffset);
  }
  // `times`: the caller's, reused from group to group.
  auto compute = [&](const Group& g, std::vector<int32_t>& times) {
    Figures f;
    times.clear();
    // Production: the jobs' time with the gaps between them of at most gapMs.
    int64_t production = 0, from = 0, to = 0;
    for (uint32_t i : g.jobs) {
      const Job& j = m_jobs[i];
      ++f.jobs;
      if (j.result == 0) ++f.succeeded;
      else if (j.result == 2) ++f.refused;
      else ++f.failed;
      if (f.jobs == 1) {
        from = j.started;
        // max keeps the end from lying before the start; to is the latest end so far, and not that
        // of the job before.
        to = std::max(j.started, j.Ended());
      } else {
        // With a gap of 10 minutes, jobs at minutes 0-5, 12-15 and 40-44 give 19 minutes. The 7
        // minutes before the second job count, the 25 before the third close the first stretch of
        // 15, and the last adds 4. Jobs side by side on several slots count their shared time
        // once.
        if (j.started - to > o.gapMs) {
          production += to - from;
          from = j.started;
        }
        to = std::max(to, j.Ended());
      }
      // Only successful jobs go into the job times, so a quick failure does not lower the median.
      if (j.result == 0) times.push_back(j.lasted);
      // A unit counts where its first job ran.
      if (j.result == 2 || !(unitMark[i] & 1)) continue;
      ++f.units;
      if (j.result == 0) ++f.firstPassUnits;
      // Final success is a fact about the unit's last job, which may have run on another slot or
      // day than this group's.
      if (unitMark[i] & 2) ++f.finalUnits;
    }
    // The stretch still open when the jobs run out; without this line the last one would be
    // missing.
    if (f.jobs > 0) production += to - from;
    if (f.units > 0) {
      f.firstPassYield = static_cast<double>(f.firstPassUnits) / f.units;
      f.finalYield = static_cast<double>(f.finalUnits) / f.units;
    }
    f.productionHours = static_cast<double>(production) / 3600000.0;
    // Flashed jobs per hour of production, and only from one minute of it on, since a few seconds
    // would give a meaninglessly high rate.
    if (f.jobs > 0 && f.productionHours * 60 >= 1) f.unitsPerHour = f.succeeded / f.productionHours;
    MedianAndP90(times, f.medianJobS, f.p90JobS);
    return f;
  };
  {
    std::vector<int32_t> times;
    s.all = compute(all, times);
  }
  // The tables one at a time in each of two threads (the second core is idle
  // once the records are read): a year's jobs are sorted into the groups of
  // two tables at most, never of all at once. Both only read the jobs; each
  // writes its own tables.
  std::array<std::map<std::string, Figures>, kTables> tables;
  // Builds every second table beginning with firstTable, so calls with 0 and 1 share out all of
  // them. It runs in two threads at once: what it calls must only read, and it must write nothing
  // but its own entries of tables.
  auto makeTables = [&](int firstTable) {
    std::vector<int32_t> times;
    for (int table = firstTable; table < kTables; table += 2) {
      std::vector<Group> groups;
      std::unordered_map<int64_t, uint32_t> groupOf;
      int64_t lastKey = 0;
      uint32_t lastGroup = UINT32_MAX;  // jobs in start order mostly share the last one's group
      for (uint32_t i : all.jobs) {
        int64_t key = 0;
        if (!keyOf(table, m_jobs[i], key)) continue;
        // The map is asked only where the key changes from one job to the next; on a table by day
        // nearly every job is settled by this comparison.
        if (lastGroup == UINT32_MAX || key != lastKey) {
          // A new key gets the next group number, which is why an empty group is added only where
          // the key was really new.
          const auto [it, made] = groupOf.try_emplace(key, static_cast<uint32_t>(groups.size()));
          if (made) groups.emplace_back();
          lastKey = key;
          lastGroup = it->second;
        }
        groups[lastGroup].jobs.push_back(i);
      }
      std::vector<std::pair<int64_t, uint32_t>> keys(groupOf.begin(), groupOf.end());
      std::sort(keys.begin(), keys.end());
      for (const auto& [key, g] : keys) tables[table][nameOf(table, key)] = compute(groups[g], times);
    }
  };
  std::thread second;
  try {
    // The second thread takes the odd table numbers while this one goes on with the even ones
    // below.
    second = std::thread(makeTables, 1);
  } catch (const std::system_error&) {
    makeTables(1);  // no thread to be had: one after the other
  }
  makeTables(0);
  // Both halves must be done before the tables are moved into the summary. If the thread was never
  // started there is nothing to wait for.
  if (second.joinable()) second.join();
  for (int table = 0; table < kTables; ++table) s.tables[kTableNames[table]] = std::move(tables[table]);

  // Each cause's most given next step, all of them where they tie.
  std::map<uint32_t, std::pair<unsigned, std::vector<uint32_t>>> best;
  for (const auto& [pair, n] : m_causeSteps) {
    auto& [most, steps] = best[pair.first];
    // A larger count throws away the steps gathered so far, an equal one joins them: counts of 3,
    // 5 and 5 leave the second and third step.
    if (n > most) most = n, steps.clear();
    if (n == most) steps.push_back(pair.second);
  }
  for (const auto& [cause, step] : best) {
    std::vector<std::string>& into = s.nextSteps[m_causes[cause]];
    for (uint32_t n : step.second) into.push_back(m_nextSteps[n]);
    // Tied steps are put in order of their text, so the result does not depend on which was read
    // first.
    std::sort(into.begin(), into.end());
  }

  // Slots whose failures stand out, weighed as the station weighs them: a
  // failure on the path (not the terminal's own refusal) of a unit that failed
  // on no other slot. A unit that failed elsewhere too is the likelier cause,
  // and its failures here are left out, with their count in the note.
  {
    constexpr uint32_t kNowhere = 0, kSeveral = UINT32_MAX;
    // Each cause's kind is worked out once and looked up by number, rather than compared as text
    // for each job.
    std::vector<shift::Evidence> evidenceOf(m_causes.size());
    for (size_t c = 0; c < m_causes.size(); ++c) evidenceOf[c] = shift::EvidenceOf(m_causes[c]);
    auto evidence = [&](const Job& j) {
      return j.result != 1 || j.cause >= evidenceOf.size() ? shift::Evidence::kNone : evidenceOf[j.cause];
    };
    std::vector<uint32_t> failedAt(UnitCount(), kNowhere);  // (station << 8 | slot) + 1
    for (uint32_t i : all.jobs) {
      const Job& j = m_jobs[i];
      if (evidence(j) == shift::Evidence::kNone) continue;
      // Station and slot in one number; station 2, slot 3 gives 516. The 1 added keeps station 0,
      // slot 0 apart from 0, which means no failure yet.
      const uint32_t where = ((static_cast<uint32_t>(j.station) << 8) | static_cast<uint8_t>(j.slot)) + 1;
      uint32_t& at = failedAt[j.unit];
      // A second place turns the entry into kSeveral for good, since kSeveral is neither kNowhere
      // nor a place. Failures of both kinds of evidence count as places here, not just those on
      // the path.
      at = at == kNowhere || at == where ? where : kSeveral;
    }
    // What is gathered for one slot: counted holds the failures that speak against it, while
    // elsewhere, judgedUnit and refusals hold those left out, to be named in the note.
    struct SlotWeight {
      unsigned reached = 0, counted = 0, elsewhere = 0, refusals = 0, judgedUnit = 0;
      std::set<uint32_t> units, elsewhereUnits;
      std::map<uint32_t, unsigned> causes;
      const Job* firstMarked = nullptr;  // the first job the station ended with the slot suspect
    };
    std::array<SlotWeight, 11> weight;
    for (uint32_t i : all.jobs) {
      const Job& j = m_jobs[i];
      // Jobs shown on no slot and refused jobs say nothing about a slot and are not in its total
      // either.
      if (j.slot < 1 || j.slot > 10 || j.result == 2) continue;
      SlotWeight& w = weight[static_cast<size_t>(j.slot)];
      ++w.reached;
      // The earliest end wins, so the note gives the time from which the station held the slot to
      // be suspect.
      if ((j.marks & kStationMarked) && (!w.firstMarked || j.Ended() < w.firstMarked->Ended())) w.firstMarked = &j;
      const shift::Evidence e = evidence(j);
      if (e == shift::Evidence::kUnit) ++w.refusals;
      if (e != shift::Evidence::kPath) continue;
      // The failures are sorted out in turn: a unit that failed in several places, then a unit the
      // station itself blamed. Only what is left counts against the slot, so no failure is counted
      // twice.
      if (failedAt[j.unit] == kSeveral) {
        ++w.elsewhere;
        w.elsewhereUnits.insert(j.unit);
        continue;
      }
      if (j.marks & kJudgedUnit) {
        ++w.judgedUnit;
        continue;
      }
      ++w.counted;
      w.units.insert(j.unit);
      ++w.causes[j.cause];
    }
    unsigned reached = 0, counted = 0;
    for (const SlotWeight& w : weight) reached += w.reached, counted += w.counted;
    for (int slot = 1; slot <= 10; ++slot) {
      const SlotWeight& w = weight[static_cast<size_t>(slot)];
      char name[16];
      // The same text as slotName makes for the slot table, since RenderHtml finds the notes by
      // that table's key.
      std::snprintf(name, sizeof name, "%02d %s", slot, records::SlotName(slot));
      const std::string marked =
          w.firstMarked ? "the station marked it suspect by " +
                              records::LocalText(w.firstMarked->Ended(), w.firstMarked->offsetMinutes)
                        : std::string();
      if (w.firstMarked)
        s.stationMarked[name] = marked + "; not flagged here: too few of its failures speak of it (" +
                                std::to_string(w.counted) + " of " + std::to_string(w.reached) +
                                " jobs; the others' units failed on other slots too or the station took them for "
                                "the units')";
      // A slot the station marked needs two counted failures. Without the mark it takes three, of
      // at least two units, so that one bad unit tried again and again does not condemn a slot.
      if (w.firstMarked ? w.counted < 2 : w.counted < 3 || w.units.size() < 2) continue;
      const unsigned otherReached = reached - w.reached, otherCounted = counted - w.counted;
      // reached cannot be 0 here, because at least two counted failures are among the jobs that
      // reached the slot.
      const double rate = static_cast<double>(w.counted) / w.reached;
      const double others = otherReached ? static_cast<double>(otherCounted) / otherReached : 0;
      // Both tests must hold: a quarter of the jobs, and twice the rate of the other slots
      // together. With 4 of 10 here and 9 of 90 elsewhere, 0.4 passes 0.25 and 0.2; 2 of 10 fails
      // the first test.
      if (rate < 0.25 || rate < 2 * others) continue;
      std::vector<std::pair<unsigned, std::string>> ranked;
      for (const auto& [cause, n] : w.causes) ranked.emplace_back(n, m_causes[cause]);
      std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
      std::string causes;
      for (const auto& [n, cause] : ranked) causes += (causes.empty() ? "" : ", ") + cause + (n > 1 ? " x" + std::to_string(n) : "");
      char why[200];
      std::snprintf(why, sizeof why, "%u of %u jobs failed here, of %zu units that failed on no other slot (%.0f %%, the other slots %.0f %%)",
                    w.counted, w.reached, w.units.size(), rate * 100, others * 100);
      std::string left;
      // The failures left out are told with the verdict, so that a reader can see why the number
      // is smaller than the slot's failed jobs.
      if (w.elsewhere)
        left += Plural(w.elsewhere, "failure") + " of " +
                Plural(static_cast<unsigned>(w.elsewhereUnits.size()), "unit") + " that failed on another slot too";
      if (w.judgedUnit)
        left += (left.empty() ? "" : ", ") + Plural(w.judgedUnit, "failure") + " the station took for the unit's";
      if (w.refusals) left += (left.empty() ? "" : " and ") + Plural(w.refusals, "refusal") + " by the terminal";
      // The note written above is taken back once the slot is flagged, so a slot stands in one of
      // the two lists and not in both.
      s.stationMarked.erase(name);
      s.suspectSlots[name] = std::string(why) + ": " + causes + (left.empty() ? "" : "; not counted: " + left) +
                             (marked.empty() ? "" : "; " + marked) + "; check its cable and hub port";
    }
  }

  if (withUnits) {
    // Every unit counted, by its jobs in the selection, never flashed first.
    // The jobs in one list by unit and time, each unit's a run of it.
    std::vector<uint32_t> order;
    order.reserve(all.jobs.size());
    for (uint32_t i : all.jobs)
      if (m_jobs[i].result != 2) order.push_back(i);
    // Sorting by unit first brings a unit's jobs together, and by start within the unit makes the
    // first and last of each run its first and last job.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const Job& x = m_jobs[a];
      const Job& y = m_jobs[b];
      return std::tie(x.unit, x.started, x.lasted, x.slot, x.result) < std::tie(y.unit, y.started, y.lasted, y.slot, y.result);
    });
    // Ordered by what they hold, not by where they were read: by the first
    // job's start, then the serial (files and the database alike).
    std::vector<std::pair<int64_t, Summary::Unit>> flashed, never;
    std::vector<std::pair<const std::string*, unsigned>> causeCounts;
    std::vector<int> slotsTried;
    // Each turn handles one unit: to runs on to the first job of the next, and from then jumps
    // there. The span is only a view into order, which must not change meanwhile.
    for (size_t from = 0, to = 0; from < order.size(); from = to) {
      const uint32_t unit = m_jobs[order[from]].unit;
      while (to < order.size() && m_jobs[order[to]].unit == unit) ++to;
      const std::span<const uint32_t> list(order.data() + from, to - from);
      Summary::Unit u;
      u.serial = SerialOf(unit);
      if (ToldApart(u.serial)) {
        const size_t mark = u.serial.find('\x1f', 1);
        // The made-up name is taken apart at its second separator: station L1 and unit 7 become "7
        // at L1". The serial is then emptied, so that it does not pass for a real one.
        u.toldApart = u.serial.substr(mark + 1) + " at " + u.serial.substr(1, mark - 1);
        u.serial.clear();
      }
      u.jobs = static_cast<unsigned>(list.size());
      // First and last are those of the selection, since the list holds selected jobs only. The
      // yields above look at all records read, so the two can differ under a filter.
      const Job& f = m_jobs[list.front()];
      const Job& l = m_jobs[list.back()];
      u.firstMs = f.started;
      u.firstOffset = f.offsetMinutes;
      u.lastMs = l.started;
      u.lastOffset = l.offsetMinutes;
      u.firstResult = f.result == 0 ? records::kSuccess : records::kFailed;
      u.lastResult = l.result == 0 ? records::kSuccess : records::kFailed;
      // Reused from unit to unit: a year has a million of them.
      causeCounts.clear();
      slotsTried.clear();
      for (uint32_t i : list) {
        const Job& j = m_jobs[i];
        // Each slot once, in the order the unit was tried on them.
        if (std::find(slotsTried.begin(), slotsTried.end(), j.slot) == slotsTried.end()) slotsTried.push_back(j.slot);
        u.toldSetAside = u.toldSetAside || (j.marks & kToldSetAside);
        if (j.result == 1) {
          const std::string& cause = m_causes[j.cause];
          // The list holds a pointer to the name in m_causes, which does not change during Finish,
          // so no text is copied for each job.
          auto it = std::find_if(causeCounts.begin(), causeCounts.end(), [&](const auto& c) { return *c.first == cause; });
          if (it == causeCounts.end()) causeCounts.emplace_back(&cause, 1);
          else ++it->second;
        }
        // The history is filled only when one unit was asked for, and RenderUnitsText and
        // RenderUnitsJson go by whether it is empty.
        if (!o.unit.empty())
          s.history.push_back({records::LocalText(j.started, j.offsetMinutes),
                               m_stations[j.station],
                               j.slot ? records::SlotName(j.slot) : "none", j.result == 0 ? records::kSuccess : records::kFailed,
                               j.result == 0 ? "" : m_causes[j.cause]});
      }
      for (int slotTried : slotsTried)
        u.slots += (u.slots.empty() ? "" : ", ") + std::string(slotTried ? records::SlotName(slotTried) : "none");
      // By name and not by time, so units with the same failures show the same text.
      std::sort(causeCounts.begin(), causeCounts.end(), [](const auto& x, const auto& y) { return *x.first < *y.first; });
      for (const auto& [cause, n] : causeCounts)
        u.causes += (u.causes.empty() ? "" : ", ") + *cause + (n > 1 ? " x" + std::to_string(n) : "");
      (u.lastResult == records::kSuccess ? flashed : never).emplace_back(f.started, std::move(u));
    }
    s.units.reserve(never.size() + flashed.size());
    for (auto* part : {&never, &flashed}) {
      // Positions are sorted instead of the units, so each unit with its texts is moved once, in
      // its final order.
      std::vector<uint32_t> rank(part->size());
      for (uint32_t i = 0; i < rank.size(); ++i) rank[i] = i;
      std::sort(rank.begin(), rank.end(), [&](uint32_t x, uint32_t y) {
        return std::tie((*part)[x].first, (*part)[x].second.serial) < std::tie((*part)[y].first, (*part)[y].second.serial);
      });
      for (uint32_t i : rank) s.units.push_back(std::move((*part)[i].second));
      part->clear();
      part->shrink_to_fit();
    }
  }
  return s;
}

namespace {

// month must be 1 to 12, because it picks an array entry. 2000 and 2024 have a 29 February, 1900
// has none.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads part of a text as a number; callers first check with Digits that there are digits there.
int Field(const std::string& t, size_t at, size_t n) { return std::atoi(t.substr(at, n).c_str()); }

}  // namespace

// Accepts a date, or a date with hours and minutes and perhaps seconds, and also the empty text,
// which means no bound. The fixed width of each part matters, as InWindow compares the bounds as
// text. 2026-02-30 is refused, since that month has 28 days.
bool WindowBoundWellFormed(const std::string& t) {
  if (t.empty()) return true;
  const bool date = t.size() >= 10 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' && Digits(t, 8, 2);
  if (!date) return false;
  const int month = Field(t, 5, 2), day = Field(t, 8, 2);
  // The month is tested first; only then may DaysIn be asked.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(Field(t, 0, 4), month)) return false;
  if (t.size() == 10) return true;
  if (t.size() != 16 && t.size() != 19) return false;
  if (t[10] != 'T' || !Digits(t, 11, 2) || t[13] != ':' || !Digits(t, 14, 2)) return false;
  if (Field(t, 11, 2) > 23 || Field(t, 14, 2) > 59) return false;
  return t.size() == 16 || (t[16] == ':' && Digits(t, 17, 2) && Field(t, 17, 2) <= 59);
}

// Compares text, which works because year, month and day come first, each with a fixed number of
// digits. An open end on either side cannot make the window empty.
bool WindowEmptyByItsBounds(const Window& w) {
  if (w.since.empty() || w.until.empty()) return false;
  // A bare until counts its whole day.
  const std::string until = w.until.size() == 10 ? w.until + "T99" : w.until;
  return w.since >= until;
}

// Judges a job by its start in the station's local time, as text. since is included and until is
// not: a job at 06:00 is in a window from T06:00 and out of one up to T06:00.
bool InWindow(const JobRecord& r, const Window& w) {
  const std::string at = LocalStart(r);
  if (!w.since.empty() && at < w.since) return false;
  if (w.until.empty()) return true;
  // Only the date part is compared with a bare date, so the whole of that day is inside.
  if (w.until.size() == 10) return at.compare(0, 10, w.until) <= 0;
  return at < w.until;
}

// For records already in memory. They go through the same Add as records from files, so a record
// id given twice still counts once.
Summary Summarize(const std::vector<JobRecord>& jobs, const Options& options) {
  Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  return c.Finish(options);
}

Summary Summarize(const std::vector<JobRecord>& jobs, const Window& window, unsigned unreadableLines) {
  Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  Skipped skipped;
  // Only the total is known here, so all of it goes into one reason; Finish sums the reasons for
  // its count of unreadable lines.
  skipped.cutOff = unreadableLines;
  c.Skip(skipped);
  Options o;
  o.window = window;
  return c.Finish(o);
}

// Reads "-", a folder or one file into the collector, and on failure gives false with a text for
// the user. Records taken in before the failure stay in the collector.
bool ReadRecords(const std::string& path, Collector& into, std::string& error) {
  namespace fs = std::filesystem;
  if (path == "-") {
    if (!ReadStream(std::cin, into)) return error = "standard input cannot be read", false;
    return true;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    // The error code is passed along so that a folder that cannot be walked gives a message
    // instead of an exception. Subfolders are searched too, and the ending must be exactly .jsonl.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".jsonl" && it->is_regular_file(ec)) files.push_back(it->path());
    if (ec) return error = path + ": " + ec.message(), false;
    // The order of a folder walk is not defined. Sorting fixes which copy of a repeated record
    // comes first, and the first is the one counted.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in || !ReadStream(in, into)) return error = f.string() + " cannot be read", false;
    }
    return true;
  }
  // Asked separately so that a mistyped path gets its own message rather than "cannot be read".
  if (!fs::exists(path, ec)) return error = path + ": no such file or folder", false;
  std::ifstream in(path, std::ios::binary);
  if (!in || !ReadStream(in, into)) return error = path + " cannot be read", false;
  return true;
}

// Builds the plain report from top to bottom: totals, what was skipped or read twice, causes by
// rank, notes on slots, then the tables. Lines for things that did not occur are left out.
std::string RenderText(const Summary& s) {
  std::string o;
  o += "Jobs " + (s.first.empty() ? std::string("(none)") : "from " + s.first + " to " + s.last);
  if (!s.since.empty() || !s.until.empty())
    o += " (asked: " + (s.since.empty() ? std::string("start") : s.since) + " to " +
         (s.until.empty() ? std::string("now") : s.until) + ")";
  o += "\n";
  const Figures& a = s.all;
  o += "  " + std::to_string(a.jobs) + " job(s): " + std::to_string(a.succeeded) + " flashed, " +
       std::to_string(a.failed) + " failed, " + std::to_string(a.refused) + " refused\n";
  o += "  units " + std::to_string(a.units) + ", first-pass yield " + Percent(a.firstPassYield) + ", final yield " +
       Percent(a.finalYield) + "\n";
  o += "  units per hour " + (a.unitsPerHour < 0 ? std::string("-") : Number(a.unitsPerHour, 1)) + " over " +
       Number(a.productionHours, 2) + " h of production" +
       ", job time median " + (a.medianJobS < 0 ? std::string("-") : Number(a.medianJobS, 1) + " s") + ", 90th percentile " +
       (a.p90JobS < 0 ? std::string("-") : Number(a.p90JobS, 1) + " s") + "\n";
  // The total comes first and then only the reasons that occurred, so the numbers listed add up to
  // it.
  if (s.unreadableLines) {
    std::string why;
    auto part = [&](unsigned n, const char* words) {
      if (n) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + words;
    };
    part(s.skipped.cutOff, "cut off (a file's last line without its end)");
    part(s.skipped.notJson, "not JSON");
    part(s.skipped.laterSchema, "of a later schema (a newer station; update quenta-report)");
    part(s.skipped.fieldsMissing, "not whole records");
    part(s.skipped.implausible, "implausible (ending before they start, lasting over a day, or more blocks "
                                "acknowledged than sent)");
    o += "  " + std::to_string(s.unreadableLines) + " line(s) skipped: " + why + "\n";
  }
  if (s.duplicates)
    o += "  " + std::to_string(s.duplicates) + " record(s) read twice, counted once\n";
  if (s.conflicts)
    o += "  " + std::to_string(s.conflicts) +
         " record id(s) came again with other content (forged or damaged): the first is counted; the line's "
         "database keeps the others in quenta_conflicts\n";
  if (s.jobsWithoutSerial)
    o += "  " + std::to_string(s.jobsWithoutSerial) + " job(s) without a USB serial number: " +
         std::to_string(s.jobsToldApart) + " counted by the unit the station took each to be (where and when it was "
         "plugged), " + std::to_string(s.jobsWithoutSerial - s.jobsToldApart) + " each as a unit of its own\n";
  // Causes, most first, with their share of the failures and the next step.
  if (const auto causes = s.tables.find("cause"); causes != s.tables.end() && s.all.failed + s.all.refused > 0) {
    // The table is sorted by name. A stable sort by count keeps that order among causes with equal
    // counts.
    std::vector<std::pair<unsigned, std::string>> ranked;
    for (const auto& [cause, f] : causes->second) ranked.emplace_back(f.jobs, cause);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    o += "\nCauses, most first (jobs that did not succeed)\n";
    char head[160];
    std::snprintf(head, sizeof head, "  %-20s %6s %7s %11s  %s\n", "cause", "jobs", "share", "cumulative", "next step");
    o += head;
    // Not 0, by the condition above: without a failed or refused job the section is not written.
    const double total = s.all.failed + s.all.refused;
    unsigned running = 0;
    for (const auto& [n, cause] : ranked) {
      // The running sum gives the cumulative column: causes of 6, 3 and 1 jobs show 60 %, 90 % and
      // 100 %.
      running += n;
      const auto step = s.nextSteps.find(cause);
      char row[400];
      std::snprintf(row, sizeof row, "  %-20s %6u %7s %11s  %s\n", cause.c_str(), n, Percent(n / total).c_str(),
                    Percent(running / total).c_str(),
                    step == s.nextSteps.end() ? "-" : StepsText(step->second).c_str());
      o += row;
    }
  }
  for (const auto& [slot, why] : s.suspectSlots) o += "\nSuspect slot " + slot + ": " + why + "\n";
  for (const auto& [slot, why] : s.stationMarked) o += "\nSlot " + slot + ": " + why + "\n";
  // Gives the order on the page, which the map of tables would otherwise set by name. slot_hour is
  // not in it, so this report does not print that table; the JSON and CSV forms do.
  static const char* const kOrder[] = {"day", "slot", "group", "cause", "station", "firmware", "hour", "slot_cause"};
  for (const char* table : kOrder) {
    const auto it = s.tables.find(table);
    if (it == s.tables.end()) continue;
    const std::string name = std::string(table) == "slot_cause" ? "slot and cause" : table;
    o += "\nPer " + name +
         (std::string(table) == "cause" || std::string(table) == "slot_cause" ? " (jobs that did not succeed)" : "") +
         "\n";
    char head[160];
    std::snprintf(head, sizeof head, "  %-20s %6s %8s %7s %8s %10s %9s %9s %9s\n", name.c_str(), "jobs", "flashed",
                  "failed", "refused", "1st-pass", "median s", "p90 s", "units/h");
    o += head;
    for (const auto& [key, f] : it->second) {
      char row[320];
      std::snprintf(row, sizeof row, "  %-20s %6u %8u %7u %8u %10s %9s %9s %9s\n", key.c_str(), f.jobs, f.succeeded,
                    f.failed, f.refused, Percent(f.firstPassYield).c_str(),
                    f.medianJobS < 0 ? "-" : Number(f.medianJobS, 1).c_str(),
                    f.p90JobS < 0 ? "-" : Number(f.p90JobS, 1).c_str(),
                    f.unitsPerHour < 0 ? "-" : Number(f.unitsPerHour, 1).c_str());
      o += row;
    }
  }
  return o;
}

namespace {
// One set of figures as a JSON object. An unknown yield, rate or time becomes null, so a reader
// can tell it from 0.
std::string FiguresJson(const Figures& f) {
  return "{\"jobs\": " + std::to_string(f.jobs) + ", \"succeeded\": " + std::to_string(f.succeeded) +
         ", \"failed\": " + std::to_string(f.failed) + ", \"refused\": " + std::to_string(f.refused) +
         ", \"units\": " + std::to_string(f.units) + ", \"first_pass_units\": " + std::to_string(f.firstPassUnits) +
         ", \"first_pass_yield\": " + JsonNumber(f.firstPassYield, 4) +
         ", \"units_per_hour\": " + JsonNumber(f.unitsPerHour, 2) + ", \"median_job_s\": " + JsonNumber(f.medianJobS, 3) +
         ", \"p90_job_s\": " + JsonNumber(f.p90JobS, 3) + ", \"final_units\": " + std::to_string(f.finalUnits) +
         ", \"final_yield\": " + JsonNumber(f.finalYield, 4) + ", \"production_hours\": " + JsonNumber(f.productionHours, 3) +
         "}";
}
// The order of the cells must follow the header line in RenderCsv. An unknown figure leaves its
// cell empty, so the number of columns stays the same.
std::string CsvRow(const std::string& table, const std::string& key, const Figures& f) {
  return CsvText(table) + "," + CsvText(key) + "," + std::to_string(f.jobs) + "," + std::to_string(f.succeeded) + "," +
         std::to_string(f.failed) + "," + std::to_string(f.refused) + "," + std::to_string(f.units) + "," +
         std::to_string(f.firstPassUnits) + "," + Number(f.firstPassYield, 4) + "," + Number(f.unitsPerHour, 2) + "," +
         Number(f.medianJobS, 3) + "," + Number(f.p90JobS, 3) + "," + std::to_string(f.finalUnits) + "," +
         Number(f.finalYield, 4) + "," + Number(f.productionHours, 3) + "\n";
}
}  // namespace

// Since and until are null where no bound was given, and first and last where no job was selected.
// Each table becomes a member whose name is the table's with "per_" in front.
std::string RenderJson(const Summary& s) {
  using jsontext::Quote;
  auto optional = [](const std::string& t) { return t.empty() ? std::string("null") : Quote(t); };
  std::string o = "{\"since\": " + optional(s.since) + ", \"until\": " + optional(s.until) +
                  ", \"first\": " + optional(s.first) + ", \"last\": " + optional(s.last) +
                  ", \"unreadable_lines\": " + std::to_string(s.unreadableLines) +
                  ", \"skipped\": {\"cut_off\": " + std::to_string(s.skipped.cutOff) +
                  ", \"not_json\": " + std::to_string(s.skipped.notJson) +
                  ", \"later_schema\": " + std::to_string(s.skipped.laterSchema) +
                  ", \"fields_missing\": " + std::to_string(s.skipped.fieldsMissing) +
                  ", \"implausible\": " + std::to_string(s.skipped.implausible) +
                  "}, \"duplicates\": " + std::to_string(s.duplicates) +
                  ", \"conflicts\": " + std::to_string(s.conflicts) + ", \"all\": " + FiguresJson(s.all);
  for (const auto& [table, keys] : s.tables) {
    o += ", " + Quote("per_" + table) + ": {";
    // Set anew for each table, since the commas between keys start over with each object.
    bool first = true;
    for (const auto& [key, f] : keys) {
      o += (first ? "" : ", ") + Quote(key) + ": " + FiguresJson(f);
      first = false;
    }
    o += "}";
  }
  return o + "}\n";
}

namespace {

// For text going into the page, in elements as well as in quoted attributes, so both kinds of
// quotes are replaced too. & is replaced character by character along with the rest, so an entity
// written here is not escaped again.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Unlike Number this also writes negative values, which a coordinate may have.
std::string Fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Both texts are escaped here, so callers hand over plain text.
std::string Tile(const std::string& label, const std::string& value) {
  return "<div class=\"tile\"><div class=\"value\">" + Html(value) + "</div><div class=\"label\">" + Html(label) +
         "</div></div>";
}

// A scale's step for values up to `top`: 1, 2 or 5 times a power of ten, at
// most eight steps.
double ScaleStep(double top) {
  // Tries 1, 2, 5, 10, 20 and so on until at most eight steps reach the top. For 23 the step 2
  // would need 11.5 steps, so 5 is taken. A top of 0 gives 1.
  for (double power = 1;; power *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (top / (m * power) <= 8) return m * power;
}

// Whole numbers without decimals, others with one: 5 stays "5" and 9.47 becomes "9.5".
std::string ValueText(double v) { return Fixed(v, v == std::floor(v) ? 0 : 1); }

// Bars of `values` with their values on them and a scale of `unit` at the
// left; with `cumulative`, the running share of the total as a line against
// a 0-100 % scale at the right, each point labelled.
std::string BarChart(const std::vector<std::pair<std::string, double>>& values, bool cumulative, const char* colour,
                     const char* unit) {
  // Units of the drawing, not pixels, since the page scales it to its width. Bars stand on y =
  // height and reach up to top; the names take the space below. The right margin is wider where
  // the percent scale needs room.
  const double width = 700, top = 22, height = 200, left = 46, right = cumulative ? 46 : 10, bottom = 46;
  const double plotW = width - left - right, plotH = height - top;
  // At least one place, so that an empty list does not divide by zero below.
  const size_t n = std::max<size_t>(values.size(), 1);
  double most = 0, total = 0;
  for (const auto& v : values) most = std::max(most, v.second), total += v.second;
  const double step = ScaleStep(most);
  // The scale ends on a whole step: a largest value of 23 with step 5 gives 25. With all values 0
  // it is still one step high, so y never divides by zero.
  const double scaleTop = std::max(step, std::ceil(most / step) * step);
  // y grows downwards in a drawing: 0 lies at 200, and the top of the scale at 22.
  auto y = [&](double v) { return height - v / scaleTop * plotH; };
  const double slot = plotW / static_cast<double>(n);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Fixed(width, 0) + " " +
                    Fixed(height + bottom, 0) + "\" width=\"100%\" role=\"img\" font-size=\"10\">";
  // The scale: lines across at each step, labelled at the left.
  for (double v = 0; v <= scaleTop + step / 2; v += step) {
    svg += "<line x1=\"" + Fixed(left, 0) + "\" y1=\"" + Fixed(y(v), 1) + "\" x2=\"" + Fixed(width - right, 0) +
           "\" y2=\"" + Fixed(y(v), 1) + "\" stroke=\"" + (v == 0 ? "#444" : "#ddd") + "\"/>";
    svg += "<text x=\"" + Fixed(left - 4, 0) + "\" y=\"" + Fixed(y(v) + 3, 1) + "\" text-anchor=\"end\">" +
           ValueText(v) + "</text>";
  }
  svg += "<text x=\"2\" y=\"" + Fixed(top - 8, 0) + "\">" + Html(unit) + "</text>";
  // Long names slant so that neighbours do not run into each other.
  size_t longest = 0;
  // Each name counts with at most 24 characters, the length it is cut to further down.
  for (const auto& v : values) longest = std::max(longest, std::min<size_t>(v.first.size(), 24));
  // Taken as 5.5 units a character. With 20 bars in 608 units a place is 30.4 wide, so names of
  // six characters, 33 units, already slant.
  const bool slant = static_cast<double>(longest) * 5.5 > slot;
  std::string line, points;
  double running = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = left + slot * static_cast<double>(i);
    const double mid = x + slot / 2;
    const double v = values[i].second;
    svg += "<rect x=\"" + Fixed(x + slot * 0.15, 1) + "\" y=\"" + Fixed(y(v), 1) + "\" width=\"" +
           Fixed(slot * 0.7, 1) + "\" height=\"" + Fixed(height - y(v), 1) + "\" fill=\"" + colour + "\"><title>" +
           Html(values[i].first) + ": " + ValueText(v) + "</title></rect>";
    // With more than 30 bars the values would run into each other; they can still be read from
    // each bar's title.
    if (values.size() <= 30)
      svg += "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(y(v) - 3, 1) + "\" text-anchor=\"middle\">" +
             ValueText(v) + "</text>";
    // Cut first and escaped after, since a cut through an escaped text could leave half an entity.
    const std::string name = Html(values[i].first.substr(0, 24));
    svg += slant ? "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(height + 12, 0) +
                       "\" text-anchor=\"end\" transform=\"rotate(-30 " + Fixed(mid, 1) + " " +
                       Fixed(height + 12, 0) + ")\">" + name + "</text>"
                 : "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(height + 14, 0) +
                       "\" text-anchor=\"middle\">" + name + "</text>";
    running += v;
    if (cumulative && total > 0) {
      // The line has its own scale, on which the full plot height is 100 %. It thus ends at the
      // top of the plot whatever the bars' scale is.
      const double cy = height - running / total * plotH;
      line += Fixed(mid, 1) + "," + Fixed(cy, 1) + " ";
      points += "<circle cx=\"" + Fixed(mid, 1) + "\" cy=\"" + Fixed(cy, 1) + "\" r=\"2.5\" fill=\"#222\"/>";
      points += "<text x=\"" + Fixed(mid + 4, 1) + "\" y=\"" + Fixed(cy + 12, 1) + "\" fill=\"#222\">" +
                Fixed(running / total * 100, 0) + " %</text>";
    }
  }
  // The percent scale is drawn only where the line has points. The line comes after the bars and
  // so lies over them.
  if (!line.empty()) {
    for (int share = 0; share <= 100; share += 25)
      svg += "<text x=\"" + Fixed(width - right + 4, 0) + "\" y=\"" + Fixed(height - share / 100.0 * plotH + 3, 1) +
             "\">" + std::to_string(share) + " %</text>";
    svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>" + points;
    svg += "<text x=\"" + Fixed(width, 0) + "\" y=\"" + Fixed(top - 8, 0) +
           "\" text-anchor=\"end\">line: cumulative share of all " + ValueText(total) + "</text>";
  }
  return svg + "</svg>";
}

}  // namespace

// Builds the page as one text with its style inside, and every drawing as SVG within it. The
// summary must have been made with its units, or the last two sections say "None." whatever the
// jobs were. Names and other texts from the records pass through Html before they enter the
// markup.
std::string RenderHtml(const Summary& s) {
  const Figures& a = s.all;
  std::string stations, versions;
  if (const auto it = s.tables.find("station"); it != s.tables.end())
    for (const auto& [name, f] : it->second) stations += (stations.empty() ? "" : ", ") + name;
  for (const std::string& v : s.versions) versions += (versions.empty() ? "" : ", ") + v;
  std::string o =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quenta shift report</title><style>"
      "@page{size:A4;margin:12mm}body{font-family:sans-serif;font-size:11px;color:#222;max-width:190mm;margin:auto}"
      "h1{font-size:18px;margin:0 0 4px}h2{font-size:13px;margin:14px 0 4px;border-bottom:1px solid #999}"
      ".tiles{display:flex;flex-wrap:wrap;gap:6px}.tile{border:1px solid #bbb;border-radius:4px;padding:6px 10px;"
      "min-width:80px}.value{font-size:18px;font-weight:bold}.label{color:#555}table{border-collapse:collapse;"
      "width:100%}td,th{border:1px solid #ccc;padding:2px 5px;text-align:right}td:first-child,th:first-child{"
      "text-align:left}td,th{white-space:nowrap}td.note{white-space:normal;text-align:left}"
      "tr.suspect td{background:#ffb000;font-weight:bold}.meta{color:#555}"
      "section{page-break-inside:avoid}</style></head><body>\n";
  o += "<h1>Quenta shift report</h1><div class=\"meta\">Stations: " + Html(stations.empty() ? "-" : stations) +
       " &middot; jobs " + Html(s.first.empty() ? "none" : s.first + " to " + s.last) +
       (s.since.empty() && s.until.empty() ? ""
                                           : " &middot; asked: " + Html(s.since.empty() ? "start" : s.since) + " to " +
                                                 Html(s.until.empty() ? "now" : s.until)) +
       " &middot; station versions " + Html(versions.empty() ? "-" : versions) + " &middot; " +
       std::to_string(s.recordsRead) + " records read, " + std::to_string(s.duplicates) + " read twice, " +
       (s.conflicts ? "<b>" + std::to_string(s.conflicts) + " record ids again with other content</b>, " : "") +
       std::to_string(s.unreadableLines) + " lines skipped</div>\n";
  o += "<section><div class=\"tiles\">" + Tile("units", std::to_string(a.units)) +
       Tile("first-pass yield", Percent(a.firstPassYield)) + Tile("final yield", Percent(a.finalYield)) +
       Tile("units per hour", a.unitsPerHour < 0 ? "-" : Number(a.unitsPerHour, 1)) +
       Tile("median job", a.medianJobS < 0 ? "-" : Number(a.medianJobS, 1) + " s") +
       Tile("90th percentile", a.p90JobS < 0 ? "-" : Number(a.p90JobS, 1) + " s") +
       Tile("jobs", std::to_string(a.jobs) + " (" + std::to_string(a.failed) + " failed)") + "</div></section>\n";

  // Causes, most first, with the cumulative line.
  std::vector<std::pair<std::string, double>> causes;
  if (const auto it = s.tables.find("cause"); it != s.tables.end())
    for (const auto& [cause, f] : it->second) causes.emplace_back(cause, f.jobs);
  // BarChart draws the values in the order given, so they have to be sorted before; its cumulative
  // line means something only with the largest first.
  std::stable_sort(causes.begin(), causes.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  o += "<section><h2>Causes, most first</h2>";
  if (causes.empty()) {
    o += "<p>No job failed.</p>";
  } else {
    o += BarChart(causes, true, "#c0392b", "jobs") +
         "<table><tr><th>cause</th><th>jobs</th><th>share</th><th>cumulative</th><th>next step given most</th></tr>";
    double total = 0, running = 0;
    // The total is that of the causes listed, failed and refused jobs together, so the last
    // cumulative share is 100 %.
    for (const auto& c : causes) total += c.second;
    for (const auto& [cause, n] : causes) {
      running += n;
      const auto step = s.nextSteps.find(cause);
      o += "<tr><td>" + Html(cause) + "</td><td>" + ValueText(n) + "</td><td>" + Html(Percent(n / total)) + "</td><td>" +
           Html(Percent(running / total)) + "</td><td class=\"note\">" +
           Html(step == s.nextSteps.end() ? "-" : StepsText(step->second)) + "</td></tr>";
    }
    o += "</table>";
  }
  o += "</section>\n";

  // Slots, suspect ones marked.
  o += "<section><h2>Slots</h2><table><tr><th>slot</th><th>jobs</th><th>flashed</th><th>failed</th><th>units</th>"
       "<th>first pass</th><th>final</th><th>units/h</th><th>note</th></tr>";
  // The slot names are kept in the table's order, as the rows of the drawing further down use the
  // same ones.
  std::vector<std::string> slotKeys;
  if (const auto it = s.tables.find("slot"); it != s.tables.end())
    for (const auto& [key, f] : it->second) {
      slotKeys.push_back(key);
      // Both notes are found by the slot's name, which Finish writes in the same form for the
      // table and the notes.
      const auto suspect = s.suspectSlots.find(key);
      const auto marked = s.stationMarked.find(key);
      o += std::string(suspect != s.suspectSlots.end() ? "<tr class=\"suspect\">" : "<tr>") + "<td>" + Html(key) +
           "</td><td>" + std::to_string(f.jobs) + "</td><td>" + std::to_string(f.succeeded) + "</td><td>" +
           std::to_string(f.failed) + "</td><td>" + std::to_string(f.units) + "</td><td>" +
           Html(Percent(f.firstPassYield)) + "</td><td>" + Html(Percent(f.finalYield)) + "</td><td>" +
           (f.unitsPerHour < 0 ? "-" : Number(f.unitsPerHour, 1)) + "</td><td class=\"note\">" +
           (suspect != s.suspectSlots.end() ? "suspect: " + Html(suspect->second)
            : marked != s.stationMarked.end() ? Html(marked->second)
                                              : "") +
           "</td></tr>";
    }
  o += "</table></section>\n";

  // Failures per slot and hour.
  std::vector<std::string> hours;
  if (const auto it = s.tables.find("hour"); it != s.tables.end())
    for (const auto& [hour, f] : it->second) hours.push_back(hour);
  // Without an hour or a slot there is nothing to draw, and the cell width below would divide by
  // the number of hours.
  if (!hours.empty() && !slotKeys.empty()) {
    // A drawing as wide as the others (700 units), so its text keeps their size.
    const double left = 70, cell = (700.0 - left) / static_cast<double>(hours.size()), rowH = 16;
    // Starts at 1 so that the shading can divide by it even where no job failed.
    unsigned most = 1;
    const auto sh = s.tables.find("slot_hour");
    if (sh != s.tables.end())
      for (const auto& [key, f] : sh->second) most = std::max(most, f.failed);
    o += "<section><h2>Failures per slot and hour</h2><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 700 " +
         Fixed(rowH * static_cast<double>(slotKeys.size()) + 20, 0) + "\" width=\"100%\">";
    for (size_t r = 0; r < slotKeys.size(); ++r) {
      o += "<text x=\"0\" y=\"" + Fixed(rowH * static_cast<double>(r) + 12, 0) + "\" font-size=\"10\">" +
           Html(slotKeys[r]) + "</text>";
      for (size_t c = 0; c < hours.size(); ++c) {
        // A slot and hour without a job is not in the table and is drawn as no failures.
        unsigned failed = 0;
        if (sh != s.tables.end())
          if (const auto f = sh->second.find(slotKeys[r] + "|" + hours[c]); f != sh->second.end()) failed = f->second.failed;
        // From white for none to the darkest red for the worst cell: 3 failures where the most is
        // 4 give 255 - 150 = 105. The darkest is 55.
        const int shade = 255 - static_cast<int>(200.0 * failed / most);
        o += "<rect x=\"" + Fixed(left + cell * static_cast<double>(c), 1) + "\" y=\"" +
             Fixed(rowH * static_cast<double>(r), 0) + "\" width=\"" + Fixed(cell - 1, 1) + "\" height=\"" +
             Fixed(rowH - 1, 0) + "\" fill=\"rgb(255," + std::to_string(shade) + "," + std::to_string(shade) +
             ")\"><title>" + Html(slotKeys[r] + " " + hours[c]) + ": " + std::to_string(failed) + " failed</title></rect>";
      }
    }
    for (size_t c = 0; c < hours.size(); ++c)
      o += "<text x=\"" + Fixed(left + cell * static_cast<double>(c) + cell / 2, 1) + "\" y=\"" +
           Fixed(rowH * static_cast<double>(slotKeys.size()) + 14, 0) + "\" font-size=\"9\" text-anchor=\"middle\">" +
           Html(hours[c].substr(11, 2)) + "h</text>";
    o += "</svg></section>\n";
  }

  // Units per hour, each hour.
  std::vector<std::pair<std::string, double>> perHour;
  // An hour with too little production for a rate is drawn as 0, because the chart cannot show an
  // unknown value. The label is the hour's time without its date.
  if (const auto it = s.tables.find("hour"); it != s.tables.end())
    for (const auto& [hour, f] : it->second) perHour.emplace_back(hour.substr(11, 5), f.unitsPerHour < 0 ? 0 : f.unitsPerHour);
  o += "<section><h2>Units per hour</h2>" + BarChart(perHour, false, "#2e86c1", "units/h") + "</section>\n";

  // The units the operator was told to set aside, flashed later or not.
  o += "<section><h2>Units told to set aside</h2>";
  std::string told;
  // A unit is listed if any of its selected jobs carried the mark, even one flashed in the end;
  // the last column tells which.
  for (const Summary::Unit& u : s.units)
    if (u.toldSetAside)
      told += "<tr><td>" + Html(!u.serial.empty() ? u.serial : u.toldApart.empty() ? "(no serial)" : u.toldApart) +
              "</td><td>" + std::to_string(u.jobs) + "</td><td>" + Html(u.FirstAt()) + "</td><td>" + Html(u.slots) +
              "</td><td class=\"note\">" + Html(u.causes) + "</td><td>" +
              (u.lastResult == records::kSuccess ? "flashed later" : "never flashed") + "</td></tr>";
  o += told.empty() ? std::string("<p>None.</p>")
                    : "<table><tr><th>unit</th><th>jobs</th><th>first job</th><th>slots</th><th>causes</th>"
                      "<th>in the end</th></tr>" + told + "</table>";
  o += "</section>\n";

  // The units never flashed.
  o += "<section><h2>Units never flashed</h2>";
  unsigned never = 0;
  std::string rows;
  for (const Summary::Unit& u : s.units) {
    // The same test that Finish used to sort the units, so the rows come in its order, by first
    // job.
    if (u.lastResult == records::kSuccess) continue;
    ++never;
    rows += "<tr><td>" + Html(!u.serial.empty() ? u.serial : u.toldApart.empty() ? "(no serial)" : u.toldApart) +
            "</td><td>" + std::to_string(u.jobs) +
            "</td><td>" + Html(u.FirstAt()) + "</td><td>" + Html(u.slots) + "</td><td class=\"note\">" +
            Html(u.causes) + "</td></tr>";
  }
  o += never == 0 ? std::string("<p>None.</p>")
                  : "<table><tr><th>unit</th><th>jobs</th><th>first job</th><th>slots</th><th>causes</th></tr>" + rows +
                        "</table>";
  o += "</section>\n</body></html>\n";
  return o;
}

namespace {

// The record's fields in the job list's column order.
const std::vector<const records::Field*>& CsvColumns() {
  // Made once at the first call and kept. The header and the rows both use this list, so their
  // columns cannot drift apart.
  static const std::vector<const records::Field*> columns = [] {
    std::vector<const records::Field*> c;
    for (const records::Field& f : records::kFields)
      if (f.csv) c.push_back(&f);
    // The position comes from csvColumn and not from the order of kFields, so fields may be moved
    // about there without changing the file.
    std::sort(c.begin(), c.end(), [](const auto* a, const auto* b) { return a->csvColumn < b->csvColumn; });
    return c;
  }();
  return columns;
}

// A field as the job list shows it: times in the station's local time,
// nothing for what the record holds as null, texts through the CSV guard.
std::string CsvCell(const JobRecord& r, const records::Field& f) {
  using records::FieldKind;
  // A field's kind decides which of these is called, and the member it points to must be of that
  // type; std::get throws on a kind that does not match.
  auto text = [&] { return CsvText(r.*std::get<std::string JobRecord::*>(f.member)); };
  auto integer = [&] { return r.*std::get<int JobRecord::*>(f.member); };
  auto count = [&] { return r.*std::get<uint32_t JobRecord::*>(f.member); };
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kOptionalText: return text();
    case FieldKind::kTime: return CsvField(records::LocalText(r.*std::get<int64_t JobRecord::*>(f.member), r.utcOffsetMinutes));
    // Goes through the guard like a text, so an offset that begins with + or - gets the leading
    // quote.
    case FieldKind::kOffset: return CsvText(records::OffsetText(integer()));
    case FieldKind::kSlot: return std::to_string(integer());
    // A negative group means none and leaves the cell empty; a slot of 0 is written as 0.
    case FieldKind::kGroup: return integer() >= 0 ? std::to_string(integer()) : std::string();
    case FieldKind::kOptionalCount: {
      // Here a negative number stands for no value and 0 is a real count, whereas for kPositive 0
      // itself means no value.
      const int64_t n = r.*std::get<int64_t JobRecord::*>(f.member);
      return n < 0 ? std::string() : std::to_string(n);
    }
    case FieldKind::kCount: return std::to_string(count());
    case FieldKind::kPositive: return count() ? std::to_string(count()) : std::string();
    case FieldKind::kFlag:
    case FieldKind::kShownIn: return r.*std::get<bool JobRecord::*>(f.member) ? "true" : "false";
    // These two kinds give an empty cell here.
    case FieldKind::kSlotName:
    case FieldKind::kJobMs: break;
  }
  return {};
}

}  // namespace

// The names are the csv names of the fields, in the order in which JobCsvRow writes the cells.
std::string JobsCsvHeader() {
  std::string header;
  for (const records::Field* f : CsvColumns()) header += (header.empty() ? "" : ",") + std::string(f->csv);
  return header + "\n";
}

std::string JobCsvRow(const JobRecord& r) {
  std::string row;
  for (const records::Field* f : CsvColumns()) {
    if (!row.empty()) row += ',';
    row += CsvCell(r, *f);
  }
  return row + "\n";
}

// Has two forms: with a history it lists that one unit's jobs and stops, otherwise it gives a
// count line and a table of all units. The units are printed in the order of the summary, which
// already has those never flashed in front.
std::string RenderUnitsText(const Summary& s) {
  std::string o;
  o.reserve(256 + s.units.size() * 120);  // a year's list is grown once, not copied as it grows
  if (!s.history.empty()) {
    // A history exists only where one serial was asked for, so the first unit is the one it
    // belongs to.
    o += "Unit " + (s.units.empty() ? std::string() : s.units.front().serial) + ", its jobs (local time)\n";
    for (const Summary::Step& st : s.history)
      o += "  " + st.at + "  " + st.station + "  slot " + st.slot + "  " + st.result +
           (st.cause.empty() ? "" : " (" + st.cause + ")") + "\n";
    return o;
  }
  unsigned never = 0, setAside = 0;
  // Counted in a pass of its own, since the totals stand above the rows.
  for (const Summary::Unit& u : s.units) never += u.lastResult != records::kSuccess, setAside += u.toldSetAside;
  o += std::to_string(s.units.size()) + " unit(s), " + std::to_string(never) + " never flashed (listed first), " +
       std::to_string(setAside) + " told to set aside\n";
  char head[200];
  std::snprintf(head, sizeof head, "  %-20s %4s  %-19s %-8s %-8s %-9s  %-16s %s\n", "unit", "jobs", "first job",
                "first", "last", "set aside", "slots", "causes");
  o += head;
  for (const Summary::Unit& u : s.units) {
    char row[600];
    // The serial if there is one, else the station's name for the unit, else a note that it has
    // none.
    const std::string name = !u.serial.empty() ? u.serial : u.toldApart.empty() ? "(no serial)" : u.toldApart;
    std::snprintf(row, sizeof row, "  %-20s %4u  %-19s %-8s %-8s %-9s  %-16s %s\n", name.c_str(), u.jobs,
                  u.FirstAt().c_str(), u.firstResult.c_str(), u.lastResult.c_str(), u.toldSetAside ? "told" : "-",
                  u.slots.c_str(), u.causes.empty() ? "-" : u.causes.c_str());
    o += row;
  }
  return o;
}

// An array of units and, where one unit was asked for, its jobs as "history". The unit is an empty
// text where it had no serial; "told_apart" is added only for units known by the station's own
// name.
std::string RenderUnitsJson(const Summary& s) {
  std::string o = "{\"units\": [";
  o.reserve(256 + s.units.size() * 220);
  bool first = true;
  for (const Summary::Unit& u : s.units) {
    o += std::string(first ? "\n" : ",\n") + "  {\"unit\": " + jsontext::Quote(u.serial) + ", \"jobs\": " + std::to_string(u.jobs) +
         ", \"first_job\": " + jsontext::Quote(u.FirstAt()) + ", \"last_job\": " + jsontext::Quote(u.LastAt()) +
         ", \"first_result\": " + jsontext::Quote(u.firstResult) + ", \"last_result\": " + jsontext::Quote(u.lastResult) +
         ", \"slots\": " + jsontext::Quote(u.slots) + ", \"causes\": " + jsontext::Quote(u.causes) +
         ", \"told_set_aside\": " + (u.toldSetAside ? "true" : "false") +
         (u.toldApart.empty() ? std::string() : ", \"told_apart\": " + jsontext::Quote(u.toldApart)) + "}";
    first = false;
  }
  // An empty list stays on one line as a pair of brackets; otherwise the closing bracket goes on a
  // line of its own.
  o += std::string(first ? "" : "\n") + "]";
  if (!s.history.empty()) {
    o += ", \"history\": [";
    first = true;
    for (const Summary::Step& st : s.history) {
      o += std::string(first ? "\n" : ",\n") + "  {\"at\": " + jsontext::Quote(st.at) + ", \"station\": " + jsontext::Quote(st.station) +
           ", \"slot\": " + jsontext::Quote(st.slot) + ", \"result\": " + jsontext::Quote(st.result) + ", \"cause\": " + jsontext::Quote(st.cause) +
           "}";
      first = false;
    }
    o += "\n]";
  }
  return o + "}\n";
}

// One row for each unit with a header of fixed columns. The two times are written as they are, the
// texts through the guard, since causes and serials come from the records.
std::string RenderUnitsCsv(const Summary& s) {
  std::string o = "unit,jobs,first_job,last_job,first_result,last_result,slots,causes,told_set_aside\n";
  o.reserve(256 + s.units.size() * 100);
  for (const Summary::Unit& u : s.units)
    o += CsvText(u.serial) + "," + std::to_string(u.jobs) + "," + u.FirstAt() + "," + u.LastAt() + "," +
         CsvText(u.firstResult) + "," + CsvText(u.lastResult) + "," + CsvText(u.slots) + "," + CsvText(u.causes) + "," +
         (u.toldSetAside ? "true" : "false") + "\n";
  return o;
}

// All tables in one file, told apart by the first column. The row "all" comes first and holds the
// totals, so adding up a whole column would count jobs several times over.
std::string RenderCsv(const Summary& s) {
  std::string o =
      "table,key,jobs,succeeded,failed,refused,units,first_pass_units,first_pass_yield,units_per_hour,median_job_s,"
      "p90_job_s,final_units,final_yield,production_hours\n";
  o += CsvRow("all", "all", s.all);
  // Goes through the tables by name and their rows by key, both in the order of the maps, so the
  // same summary gives the same file.
  for (const auto& [table, keys] : s.tables)
    for (const auto& [key, f] : keys) o += CsvRow(table, key, f);
  return o;
}

}  // namespace report
