// Reading records: lines into jobs, the windows, what is skipped and why.
#include "report_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "file_reader.h"
#include "report_summary.h"
#include "report_units.h"
#include "shiftmemory.h"
#include "system.h"

namespace report {

using namespace detail;

LineReader::~LineReader() { m_into.Skip(m_skipped); }

void LineReader::Take(std::string& text, bool lastWithoutEnd) {
  const std::string_view line = RecordsLine(text, m_first);
  if (line.empty()) return;
  if (m_parser.Parse(line, m_record)) m_into.Add(m_record, line);
  else Classify(line, lastWithoutEnd, m_skipped);
}

std::string Summary::Unit::FirstAt() const { return records::LocalText(firstMs, firstOffset); }
std::string Summary::Unit::LastAt() const { return records::LocalText(lastMs, lastOffset); }

Collector::Collector() = default;
Collector::~Collector() = default;

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A window's bound (well formed) as local milliseconds; a bare `until`
// counts its whole day.
int64_t BoundMs(const std::string& t, bool until) {
  auto field = [&](size_t at, size_t n) { return std::atoi(t.substr(at, n).c_str()); };
  const int64_t day = DaysFromCivil(field(0, 4), static_cast<unsigned>(field(5, 2)), static_cast<unsigned>(field(8, 2)));
  if (t.size() == 10) return (day + (until ? 1 : 0)) * 86400000LL;
  const int64_t seconds = field(11, 2) * 3600LL + field(14, 2) * 60LL + (t.size() == 19 ? field(17, 2) : 0);
  return day * 86400000LL + seconds * 1000;
}

}  // namespace

LocalWindow LocalWindow::Of(const Window& w) {
  LocalWindow l;
  if (!w.since.empty() && WindowBoundWellFormed(w.since)) l.from = BoundMs(w.since, false);
  if (!w.until.empty() && WindowBoundWellFormed(w.until)) l.to = BoundMs(w.until, true);
  return l;
}

bool Collector::JobSelected(const Job& j, const Options& o, const LocalWindow& w) const {
  if (o.slot >= 0 && j.slot != o.slot) return false;
  if (o.group > -2 && j.group != o.group) return false;
  if (!o.station.empty() && m_stations[j.station] != o.station) return false;
  if (!o.unit.empty() && SerialOf(j.unit) != o.unit) return false;
  return w.Holds(j.started, j.offsetMinutes);
}

void Collector::BookJob(const Job& j, UnitBook& book) {
  if (j.result == 2) return;  // a refusal reached no unit
  book.Add(j.unit, {j.started, j.lasted, j.offsetMinutes, j.slot, j.result == 1, (j.marks & kToldSetAside) != 0, j.cause});
}

void Collector::EachUnit(const UnitBook& book, const std::function<void(const Summary::Unit&)>& each) const {
  book.Each([&](uint32_t u) { return SerialOf(u); }, [&](uint32_t c) -> const std::string& { return m_causes[c]; },
            each);
}

void Collector::ListUnitsOnly(const Options& options) {
  m_unitsOnly = true;
  m_only = options;
  m_onlyWindow = LocalWindow::Of(options.window);
  m_book = std::make_unique<UnitBook>();
}

void Collector::EachUnit(const std::function<void(const Summary::Unit&)>& each) const {
  if (m_book) EachUnit(*m_book, each);
}

Collector::UnitTotals Collector::CountUnits() const { return m_book ? m_book->Count() : UnitTotals{}; }

void Collector::Keep(const Job& j, uint32_t nextStep) {
  if (!m_unitsOnly) {
    if (nextStep != UINT32_MAX) m_stepOf.emplace_back(static_cast<uint32_t>(m_jobs.size()), nextStep);
    m_jobs.push_back(j);
    return;
  }
  ++m_summarized;  // read, counted, not kept
  if (JobSelected(j, m_only, m_onlyWindow)) BookJob(j, *m_book);
}

void Collector::Reserve(size_t records) {
  // A hint (a table's estimate, a file's size): never more than a line's years.
  records = std::min<size_t>(records, 100'000'000);
  m_jobs.reserve(records);
  m_t.units.Reserve(records);
  // The record ids' table grows as ids come: a database holds each id once
  // and sends none.
}

uint32_t Collector::AddSource(const std::string& path) {
  m_sources.push_back(path);
  return static_cast<uint32_t>(m_sources.size() - 1);
}

