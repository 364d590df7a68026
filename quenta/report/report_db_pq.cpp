#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "report_db.h"
#include "report_rollup.h"
#include "report_units.h"
#include "report_row.h"

namespace report {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// COPY's text form escapes a backslash and control bytes; the text is what
// was stored.
void UnescapeCopyText(const char* in, size_t n, std::string& out) {
  out.clear();
  for (size_t i = 0; i < n; ++i) {
    if (in[i] != '\\' || i + 1 >= n) {
      out += in[i];
      continue;
    }
    const char c = in[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      default: out += c; break;  // "\\" and any other byte stand for themselves
    }
  }
}

// Streams one COPY out, a row at a time (a year is millions: never a result
// held whole), each row without its line end and unescaped.
bool CopyOut(PGconn* db, const char* query, const std::function<bool(std::string&)>& row, std::string& error,
             bool unescape = true) {
  Result started(PQexec(db, query), &PQclear);
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    error = Trimmed(std::string("the records table cannot be read: ") + PQerrorMessage(db));
    return false;
  }
  std::string text;
  bool readOn = true;
  for (;;) {
    char* data = nullptr;
    const int n = PQgetCopyData(db, &data, 0);
    if (n == -1) break;  // done
    if (n < 0) {
      error = Trimmed(std::string("reading the records broke off: ") + PQerrorMessage(db));
      return false;
    }
    size_t length = static_cast<size_t>(n);
    if (length > 0 && data[length - 1] == '\n') --length;
    if (readOn) {
      if (!unescape || std::string_view(data, length).find('\\') == std::string_view::npos) text.assign(data, length);
      else UnescapeCopyText(data, length, text);
      readOn = row(text);
    }
    PQfreemem(data);
  }
  Result ended(PQgetResult(db), &PQclear);
  if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK) {
    error = Trimmed(std::string("reading the records broke off: ") + PQerrorMessage(db));
    return false;
  }
  return readOn;
}

bool Command(PGconn* db, const char* sql) {
  Result r(PQexec(db, sql), &PQclear);
  return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
}

// Whether the table keeps each record's report row (made by the current
// quenta-records.sql; an older table has none until it is run again).
bool HasReportRows(PGconn* db) {
  Result r(PQexec(db,
                  "SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('public.quenta_records') "
                  "AND attname = 'report_row' AND NOT attisdropped"),
           &PQclear);
  return PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1;
}

// The records that came again under an id with other content (a table of
// an older quenta-records.sql has none).
bool ReadConflicts(PGconn* db, Collector& into, std::string& error) {
  Result there(PQexec(db, "SELECT to_regclass('public.quenta_conflicts') IS NOT NULL"), &PQclear);
  if (PQresultStatus(there.get()) == PGRES_TUPLES_OK && PQntuples(there.get()) == 1 &&
      PQgetvalue(there.get(), 0, 0)[0] != 't')
    return true;
  // Each kept apart with its record, so that the count follows the report's
  // window and filters (the table keeps a bounded sample of each sender's).
  Result r(PQexec(db, "SELECT rec::text FROM public.quenta_conflicts"), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    error = Trimmed(std::string("the records' conflicts cannot be read: ") + PQerrorMessage(db));
    return false;
  }
  records::JobRecord record;
  for (int i = 0; i < PQntuples(r.get()); ++i)
    if (records::FromJsonLine(PQgetvalue(r.get(), i, 0), record)) into.AddConflict(record);
  return true;
}

// Whether the table `name` (schema-qualified) is there.
bool TableThere(PGconn* db, const char* name) {
  const std::string query = std::string("SELECT to_regclass('") + name + "') IS NOT NULL";
  Result there(PQexec(db, query.c_str()), &PQclear);
  return PQresultStatus(there.get()) == PGRES_TUPLES_OK && PQntuples(there.get()) == 1 &&
         PQgetvalue(there.get(), 0, 0)[0] == 't';
}

// How many records came again under an id with other content among those
// `o` selects, as a read of the records counts them.
bool CountConflicts(PGconn* db, const Options& o, unsigned& n, std::string& error) {
  Collector conflicts;
  if (!ReadConflicts(db, conflicts, error)) return false;
  n = conflicts.Finish(o).conflicts;
  return true;
}

