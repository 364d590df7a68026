// Reading records: lines into jobs, the windows, what is skipped and why.
#include "report_internal.h"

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

using namespace detail;

LineReader::~LineReader() { m_into.Skip(m_skipped); }

void LineReader::Take(std::string& line, bool lastWithoutEnd) {
  // A file saved by an editor may start with a byte-order mark.
  if (m_first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  m_first = false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  if (m_parser.Parse(line, m_record)) m_into.Add(m_record, line);
  else Classify(line, lastWithoutEnd, m_skipped);
}

namespace {

bool ReadStream(std::istream& in, Collector& into) {
  LineReader reader(into);
  std::string line;
  while (std::getline(in, line)) reader.Take(line, in.eof());
  return !in.bad();
}

}  // namespace

std::string Summary::Unit::FirstAt() const { return records::LocalText(firstMs, firstOffset); }
std::string Summary::Unit::LastAt() const { return records::LocalText(lastMs, lastOffset); }

uint32_t Collector::Intern(std::vector<std::string>& names, std::unordered_map<std::string, uint32_t>& index,
                           const std::string& name) {
  const auto it = index.find(name);
  if (it != index.end()) return it->second;
  names.push_back(name);
  return index[name] = static_cast<uint32_t>(names.size() - 1);
}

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
  size_t size = std::max<size_t>(1024, table.size());
  while (size < atLeast) size *= 2;
  if (size == table.size()) return;
  std::vector<uint64_t> grown(size, 0);
  const size_t mask = size - 1;
  for (uint64_t e : table) {
    if (e == 0) continue;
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

void Collector::Reserve(size_t records) {
  // A hint (a table's estimate, a file's size): never more than a line's years.
  records = std::min<size_t>(records, 100'000'000);
  m_jobs.reserve(records);
  m_serialStart.reserve(records);
  GrowTable(m_serialSlots, records * 2, SerialHome);
  // The record ids' table grows as ids come: a database holds each id once
  // and sends none.
}

uint32_t Collector::UnitOf(const std::string& serial) {
  const uint32_t unit = static_cast<uint32_t>(m_serialStart.size());
  if (serial.empty()) {
    m_serialStart.push_back(static_cast<uint32_t>(m_serialText.size()));
    return unit;
  }
  // Kept at most half full.
  if ((m_serialsIndexed + 1) * 2 > m_serialSlots.size()) GrowTable(m_serialSlots, m_serialSlots.size() * 2, SerialHome);
  const uint64_t tag = Hash(serial) & 0xFFFFFFFF00000000ull;
  const size_t mask = m_serialSlots.size() - 1;
  for (size_t at = SerialHome(tag) & mask;; at = (at + 1) & mask) {
    const uint64_t e = m_serialSlots[at];
    if (e == 0) {
      m_serialSlots[at] = tag | (unit + 1u);
      ++m_serialsIndexed;
      m_serialStart.push_back(static_cast<uint32_t>(m_serialText.size()));
      m_serialText += serial;
      return unit;
    }
    const uint32_t u = static_cast<uint32_t>(e) - 1;
    if ((e & 0xFFFFFFFF00000000ull) == tag && SerialOf(u) == serial) return u;
  }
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
      // Another content under the id: a conflict, not the record read twice.
      if (content && m_seenContent[at] && content != m_seenContent[at]) ++m_conflicts;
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
    const uint64_t digest = r.recordId.empty() ? Hash(line) : Hash(r.recordId) ^ 0x9E3779B97F4A7C15ull;
    if (SeenBefore(digest, r.recordId.empty() || line.empty() ? 0 : Hash(line))) return false;
  }
  Job j{};
  j.started = r.startedMs;
  // A job's length in 32 bits (up to 24 days either way): a year's jobs
  // are kept in memory.
  j.lasted = static_cast<int32_t>(std::clamp<int64_t>(r.endedMs - r.startedMs, INT32_MIN, INT32_MAX));
  j.offsetMinutes = static_cast<int16_t>(r.utcOffsetMinutes);
  j.station = Intern(m_stations, m_stationIndex, r.station.empty() ? "unknown" : r.station);
  j.cause = Intern(m_causes, m_causeIndex, r.cause.empty() ? "unknown" : r.cause);
  if (!r.version.empty()) Intern(m_versions, m_versionIndex, r.version);
  // An image is its MD5; its label, where the station had one, goes with it.
  j.firmware = Intern(m_firmware, m_firmwareIndex,
                      r.imageMd5.empty() ? "none" : r.firmware.empty() ? r.imageMd5 : r.imageMd5 + " " + r.firmware);
  if (r.result != records::kSuccess && !r.nextStep.empty())
    ++m_causeSteps[{j.cause, Intern(m_nextSteps, m_nextStepIndex, r.nextStep)}];
  j.slot = static_cast<int8_t>(r.slot);
  j.group = static_cast<int8_t>(r.group >= -1 && r.group < 100 ? r.group : -1);
  j.result = r.result == records::kSuccess ? 0 : r.result == records::kRefused ? 2 : 1;
  j.marks = static_cast<uint8_t>((j.result == 1 && shift::TellsToSetAside(r.nextStep) ? kToldSetAside : 0) |
                                 (r.slotSuspect ? kStationMarked : 0) |
                                 (r.judged == shift::EvidenceText(shift::Evidence::kUnit) ? kJudgedUnit : 0));
  if (!r.usbSerial.empty()) {
    j.unit = UnitOf(r.usbSerial);
  } else if (!r.unit.empty()) {
    // The station's names of such units are its own: kept apart by station.
    j.serialless = 1;
    j.unit = UnitOf("\x1f" + r.station + "\x1f" + r.unit);
  } else {
    j.serialless = 2;
    j.unit = UnitOf({});
  }
  m_jobs.push_back(j);
  if (m_onRecord) m_onRecord(r);
  return true;
}

void Collector::Skip(const Skipped& more) {
  m_skipped.cutOff += more.cutOff;
  m_skipped.notJson += more.notJson;
  m_skipped.laterSchema += more.laterSchema;
  m_skipped.fieldsMissing += more.fieldsMissing;
  m_skipped.implausible += more.implausible;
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

bool ReadRecords(const std::string& path, Collector& into, std::string& error) {
  namespace fs = std::filesystem;
  if (path == "-") {
    if (!ReadStream(std::cin, into)) return error = "standard input cannot be read", false;
    return true;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".jsonl" && it->is_regular_file(ec)) files.push_back(it->path());
    if (ec) return error = path + ": " + ec.message(), false;
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      if (!in || !ReadStream(in, into)) return error = f.string() + " cannot be read", false;
    }
    return true;
  }
  if (!fs::exists(path, ec)) return error = path + ": no such file or folder", false;
  std::ifstream in(path, std::ios::binary);
  if (!in || !ReadStream(in, into)) return error = path + " cannot be read", false;
  return true;
}

}  // namespace report
