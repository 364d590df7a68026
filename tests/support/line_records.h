// A line's records made up for tests and benchmarks: `jobs` records of ten
// stations, one folder and day file per station, as the stations keep them.
#pragma once

#include <fstream>
#include <random>
#include <string>

#include "jobrecord.h"
#include "test_support.h"

namespace testsupport {

// Plain: one in ten jobs fails (unplugged) and its unit comes back once.
// Varied: failures spread over causes, slots and groups, refusals without
// a unit, units that never pass, two days and a second firmware, what the
// station said of slot Three and of the failures.
inline void GenerateLineRecords(const std::string& folder, int jobs, bool varied = false) {
  std::mt19937 random(17);
  const int64_t start = 20804LL * 86400000;  // 2026-12-17
  std::ofstream files[10];
  for (int s = 0; s < 10; ++s) {
    MakeDirs(folder + "/st" + std::to_string(s));
    files[s].open(folder + "/st" + std::to_string(s) + "/2026-12-17.jsonl");
  }
  static const char* const kCauses[] = {"unplugged", "no_answer", "bad_answer", "key_mismatch", "fetch_failed"};
  int unit = 0;
  for (int i = 0; i < jobs; ++i) {
    records::JobRecord r;
    const int station = i % 10;
    r.recordId = records::NewRecordId();
    r.startedMs = start + static_cast<int64_t>(i) * (varied ? 90000 : 3000);
    r.endedMs = r.startedMs + 20000 + static_cast<int64_t>(random() % 20000);
    r.utcOffsetMinutes = 60;
    r.station = "Line 2 station " + std::to_string(station);
    r.version = "1.0.0";
    r.slot = 1 + static_cast<int>(random() % 10);
    r.port = "COM" + std::to_string(10 + r.slot);
    r.usbSerial = "A" + std::to_string(unit);
    const bool fails = random() % 10 == 0;
    if (!fails) ++unit;  // a failed unit comes back once
    r.group = 0;
    r.result = fails ? records::kFailed : records::kSuccess;
    r.cause = fails ? "unplugged" : "none";
    r.imageMd5 = "1efe460f3d845c6372c6ead4476873e5";
    r.blocksTotal = r.blocksSent = 120;
    if (varied) {
      if (fails) {
        r.cause = kCauses[random() % 5];
        r.causeWords = std::string("the cause \"") + r.cause + "\", with, a comma";
        r.nextStep = i % 7 == 0 ? "set the terminal aside for repair" : "Unplug the terminal and plug it in again";
        r.judged = i % 4 == 0 ? "unit" : "slot";
        if (r.slot == 3 && random() % 2 == 0) ++unit;  // a unit left for good
      }
      r.slotSuspect = r.slot == 3 && i % 2 == 0;
      if (random() % 50 == 0) {
        r.result = records::kRefused;
        r.cause = "no_slot";
        r.slot = 0;
        r.usbSerial.clear();
      }
      if (i % 3 == 0) {
        r.group = 1;
        r.imageMd5 = "5d41402abc4b2a76b9719d911017c592";
        r.firmware = "TK21-B v2.0";
      }
      r.unitAttempt = 1 + static_cast<unsigned>(random() % 2);
      r.fetchMs = 100 + static_cast<int64_t>(random() % 400);
      r.transferMs = r.endedMs - r.startedMs - 500;
    }
    files[station] << records::ToJsonLine(r) << '\n';
  }
}

}  // namespace testsupport
