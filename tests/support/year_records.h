// A line's year of job records as the line makes them, seeded: ten stations
// of ten slots, ~50 s a job, two shifts a day (06:00-22:00 local, +08:00,
// with a handover and two meal breaks), Sundays off; every field of the
// record filled as the station fills it (~820 bytes a line); one file per
// station and local day, named by the local date the job ended, as the
// station and the collector name them. 3 % of jobs fail, over seven causes;
// a failed unit comes back on a slot of the same station a few minutes later
// (most pass then; a unit that fails twice is set aside); 8 % of units have
// no USB serial and go by the name the station gave them; a few terminals
// come on no slot; one worn slot for a fortnight, which the station marks;
// a new firmware for group 0 half way through. What the tests and the
// benchmarks measure the report on: the same seed makes the same lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jobrecord.h"
#include "test_support.h"

namespace testsupport {

struct YearShape {
  uint64_t seed = 48;
  size_t records = 1'000'000;  // made in all, the last day cut where they are reached
  int stations = 10;           // "Line 2 station 01".., each in a folder of its own ("l2-st01")
  int firstStation = 1;        // a station's own year alone: stations 1, firstStation N
  int64_t firstDay = 20458;    // 2026-01-05, a Monday, in days since 1970 (local)
  int offsetMinutes = 480;     // the line's local time, minutes east of UTC
  bool stationFolders = true;  // false: the day files straight in the folder, as a station keeps them
};

// What was made: the files (sorted), the lines in all, the span of days.
struct YearMade {
  std::vector<std::string> files;
  size_t records = 0, bytes = 0, failed = 0, refused = 0, serialless = 0;
  std::string firstDay, lastDay;  // local dates, "2026-01-05"
  std::string aSerial;            // a unit that was retried, for a unit's history
};

namespace year_detail {

inline std::string Hex(std::mt19937_64& random, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(digits), '0');
  for (char& c : out) c = kDigits[random() & 15];
  return out;
}

inline std::string RecordIdFrom(std::mt19937_64& random) {
  std::string id = Hex(random, 32);
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
         id.substr(20);
}

struct Firmware {
  std::string label, md5, url, keyHash;
  int64_t bytes;
};

struct Cause {
  const char* code;
  const char* shown;
  const char* judged;  // "slot", "unit" or "" (the station's own)
  int weight;
};
// Seven causes, as a line meets them.
inline const Cause kCauses[] = {
    {"unplugged", "update down error", "slot", 30},      {"no-answer", "update start error", "slot", 20},
    {"bad-answer", "upate hash error", "slot", 12},      {"not-taking-data", "update down error", "slot", 10},
    {"out-of-sequence", "update down error", "slot", 8}, {"refused", "The security chip failed to reset", "unit", 12},
    {"port-open", "Open the serial port failed", "", 8},
};

struct Pending {
  std::string serial, unit;
  int64_t readyMs;
  uint32_t attempts;
  bool unitFault;
};

}  // namespace year_detail

