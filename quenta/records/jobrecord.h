// One download job as the station keeps it: a JSON object on one line of a
// daily file, for the line's traceability and for quenta-report. Never key
// material. The fields and their meaning are the schema in docs/line-engineer.md; a change
// that a reader of older files would misread raises kSchema. A new field is
// a member here and a row of record_fields.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json_text.h"
#include "system.h"

namespace records {

inline constexpr int kSchema = 2;

// How a job ended: "success" (the slot green), "failed" (the slot red, or a
// box over it), "refused" (a terminal shown on no slot, nothing sent to it).
inline constexpr char kSuccess[] = "success";
inline constexpr char kFailed[] = "failed";
inline constexpr char kRefused[] = "refused";

struct JobRecord {
  std::string recordId;   // unique per record, made once when the job starts; "" in schema 1
  int64_t startedMs = 0;  // UTC, milliseconds since 1970
  int64_t endedMs = 0;
  int utcOffsetMinutes = 0;  // the station's local time, minutes east of UTC
  std::string station;       // [RECORDS] Station, else the computer's name
  std::string version;       // the station program's
  int slot = 0;              // 1..10; 0: shown on no slot
  std::string port;          // "COM23"
  std::string usbLocation;   // "" unknown
  std::string usbSerial;     // "" none
  std::string keyHash;       // 64 hex digits the terminal reported; "" not asked
  int group = -1;            // the KEYHASH group chosen; -1 none
  std::string packageUrl;    // display form, no credentials or query; "" none fetched
  int64_t packageBytes = -1;
  std::string imageMd5;      // of the image that was (to be) sent; "" none
  std::string firmware;      // the group's label, [COS] NAME-<group>; "" not set
  std::string result;        // kSuccess, kFailed, kRefused
  std::string shown;         // the slot's last text, or the box's text
  bool shownInBox = false;
  std::string cause = "none";  // a stable code, see causes.h
  std::string causeWords;      // for people
  std::string nextStep;        // what the operator does next; "" nothing
  uint32_t blocksSent = 0;     // data blocks the terminal acknowledged
  uint32_t blocksTotal = 0;    // data blocks of the body; 0 before the body was known
  int64_t fetchMs = -1;        // the package fetch; -1 none
  int64_t transferMs = -1;     // start frame to the chip's reset answer; -1 not begun
  bool slotSuspect = false;    // the slot was suspect when the job ended
  uint32_t unitAttempt = 0;    // the unit's n-th job since the station started; 0 unknown
  // The unit the station took the job to be: its serial, or for one without
  // "~<slot>-<n>" as told apart by where and when it was plugged; "" unknown.
  std::string unit;
  // What the station took a device-side failure to speak of: "slot" (the
  // path: slot, cable, port), "unit" (the terminal); "" for anything else.
  std::string judged;
};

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