bool Collector::ToJob(const JobRecord& r, Tables& t, Job& j, std::string& key, Skipped& skipped) {
  // Counted apart, not bent into the figures.
  if (r.endedMs < r.startedMs || r.endedMs - r.startedMs > 86400000LL ||
      (r.blocksTotal > 0 && r.blocksSent > r.blocksTotal)) {
    ++skipped.implausible;
    return false;
  }
  j = Job{};
  j.started = r.startedMs;
  // A job's length in 32 bits (up to 24 days either way): a year's jobs
  // are kept in memory.
  j.lasted = static_cast<int32_t>(std::clamp<int64_t>(r.endedMs - r.startedMs, INT32_MIN, INT32_MAX));
  j.offsetMinutes = static_cast<int16_t>(r.utcOffsetMinutes);
  j.station = t.stations.Of(r.station.empty() ? std::string_view("unknown") : std::string_view(r.station));
  j.cause = t.causes.Of(r.cause.empty() ? std::string_view("unknown") : std::string_view(r.cause));
  // An image is its MD5; its label, where the station had one, goes with it.
  j.firmware = r.imageMd5.empty()   ? t.firmware.Of("none")
               : r.firmware.empty() ? t.firmware.Of(r.imageMd5)
                                    : t.firmware.Of(r.imageMd5, r.firmware);
  j.slot = static_cast<int8_t>(r.slot);
  j.group = static_cast<int8_t>(r.group >= -1 && r.group < 100 ? r.group : -1);
  j.result = r.result == records::kSuccess ? 0 : r.result == records::kRefused ? 2 : 1;
  j.marks = static_cast<uint8_t>((j.result == 1 && shift::TellsToSetAside(r.nextStep) ? kToldSetAside : 0) |
                                 (r.slotSuspect ? kStationMarked : 0) |
                                 (r.judged == shift::EvidenceText(shift::Evidence::kUnit) ? kJudgedUnit : 0));
  if (!r.usbSerial.empty()) {
    j.unit = t.units.Of(r.usbSerial);
  } else if (!r.unit.empty()) {
    // The station's names of such units are its own: kept apart by station.
    j.serialless = 1;
    key.assign("\x1f");
    key += r.station;
    key += '\x1f';
    key += r.unit;
    j.unit = t.units.Of(key);
  } else {
    j.serialless = 2;
    j.unit = t.units.Of({});
  }
  return true;
}

uint64_t Collector::IdDigest(const JobRecord& r, std::string_view line) {
  // The same record read twice (a folder given twice, a collector's copy
  // beside the station's) counts once. By a 64-bit digest of its id: two
  // records of a year that share one are one in 10^7.
  if (!r.recordId.empty()) return Hash(r.recordId) ^ 0x9E3779B97F4A7C15ull;
  return line.empty() ? 0 : Hash(line);
}

// A record's text as the seen table keeps it: the top bit set, where it can
// be read again (23 bits of source, 40 of offset); clear, a digest of it.
namespace {
constexpr uint64_t kAt = 1ull << 63;
constexpr unsigned kOffsetBits = 40;
}  // namespace

uint64_t Collector::ContentDigest(std::string_view line) { return (Hash(line) & ~kAt) | 1; }

uint64_t Collector::ContentAt(uint32_t source, uint64_t offset) {
  if (source >= (1u << 23) - 1 || offset >= (1ull << kOffsetBits)) return 0;
  return kAt | (static_cast<uint64_t>(source + 1) << kOffsetBits) | offset;
}

bool Collector::SeenBefore(uint64_t hash, uint64_t content) {
  if (hash == 0) hash = 1;  // 0 marks a free slot
  if ((m_seenCount + 1) * 2 > m_seenSlots.size()) {
    // Grown with the contents beside their ids.
    const size_t size = std::max<size_t>(1024, m_seenSlots.size() * 2);
    std::vector<uint64_t> slots(size, 0), contents(size, 0);
    for (size_t i = 0; i < m_seenSlots.size(); ++i) {
      if (m_seenSlots[i] == 0) continue;
      size_t at = static_cast<size_t>(m_seenSlots[i]) & (size - 1);
      while (slots[at] != 0) at = (at + 1) & (size - 1);
      slots[at] = m_seenSlots[i];
      contents[at] = m_seenContent[i];
    }
    m_seenSlots.swap(slots);
    m_seenContent.swap(contents);
  }
  const size_t mask = m_seenSlots.size() - 1;
  for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
    if (m_seenSlots[at] == hash) {
      const uint64_t first = m_seenContent[at];
      // Another content under the id: a conflict, not the record read
      // twice. Texts still in their files are compared once all are read.
      if (!content || !first) ++m_duplicates;
      else if ((content & kAt) || (first & kAt)) m_repeats.emplace_back(first, content);
      else if (content != first) ++m_conflicts;
      else ++m_duplicates;
      return true;
    }
    if (m_seenSlots[at] == 0) {
      m_seenSlots[at] = hash;
      m_seenContent[at] = content;
      ++m_seenCount;
      return false;
    }
  }
}

