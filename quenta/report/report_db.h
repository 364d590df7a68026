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
// `only` (when given): the records of its unit alone, where it names one
// (a unit's history reads its own records, by the table's index).
bool ReadDatabase(const std::string& conninfo, bool wholeRecords, Collector& into, std::string& error,
                  const Options* only = nullptr);
// Every unit the database keeps (quenta_units), in the list's order, one at
// a time; `answered` false where the table keeps none (the caller reads
// records). `totals` before the first; `each` null: the totals alone.
bool EachDatabaseUnit(const std::string& conninfo, Collector::UnitTotals& totals,
                      const std::function<void(const Summary::Unit&)>& each, bool& answered, std::string& error);
// The report of `o` from the figures the database keeps up to date
// (quenta_rollup), where they answer it (RollupsAnswer) and the table keeps
// them; `answered` false otherwise (the caller reads records; `error` may
// say why, a note). False with `error` when the database cannot be read.
bool SummarizeDatabase(const std::string& conninfo, const Options& o, Summary& s, bool& answered, std::string& error);

}  // namespace report
