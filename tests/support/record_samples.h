// Job records the tests of records and of the report start from: one with
// every field set, and a unit's job at a minute of a morning.
#pragma once

#include <cstdint>
#include <string>

#include "causes.h"
#include "jobrecord.h"

namespace testsupport {

inline constexpr int64_t kDay = 86400000;
inline constexpr int64_t k2026_12_17 = 20804 * kDay;  // 2026-12-17T00:00:00Z

inline records::JobRecord Full() {
  records::JobRecord r;
  r.startedMs = k2026_12_17 + 8 * 3600000 + 123;
  r.endedMs = r.startedMs + 42500;
  r.utcOffsetMinutes = 60;
  r.station = "LINE-3 \"east\"";
  r.version = "1.0.0";
  r.slot = 3;
  r.port = "COM23";
  r.usbLocation = "1-2.3";
  r.usbSerial = "SN\\0042\x01";
  r.keyHash = std::string(64, 'A');
  r.group = 2;
  r.packageUrl = "https://pkg.line/fw/g2.pkg";
  r.packageBytes = 524288;
  r.imageMd5 = "0123456789abcdef0123456789abcdef";
  r.result = records::kFailed;
  r.shown = "update down error";
  r.shownInBox = true;  // every field away from its default (RecordFields.TheTestRecordSetsEveryField)
  r.cause = causes::kUnplugged;
  r.causeWords = "unplugged at block 3 of 130\nsecond line, caf\xc3\xa9";
  r.nextStep = causes::kPlugAgain;
  r.blocksSent = 2;
  r.blocksTotal = 130;
  r.fetchMs = 812;
  r.transferMs = 3120;
  r.recordId = "0f3c2a1e-9b7d-4c2e-8a61-5d0e4f3b2a19";
  r.firmware = "TK21-A v1.2.0";
  r.slotSuspect = true;
  r.unitAttempt = 3;
  r.unit = "SN\\0042\x01";
  r.judged = "slot";
  return r;
}

// One unit's jobs at local minutes past 08:00 on 2026-12-17 (+60).
inline records::JobRecord UnitJob(const char* serial, int minute, const char* result, int slot = 1, int seconds = 60) {
  records::JobRecord r;
  r.startedMs = k2026_12_17 + (7 * 60 + minute) * 60000LL;
  r.endedMs = r.startedMs + seconds * 1000LL;
  r.utcOffsetMinutes = 60;
  r.station = "ST1";
  r.slot = slot;
  r.usbSerial = serial;
  r.group = 0;
  r.result = result;
  r.cause = std::string(result) == records::kSuccess ? causes::kNone : causes::kUnplugged;
  return r;
}

}  // namespace testsupport
