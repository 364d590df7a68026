#include <libpq-fe.h>

#include <memory>

#include "report_db.h"

namespace report {
namespace {

// COPY's text form escapes a backslash and control bytes; the record is
// what was stored.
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

}  // namespace

bool DatabaseBuiltIn() { return true; }

bool ReadDatabase(const std::string& conninfo, bool byTime, Collector& into, std::string& error) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> db(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (!db || PQstatus(db.get()) != CONNECTION_OK) {
    // libpq's message names the host and what failed, never a password.
    error = std::string("the database cannot be reached: ") + (db ? PQerrorMessage(db.get()) : "out of memory");
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return false;
  }
  // One stream of rows, not a result held whole: a year is millions.
  std::unique_ptr<PGresult, decltype(&PQclear)> started(
      PQexec(db.get(), byTime ? "COPY (SELECT rec FROM quenta_records ORDER BY ended, id) TO STDOUT"
                              : "COPY (SELECT rec FROM quenta_records) TO STDOUT"),
      &PQclear);
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    error = std::string("the records table cannot be read: ") + PQerrorMessage(db.get());
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  LineReader reader(into);
  std::string line;
  for (;;) {
    char* row = nullptr;
    const int n = PQgetCopyData(db.get(), &row, 0);
    if (n == -1) break;  // done
    if (n < 0) {
      error = std::string("reading the records broke off: ") + PQerrorMessage(db.get());
      return false;
    }
    size_t length = static_cast<size_t>(n);
    if (length > 0 && row[length - 1] == '\n') --length;
    UnescapeCopyText(row, length, line);
    PQfreemem(row);
    reader.Take(line, false);
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> ended(PQgetResult(db.get()), &PQclear);
  if (PQresultStatus(ended.get()) != PGRES_COMMAND_OK) {
    error = std::string("reading the records broke off: ") + PQerrorMessage(db.get());
    return false;
  }
  return true;
}

}  // namespace report