// Every record of `query` (one `rec` column) read whole, as from a file.
bool ReadWhole(PGconn* db, const char* query, Collector& into, std::string& error) {
  LineReader reader(into);
  return CopyOut(db, query,
                 [&](std::string& line) {
                   reader.Take(line, false);
                   return true;
                 },
                 error);
}

// The planner's count of the table's rows (kept by ANALYZE and autovacuum);
// 0 when it has none.
size_t EstimatedRows(PGconn* db) {
  Result r(PQexec(db, "SELECT greatest(reltuples, 0)::bigint FROM pg_class WHERE oid = to_regclass('public.quenta_records')"),
           &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return 0;
  return static_cast<size_t>(std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10));
}

// A report row ("q1", then 14 fields split by 0x1F) into what the figures
// count, judged as the record reader judges the record's own fields: the
// database has already held back (NULL) every row whose types or numbers the
// reader could judge otherwise; the times are judged here.
class ReportRowReader {
 public:
  explicit ReportRowReader(Collector& into) : m_into(into) {}
  ~ReportRowReader() { m_into.Skip(m_skipped); }
  ReportRowReader(const ReportRowReader&) = delete;
  ReportRowReader& operator=(const ReportRowReader&) = delete;

  // False for a row of another form (a later table's).
  bool Take(const std::string& row) {
    constexpr size_t kForm = 0, kId = 1, kFields = kReportRowPlaces;
    constexpr size_t kStarted = ReportRowPlace("started"), kEnded = ReportRowPlace("ended"),
                     kOffset = ReportRowPlace("utc_offset"), kStation = ReportRowPlace("station"),
                     kVersion = ReportRowPlace("version"), kSlot = ReportRowPlace("slot"),
                     kSerial = ReportRowPlace("usb_serial"), kGroup = ReportRowPlace("group"),
                     kMd5 = ReportRowPlace("image_md5"), kFirmware = ReportRowPlace("firmware"),
                     kResult = ReportRowPlace("result"), kCause = ReportRowPlace("cause"),
                     kNextStep = ReportRowPlace("next_step");
    std::array<std::string_view, kFields> f;
    size_t count = 0;
    for (size_t at = 0;;) {
      const size_t end = row.find('\x1f', at);
      if (count == kFields) return false;
      f[count++] = std::string_view(row).substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (count != kFields || f[kForm] != kReportRowForm || f[kId].empty() || (f[kId][0] != 'i' && f[kId][0] != 'l'))
      return false;
    JobRecord& r = m_record;
    // The table holds a record id once: only a record without one (schema
    // 1) may be there twice, told from its copies by its whole text.
    m_key.assign(f[kId][0] == 'i' ? std::string_view() : f[kId]);
    m_text.assign(f[kStarted]);
    const bool started = records::ParseUtc(m_text, r.startedMs);
    m_text.assign(f[kEnded]);
    const bool ended = records::ParseUtc(m_text, r.endedMs);
    m_text.assign(f[kOffset]);
    const bool offset = records::ParseOffset(m_text, r.utcOffsetMinutes);
    const bool slot = Number(f[kSlot], 0, 10, r.slot);
    const bool group = Number(f[kGroup], -1, 4, r.group);
    if (!started || !ended || !offset || !slot || !group || f[kResult].empty()) {
      ++m_skipped.fieldsMissing;
      return true;
    }
    r.station.assign(f[kStation]);
    r.version.assign(f[kVersion]);
    r.usbSerial.assign(f[kSerial]);
    r.imageMd5.assign(f[kMd5]);
    r.firmware.assign(f[kFirmware]);
    r.result.assign(f[kResult]);
    r.cause.assign(f[kCause]);
    r.nextStep.assign(f[kNextStep]);
    m_into.Add(r, m_key);
    return true;
  }

 private:
  static bool Number(std::string_view text, int least, int most, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= least && out <= most;
  }

  using JobRecord = records::JobRecord;
  Collector& m_into;
  Skipped m_skipped;
  JobRecord m_record;  // its strings keep their room from row to row
  std::string m_key, m_text;
};

// A connection to the line's database, in a read-only transaction that sees
// every table at one moment; null with `error` when there is none.
Connection Open(const std::string& conninfo, std::string& error) {
  Connection db(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    // libpq's message names the host and what failed, never a password.
    error = Trimmed(std::string("the database cannot be reached: ") + (db ? PQerrorMessage(db.get()) : "out of memory"));
    return Connection(nullptr, &PQfinish);
  }
  // Compiling a plan for one pass over a table costs more than it saves.
  Command(db.get(), "SET jit = off");
  // Names are the line's own: nothing another user made in a schema of the
  // search path stands in for them.
  Command(db.get(), "SET search_path = pg_catalog");
  if (!Command(db.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
    error = Trimmed(std::string("the records table cannot be read: ") + PQerrorMessage(db.get()));
    return Connection(nullptr, &PQfinish);
  }
  return db;
}

// A field of a COPY row: its text (in the row, or unescaped into the row's
// room), or none for NULL.
using Field = std::optional<std::string_view>;

// A row of COPY's text form as it came, split into its fields, each
// unescaped; a NULL is nullopt. The texts stay valid until the next row
// (`room` holds those that had escapes).
void CopyFields(const std::string& row, std::vector<Field>& fields, std::vector<std::string>& room) {
  fields.clear();
  size_t escaped = 0;
  for (size_t at = 0;;) {
    const size_t tab = row.find('\t', at);
    const std::string_view raw = std::string_view(row).substr(at, tab == std::string::npos ? std::string::npos : tab - at);
    if (raw == "\\N") {
      fields.emplace_back(std::nullopt);
    } else if (raw.find('\\') == std::string_view::npos) {
      fields.emplace_back(raw);
    } else {
      if (room.size() <= escaped) room.emplace_back();
      UnescapeCopyText(raw.data(), raw.size(), room[escaped]);
      fields.emplace_back(room[escaped++]);
    }
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
}

int64_t Int(const Field& f) {
  int64_t v = 0;
  if (f) std::from_chars(f->data(), f->data() + f->size(), v);
  return v;
}

// "{1,2,3}" as numbers.
std::vector<int64_t> Ints(const Field& f) {
  std::vector<int64_t> out;
  if (!f || f->size() < 2) return out;
  const char* p = f->data() + 1;
  const char* end = f->data() + f->size() - 1;
  while (p < end) {
    int64_t v = 0;
    const auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) break;
    out.push_back(v);
    p = next < end && *next == ',' ? next + 1 : next;
    if (next == p && *next != ',') break;
  }
  return out;
}

// '{a,"b c"}' (a text[] as COPY writes it) as its texts.
void Texts(const Field& f, std::vector<std::string>& out) {
  out.clear();
  if (!f || f->size() < 2 || f->front() != '{' || f->back() != '}') return;
  const std::string_view body = f->substr(1, f->size() - 2);
  for (size_t at = 0; at < body.size();) {
    std::string item;
    if (body[at] == '"') {
      for (++at; at < body.size() && body[at] != '"'; ++at) {
        if (body[at] == '\\' && at + 1 < body.size()) ++at;
        item += body[at];
      }
      ++at;  // the closing quote
    } else {
      const size_t comma = body.find(',', at);
      item.assign(body.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
      at = comma == std::string_view::npos ? body.size() : comma;
    }
    out.push_back(std::move(item));
    if (at < body.size() && body[at] == ',') ++at;
  }
}

// The rows of a COPY of `query`, each split.
bool CopyRows(PGconn* db, const std::string& query, const std::function<void(const std::vector<Field>&)>& each,
              std::string& error) {
  std::vector<Field> fields;
  std::vector<std::string> room;
  return CopyOut(db, query.c_str(),
                 [&](std::string& row) {
                   CopyFields(row, fields, room);
                   each(fields);
                   return true;
                 },
                 error, false);
}

// The conditions of `o` on a table of hours, slots, key groups and stations.
std::string Where(PGconn* db, const Options& o) {
  const auto [from, to] = RollupHours(o);
  std::string where = " WHERE true";
  if (from != INT64_MIN) where += " AND hour >= " + std::to_string(from);
  if (to != INT64_MAX) where += " AND hour < " + std::to_string(to);
  if (o.slot >= 0) where += " AND slot = " + std::to_string(o.slot);
  if (o.group > -2) where += " AND grp = " + std::to_string(o.group);
  if (!o.station.empty()) {
    // The station's name as a literal of its own: never part of the query.
    char* literal = PQescapeLiteral(db, o.station.data(), o.station.size());
    where += literal ? std::string(" AND station = ") + literal : std::string(" AND false");
    PQfreemem(literal);
  }
  return where;
}

}  // namespace

namespace {

// Whether the figures the database keeps stand for its records (rows
// deleted other than by a month's archive put them out of step: `why`).
bool FiguresStand(PGconn* db, std::string& why) {
  if (!TableThere(db, "public.quenta_figures_state")) return true;
  Result r(PQexec(db, "SELECT stale, since FROM public.quenta_figures_state"), &PQclear);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    why = "the state of the figures cannot be read (grant SELECT on quenta_figures_state, docs/collector.md): the "
          "report is made from the records";
    return false;
  }
  if (PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0)[0] == 't') {
    why = std::string("the figures the database keeps are out of step with its records since ") +
          PQgetvalue(r.get(), 0, 1) +
          " (rows were deleted): the report is made from the records; SELECT public.quenta_rollup_rebuild() "
          "makes the figures anew";
    return false;
  }
  return true;
}

}  // namespace

