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
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "json_text.h"
#include "record_fields.h"
#include "file_reader.h"
#include "shiftmemory.h"
#include "shown.h"

namespace report::detail {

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
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(n)));
  return rank == 0 ? 0 : rank - 1;
}
void MedianAndP90(std::vector<int32_t>& ms, double& median, double& p90) {
  median = p90 = -1;
  if (ms.empty()) return;
  const size_t m = Rank(ms.size(), 0.5), n = Rank(ms.size(), 0.9);
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(m), ms.end());
  median = ms[m] / 1000.0;
  std::nth_element(ms.begin() + static_cast<long>(m), ms.begin() + static_cast<long>(n), ms.end());
  p90 = ms[n] / 1000.0;
}

std::string Number(double v, int decimals) {
  if (v < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string JsonNumber(double v, int decimals) { return v < 0 ? "null" : Number(v, decimals); }

std::string Plural(unsigned n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A cause's next steps, ties shown as ties.
std::string StepsText(const std::vector<std::string>& steps) {
  if (steps.empty()) return "-";
  std::string text;
  for (const std::string& step : steps) text += (text.empty() ? "" : " / ") + step;
  return steps.size() > 1 ? text + " (as often each)" : text;
}

std::string Percent(double v) { return v < 0 ? "-" : Number(v * 100, 1) + " %"; }

// A cell of our own making (a number, a time): quoted where it must be.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Every text cell of every CSV: a text that comes from outside (a terminal's
// answer, a station's name, the line's configuration) is shown as text (its
// control characters and bidi overrides written out), and one that may start,
// after blanks (ASCII or Unicode: a no-break or ideographic space), with a sign
// a spreadsheet runs as a formula (=, +, -, @, or their full-width forms) goes
// with a leading quote, as does one that starts with any blank but a space.
std::string CsvText(const std::string& raw) {
  const std::string s = say::Shown(raw);
  size_t at = 0;
  while (const size_t n = say::BlankAt(s, at)) at += n;
  bool formula = at > 0 && at < s.size() && s[0] != ' ';
  if (at < s.size()) {
    formula = formula || std::strchr("=+-@", s[at]) != nullptr;
    // U+FF1D, U+FF0B, U+FF0D, U+FF20 in UTF-8.
    if (s.compare(at, 2, "\xEF\xBC") == 0 && at + 2 < s.size())
      formula = formula || std::strchr("\x9D\x8B\x8D", s[at + 2]) != nullptr;
    if (s.compare(at, 3, "\xEF\xBC\xA0") == 0) formula = true;
  }
  return CsvField(formula ? "'" + s : s);
}

// 64 bits of a text, eight bytes a step in four lanes (the records' lines,
// the summaries' parts and the files' samples are hashed by the megabyte):
// the lanes of xxHash64, its final mix. A digest of this machine's, kept in
// its own cache only.
uint64_t Hash(std::string_view text) {
  constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full, k3 = 0x165667B19E3779F9ull,
                     k4 = 0x85EBCA77C2B2AE63ull, k5 = 0x27D4EB2F165667C5ull;
  auto rotl = [](uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
  auto load = [](const char* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto round = [&](uint64_t acc, uint64_t in) { return rotl(acc + in * k2, 31) * k1; };
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h;
  if (n >= 32) {
    uint64_t a = k1 + k2, b = k2, c = 0, d = 0 - k1;
    do {
      a = round(a, load(p));
      b = round(b, load(p + 8));
      c = round(c, load(p + 16));
      d = round(d, load(p + 24));
      p += 32;
      n -= 32;
    } while (n >= 32);
    h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
    for (uint64_t lane : {a, b, c, d}) h = (h ^ round(0, lane)) * k1 + k4;
  } else {
    h = k5;
  }
  h += text.size();
  for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ round(0, load(p)), 27) * k1 + k4;
  if (n >= 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    h = rotl(h ^ (static_cast<uint64_t>(v) * k1), 23) * k2 + k3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) h = rotl(h ^ (static_cast<unsigned char>(*p) * k5), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  h ^= h >> 32;
  return h;
}

std::string_view RecordsLine(std::string_view line, bool& first) {
  if (first && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  first = false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return {};
  return line;
}

unsigned ReadingThreads(unsigned most) { return std::max(1u, std::min(most, platform::UsableCores())); }

uint32_t NameTable::Add(std::string name) {
  const uint32_t index = static_cast<uint32_t>(m_names.size());
  m_index.emplace(name, index);
  m_names.push_back(std::move(name));
  return m_last = index;
}

uint32_t NameTable::Of(std::string_view name) {
  if (m_last != UINT32_MAX && m_names[m_last] == name) return m_last;
  m_joined.assign(name);
  const auto it = m_index.find(m_joined);
  if (it != m_index.end()) return m_last = it->second;
  return Add(m_joined);
}

uint32_t NameTable::Of(std::string_view a, std::string_view b) {
  if (m_last != UINT32_MAX) {
    const std::string& last = m_names[m_last];
    if (last.size() == a.size() + 1 + b.size() && last.compare(0, a.size(), a) == 0 && last[a.size()] == ' ' &&
        last.compare(a.size() + 1, b.size(), b) == 0)
      return m_last;
  }
  m_joined.assign(a);
  m_joined += ' ';
  m_joined.append(b);
  const auto it = m_index.find(m_joined);
  if (it != m_index.end()) return m_last = it->second;
  return Add(m_joined);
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

// A key's entry: the unit + 1 below, 32 bits of the key's hash above, so a
// probe compares a key's text only where the hashes agree, and the table
// grows without reading a key again.
size_t KeyHome(uint64_t entry) { return static_cast<size_t>((entry >> 32) * 0x9E3779B1u); }

}  // namespace

void UnitKeys::Reserve(size_t units) {
  m_start.reserve(units);
  GrowTable(m_slots, units * 2, KeyHome);
}

std::string_view UnitKeys::Key(uint32_t unit) const {
  const uint32_t start = m_start[unit];
  const uint32_t end = unit + 1 < m_start.size() ? m_start[unit + 1] : static_cast<uint32_t>(m_text.size());
  return std::string_view(m_text).substr(start, end - start);
}

uint32_t UnitKeys::Of(std::string_view key) {
  const uint32_t unit = static_cast<uint32_t>(m_start.size());
  if (unit == UINT32_MAX || m_text.size() + key.size() > UINT32_MAX)
    throw std::length_error("more units than one report can hold");
  if (key.empty()) {
    m_start.push_back(static_cast<uint32_t>(m_text.size()));
    return unit;
  }
  // Kept at most half full.
  if ((m_indexed + 1) * 2 > m_slots.size()) GrowTable(m_slots, m_slots.size() * 2, KeyHome);
  const uint64_t tag = Hash(key) & 0xFFFFFFFF00000000ull;
  const size_t mask = m_slots.size() - 1;
  for (size_t at = KeyHome(tag) & mask;; at = (at + 1) & mask) {
    const uint64_t e = m_slots[at];
    if (e == 0) {
      m_slots[at] = tag | (unit + 1u);
      ++m_indexed;
      m_start.push_back(static_cast<uint32_t>(m_text.size()));
      m_text += key;
      return unit;
    }
    const uint32_t u = static_cast<uint32_t>(e) - 1;
    if ((e & 0xFFFFFFFF00000000ull) == tag && Key(u) == key) return u;
  }
}

std::string SlotKey(int64_t slot) {
  char name[16];
  std::snprintf(name, sizeof name, "%02d %s", static_cast<int>(slot), records::SlotName(static_cast<int>(slot)));
  return slot ? std::string(name) : std::string("none");  // "01 One" sorts before "10 Ten"
}
std::string HourKey(int64_t hour) { return records::LocalText(hour * 3600000, 0).substr(0, 13) + ":00"; }
std::string DayKey(int64_t day) { return records::LocalText(day * 86400000, 0).substr(0, 10); }
std::string GroupKey(int64_t group) { return group >= 0 ? std::to_string(group) : "none"; }

void FlagSlots(const std::array<SlotWeight, 11>& weight, Summary& s) {
  // A slot stands out at a quarter of its jobs or more and twice the other
  // slots' rate or more: 3 of its failures from 2 units, or 2 where the
  // station marked it.
  unsigned reached = 0, counted = 0;
  for (const SlotWeight& w : weight) reached += w.reached, counted += w.counted;
  for (int slot = 1; slot <= 10; ++slot) {
    const SlotWeight& w = weight[static_cast<size_t>(slot)];
    char name[16];
    std::snprintf(name, sizeof name, "%02d %s", slot, records::SlotName(slot));
    const std::string marked =
        w.marked ? "the station marked it suspect by " + records::LocalText(w.markedEnd, w.markedOffset) : std::string();
    if (w.marked)
      s.stationMarked[name] = marked + "; not flagged here: too few of its failures speak of it (" +
                              std::to_string(w.counted) + " of " + std::to_string(w.reached) +
                              " jobs; the others' units failed on other slots too or the station took them for "
                              "the units')";
    if (w.marked ? w.counted < 2 : w.counted < 3 || w.units.size() < 2) continue;
    const unsigned otherReached = reached - w.reached, otherCounted = counted - w.counted;
    const double rate = static_cast<double>(w.counted) / w.reached;
    const double others = otherReached ? static_cast<double>(otherCounted) / otherReached : 0;
    if (rate < 0.25 || rate < 2 * others) continue;
    std::vector<std::pair<unsigned, std::string>> ranked;
    for (const auto& [cause, n] : w.causes) ranked.emplace_back(n, cause);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::string causes;
    for (const auto& [n, cause] : ranked) causes += (causes.empty() ? "" : ", ") + cause + (n > 1 ? " x" + std::to_string(n) : "");
    char why[200];
    std::snprintf(why, sizeof why, "%u of %u jobs failed here, of %zu units that failed on no other slot (%.0f %%, the other slots %.0f %%)",
                  w.counted, w.reached, w.units.size(), rate * 100, others * 100);
    std::string left;
    if (w.elsewhere)
      left += Plural(w.elsewhere, "failure") + " of " +
              Plural(static_cast<unsigned>(w.elsewhereUnits.size()), "unit") + " that failed on another slot too";
    if (w.judgedUnit)
      left += (left.empty() ? "" : ", ") + Plural(w.judgedUnit, "failure") + " the station took for the unit's";
    if (w.refusals) left += (left.empty() ? "" : " and ") + Plural(w.refusals, "refusal") + " by the terminal";
    s.stationMarked.erase(name);
    s.suspectSlots[name] = std::string(why) + ": " + causes + (left.empty() ? "" : "; not counted: " + left) +
                           (marked.empty() ? "" : "; " + marked) + "; check its cable and hub port";
  }
}

// Why a line that is no record was skipped.
void Classify(std::string_view line, bool lastWithoutEnd, Skipped& skipped) {
  jsontext::FlatObject object;
  if (!jsontext::ParseFlatObject(line, object)) {
    if (lastWithoutEnd) ++skipped.cutOff;
    else ++skipped.notJson;
    return;
  }
  const jsontext::Value* schema = jsontext::Find(object, "schema");
  if (schema && schema->kind == jsontext::Value::Kind::kNumber &&
      std::strtoll(std::string(schema->text).c_str(), nullptr, 10) > records::kSchema)
    ++skipped.laterSchema;
  else
    ++skipped.fieldsMissing;
}

}  // namespace report::detail