bool Collector::Add(const JobRecord& r, std::string_view line) {
  Job j;
  if (!ToJob(r, m_t, j, m_key, m_skipped)) return false;
  const uint64_t id = IdDigest(r, line);
  const unsigned conflictsBefore = m_conflicts;
  if (id && SeenBefore(id, r.recordId.empty() || line.empty() ? 0 : ContentDigest(line))) {
    if (m_conflicts != conflictsBefore) {
      AddConflict(r);
      ++m_conflictsKnown;
    }
    return false;
  }
  if (!r.version.empty()) m_t.versions.Of(r.version);
  Keep(j, r.result != records::kSuccess && !r.nextStep.empty() ? m_t.nextSteps.Of(r.nextStep) : UINT32_MAX);
  if (m_onRecord) m_onRecord(r);
  return true;
}

void Collector::Part::ReadLines(bool endsFile) {
  bool first = m_base == 0;
  const std::string_view all(text);
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    const bool cut = end == std::string_view::npos;
    const size_t stop = cut ? all.size() : end;
    const std::string_view raw = all.substr(at, stop - at);
    const std::string_view line = RecordsLine(raw, first);
    if (!line.empty()) Line(line, m_base + at + static_cast<size_t>(line.data() - raw.data()), cut && endsFile);
    at = cut ? all.size() : end + 1;
  }
}

void Collector::Part::Line(std::string_view line, uint64_t offset, bool lastWithoutEnd) {
  if (!m_parser.Parse(line, m_record)) {
    Classify(line, lastWithoutEnd, m_skipped);
    return;
  }
  Job j;
  if (!ToJob(m_record, m_t, j, m_key, m_skipped)) return;
  Seen seen{};
  seen.id = IdDigest(m_record, line);
  seen.offset = offset;
  seen.length = static_cast<uint32_t>(line.size());
  seen.version = m_record.version.empty() ? UINT32_MAX : m_t.versions.Of(m_record.version);
  seen.nextStep = m_record.result != records::kSuccess && !m_record.nextStep.empty() ? m_t.nextSteps.Of(m_record.nextStep)
                                                                                     : UINT32_MAX;
  m_jobs.push_back(j);
  m_seen.push_back(seen);
}

void Collector::Take(Part& part) {
  if (m_jobSources.empty() || m_jobSources.back().second != part.m_source)
    m_jobSources.emplace_back(static_cast<uint32_t>(m_jobs.size()), part.m_source);
  Skip(part.m_skipped);
  part.m_skipped = {};
  // The part's names and units as the collector numbers them.
  auto remap = [](const NameTable& from, NameTable& into) {
    std::vector<uint32_t> to(from.size());
    for (uint32_t i = 0; i < to.size(); ++i) to[i] = into.Of(from[i]);
    return to;
  };
  const std::vector<uint32_t> stations = remap(part.m_t.stations, m_t.stations);
  const std::vector<uint32_t> causes = remap(part.m_t.causes, m_t.causes);
  const std::vector<uint32_t> firmware = remap(part.m_t.firmware, m_t.firmware);
  const std::vector<uint32_t> steps = remap(part.m_t.nextSteps, m_t.nextSteps);
  std::vector<uint32_t> units(part.m_t.units.Size());
  for (uint32_t u = 0; u < units.size(); ++u) units[u] = m_t.units.Of(part.m_t.units.Key(u));
  std::vector<bool> versionSeen(part.m_t.versions.size(), false);
  for (size_t i = 0; i < part.m_jobs.size(); ++i) {
    const Part::Seen& seen = part.m_seen[i];
    if (seen.id && SeenBefore(seen.id, ContentAt(part.m_source, seen.offset))) continue;
    Job j = part.m_jobs[i];
    j.station = stations[j.station];
    j.cause = causes[j.cause];
    j.firmware = firmware[j.firmware];
    j.unit = units[j.unit];
    if (seen.version != UINT32_MAX && !versionSeen[seen.version]) {
      versionSeen[seen.version] = true;
      m_t.versions.Of(part.m_t.versions[seen.version]);
    }
    Keep(j, seen.nextStep == UINT32_MAX ? UINT32_MAX : steps[seen.nextStep]);
    if (m_onRecord) {
      // The list of jobs reads the record whole again, from the part's text.
      const size_t at = static_cast<size_t>(seen.offset - part.m_base);
      JobRecord r;
      if (part.m_parser.Parse(std::string_view(part.text).substr(at, seen.length), r)) m_onRecord(r);
    }
  }
}

uint32_t Collector::SourceOfJob(uint32_t job) const {
  const auto it = std::upper_bound(m_jobSources.begin(), m_jobSources.end(), std::make_pair(job, UINT32_MAX));
  return it == m_jobSources.begin() ? 0 : std::prev(it)->second;
}