bool SummarizeDatabase(const std::string& conninfo, const Options& o, Summary& s, bool& answered, std::string& error) {
  answered = false;
  if (!RollupsAnswer(o)) return true;
  Connection db = Open(conninfo, error);
  if (!db) return false;
  // An older table keeps no figures; a role not granted them reads records.
  for (const char* table : {"public.quenta_rollup", "public.quenta_failures", "public.quenta_skipped", "public.quenta_versions"}) {
    if (!TableThere(db.get(), table)) return true;
    const std::string query = std::string("SELECT has_table_privilege('") + table + "', 'SELECT')";
    Result readable(PQexec(db.get(), query.c_str()), &PQclear);
    if (PQresultStatus(readable.get()) != PGRES_TUPLES_OK || PQntuples(readable.get()) != 1 ||
        PQgetvalue(readable.get(), 0, 0)[0] != 't') {
      error = std::string("this role may not read ") + table +
              ", which keeps the report's figures: the report is made from the records (grant SELECT on the "
              "figures' tables, docs/collector.md)";
      return true;
    }
  }
  if (!FiguresStand(db.get(), error)) return true;
  std::vector<RollupRow> rows;
  const std::string where = Where(db.get(), o);
  if (!CopyRows(db.get(),
                "COPY (SELECT hour, station, slot, grp, firmware, cause, result, next_step, jobs, units, first_pass, final, "
                "without_serial, told_apart, minutes, points, spill, spans, bins, counts, first_start, first_offset, last_end, "
                "last_offset, marked_end, marked_offset FROM public.quenta_rollup" + where + ") TO STDOUT",
                [&](const std::vector<Field>& f) {
                  if (f.size() != 26) return;
                  RollupRow r;
                  r.hour = Int(f[0]);
                  r.station = f[1].value_or("");
                  r.slot = static_cast<int>(Int(f[2]));
                  r.group = static_cast<int>(Int(f[3]));
                  r.firmware = f[4].value_or("");
                  r.cause = f[5].value_or("");
                  r.result = static_cast<int>(Int(f[6]));
                  r.nextStep = f[7].value_or("");
                  r.jobs = static_cast<uint64_t>(Int(f[8]));
                  r.units = static_cast<uint64_t>(Int(f[9]));
                  r.firstPass = static_cast<uint64_t>(Int(f[10]));
                  r.final = static_cast<uint64_t>(Int(f[11]));
                  r.withoutSerial = static_cast<uint64_t>(Int(f[12]));
                  r.toldApart = static_cast<uint64_t>(Int(f[13]));
                  r.minutes = static_cast<uint64_t>(Int(f[14]));
                  r.points = static_cast<uint64_t>(Int(f[15]));
                  r.spill = Int(f[16]);
                  r.spans = Ints(f[17]);
                  const std::vector<int64_t> bins = Ints(f[18]), counts = Ints(f[19]);
                  for (size_t i = 0; i < bins.size() && i < counts.size(); ++i)
                    r.times.emplace_back(static_cast<int32_t>(bins[i]), static_cast<uint32_t>(counts[i]));
                  r.firstStart = Int(f[20]);
                  r.firstOffset = static_cast<int>(Int(f[21]));
                  r.lastEnd = Int(f[22]);
                  r.lastOffset = static_cast<int>(Int(f[23]));
                  if (f[24]) r.markedEnd = std::make_pair(Int(f[24]), static_cast<int>(Int(f[25])));
                  rows.push_back(std::move(r));
                },
                error))
    return false;
  std::vector<FailureRow> failures;
  if (!CopyRows(db.get(),
                "COPY (SELECT hour, station, slot, grp, unit_key, cause, judged_unit, jobs FROM public.quenta_failures" +
                    where + ") TO STDOUT",
                [&](const std::vector<Field>& f) {
                  if (f.size() != 8) return;
                  FailureRow r;
                  r.hour = Int(f[0]);
                  r.station = f[1].value_or("");
                  r.slot = static_cast<int>(Int(f[2]));
                  r.group = static_cast<int>(Int(f[3]));
                  if (f[4]) r.unitKey = std::string(*f[4]);
                  r.cause = f[5].value_or("");
                  r.judgedUnit = f[6] && *f[6] == "t";
                  r.jobs = static_cast<uint64_t>(Int(f[7]));
                  failures.push_back(std::move(r));
                },
                error))
    return false;
  RollupExtras extras;
  bool read = CopyRows(db.get(), "COPY (SELECT coalesce(sum(jobs), 0) FROM public.quenta_rollup) TO STDOUT",
                       [&](const auto& f) { extras.records = static_cast<unsigned>(Int(f[0])); }, error) &&
              CopyRows(db.get(), "COPY (SELECT reason, records FROM public.quenta_skipped) TO STDOUT",
                       [&](const auto& f) {
                         if (f.size() != 2 || !f[0]) return;
                         const unsigned n = static_cast<unsigned>(Int(f[1]));
                         if (*f[0] == "later_schema") extras.skipped.laterSchema += n;
                         else if (*f[0] == "implausible") extras.skipped.implausible += n;
                         else if (*f[0] == "not_json") extras.skipped.notJson += n;
                         else extras.skipped.fieldsMissing += n;
                       },
                       error) &&
              CopyRows(db.get(), "COPY (SELECT version FROM public.quenta_versions ORDER BY seen) TO STDOUT",
                       [&](const auto& f) {
                         if (!f.empty() && f[0]) extras.versions.emplace_back(*f[0]);
                       },
                       error) &&
              CountConflicts(db.get(), o, extras.conflicts, error);
  if (!read) return false;
  s = SummaryOfRollups(rows, failures, o, extras);
  answered = true;
  return true;
}

