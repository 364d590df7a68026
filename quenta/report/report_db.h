// The line's records database (the collector's PostgreSQL table) as a
// source of the same figures as the records files.
#pragma once

#include <string>

#include "report.h"

namespace report {

// Whether this build reads databases (libpq was there).
bool DatabaseBuiltIn();
// Reads every record of the table quenta_records at `conninfo` (a libpq
// connection string or postgresql:// URI; the password from ~/.pgpass or
// PGPASSWORD, never the command line) into `into`, by their end time.
// False with `error` when the database cannot be read.
bool ReadDatabase(const std::string& conninfo, Collector& into, std::string& error);

}  // namespace report