bool Collector::FirstOfAll(uint32_t unit, uint32_t first, uint32_t last, bool& flashed) const {
  flashed = m_jobs[last].result == 0;
  if (unit >= m_outside.size()) return true;
  const Outside& o = m_outside[unit];
  // Ties go as they would had every file been read in its order: the first
  // read of them is first, the last read last.
  const Job& f = m_jobs[first];
  if (o.first < f.started || (o.first == f.started && o.firstSource < SourceOfJob(first))) return false;
  const Job& l = m_jobs[last];
  if (o.last > l.started || (o.last == l.started && o.lastSource > SourceOfJob(last))) flashed = o.lastFlashed;
  return true;
}

void Collector::AddSummary(uint32_t source, const FileSummary& summary) {
  Skip(summary.skipped);
  m_summarized += summary.records;
  m_duplicates += summary.duplicates;
  // A summarized file holds no job of the window: nor do its conflicts count.
  (void)summary.conflicts;
  for (const std::string& v : summary.versions) m_t.versions.Of(v);
  // The units read so far by their keys' digests (more, where a file read
  // after a summary brought new ones).
  // A bit per digest's low bits turns away most of the summary's units (of
  // other days) before the table is asked.
  constexpr uint64_t kBits = 1u << 22;
  // Made before the first look, also when no file read so far named a unit.
  if (m_unitBits.empty()) m_unitBits.resize(kBits / 64, 0);
  if (m_outside.size() < UnitCount()) {
    const uint32_t from = static_cast<uint32_t>(m_outside.size());
    m_outside.resize(UnitCount());
    for (uint32_t u = from; u < UnitCount(); ++u)
      if (const std::string_view key = SerialOf(u); !key.empty()) {
        const uint64_t digest = Hash(key);
        m_unitOfDigest.emplace(digest, u);
        m_unitBits[(digest % kBits) / 64] |= 1ull << (digest % 64);
      }
  }
  for (const FileSummary::Unit& seen : summary.units) {
    if (seen.first == INT64_MAX) continue;  // refused only
    if (!(m_unitBits[(seen.key % kBits) / 64] >> (seen.key % 64) & 1)) continue;
    const auto it = m_unitOfDigest.find(seen.key);
    if (it == m_unitOfDigest.end()) continue;  // a unit none of the jobs read names
    Outside& o = m_outside[it->second];
    if (seen.first < o.first || (seen.first == o.first && source < o.firstSource)) o.first = seen.first, o.firstSource = source;
    if (seen.last > o.last || (seen.last == o.last && source > o.lastSource))
      o.last = seen.last, o.lastSource = source, o.lastFlashed = seen.lastFlashed;
  }
}

namespace {

// The text of the line at `offset` of an open file, read through `buffer`
// (which holds the stretch of the file from `bufferAt`); false when the file
// no longer has it.
bool LineAt(const platform::ReadOnlyFile& file, uint64_t offset, std::string& buffer, uint64_t& bufferAt,
            std::string_view& line) {
  constexpr size_t kStretch = 4u << 20;
  for (size_t want = kStretch;; want *= 2) {
    if (offset >= bufferAt && offset < bufferAt + buffer.size()) {
      const std::string_view rest = std::string_view(buffer).substr(static_cast<size_t>(offset - bufferAt));
      const size_t end = rest.find('\n');
      if (end != std::string_view::npos || buffer.size() < want / 2) {
        line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
      }
    }
    buffer.resize(want);
    size_t got = 0;
    if (file.ReadAt(offset, buffer.data(), want, got) != 0 || got == 0) return false;
    buffer.resize(got);
    bufferAt = offset;
    if (got < want) {
      const std::string_view rest(buffer);
      line = rest.substr(0, rest.find('\n'));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
  }
}

}  // namespace

void Collector::SettleRepeats() {
  if (m_repeats.empty()) return;
  // Every text still in a file, read in the order of the files and of the
  // lines in each, each file once.
  std::vector<uint64_t> places;
  for (const auto& [first, again] : m_repeats)
    for (uint64_t c : {first, again})
      if (c & kAt) places.push_back(c);
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<uint64_t> digests(places.size(), 0);  // 0: no longer there
  platform::ReadOnlyFile file;
  uint32_t open = UINT32_MAX;
  bool opened = false;
  std::string buffer;
  uint64_t bufferAt = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    const uint32_t source = static_cast<uint32_t>(((places[i] & ~kAt) >> kOffsetBits) - 1);
    const uint64_t offset = places[i] & ((1ull << kOffsetBits) - 1);
    if (source != open) {
      open = source;
      opened = source < m_sources.size() && file.Open(m_sources[source]) == 0;
      buffer.clear();
      bufferAt = 0;
    }
    std::string_view line;
    if (opened && LineAt(file, offset, buffer, bufferAt, line)) digests[i] = ContentDigest(line);
  }
  auto digest = [&](uint64_t c) {
    if (!(c & kAt)) return c;
    return digests[static_cast<size_t>(std::lower_bound(places.begin(), places.end(), c) - places.begin())];
  };
  records::LineParser parser;
  records::JobRecord record;
  for (const auto& [first, again] : m_repeats) {
    const uint64_t a = digest(first), b = digest(again);
    // A text that can no longer be read is taken for the same.
    if (!(a && b && a != b)) {
      ++m_duplicates;
      continue;
    }
    ++m_conflicts;
    // Its record read again (conflicts are few), so that the report's
    // window and filters judge it.
    if (!(again & kAt)) continue;
    const uint32_t source = static_cast<uint32_t>(((again & ~kAt) >> kOffsetBits) - 1);
    std::string_view line;
    std::string text;
    buffer.clear();
    bufferAt = 0;
    if (source < m_sources.size() && file.Open(m_sources[source]) == 0 &&
        LineAt(file, again & ((1ull << kOffsetBits) - 1), buffer, bufferAt, line) &&
        parser.Parse(std::string(line), record)) {
      AddConflict(record);
      ++m_conflictsKnown;
    }
  }
  m_repeats.clear();
  m_repeats.shrink_to_fit();
}