bool EachDatabaseUnit(const std::string& conninfo, Collector::UnitTotals& totals,
                      const std::function<void(const Summary::Unit&)>& each, bool& answered, std::string& error) {
  answered = false;
  Connection db = Open(conninfo, error);
  if (!db) return false;
  if (!TableThere(db.get(), "public.quenta_units")) return true;
  Result readable(PQexec(db.get(), "SELECT has_table_privilege('public.quenta_units', 'SELECT')"), &PQclear);
  if (PQresultStatus(readable.get()) != PGRES_TUPLES_OK || PQgetvalue(readable.get(), 0, 0)[0] != 't') {
    error = "this role may not read public.quenta_units, which keeps the units: the list is made from the records "
            "(grant SELECT on the figures' tables, docs/collector.md)";
    return true;
  }
  if (!FiguresStand(db.get(), error)) return true;
  if (!CopyRows(db.get(),
                "COPY (SELECT count(*), count(*) FILTER (WHERE last_result <> 0), count(*) FILTER (WHERE told_set_aside) "
                "FROM public.quenta_units) TO STDOUT",
                [&](const auto& f) {
                  if (f.size() != 3) return;
                  totals.units = static_cast<unsigned>(Int(f[0]));
                  totals.never = static_cast<unsigned>(Int(f[1]));
                  totals.setAside = static_cast<unsigned>(Int(f[2]));
                },
                error))
    return false;
  answered = true;
  if (!each) return true;
  UnitFacts facts;
  Summary::Unit u;
  std::vector<std::string> causeNames;
  if (!CopyRows(db.get(),
                // A unit of one job (most of them) sends its slot and cause
                // once, not as lists.
                "COPY (SELECT unit_key, jobs, first_started, first_offset, first_result, last_started, last_offset, "
                "last_result, told_set_aside, first_slot, first_lasted, first_cause, CASE WHEN jobs > 1 THEN slots END, "
                "CASE WHEN jobs > 1 THEN slot_started END, CASE WHEN jobs > 1 THEN slot_lasted END, "
                "CASE WHEN jobs > 1 THEN causes END, CASE WHEN jobs > 1 THEN cause_jobs END FROM public.quenta_units "
                "ORDER BY (last_result <> 0) DESC, first_started, serial COLLATE \"C\", unit_key COLLATE \"C\") TO STDOUT",
                [&](const auto& f) {
                  if (f.size() != 17 || !f[0]) return;
                  facts.key = *f[0];
                  facts.jobs = static_cast<unsigned>(Int(f[1]));
                  facts.firstStarted = Int(f[2]);
                  facts.firstOffset = static_cast<int>(Int(f[3]));
                  facts.firstFailed = Int(f[4]) != 0;
                  facts.lastStarted = Int(f[5]);
                  facts.lastOffset = static_cast<int>(Int(f[6]));
                  facts.lastFailed = Int(f[7]) != 0;
                  facts.toldSetAside = f[8] && *f[8] == "t";
                  facts.slots.clear();
                  facts.causes.clear();
                  if (!f[12]) {
                    facts.slots.emplace_back(facts.firstStarted, static_cast<int32_t>(Int(f[10])), static_cast<int>(Int(f[9])));
                    if (facts.firstFailed && f[11]) facts.causes.emplace_back(*f[11], 1);
                  } else {
                    const std::vector<int64_t> slots = Ints(f[12]), started = Ints(f[13]), lasted = Ints(f[14]);
                    for (size_t i = 0; i < slots.size() && i < started.size() && i < lasted.size(); ++i)
                      facts.slots.emplace_back(started[i], static_cast<int32_t>(lasted[i]), static_cast<int>(slots[i]));
                    Texts(f[15], causeNames);
                    const std::vector<int64_t> failures = Ints(f[16]);
                    for (size_t i = 0; i < causeNames.size() && i < failures.size(); ++i)
                      facts.causes.emplace_back(causeNames[i], static_cast<uint32_t>(failures[i]));
                  }
                  DescribeUnit(facts, u);
                  each(u);
                },
                error))
    return false;
  answered = true;
  return true;
}

