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
// PGPASSWORD, never the command line) into `into`. `wholeRecords`: every
// field of each record, in the order of their end (the job list); else only
// what the figures count, from each record's report row where the table
// keeps one (a year's jsonb turned back into text costs seconds), in the
// table's order (the figures do not depend on it). False with `error` when
// the database cannot be read.
bool ReadDatabase(const std::string& conninfo, bool wholeRecords, Collector& into, std::string& error);

}  // namespace report