void Collector::Skip(const Skipped& more) {
  m_skipped.cutOff += more.cutOff;
  m_skipped.notJson += more.notJson;
  m_skipped.laterSchema += more.laterSchema;
  m_skipped.fieldsMissing += more.fieldsMissing;
  m_skipped.implausible += more.implausible;
}

void Collector::AddConflict(const JobRecord& r) {
  // What the window and the filters look at, and no more: a flood of them
  // is kept small.
  JobRecord kept;
  kept.startedMs = r.startedMs;
  kept.endedMs = r.endedMs;
  kept.utcOffsetMinutes = r.utcOffsetMinutes;
  kept.station = r.station;
  kept.slot = r.slot;
  kept.group = r.group;
  kept.usbSerial = r.usbSerial;
  m_conflicting.push_back(std::move(kept));
}

bool Collector::Selected(const JobRecord& r, const Options& o) {
  if (o.slot >= 0 && r.slot != o.slot) return false;
  if (o.group > -2 && r.group != o.group) return false;
  if (!o.station.empty() && r.station != o.station) return false;
  if (!o.unit.empty() && r.usbSerial != o.unit) return false;
  return InWindow(r, o.window);
}

namespace {

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int Field(const std::string& t, size_t at, size_t n) { return std::atoi(t.substr(at, n).c_str()); }

}  // namespace

bool WindowBoundWellFormed(const std::string& t) {
  if (t.empty()) return true;
  const bool date = t.size() >= 10 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' && Digits(t, 8, 2);
  if (!date) return false;
  const int month = Field(t, 5, 2), day = Field(t, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(Field(t, 0, 4), month)) return false;
  if (t.size() == 10) return true;
  if (t.size() != 16 && t.size() != 19) return false;
  if (t[10] != 'T' || !Digits(t, 11, 2) || t[13] != ':' || !Digits(t, 14, 2)) return false;
  if (Field(t, 11, 2) > 23 || Field(t, 14, 2) > 59) return false;
  return t.size() == 16 || (t[16] == ':' && Digits(t, 17, 2) && Field(t, 17, 2) <= 59);
}

bool WindowEmptyByItsBounds(const Window& w) {
  if (w.since.empty() || w.until.empty()) return false;
  // A bare until counts its whole day.
  const std::string until = w.until.size() == 10 ? w.until + "T99" : w.until;
  return w.since >= until;
}

bool InWindow(const JobRecord& r, const Window& w) {
  const std::string at = LocalStart(r);
  if (!w.since.empty() && at < w.since) return false;
  if (w.until.empty()) return true;
  if (w.until.size() == 10) return at.compare(0, 10, w.until) <= 0;
  return at < w.until;
}

Summary Summarize(const std::vector<JobRecord>& jobs, const Options& options) {
  Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  return c.Finish(options);
}

Summary Summarize(const std::vector<JobRecord>& jobs, const Window& window, unsigned unreadableLines) {
  Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  Skipped skipped;
  skipped.cutOff = unreadableLines;
  c.Skip(skipped);
  Options o;
  o.window = window;
  return c.Finish(o);
}

