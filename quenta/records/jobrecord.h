// One download job as the station keeps it: a JSON object on one line of a
// daily file, for the line's traceability and for quenta-report. Never key
// material. The fields and their meaning are the schema in docs/line-engineer.md; a change
// that a reader of older files would misread raises kSchema. The record and
// its fields are declared in record_fields.h, a field's member beside its row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_text.h"
#include "record_fields.h"
#include "system.h"

namespace records {

inline constexpr int kSchema = 2;

// How a job ended: "success" (the slot green), "failed" (the slot red, or a
// box over it), "refused" (a terminal shown on no slot, nothing sent to it).
inline constexpr char kSuccess[] = "success";
inline constexpr char kFailed[] = "failed";
inline constexpr char kRefused[] = "refused";


// A new record id: 32 random hex digits as 8-4-4-4-12, unique across
// stations (a collector drops a record it has seen by it).
std::string NewRecordId();

// The record as one line of JSON, no newline.
std::string ToJsonLine(const JobRecord& r);
// A line written by ToJsonLine (of this schema or an older one); nullopt for
// a line that is cut off or not a record.
std::optional<JobRecord> FromJsonLine(const std::string& line);
// The same into `r`. False, `r` unspecified, for no record.
bool FromJsonLine(const std::string& line, JobRecord& r);

// Reads lines as FromJsonLine does into buffers it keeps from line to line
// (a reader of a year of records keeps one; `r`'s strings keep their room
// too). Its owner's alone. Not per thread: a thread_local with a destructor
// is freed in the wrong order when a thread ends under MinGW.
class LineParser {
 public:
  bool Parse(std::string_view line, JobRecord& r);

 private:
  jsontext::FlatObject m_object;
};

// "2026-12-17T08:30:05.123Z"
std::string UtcText(int64_t unixMs);
// The local wall time, "2026-12-17T09:30:05" (for offset +60).
std::string LocalText(int64_t unixMs, int utcOffsetMinutes);
// "+01:00", "-05:30", "+00:00"
std::string OffsetText(int utcOffsetMinutes);
// The inverses, as a record's fields are read: false for any other text.
bool ParseUtc(std::string_view text, int64_t& ms);
bool ParseOffset(std::string_view text, int& minutes);
// The day's file name for a moment, by the local date: "2026-12-17.jsonl".
std::string DayFileName(const platform::WallTime& at, const char* extension);

// The label of slot 1..10, "One".."Ten"; "" for 0.
const char* SlotName(int slot);
// A station's name as its records carry it: at most kMostStationBytes (what
// a syslog host name holds, so that the collector's files and its database
// name the station alike), cut where no UTF-8 character is split.
inline constexpr size_t kMostStationBytes = 255;
std::string StationNameForRecords(const std::string& name);

}  // namespace records