bool DatabaseBuiltIn() { return true; }

bool ReadDatabase(const std::string& conninfo, bool wholeRecords, Collector& into, std::string& error,
                  const Options* only) {
  Connection db = Open(conninfo, error);
  if (!db) return false;
  if (only && !only->unit.empty()) {
    // The unit's serial as a literal of its own: never part of the query.
    char* serial = PQescapeLiteral(db.get(), only->unit.data(), only->unit.size());
    if (!serial) return error = "the unit's serial cannot be asked for", false;
    const std::string query = std::string("COPY (SELECT rec FROM public.quenta_records WHERE serial = ") + serial +
                              " ORDER BY ended, id) TO STDOUT";
    PQfreemem(serial);
    return ReadWhole(db.get(), query.c_str(), into, error) && ReadConflicts(db.get(), into, error);
  }
  if (wholeRecords || !HasReportRows(db.get()))
    return ReadWhole(db.get(),
                     wholeRecords ? "COPY (SELECT rec FROM public.quenta_records ORDER BY ended, id) TO STDOUT"
                                  : "COPY (SELECT rec FROM public.quenta_records) TO STDOUT",
                     into, error) &&
           ReadConflicts(db.get(), into, error);
  into.Reserve(EstimatedRows(db.get()));
  bool laterForm = false;
  {
    ReportRowReader rows(into);
    if (!CopyOut(db.get(), "COPY (SELECT report_row FROM public.quenta_records WHERE report_row IS NOT NULL) TO STDOUT",
                 [&](std::string& row) { return rows.Take(row) || (laterForm = true, false); }, error)) {
      if (laterForm)
        error = "the records table holds report rows of a later form than this quenta-report reads; "
                "use the quenta-report of the line's quenta-records.sql";
      return false;
    }
  }
  if (!ReadWhole(db.get(), "COPY (SELECT rec FROM public.quenta_records WHERE report_row IS NULL) TO STDOUT", into,
                 error))
    return false;
  return ReadConflicts(db.get(), into, error);
}

}  // namespace report