namespace {

bool ReadStream(std::istream& in, Collector& into) {
  LineReader reader(into);
  std::string line;
  while (std::getline(in, line)) reader.Take(line, in.eof());
  return !in.bad();
}

// A file is read in stretches of about this, each a part of its own; a line
// longer than a stretch is no record (a station writes at most 128 KB):
// counted, never held whole.
constexpr size_t kStretch = 16u << 20;

// Reads one file into parts, handing each on as it is read; "" or why the
// file could not be read.
// `sum` (when given) is made the file's summary as it is read, and written
// to `sumAt` when the file did not change meanwhile.
template <typename Hand>
std::string ReadFileInParts(const std::string& path, uint32_t source, Hand hand, FileSummary* sum = nullptr,
                            const std::string& sumAt = {}) {
  platform::ReadOnlyFile file;
  if (const uint32_t error = file.Open(path); error != 0) return platform::ErrorText(error);
  std::unique_ptr<FileSummer> summer;
  if (sum) {
    *sum = FileSummary{};
    sum->path = path;
    summer = std::make_unique<FileSummer>(*sum);
  }
  platform::FileStamp stamp;
  if (const uint32_t error = file.Stamp(stamp); error != 0) return platform::ErrorText(error);
  uint64_t at = 0;
  bool skipping = false;  // inside a line too long to be a record
  for (;;) {
    auto part = std::make_unique<Collector::Part>(source, at);
    // Room for what the file held as it was opened (one byte more tells its
    // end), a stretch at most; a file that grew meanwhile is read on.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kStretch, stamp.size > at ? stamp.size - at + 1 : 4096));
    part->text.resize(want);
    size_t got = 0;
    if (const uint32_t error = file.ReadAt(at, part->text.data(), want, got); error != 0)
      return platform::ErrorText(error);
    part->text.resize(got);
    const bool ends = got < want;
    size_t keep = got;
    if (skipping) {
      // The rest of a long line, up to its end.
      const size_t end = part->text.find('\n');
      if (end == std::string::npos) {
        if (ends) break;
        at += got;
        continue;
      }
      skipping = false;
      at += end + 1;
      continue;
    }
    if (!ends) {
      // Whole lines only; the rest starts the next stretch.
      const size_t lastEnd = part->text.rfind('\n');
      if (lastEnd == std::string::npos) {
        part->text.clear();
        part->SkipLongLine();
        skipping = true;
        at += got;
        if (summer) summer->Add(*part);
        hand(std::move(part));
        continue;
      }
      keep = lastEnd + 1;
      part->text.resize(keep);
    }
    part->ReadLines(ends);
    if (summer) summer->Add(*part);
    hand(std::move(part));
    at += keep;
    if (ends) break;
  }
  // Kept only for a file that stood still while it was read.
  if (sum && file.Stamp(sum->stamp) == 0 && sum->stamp.size == at && SampleDigest(file, at, sum->samples))
    platform::WriteCacheFile(sumAt, SummaryText(*sum));
  return {};
}

// The summary of `path` kept under `folder`, with its parts up to `upTo`.
bool LoadSummary(const std::string& folder, const std::string& path, FileSummary& s, SummaryParts upTo) {
  platform::ReadOnlyFile kept;
  return kept.Open(SummaryPath(folder, path)) == 0 && ReadSummary(kept, s, upTo) && s.path == path;
}

// Whether the file is still as its summary found it.
bool StillStands(const std::string& path, const FileSummary& s) {
  platform::ReadOnlyFile file;
  platform::FileStamp now;
  uint64_t samples = 0;
  return file.Open(path) == 0 && file.Stamp(now) == 0 && now == s.stamp && SampleDigest(file, now.size, samples) &&
         samples == s.samples;
}

// Whether a file of this summary may hold a job the options select.
bool MayHold(const FileSummary& s, const Options& o) {
  if (s.records == 0) return false;
  // A second's room either way: the window compares whole seconds.
  const LocalWindow w = LocalWindow::Of(o.window);
  if (w.from != INT64_MIN && s.lastLocal < w.from - 1000) return false;
  if (w.to != INT64_MAX && s.firstLocal > w.to + 1000) return false;
  if (!o.station.empty() && std::find(s.stations.begin(), s.stations.end(), o.station) == s.stations.end()) return false;
  return true;
}

// Whether a file of this summary names the unit (its units read only where
// its filter lets the unit through).
bool Names(const std::string& folder, const std::string& path, const FileSummary& head, const std::string& unit) {
  const uint64_t key = Hash(unit);
  if (!head.MayName(key)) return false;
  FileSummary s;
  if (!LoadSummary(folder, path, s, SummaryParts::kUnits) || s.stamp != head.stamp || s.samples != head.samples)
    return true;  // changed meanwhile: read, to be sure
  return std::any_of(s.units.begin(), s.units.end(), [&](const FileSummary::Unit& u) { return u.key == key; });
}

// Every file's parts, read on as many threads as the cores allow and taken
// in in the files' order, a few files ahead at most.
void ReadAll(const std::vector<std::string>& files, const std::vector<uint32_t>& sources, Collector& into,
             std::vector<std::string>& unread, const std::vector<std::string>& summaryAt);

// Files of one name in several folders that share a station are copies of
// one another (a collector's beside the station's own): read all or none,
// so that a record in two of them counts once. Each file's group, by the
// first file of it; a file without a summary may share any station.
std::vector<size_t> CopiesOf(const std::vector<std::string>& all, const std::vector<FileSummary>& heads,
                             const std::vector<char>& valid) {
  std::vector<size_t> group(all.size());
  for (size_t i = 0; i < all.size(); ++i) group[i] = i;
  std::function<size_t(size_t)> root = [&](size_t i) { return group[i] == i ? i : group[i] = root(group[i]); };
  std::map<std::string, std::vector<size_t>> byName;
  for (size_t i = 0; i < all.size(); ++i) byName[std::filesystem::path(all[i]).filename().string()].push_back(i);
  for (const auto& [name, files] : byName)
    for (size_t a = 0; a < files.size(); ++a)
      for (size_t b = a + 1; b < files.size(); ++b) {
        const FileSummary& x = heads[files[a]];
        const FileSummary& y = heads[files[b]];
        const bool share = !valid[files[a]] || !valid[files[b]] ||
                           std::any_of(x.stations.begin(), x.stations.end(), [&](const std::string& st) {
                             return std::find(y.stations.begin(), y.stations.end(), st) != y.stations.end();
                           });
        if (share) group[root(files[b])] = root(files[a]);
      }
  for (size_t i = 0; i < all.size(); ++i) group[i] = root(i);
  return group;
}

void ReadFiles(const std::vector<std::string>& all, Collector& into, std::vector<std::string>& unread,
               const Reading& how) {
  std::vector<uint32_t> allSources;
  for (const std::string& f : all) allSources.push_back(into.AddSource(f));
  // Which files are read: every one without a summary that stands for it,
  // and those whose summary says they may hold a job the report counts,
  // with their copies.
  // One unit's report needs of the others nothing but their counts: every
  // job of the unit is in the files read.
  const bool oneUnit = how.only && !how.only->unit.empty();
  std::vector<FileSummary> heads(all.size());
  std::vector<char> valid(all.size(), 0), needed(all.size(), 1);
  if (!how.summaries.empty())
    for (size_t i = 0; i < all.size(); ++i) {
      valid[i] = LoadSummary(how.summaries, all[i], heads[i], SummaryParts::kHead) && StillStands(all[i], heads[i]);
      needed[i] = !valid[i] || !how.only ||
                  (MayHold(heads[i], *how.only) && (!oneUnit || Names(how.summaries, all[i], heads[i], how.only->unit)));
      heads[i].unitBits.clear();
      heads[i].unitBits.shrink_to_fit();
    }
  const std::vector<size_t> group = CopiesOf(all, heads, valid);
  for (size_t i = 0; i < all.size(); ++i)
    if (needed[i]) needed[group[i]] = 1;
  for (size_t i = 0; i < all.size(); ++i) needed[i] = needed[group[i]];
  std::vector<std::string> files, summaryAt;
  std::vector<uint32_t> sources;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!needed[i]) continue;
    files.push_back(all[i]);
    sources.push_back(allSources[i]);
    summaryAt.push_back(valid[i] || how.summaries.empty() ? std::string() : SummaryPath(how.summaries, all[i]));
  }
  ReadAll(files, sources, into, unread, summaryAt);
  if (how.filesRead) *how.filesRead += files.size();
  // The others' summaries stand for them; a record in two copies counts
  // once, as if they were read.
  std::map<size_t, std::unordered_map<uint64_t, uint64_t>> copiesSeen;  // group -> record -> its line's digest
  std::map<size_t, size_t> copies;
  for (size_t i = 0; i < all.size(); ++i)
    if (!needed[i]) ++copies[group[i]];
  for (size_t i = 0; i < all.size(); ++i) {
    if (needed[i]) continue;
    const bool copied = copies[group[i]] > 1;
    FileSummary s;
    // The summary judged above, if it is still the one kept.
    if (LoadSummary(how.summaries, all[i], s,
                    copied ? SummaryParts::kIds : oneUnit ? SummaryParts::kHead : SummaryParts::kUnits) &&
        s.stamp == heads[i].stamp && s.samples == heads[i].samples) {
      if (copied) {
        auto& seen = copiesSeen[group[i]];
        for (const auto& [id, content] : s.ids) {
          const auto [it, made] = seen.try_emplace(id, content);
          if (made || !id) continue;
          --s.records;
          ++(it->second == content ? s.duplicates : s.conflicts);
        }
      }
      into.AddSummary(allSources[i], s);
      if (how.filesSummed) ++*how.filesSummed;
      continue;
    }
    // Changed since it was judged: read after all.
    if (how.filesRead) ++*how.filesRead;
    const std::string why = ReadFileInParts(all[i], allSources[i], [&](std::unique_ptr<Collector::Part> part) {
      into.Take(*part);
    });
    if (!why.empty()) unread.push_back(all[i] + " (" + why + ")");
  }
}

