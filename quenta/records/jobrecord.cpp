/*
 * Turns a job record into one line of JSON and back, and makes the texts that go with it: times,
 * offsets, ids, slot names and day file names. Both directions are driven by the kFields table:
 * ToJsonLine walks it and lets FieldJson write by kind, while LineParser::Parse matches a line's
 * keys to its rows and reads by the same kinds. A new kind therefore needs a case in both
 * switches. Moments are held as milliseconds since 1970 in UTC; Split takes them apart for writing
 * and ParseUtc puts them together again.
 */
#include "jobrecord.h"

#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "bindingfile.h"
#include "json_text.h"
#include "record_fields.h"

namespace records {
namespace {

using jsontext::Quote;

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 from March, which comes out as 1
  // January 1970.
  z += 719468;
  // Rounds down for negative days too; plain division would round toward zero and make the day of
  // the era negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

struct Parts {
  int year;
  unsigned month, day, hour, minute, second, millis;
};

// Rounds down to the day so that the time of day is never negative: -1 ms leaves a rest of -1,
// which becomes 86399999 on day -1, or 1969-12-31T23:59:59.999.
Parts Split(int64_t ms) {
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) rest += 86400000, --days;
  Parts p{};
  CivilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<unsigned>(rest / 3600000);
  p.minute = static_cast<unsigned>(rest / 60000 % 60);
  p.second = static_cast<unsigned>(rest / 1000 % 60);
  p.millis = static_cast<unsigned>(rest % 1000);
  return p;
}

std::string Optional(const std::string& text) { return text.empty() ? "null" : Quote(text); }
std::string Optional(int64_t n) { return n < 0 ? "null" : std::to_string(n); }

// Digits at `at` of `text` as a number; false when one is not a digit.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
  // Reads without a bounds check: the caller must have checked the length first.
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// By hand: a reader of a year of records parses two of these per record.
bool ParseUtc(std::string_view text, int64_t& ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, milli = 0;
  // The length is tested first and the chain stops at the first failure, so no index here runs
  // past the text.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z' || !Digits(text, 0, 4, y) || !Digits(text, 5, 2, mo) ||
      !Digits(text, 8, 2, d) || !Digits(text, 11, 2, h) || !Digits(text, 14, 2, mi) || !Digits(text, 17, 2, s) ||
      !Digits(text, 20, 3, milli))
    return false;
  // A second of 60 is let through and carries over: 23:59:60 gives the same value as the midnight
  // after it.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970) return false;
  // Only dates of the calendar: no 31st of a short month, no 29 February of
  // a common year.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return false;
  // Days from civil (the inverse of CivilFromDays).
  const int yy = mo <= 2 ? y - 1 : y;
  // Plain division is enough here, as years before 1970 were refused above.
  const int era = yy / 400;
  const unsigned yoe = static_cast<unsigned>(yy - era * 400);
  // Days since 1 March: for 17 December the month counts as 9, (153 * 9 + 2) / 5 is 275, and 16
  // more days make 291.
  const unsigned doy = (153 * static_cast<unsigned>(mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  // Set only once all checks have passed, so a refused text leaves `ms` as it was.
  ms = ((days * 24 + h) * 60 + mi) * 60000LL + s * 1000LL + milli;
  return true;
}

bool ParseOffset(std::string_view text, int& minutes) {
  int h = 0, m = 0;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !Digits(text, 1, 2, h) ||
      !Digits(text, 4, 2, m) || h > 14 || m > 59)
    return false;
  // The sign comes from the character and covers hours and minutes together: "-05:30" gives -330,
  // and "-00:30" gives -30 although its hours are 0.
  minutes = (text[0] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

std::string StationNameForRecords(const std::string& name) {
  if (name.size() <= kMostStationBytes) return name;
  // name[end] is the first byte left out. If a three-byte character fills bytes 254 to 256, byte
  // 255 is a continuation byte, so the cut moves back to 254 and the whole character goes.
  size_t end = kMostStationBytes;
  // Back to the start of the character the cut falls in.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

const char* SlotName(int slot) {
  // Slots count from 1 and the labels from 0. A slot out of range gives "", which FieldJson writes
  // as null.
  return slot >= 1 && slot <= static_cast<int>(bindingfile::kStationSlots) ? bindingfile::kSlotLabels[slot - 1] : "";
}

namespace {

// "2026-12-17T08:30:05" into `out`, digit by digit (a year's report writes
// millions of them); a year outside 0..9999 as printf would.
size_t DateTime(const Parts& p, char* out) {
  // Returns the length, which callers must use: the digit-by-digit path writes no terminating
  // zero. `out` needs room for 40 bytes, as this path may write a longer year.
  if (p.year < 0 || p.year > 9999)
    return static_cast<size_t>(std::snprintf(out, 40, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour,
                                              p.minute, p.second));
  auto two = [](char* at, unsigned v) {
    at[0] = static_cast<char>('0' + v / 10 % 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  const unsigned y = static_cast<unsigned>(p.year);
  two(out, y / 100);
  two(out + 2, y % 100);
  out[4] = '-';
  two(out + 5, p.month);
  out[7] = '-';
  two(out + 8, p.day);
  out[10] = 'T';
  two(out + 11, p.hour);
  out[13] = ':';
  two(out + 14, p.minute);
  out[16] = ':';
  two(out + 17, p.second);
  return 19;
}

}  // namespace

std::string UtcText(int64_t unixMs) {
  const Parts p = Split(unixMs);
  char text[48];
  size_t n = DateTime(p, text);
  // UtcText adds these five characters to DateTime's text itself, since LocalText uses the same
  // text without milliseconds.
  text[n++] = '.';
  text[n++] = static_cast<char>('0' + p.millis / 100);
  text[n++] = static_cast<char>('0' + p.millis / 10 % 10);
  text[n++] = static_cast<char>('0' + p.millis % 10);
  text[n++] = 'Z';
  return std::string(text, n);
}

std::string LocalText(int64_t unixMs, int utcOffsetMinutes) {
  // Moves the moment by the offset and splits it as if it were UTC, so the date shifts too: 23:30
  // UTC at +60 is 00:30 of the next day.
  const Parts p = Split(unixMs + static_cast<int64_t>(utcOffsetMinutes) * 60000);
  char text[48];
  return std::string(text, DateTime(p, text));
}

std::string OffsetText(int utcOffsetMinutes) {
  // Works on the size alone, since dividing a negative number would put a sign on the minutes as
  // well: -330 gives 5 and 30, written "-05:30".
  const int a = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", utcOffsetMinutes < 0 ? '-' : '+', a / 60 % 100, a % 60);
  return text;
}

std::string DayFileName(const platform::WallTime& at, const char* extension) {
  // The first ten characters are the date, as long as the year has four digits.
  return LocalText(at.unixMs, at.utcOffsetMinutes).substr(0, 10) + extension;
}

std::string NewRecordId() {
  // Random bits, mixed with the time and a count so that even a poor source
  // of randomness never repeats an id within a process.
  static std::atomic<uint64_t> count{0};
  std::random_device device;
  uint64_t hi = (uint64_t{device()} << 32) ^ device();
  uint64_t lo = (uint64_t{device()} << 32) ^ device();
  const platform::WallTime now = platform::WallClock();
  // The count goes up atomically, so threads never share one. Multiplying by an odd number modulo
  // 2^64 keeps different counts different.
  lo ^= (static_cast<uint64_t>(now.unixMs) << 20) ^ (++count * 0x9E3779B97F4A7C15ULL);
  hi ^= platform::GetTickCount();
  char text[40];
  // `hi` gives the first 16 digits and `lo` the last 16. The masks hold each group to its width,
  // so the text is 36 characters.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return text;
}

namespace {

// T must be the type of the member named in the field's row; callers pick it by the row's kind, so
// the two must agree in the table.
template <typename T>
T& Member(JobRecord& r, const Field& f) {
  return r.*std::get<T JobRecord::*>(f.member);
}
template <typename T>
const T& Member(const JobRecord& r, const Field& f) {
  return r.*std::get<T JobRecord::*>(f.member);
}

// Gives the value alone, ready to stand after the colon. What a record holds as "nothing" (empty
// optional text, a negative count or group, slot 0) becomes null here.
std::string FieldJson(const JobRecord& r, const Field& f) {
  switch (f.kind) {
    case FieldKind::kText: return Quote(Member<std::string>(r, f));
    case FieldKind::kOptionalText: return Optional(Member<std::string>(r, f));
    case FieldKind::kOptionalCount: return Optional(Member<int64_t>(r, f));
    case FieldKind::kTime: return Quote(UtcText(Member<int64_t>(r, f)));
    case FieldKind::kOffset: return Quote(OffsetText(Member<int>(r, f)));
    case FieldKind::kSlot: {
      const int slot = Member<int>(r, f);
      return slot >= 1 && slot <= 10 ? std::to_string(slot) : std::string("null");
    }
    case FieldKind::kGroup: return Optional(static_cast<int64_t>(Member<int>(r, f)));
    case FieldKind::kCount: return std::to_string(Member<uint32_t>(r, f));
    // Unlike kCount, which writes 0 as a number, a zero here is written as null.
    case FieldKind::kPositive: {
      const uint32_t n = Member<uint32_t>(r, f);
      return n > 0 ? std::to_string(n) : std::string("null");
    }
    case FieldKind::kFlag: return Member<bool>(r, f) ? "true" : "false";
    case FieldKind::kShownIn: return Quote(Member<bool>(r, f) ? "box" : "slot");
    // These last two kinds are worked out from other members of the record; their own row's member
    // is not looked at.
    case FieldKind::kSlotName: return Optional(std::string(SlotName(r.slot)));
    case FieldKind::kJobMs: return std::to_string(r.endedMs - r.startedMs);
  }
  return "null";
}

}  // namespace

std::string ToJsonLine(const JobRecord& r) {
  std::string o = "{\"schema\":" + std::to_string(kSchema);
  for (const Field& f : kFields) {
    o += ",\"";
    // The key goes in as it stands, without Quote, so keys in the table must need no escaping.
    o += f.key;
    o += "\":";
    o += FieldJson(r, f);
  }
  return o + "}";
}

bool FromJsonLine(const std::string& line, JobRecord& r) {
  // The parser's buffers live for this one line; a loop over many lines should hold a LineParser
  // instead.
  LineParser parser;
  return parser.Parse(line, r);
}

bool LineParser::Parse(std::string_view line, JobRecord& r) {
  jsontext::FlatObject& object = m_object;
  // The keys and values are views into `line` or into m_object, so whatever is kept must be copied
  // into `r` before this call returns.
  if (!jsontext::ParseFlatObject(line, object)) return false;
  using K = jsontext::Value::Kind;
  // Each field's member, the last where a key is written twice. Records are
  // written in the table's order: the member after the last one found is
  // tried first, so a record's keys are compared about once each.
  constexpr size_t kAbsent = SIZE_MAX;
  std::array<size_t, std::size(kFields)> at;
  at.fill(kAbsent);
  size_t schemaAt = kAbsent;
  size_t hint = 0;
  const auto& members = object.members;
  for (size_t m = 0; m < members.size(); ++m) {
    const std::string_view key = members[m].first;
    if (key == "schema") {
      schemaAt = m;
      continue;
    }
    // If a line lacks the field at the hint, the guess fails, the scan below finds the key's own
    // row, and the hint goes on from there.
    size_t f = hint < std::size(kFields) && key == kFields[hint].key ? hint : kAbsent;
    for (size_t i = 0; f == kAbsent && i < std::size(kFields); ++i)
      if (key == kFields[i].key) f = i;
    if (f == kAbsent) continue;  // a field of a later station: not read
    at[f] = m;
    hint = f + 1;
  }
  auto valueAt = [&](size_t m) { return m == kAbsent ? nullptr : &members[m].second; };
  // A whole number of JSON within [least, most]; null or absent leaves `out`.
  auto number = [](const jsontext::Value* v, int64_t least, int64_t most, int64_t& out) {
    if (!v || v->kind == K::kNull) return true;
    if (v->kind != K::kNumber) return false;
    const char* begin = v->text.data();
    const char* end = begin + v->text.size();
    long long n = 0;
    // from_chars stops at a point or an exponent, so 1.5 and 1e3 fail the test on `stop`, and a
    // number too large for the type fails the test on `ec`.
    const auto [stop, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || stop != end || n < least || n > most) return false;
    out = n;
    return true;
  };
  int64_t schema = 0;
  // A missing or null schema leaves 0 and is refused, as is one above kSchema, whose fields might
  // mean something else.
  if (!number(valueAt(schemaAt), 1, kSchema, schema) || schema < 1) return false;
  // Every field as a fresh record has it unless the line says otherwise,
  // the strings keeping their room.
  static const JobRecord kFresh;
  // `r` may still hold the record of the line before, so each stored field is set even when the
  // line lacks it; otherwise one job's values would show up in the next.
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    const jsontext::Value* v = valueAt(at[i]);
    const bool absent = !v || v->kind == K::kNull;
    switch (f.kind) {
      case FieldKind::kText:
      case FieldKind::kOptionalText: {
        std::string& s = Member<std::string>(r, f);
        if (absent) {
          s.assign(Member<std::string>(kFresh, f));
        } else {
          if (v->kind != K::kString) return false;
          s.assign(v->text);
        }
        if (f.required && s.empty()) return false;
        break;
      }
      case FieldKind::kTime:
        // A time has no default: a record without one is refused.
        if (absent || v->kind != K::kString || !ParseUtc(v->text, Member<int64_t>(r, f))) return false;
        break;
      case FieldKind::kOffset:
        Member<int>(r, f) = 0;
        if (!absent && (v->kind != K::kString || !ParseOffset(v->text, Member<int>(r, f)))) return false;
        break;
      case FieldKind::kOptionalCount: {
        int64_t n = Member<int64_t>(kFresh, f);
        if (!number(v, INT64_MIN, INT64_MAX, n)) return false;
        Member<int64_t>(r, f) = n;
        break;
      }
      case FieldKind::kSlot:
      case FieldKind::kGroup: {
        int64_t n = Member<int>(kFresh, f);
        // The bounds also take in 0 for a slot and -1 for a group, though FieldJson writes both as
        // null.
        if (!number(v, f.kind == FieldKind::kSlot ? 0 : -1, f.kind == FieldKind::kSlot ? 10 : 4, n)) return false;
        Member<int>(r, f) = static_cast<int>(n);
        break;
      }
      case FieldKind::kCount:
      case FieldKind::kPositive: {
        int64_t n = Member<uint32_t>(kFresh, f);
        // The upper bound makes the cast below lossless.
        if (!number(v, 0, UINT32_MAX, n)) return false;
        Member<uint32_t>(r, f) = static_cast<uint32_t>(n);
        break;
      }
      case FieldKind::kFlag:
        Member<bool>(r, f) = Member<bool>(kFresh, f);
        if (!absent) {
          if (v->kind != K::kBool) return false;
          Member<bool>(r, f) = v->flag;
        }
        break;
      case FieldKind::kShownIn:
        if (!absent && v->kind != K::kString) return false;
        // Any other word, or none, reads as false.
        Member<bool>(r, f) = !absent && v->text == "box";
        break;
      case FieldKind::kSlotName:
      case FieldKind::kJobMs:
        break;  // made from other fields when written
    }
  }
  return true;
}

std::optional<JobRecord> FromJsonLine(const std::string& line) {
  JobRecord r;
  if (!FromJsonLine(line, r)) return std::nullopt;
  return r;
}

}  // namespace records
