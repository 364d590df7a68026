/*
 * Stands in for the database reader in a build without libpq: each read fails at once, its inputs
 * untouched, with an error pointing to the collector's files.
 */
#include "report_db.h"

namespace report {

bool DatabaseBuiltIn() { return false; }

bool ReadDatabase(const std::string&, bool, Collector&, std::string& error, const Options*) {
  error = "this build reads no database (it was built without libpq): give the collector's files instead";
  return false;
}

bool SummarizeDatabase(const std::string&, const Options&, Summary&, bool& answered, std::string& error) {
  answered = false;
  error = "this build reads no database (it was built without libpq): give the collector's files instead";
  // False rather than true with `answered` false, which would send the caller on to read the
  // records from the same database.
  return false;
}

bool EachDatabaseUnit(const std::string&, Collector::UnitTotals&, const std::function<void(const Summary::Unit&)>&,
                      bool& answered, std::string& error) {
  // Cleared on failure too; `totals` stays as it came.
  answered = false;
  error = "this build reads no database (it was built without libpq): give the collector's files instead";
  return false;
}

}  // namespace report