void ReadAll(const std::vector<std::string>& files, const std::vector<uint32_t>& sources, Collector& into,
             std::vector<std::string>& unread, const std::vector<std::string>& summaryAt) {
  auto readOne = [&](size_t i, auto hand) {
    FileSummary sum;
    return ReadFileInParts(files[i], sources[i], hand, summaryAt[i].empty() ? nullptr : &sum, summaryAt[i]);
  };
  const unsigned threads = ReadingThreads(static_cast<unsigned>(std::min<size_t>(files.size(), 8)));
  if (threads <= 1) {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string why = readOne(i, [&](std::unique_ptr<Collector::Part> part) { into.Take(*part); });
      if (!why.empty()) unread.push_back(files[i] + " (" + why + ")");
    }
    return;
  }
  struct Read {
    std::deque<std::unique_ptr<Collector::Part>> parts;
    bool done = false;
    std::string why;
  };
  std::vector<Read> read(files.size());  // guarded by `lock`
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;        // the next file a reader takes; guarded by `lock`
  size_t taking = 0;      // the file being taken in; guarded by `lock`
  size_t waiting = 0;     // parts read, not yet taken in; guarded by `lock`
  const size_t ahead = threads + 2;
  auto reader = [&] {
    for (;;) {
      size_t f;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return next >= files.size() || next < taking + ahead; });
        if (next >= files.size()) return;
        f = next++;
      }
      const std::string why = readOne(f, [&](std::unique_ptr<Collector::Part> part) {
        std::unique_lock<std::mutex> hold(lock);
        // The file being taken in never waits: the others wait for it.
        changed.wait(hold, [&] { return f == taking || waiting < ahead; });
        read[f].parts.push_back(std::move(part));
        ++waiting;
        changed.notify_all();
      });
      std::lock_guard<std::mutex> hold(lock);
      read[f].done = true;
      read[f].why = why;
      changed.notify_all();
    }
  };
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t) {
    try {
      running.emplace_back(reader);
    } catch (const std::system_error&) {
      break;  // fewer threads to be had: the ones running read it all
    }
  }
  if (running.empty()) {
    // No thread at all: this one reads.
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string why = readOne(i, [&](std::unique_ptr<Collector::Part> part) { into.Take(*part); });
      if (!why.empty()) unread.push_back(files[i] + " (" + why + ")");
    }
    return;
  }
  for (size_t f = 0; f < files.size(); ++f) {
    for (;;) {
      std::unique_ptr<Collector::Part> part;
      {
        std::unique_lock<std::mutex> hold(lock);
        taking = f;
        changed.notify_all();
        changed.wait(hold, [&] { return !read[f].parts.empty() || read[f].done; });
        if (read[f].parts.empty()) {
          if (!read[f].why.empty()) unread.push_back(files[f] + " (" + read[f].why + ")");
          break;
        }
        part = std::move(read[f].parts.front());
        read[f].parts.pop_front();
        --waiting;
        changed.notify_all();
      }
      into.Take(*part);
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    taking = files.size();
    changed.notify_all();
  }
  for (std::thread& t : running) t.join();
}

}  // namespace

