#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "report_db.h"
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
bool CopyOut(PGconn* db, const char* query, const std::function<bool(std::string&)>& row, std::string& error) {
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
      if (std::string_view(data, length).find('\\') == std::string_view::npos) text.assign(data, length);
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

}  // namespace

bool DatabaseBuiltIn() { return true; }

bool ReadDatabase(const std::string& conninfo, bool wholeRecords, Collector& into, std::string& error) {
  Connection db(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    // libpq's message names the host and what failed, never a password.
    error = Trimmed(std::string("the database cannot be reached: ") + (db ? PQerrorMessage(db.get()) : "out of memory"));
    return false;
  }
  // Compiling a plan for one pass over a table costs more than it saves.
  Command(db.get(), "SET jit = off");
  // Names are the line's own: nothing another user made in a schema of the
  // search path stands in for them.
  Command(db.get(), "SET search_path = pg_catalog");
  // Both reads below see the table at one moment.
  if (!Command(db.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
    error = Trimmed(std::string("the records table cannot be read: ") + PQerrorMessage(db.get()));
    return false;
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
