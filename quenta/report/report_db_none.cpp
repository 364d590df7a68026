/*
 * Satisfies the database interface without libpq: each read fails with a message, the collector
 * untouched.
 */
#include "report_db.h"

namespace report {

bool DatabaseBuiltIn() { return false; }

bool ReadDatabase(const std::string&, bool, Collector&, std::string& error) {
  error = "this build reads no database (it was built without libpq): give the collector's files instead";
  return false;
}

}  // namespace report
