// Every field of a job record, declared once: its member, its JSON key, how
// its value is written and read, and its column in the report's list of
// jobs. The writer, the reader and the CSV go by this table, in the order
// records are written. A new field is a member and a row, both here.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace records {

// One download job as the station keeps it (jobrecord.h writes and reads it).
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

enum class FieldKind {
  kText,           // a string, always written
  kOptionalText,   // a string; "" is written as null
  kOptionalCount,  // an int64_t; -1 is written as null
  kTime,           // int64_t ms since 1970 UTC, written "2026-12-17T08:30:05.123Z"
  kOffset,         // int minutes east of UTC, written "+01:00"
  kSlot,           // int 1..10; 0 is written as null
  kGroup,          // int 0..4; -1 is written as null
  kCount,          // uint32_t, always written
  kPositive,       // uint32_t; 0 is written as null
  kFlag,           // bool
  kShownIn,        // bool, written "box" (true) or "slot"
  kSlotName,       // written from the slot ("One".."Ten"), never read
  kJobMs,          // written as ended - started, never read
};

using FieldMember = std::variant<std::monostate, std::string JobRecord::*, int64_t JobRecord::*, int JobRecord::*,
                                 uint32_t JobRecord::*, bool JobRecord::*>;

struct Field {
  const char* key;
  FieldKind kind;
  FieldMember member;
  bool required;        // a record without it is no record
  const char* csv;      // its column's name in the report's list of jobs; nullptr: not there
  int csvColumn;        // that column's place, from 0
};

// In the order records are written (after "schema").
inline constexpr Field kFields[] = {
    {"record_id", FieldKind::kOptionalText, &JobRecord::recordId, false, "record_id", 0},
    {"started", FieldKind::kTime, &JobRecord::startedMs, true, "started", 1},
    {"ended", FieldKind::kTime, &JobRecord::endedMs, true, "ended", 2},
    {"utc_offset", FieldKind::kOffset, &JobRecord::utcOffsetMinutes, false, "utc_offset", 3},
    {"station", FieldKind::kText, &JobRecord::station, false, "station", 4},
    {"version", FieldKind::kText, &JobRecord::version, false, "version", 5},
    {"slot", FieldKind::kSlot, &JobRecord::slot, false, "slot", 6},
    {"slot_name", FieldKind::kSlotName, std::monostate{}, false, nullptr, -1},
    {"port", FieldKind::kText, &JobRecord::port, false, "port", 7},
    {"usb_location", FieldKind::kOptionalText, &JobRecord::usbLocation, false, "usb_location", 8},
    {"usb_serial", FieldKind::kOptionalText, &JobRecord::usbSerial, false, "usb_serial", 9},
    {"key_hash", FieldKind::kOptionalText, &JobRecord::keyHash, false, "key_hash", 10},
    {"group", FieldKind::kGroup, &JobRecord::group, false, "group", 11},
    {"package_url", FieldKind::kOptionalText, &JobRecord::packageUrl, false, "package_url", 12},
    {"package_bytes", FieldKind::kOptionalCount, &JobRecord::packageBytes, false, "package_bytes", 13},
    {"image_md5", FieldKind::kOptionalText, &JobRecord::imageMd5, false, "image_md5", 14},
    {"result", FieldKind::kText, &JobRecord::result, true, "result", 16},
    {"shown", FieldKind::kText, &JobRecord::shown, false, "shown", 17},
    {"shown_in", FieldKind::kShownIn, &JobRecord::shownInBox, false, "shown_in_box", 18},
    {"cause", FieldKind::kText, &JobRecord::cause, false, "cause", 19},
    {"cause_words", FieldKind::kOptionalText, &JobRecord::causeWords, false, "cause_words", 20},
    {"next_step", FieldKind::kOptionalText, &JobRecord::nextStep, false, "next_step", 21},
    {"blocks_sent", FieldKind::kCount, &JobRecord::blocksSent, false, "blocks_sent", 22},
    {"blocks_total", FieldKind::kCount, &JobRecord::blocksTotal, false, "blocks_total", 23},
    {"fetch_ms", FieldKind::kOptionalCount, &JobRecord::fetchMs, false, "fetch_ms", 24},
    {"transfer_ms", FieldKind::kOptionalCount, &JobRecord::transferMs, false, "transfer_ms", 25},
    {"job_ms", FieldKind::kJobMs, std::monostate{}, false, nullptr, -1},
    {"firmware", FieldKind::kOptionalText, &JobRecord::firmware, false, "firmware", 15},
    {"slot_suspect", FieldKind::kFlag, &JobRecord::slotSuspect, false, "slot_suspect", 26},
    {"unit_attempt", FieldKind::kPositive, &JobRecord::unitAttempt, false, "unit_attempt", 27},
    {"unit", FieldKind::kOptionalText, &JobRecord::unit, false, "unit", 28},
    {"judged", FieldKind::kOptionalText, &JobRecord::judged, false, "judged", 29},
};

// The job list's columns: one for each field it shows, placed 0 to
// kCsvColumns - 1, each once.
constexpr int CountCsvColumns() {
  int n = 0;
  for (const Field& f : kFields) n += f.csv ? 1 : 0;
  return n;
}
inline constexpr int kCsvColumns = CountCsvColumns();
constexpr bool EachCsvColumnOnce() {
  for (int column = 0; column < kCsvColumns; ++column) {
    int placed = 0;
    for (const Field& f : kFields) placed += f.csv && f.csvColumn == column ? 1 : 0;
    if (placed != 1) return false;
  }
  return true;
}
static_assert(EachCsvColumnOnce(), "the shown fields take the columns 0 to kCsvColumns - 1, each once");

}  // namespace records