// Writes the year under `folder` ("" no files); `each` (when given) sees
// every line as it is made, in the order of the jobs' ends per station and
// day.
inline YearMade WriteYear(const std::string& folder, const YearShape& shape,
                          const std::function<void(const std::string& line)>& each = {}) {
  using namespace year_detail;
  std::mt19937_64 random(shape.seed);
  auto uniform = [&](double low, double high) {
    return low + (high - low) * static_cast<double>(random() >> 11) / 9007199254740992.0;
  };
  auto chance = [&](double p) { return uniform(0, 1) < p; };
  std::normal_distribution<double> jobTime(43.0, 2.5);
  int causeWeights = 0;
  for (const Cause& c : kCauses) causeWeights += c.weight;
  const std::vector<Firmware> firmware = {
      {"TK21-B v2.3.1", Hex(random, 32), "http://pkg.line2/cos/TK21-B_2.3.1.pkg",
       Hex(random, 64), 1482752},
      {"TK21-C v1.9.0", Hex(random, 32), "http://pkg.line2/cos/TK21-C_1.9.0.pkg",
       Hex(random, 64), 1377280},
      {"TK21-B v2.4.0", Hex(random, 32), "http://pkg.line2/cos/TK21-B_2.4.0.pkg",
       Hex(random, 64), 1490944},
  };
  const size_t days = (shape.records + static_cast<size_t>(shape.stations) * 10700 - 1) /
                      (static_cast<size_t>(shape.stations) * 10700);
  YearMade made;
  std::map<std::string, std::unique_ptr<std::ofstream>> open;  // a station's files of one day
  std::vector<uint64_t> unitCount(static_cast<size_t>(shape.stations), 0);
  std::string line;
  size_t day = 0;
  for (int64_t date = shape.firstDay; made.records < shape.records; ++date) {
    // 1970-01-01 was a Thursday: day 3 of the week counted from Monday.
    if ((date + 3) % 7 == 6) continue;  // Sunday
    const int64_t midnight = (date * 1440 - shape.offsetMinutes) * 60000LL;
    const bool newFirmware = day * 2 >= days;
    ++day;
    for (int s = 0; s < shape.stations && made.records < shape.records; ++s) {
      char name[32], host[16];
      const int number = shape.firstStation + s;
      std::snprintf(name, sizeof name, "Line 2 station %02d", number);
      std::snprintf(host, sizeof host, "l2-st%02d", number);
      const bool wornFortnight = number == 4 && day >= 30 && day < 44;
      // The day's jobs of all ten slots, each slot's one after another.
      std::vector<records::JobRecord> jobs;
      std::deque<Pending> retries;
      uint64_t unnamed = 0;
      char runTag[8];  // the station's run, which its names of units without a serial carry
      std::snprintf(runTag, sizeof runTag, "%06u", static_cast<unsigned>(random() % 1000000));
      int64_t slotAt[10];
      for (int64_t& t : slotAt) t = midnight + 6 * 3600000LL + static_cast<int64_t>(uniform(0, 120000));
      const int64_t breaks[][2] = {{11 * 60 + 30, 12 * 60}, {14 * 60, 14 * 60 + 5}, {18 * 60, 18 * 60 + 30}};
      for (bool more = true; more;) {
        more = false;
        for (int slot = 1; slot <= 10; ++slot) {
          int64_t& at = slotAt[slot - 1];
          for (const auto& b : breaks)
            if (at >= midnight + b[0] * 60000LL && at < midnight + b[1] * 60000LL)
              at = midnight + b[1] * 60000LL + static_cast<int64_t>(uniform(0, 90000));
          if (at >= midnight + 22 * 3600000LL) continue;
          more = true;
          records::JobRecord r;
          r.recordId = RecordIdFrom(random);
          r.station = name;
          r.version = "1.4.2";
          r.slot = slot;
          r.port = "COM" + std::to_string(20 + slot);
          r.usbLocation = "Port_#" + std::string(slot < 10 ? "000" : "00") + std::to_string(slot) + ".Hub_#000" +
                          std::to_string(1 + (slot - 1) / 4);
          r.utcOffsetMinutes = shape.offsetMinutes;
          Pending unit;
          if (!retries.empty() && retries.front().readyMs <= at) {
            unit = retries.front();
            retries.pop_front();
            ++unit.attempts;
          } else {
            unit.attempts = 1;
            unit.unitFault = chance(0.003);  // a terminal that fails wherever it goes
            if (chance(0.08)) {
              unit.unit = "~" + std::string(records::SlotName(slot)) + "-" + std::to_string(++unnamed) + "/" + runTag;
            } else {
              char serial[24];
              std::snprintf(serial, sizeof serial, "QT%02d%08llu", number,
                            static_cast<unsigned long long>(++unitCount[static_cast<size_t>(s)]));
              unit.serial = serial;
              unit.unit = serial;
            }
          }
          r.usbSerial = unit.serial;
          r.unit = unit.unit;
          r.unitAttempt = unit.attempts;
          if (unit.serial.empty()) ++made.serialless;
          const int group = chance(0.3) ? 1 : 0;
          const Firmware& fw = firmware[group == 1 ? 1 : newFirmware ? 2 : 0];
          r.group = group;
          r.keyHash = fw.keyHash;
          r.packageUrl = fw.url;
          r.packageBytes = fw.bytes;
          r.imageMd5 = fw.md5;
          r.firmware = fw.label;
          r.blocksTotal = static_cast<uint32_t>((fw.bytes - 2048 + 511) / 512);
          r.fetchMs = static_cast<int64_t>(uniform(2, 40));
          r.startedMs = at;
          const bool worn = wornFortnight && slot == 8;
          bool fails = unit.unitFault || chance(worn ? 0.15 : 0.022);
          if (unit.attempts > 1 && !unit.unitFault) fails = chance(0.1);
          const Cause* cause = nullptr;
          if (fails) {
            int pick = static_cast<int>(random() % static_cast<unsigned>(causeWeights));
            for (const Cause& c : kCauses)
              if ((pick -= c.weight) < 0) {
                cause = &c;
                break;
              }
            if (worn) cause = &kCauses[0];
            if (unit.unitFault) cause = &kCauses[5];
          }
          int64_t lasted = static_cast<int64_t>(std::max(30.0, jobTime(random)) * 1000);
          if (cause) {
            lasted = static_cast<int64_t>(uniform(0.1, 1.0) * static_cast<double>(lasted));
            if (std::string(cause->code) == "no-answer") lasted = 30000 + static_cast<int64_t>(uniform(0, 800));
            if (std::string(cause->code) == "port-open") lasted = static_cast<int64_t>(uniform(40, 300));
          }
          r.endedMs = at + lasted;
          r.transferMs = cause && std::string(cause->code) == "port-open" ? -1 : std::max<int64_t>(0, lasted - r.fetchMs - 1200);
          r.slotSuspect = worn && day >= 31;
          if (!cause) {
            r.result = records::kSuccess;
            r.shown = "Firmware downloaded successfully";
            r.blocksSent = r.blocksTotal;
          } else {
            r.result = records::kFailed;
            r.cause = cause->code;
            r.shown = cause->shown;
            r.judged = cause->judged;
            r.blocksSent = static_cast<uint32_t>(uniform(0, 1) * r.blocksTotal);
            r.causeWords = std::string(cause->code) + " at block " + std::to_string(r.blocksSent) + " of " +
                           std::to_string(r.blocksTotal);
            const bool setAside = unit.attempts >= 2;
            r.nextStep = setAside ? "set the terminal aside for repair" : "plug it in again";
            if (!setAside) retries.push_back({unit.serial, unit.unit, r.endedMs + static_cast<int64_t>(uniform(60000, 600000)),
                                              unit.attempts, unit.unitFault});
            if (made.aSerial.empty() && !unit.serial.empty()) made.aSerial = unit.serial;
          }
          at = r.endedMs + static_cast<int64_t>(uniform(4000, 10000));
          jobs.push_back(std::move(r));
          // Now and then a terminal comes on no slot: refused, no unit.
          if (chance(0.0002)) {
            records::JobRecord n;
            n.recordId = RecordIdFrom(random);
            n.station = name;
            n.version = "1.4.2";
            n.port = "COM31";
            n.usbLocation = "Port_#0004.Hub_#0004";
            n.utcOffsetMinutes = shape.offsetMinutes;
            n.startedMs = n.endedMs = at - 2000;
            n.result = records::kRefused;
            n.cause = "no-slot";
            n.shown = "This port is bound to no slot";
            n.shownInBox = true;
            n.causeWords = "COM31 is bound to no slot";
            n.nextStep = "tell the line engineer";
            jobs.push_back(std::move(n));
          }
        }
      }
      // Written in the order the jobs ended, each to the file of the local
      // date it ended on.
      std::stable_sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.endedMs < b.endedMs; });
      for (const records::JobRecord& r : jobs) {
        if (made.records >= shape.records) break;
        const std::string file = folder + (shape.stationFolders ? std::string("/") + host : std::string()) + "/" +
                                 records::DayFileName({r.endedMs, r.utcOffsetMinutes}, ".jsonl");
        line = records::ToJsonLine(r);
        if (!folder.empty()) {
          auto& out = open[file];
          if (!out) {
            MakeDirs(file.substr(0, file.rfind('/')));
            out = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::app);
            made.files.push_back(file);
          }
          *out << line << '\n';
        }
        if (each) each(line);
        ++made.records;
        made.bytes += line.size() + 1;
        made.failed += r.result == records::kFailed;
        made.refused += r.result == records::kRefused;
        const std::string local = records::LocalText(r.startedMs, r.utcOffsetMinutes).substr(0, 10);
        if (made.firstDay.empty()) made.firstDay = local;
        made.lastDay = local;
      }
      open.clear();
    }
  }
  std::sort(made.files.begin(), made.files.end());
  made.files.erase(std::unique(made.files.begin(), made.files.end()), made.files.end());
  return made;
}

}  // namespace testsupport
