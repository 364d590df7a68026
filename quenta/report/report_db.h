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
// PGPASSWORD, never the command line) into `into`; `byTime`: in the order
// of their end (a job list), else as the table holds them (the figures do
// not depend on it, and the database's sort costs a year's report seconds).
// False with `error` when the database cannot be read.
bool ReadDatabase(const std::string& conninfo, bool byTime, Collector& into, std::string& error);

}  // namespace report
