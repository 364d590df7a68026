// The summaries of records files: their form in the cache, and summing a
// file as it is read.
#include "report_summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "report_internal.h"

namespace report {

using namespace detail;

namespace {

// "QRSUM" and the form's number; a later form is another text.
constexpr char kMagic[] = "QRSUM\x02";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kEdge = 4 * 1024;
// A part longer than this is no summary of ours (a year's day file has
// 11,000 units: under 400 KB).
constexpr uint64_t kLongestPart = 1ull << 30;

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetU64(const char* at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

// One part of a summary: its length, its bytes, their digest.
class Writer {
 public:
  void U64(uint64_t v) { PutU64(m_part, v); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void Text(const std::string& t) {
    U64(t.size());
    m_part += t;
  }
  void EndPart(std::string& into) {
    PutU64(into, m_part.size());
    into += m_part;
    PutU64(into, Hash(m_part));
    m_part.clear();
  }

 private:
  std::string m_part;
};

class Reader {
 public:
  explicit Reader(const std::string& part) : m_text(part) {}
  bool U64(uint64_t& v) {
    if (m_text.size() - m_at < 8) return false;
    v = GetU64(m_text.data() + m_at);
    m_at += 8;
    return true;
  }
  bool I64(int64_t& v) {
    uint64_t u = 0;
    if (!U64(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  bool U32(uint32_t& v) {
    uint64_t u = 0;
    if (!U64(u) || u > UINT32_MAX) return false;
    v = static_cast<uint32_t>(u);
    return true;
  }
  bool Text(std::string& t) {
    uint64_t n = 0;
    if (!U64(n) || n > m_text.size() - m_at) return false;
    t.assign(m_text, m_at, static_cast<size_t>(n));
    m_at += static_cast<size_t>(n);
    return true;
  }
  bool Texts(std::vector<std::string>& list) {
    uint64_t n = 0;
    if (!U64(n) || n > Left() / 8) return false;
    list.resize(static_cast<size_t>(n));
    for (std::string& t : list)
      if (!Text(t)) return false;
    return true;
  }
  // A count of entries of `size` bytes each that the rest can hold.
  bool Count(uint64_t& n, size_t size) { return U64(n) && n <= Left() / size; }
  size_t Left() const { return m_text.size() - m_at; }

 private:
  const std::string& m_text;
  size_t m_at = 0;
};

// The part at `at` of a kept summary, its digest checked; `at` moves past it.
bool ReadPart(const platform::ReadOnlyFile& kept, uint64_t& at, std::string& part) {
  char length[8];
  size_t got = 0;
  if (kept.ReadAt(at, length, 8, got) != 0 || got != 8) return false;
  const uint64_t n = GetU64(length);
  if (n > kLongestPart) return false;
  part.resize(static_cast<size_t>(n) + 8);
  if (kept.ReadAt(at + 8, part.data(), part.size(), got) != 0 || got != part.size()) return false;
  const uint64_t digest = GetU64(part.data() + n);
  part.resize(static_cast<size_t>(n));
  at += 8 + n + 8;
  return Hash(part) == digest;
}

// The filter's probes of a key: four bits of `words` 64-bit words, from the
// key's digest.
template <typename Probe>
void Probes(uint64_t key, size_t words, Probe probe) {
  const uint64_t bits = words * 64, step = (key >> 32) | 1;
  for (uint64_t i = 0; i < 4; ++i) probe(static_cast<size_t>((key + i * step) % bits));
}

// Ten bits a unit: about one key in a hundred that is not there passes.
std::vector<uint64_t> UnitBits(const std::vector<FileSummary::Unit>& units) {
  std::vector<uint64_t> words(std::max<size_t>(1, (units.size() * 10 + 63) / 64), 0);
  for (const FileSummary::Unit& u : units)
    Probes(u.key, words.size(), [&](size_t bit) { words[bit / 64] |= 1ull << (bit % 64); });
  return words;
}

constexpr uint64_t kFlashed = 1ull << 63;

}  // namespace

bool FileSummary::MayName(uint64_t key) const {
  if (unitBits.empty()) return true;
  bool all = true;
  Probes(key, unitBits.size(), [&](size_t bit) { all = all && (unitBits[bit / 64] >> (bit % 64) & 1) != 0; });
  return all;
}

std::string SummaryText(const FileSummary& s) {
  std::string out = kMagic;
  Writer w;
  w.Text(s.path);
  w.U64(s.stamp.size);
  w.I64(s.stamp.modified);
  w.U64(s.stamp.id);
  w.U64(s.samples);
  w.I64(s.firstLocal);
  w.I64(s.lastLocal);
  for (uint32_t n : {s.records, s.duplicates, s.conflicts}) w.U64(n);
  for (unsigned n : {s.skipped.cutOff, s.skipped.notJson, s.skipped.laterSchema, s.skipped.fieldsMissing,
                     s.skipped.implausible})
    w.U64(n);
  for (const auto* list : {&s.stations, &s.versions}) {
    w.U64(list->size());
    for (const std::string& t : *list) w.Text(t);
  }
  const std::vector<uint64_t> bits = UnitBits(s.units);
  w.U64(bits.size());
  for (uint64_t word : bits) w.U64(word);
  w.EndPart(out);
  // Three words a unit: its key, its first job's start, its last job's with
  // whether that job flashed it in the top bit (a start is never negative).
  w.U64(s.units.size());
  for (const FileSummary::Unit& u : s.units) {
    w.U64(u.key);
    w.I64(u.first);
    w.U64(static_cast<uint64_t>(u.last) | (u.lastFlashed ? kFlashed : 0));
  }
  w.EndPart(out);
  w.U64(s.ids.size());
  for (const auto& [id, content] : s.ids) {
    w.U64(id);
    w.U64(content);
  }
  w.EndPart(out);
  return out;
}

bool ReadSummary(const platform::ReadOnlyFile& kept, FileSummary& s, SummaryParts upTo) {
  char magic[kMagicSize];
  size_t got = 0;
  if (kept.ReadAt(0, magic, kMagicSize, got) != 0 || got != kMagicSize || std::memcmp(magic, kMagic, kMagicSize) != 0)
    return false;
  uint64_t at = kMagicSize;
  std::string part;
  if (!ReadPart(kept, at, part)) return false;
  {
    Reader r(part);
    if (!r.Text(s.path) || !r.U64(s.stamp.size) || !r.I64(s.stamp.modified) || !r.U64(s.stamp.id) ||
        !r.U64(s.samples) || !r.I64(s.firstLocal) || !r.I64(s.lastLocal) || !r.U32(s.records) ||
        !r.U32(s.duplicates) || !r.U32(s.conflicts))
      return false;
    for (unsigned* n : {&s.skipped.cutOff, &s.skipped.notJson, &s.skipped.laterSchema, &s.skipped.fieldsMissing,
                        &s.skipped.implausible}) {
      uint32_t v = 0;
      if (!r.U32(v)) return false;
      *n = v;
    }
    uint64_t words = 0;
    if (!r.Texts(s.stations) || !r.Texts(s.versions) || !r.Count(words, 8)) return false;
    s.unitBits.resize(static_cast<size_t>(words));
    for (uint64_t& word : s.unitBits)
      if (!r.U64(word)) return false;
    if (r.Left() != 0) return false;
  }
  if (upTo == SummaryParts::kHead) return true;
  if (!ReadPart(kept, at, part)) return false;
  {
    Reader r(part);
    uint64_t units = 0;
    if (!r.Count(units, 24)) return false;
    s.units.resize(static_cast<size_t>(units));
    for (FileSummary::Unit& u : s.units) {
      uint64_t last = 0;
      if (!r.U64(u.key) || !r.I64(u.first) || !r.U64(last)) return false;
      u.lastFlashed = (last & kFlashed) != 0;
      u.last = static_cast<int64_t>(last & ~kFlashed);
    }
    if (r.Left() != 0) return false;
  }
  if (upTo == SummaryParts::kUnits) return true;
  if (!ReadPart(kept, at, part)) return false;
  Reader r(part);
  uint64_t ids = 0;
  if (!r.Count(ids, 16)) return false;
  s.ids.resize(static_cast<size_t>(ids));
  for (auto& [id, content] : s.ids)
    if (!r.U64(id) || !r.U64(content)) return false;
  return r.Left() == 0;
}

bool SampleDigest(const platform::ReadOnlyFile& file, uint64_t size, uint64_t& digest) {
  constexpr uint64_t kBetween = 1024;
  constexpr int kPlaces = 14;
  std::string samples;
  auto take = [&](uint64_t from, uint64_t n) {
    const size_t at = samples.size();
    samples.resize(at + static_cast<size_t>(n));
    size_t got = 0;
    return file.ReadAt(from, samples.data() + at, static_cast<size_t>(n), got) == 0 && got == n;
  };
  if (size <= 2 * kEdge + kPlaces * kBetween) {
    if (!take(0, size)) return false;
  } else {
    if (!take(0, kEdge)) return false;
    const uint64_t stride = (size - 2 * kEdge) / (kPlaces + 1);
    for (int i = 1; i <= kPlaces; ++i)
      if (!take(kEdge + stride * static_cast<uint64_t>(i), kBetween)) return false;
    if (!take(size - kEdge, kEdge)) return false;
  }
  digest = Hash(samples);
  return true;
}

std::string SummaryPath(const std::string& folder, const std::string& file) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.sum",
                static_cast<unsigned long long>(Hash(ec ? file : absolute.string())));
  return folder + "/" + name;
}

void FileSummer::Add(const Collector::Part& part) {
  FileSummary& s = m_into;
  const Skipped& k = part.m_skipped;
  s.skipped.cutOff += k.cutOff;
  s.skipped.notJson += k.notJson;
  s.skipped.laterSchema += k.laterSchema;
  s.skipped.fieldsMissing += k.fieldsMissing;
  s.skipped.implausible += k.implausible;
  auto addName = [](std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  };
  std::vector<bool> stationUsed(part.m_t.stations.size(), false), versionUsed(part.m_t.versions.size(), false);
  // Each of the part's units once: its place among the file's.
  std::vector<size_t> placeOf(part.m_t.units.Size(), SIZE_MAX);
  const std::string_view text(part.text);
  for (size_t i = 0; i < part.m_jobs.size(); ++i) {
    const auto& j = part.m_jobs[i];
    const auto& seen = part.m_seen[i];
    // As a report of the file alone takes it: a record again counts once,
    // the first of two contents under one id.
    const uint64_t content = Hash(text.substr(static_cast<size_t>(seen.offset - part.m_base), seen.length));
    if (seen.id) {
      const auto [it, made] = m_content.try_emplace(seen.id, content);
      if (!made) {
        ++(it->second == content ? s.duplicates : s.conflicts);
        continue;
      }
    }
    ++s.records;
    s.ids.emplace_back(seen.id, content);
    const int64_t local = j.started + j.offsetMinutes * 60000LL;
    s.firstLocal = std::min(s.firstLocal, local);
    s.lastLocal = std::max(s.lastLocal, local);
    stationUsed[j.station] = true;
    if (seen.version != UINT32_MAX) versionUsed[seen.version] = true;
    size_t& place = placeOf[j.unit];
    if (place == SIZE_MAX) {
      const std::string_view key = part.m_t.units.Key(j.unit);
      if (key.empty()) continue;  // a unit of its own
      const uint64_t digest = Hash(key);
      const auto [it, made] = m_unitAt.try_emplace(digest, s.units.size());
      if (made) s.units.push_back({digest, INT64_MAX, INT64_MAX, false});
      place = it->second;
    }
    if (j.result == 2) continue;  // a refusal reached no unit
    FileSummary::Unit& u = s.units[place];
    // As the figures decide: the earliest first (the first read of a tie),
    // the latest last (the last read of a tie).
    if (u.first == INT64_MAX || j.started < u.first) u.first = j.started;
    if (u.last == INT64_MAX || j.started >= u.last) u.last = j.started, u.lastFlashed = j.result == 0;
  }
  for (uint32_t n = 0; n < stationUsed.size(); ++n)
    if (stationUsed[n]) addName(s.stations, part.m_t.stations[n]);
  for (uint32_t n = 0; n < versionUsed.size(); ++n)
    if (versionUsed[n]) addName(s.versions, part.m_t.versions[n]);
}

std::string SummaryFolder() {
  const std::string cache = platform::UserCacheFolder();
  return cache.empty() ? std::string() : cache + "/quenta-report/summaries";
}

}  // namespace report