bool ReadRecords(const std::string& path, Collector& into, std::string& error, std::vector<std::string>* leftOut,
                 const Reading& how) {
  namespace fs = std::filesystem;
  if (path == "-") {
    if (!ReadStream(std::cin, into)) return error = "standard input cannot be read", false;
    return true;
  }
  std::error_code ec;
  std::vector<std::string> files;
  if (fs::is_directory(path, ec)) {
    // Plain files only: a link or a pipe someone planted in a share is
    // neither read through nor waited on.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".jsonl" && it->symlink_status(ec).type() == fs::file_type::regular)
        files.push_back(it->path().string());
    if (ec) return error = path + ": " + ec.message(), false;
    std::sort(files.begin(), files.end());
  } else if (!fs::exists(path, ec)) {
    return error = path + ": no such file or folder", false;
  } else {
    // A file named on the command line is read where a link there points.
    const fs::path real = fs::canonical(path, ec);
    files.push_back(ec ? path : real.string());
  }
  std::vector<std::string> unread;
  ReadFiles(files, into, unread, how);
  into.SettleRepeats();
  if (unread.empty()) return true;
  error.clear();
  for (const std::string& u : unread) error += (error.empty() ? "" : "; ") + u;
  error += unread.size() == 1 ? " cannot be read" : ": these cannot be read";
  if (leftOut)
    for (const std::string& u : unread) leftOut->push_back(u.substr(0, u.rfind(" (")));
  // The path itself is read when any of its files is.
  return unread.size() < files.size();
}

}  // namespace report
