// The job records: the line format and its reader, the append that keeps
// lines whole, the journal's folder handling, the causes of failures and
// the report's figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "causes.h"
#include "jobrecord.h"
#include "json_text.h"
#include "journal.h"
#include "record_fields.h"
#include "report.h"
#include "report_row.h"
#include "system.h"
#include "test_support.h"

namespace {

using records::JobRecord;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int64_t kDay = 86400000;
constexpr int64_t k2026_12_17 = 20804 * kDay;  // 2026-12-17T00:00:00Z

JobRecord Full() {
  JobRecord r;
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
  r.shownInBox = false;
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
  return r;
}

TEST(RecordLine, EveryFieldRoundTrips) {
  const JobRecord r = Full();
  const std::string line = records::ToJsonLine(r);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto back = records::FromJsonLine(line);
  ASSERT_TRUE(back) << line;
  EXPECT_EQ(records::ToJsonLine(*back), line);
  EXPECT_EQ(back->causeWords, r.causeWords);
  EXPECT_EQ(back->usbSerial, r.usbSerial);
  EXPECT_NE(line.find("\"started\":\"2026-12-17T08:00:00.123Z\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"utc_offset\":\"+01:00\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"slot_name\":\"Three\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"job_ms\":42500"), std::string::npos) << line;
  EXPECT_NE(line.find("\"schema\":2"), std::string::npos) << line;
  EXPECT_NE(line.find("\"slot_suspect\":true,\"unit_attempt\":3"), std::string::npos) << line;
  EXPECT_EQ(back->firmware, r.firmware);
  EXPECT_EQ(back->recordId, r.recordId);
}

// A reader kept from line to line takes nothing of one line into the next.
TEST(RecordLine, AReaderKeepsNothingOfThePreviousLine) {
  records::LineParser parser;
  JobRecord r;
  ASSERT_TRUE(parser.Parse(records::ToJsonLine(Full()), r));
  const std::string bare =
      "{\"schema\":2,\"started\":\"2026-12-17T08:00:00.000Z\",\"ended\":\"2026-12-17T08:00:01.000Z\","
      "\"result\":\"refused\"}";
  ASSERT_TRUE(parser.Parse(bare, r));
  JobRecord fresh;
  fresh.startedMs = r.startedMs;
  fresh.endedMs = r.endedMs;
  fresh.result = "refused";
  EXPECT_EQ(records::ToJsonLine(r), records::ToJsonLine(fresh));
}

// The job list's columns: each of the record's fields that it shows, each
// in a column of its own.
TEST(RecordFields, EachCsvColumnOnce) {
  std::set<int> columns;
  for (const records::Field& f : records::kFields) {
    if (f.csv) {
      EXPECT_TRUE(columns.insert(f.csvColumn).second) << f.key;
    }
  }
  EXPECT_EQ(columns.size(), static_cast<size_t>(records::kCsvColumns));
  EXPECT_EQ(*columns.begin(), 0);
  EXPECT_EQ(*columns.rbegin(), records::kCsvColumns - 1);
}

// The line's database reads records as the station writes them: the types
// its report row checks are the fields' types, and the row's places are the
// ones quenta-report --db reads.
TEST(RecordFields, TheDatabaseReadsThemAsTheStationWritesThem) {
  const std::string sql = testsupport::ReadFile(std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql");
  const size_t function = sql.find("FUNCTION public.quenta_report_row");
  ASSERT_NE(function, std::string::npos);
  // The quoted names of the IN list after `after`.
  auto names = [&](const std::string& after, const std::string& until) {
    std::set<std::string> out;
    const size_t from = sql.find(after, function);
    const size_t end = sql.find(until, from);
    for (size_t at = sql.find('\'', from); at != std::string::npos && at < end; at = sql.find('\'', at + 1)) {
      const size_t close = sql.find('\'', at + 1);
      out.insert(sql.substr(at + 1, close - at - 1));
      at = close;
    }
    return out;
  };
  using K = records::FieldKind;
  std::set<std::string> texts, numbers = {"schema"}, flags;
  for (const records::Field& f : records::kFields) {
    if (f.kind == K::kSlotName || f.kind == K::kJobMs) continue;  // made when written, never read
    const bool text = f.kind == K::kText || f.kind == K::kOptionalText || f.kind == K::kTime ||
                      f.kind == K::kOffset || f.kind == K::kShownIn;
    (text ? texts : f.kind == K::kFlag ? flags : numbers).insert(f.key);
  }
  EXPECT_EQ(names("IF k IN (", ") THEN"), texts);
  EXPECT_EQ(names("ELSIF k IN (", ") THEN"), numbers);
  EXPECT_EQ(names("ELSIF k = ", " THEN"), flags);

  // The row: concat_ws's fields in order.
  const size_t row = sql.find("row := concat_ws(", function);
  ASSERT_NE(row, std::string::npos);
  std::vector<std::string> places;
  const size_t rowEnd = sql.find(");", row);
  for (size_t at = sql.find("r->>'", row); at != std::string::npos && at < rowEnd; at = sql.find("r->>'", at + 1)) {
    const size_t close = sql.find('\'', at + 5);
    const std::string key = sql.substr(at + 5, close - at - 5);
    if (key != "record_id") places.push_back(key);  // the id mark's, before the fields
  }
  std::vector<std::string> expected(report::kReportRowFields.begin(), report::kReportRowFields.end());
  EXPECT_EQ(places, expected);
}

// Files written before the record id, the firmware label and the unit's
// attempt are read as they were.
TEST(RecordLine, ASchemaOneLineIsStillRead) {
  const std::string v1 =
      "{\"schema\":1,\"started\":\"2026-12-17T08:00:00.123Z\",\"ended\":\"2026-12-17T08:00:42.623Z\","
      "\"utc_offset\":\"+01:00\",\"station\":\"PC-7\",\"version\":\"1.0.0\",\"slot\":3,\"slot_name\":\"Three\","
      "\"port\":\"COM23\",\"usb_location\":\"1-2.3\",\"usb_serial\":\"A1\",\"key_hash\":null,\"group\":null,"
      "\"package_url\":null,\"package_bytes\":null,\"image_md5\":null,\"result\":\"failed\",\"shown\":\"x\","
      "\"shown_in\":\"slot\",\"cause\":\"unplugged\",\"cause_words\":null,\"next_step\":null,\"blocks_sent\":0,"
      "\"blocks_total\":0,\"fetch_ms\":null,\"transfer_ms\":null,\"job_ms\":42500}";
  const auto r = records::FromJsonLine(v1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->usbSerial, "A1");
  EXPECT_EQ(r->recordId, "");
  EXPECT_EQ(r->firmware, "");
  EXPECT_FALSE(r->slotSuspect);
  EXPECT_EQ(r->unitAttempt, 0u);
}

TEST(RecordLine, RecordIdsDoNotRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = records::NewRecordId();
    ASSERT_EQ(id.size(), 36u) << id;
    ASSERT_TRUE(ids.insert(id).second) << "repeated: " << id;
  }
}

TEST(RecordLine, WhatAJobNeverReachedIsNull) {
  JobRecord r;
  r.startedMs = r.endedMs = k2026_12_17;
  r.port = "COM41";
  r.result = records::kRefused;
  r.cause = causes::kNoSlot;
  const std::string line = records::ToJsonLine(r);
  for (const char* field : {"slot", "slot_name", "usb_location", "usb_serial", "key_hash", "group", "package_url",
                            "package_bytes", "image_md5", "fetch_ms", "transfer_ms", "next_step", "record_id",
                            "firmware", "unit_attempt"})
    EXPECT_NE(line.find("\"" + std::string(field) + "\":null"), std::string::npos) << field << " in " << line;
  const auto back = records::FromJsonLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slot, 0);
  EXPECT_EQ(back->group, -1);
  EXPECT_EQ(back->packageBytes, -1);
}

TEST(RecordLine, AnythingButAWholeRecordIsRefused) {
  const std::string line = records::ToJsonLine(Full());
  // A power cut can end the file anywhere in its last line.
  for (size_t n = 0; n < line.size(); ++n)
    EXPECT_FALSE(records::FromJsonLine(line.substr(0, n))) << "cut after " << n << " bytes";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = line;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string bad[] = {
      "",
      "[]",
      "{\"schema\":2,\"nested\":{}}",
      with("\"schema\":2", "\"schema\":3"),  // a newer schema is not guessed at
      with("\"schema\":2", "\"schema\":\"2\""),
      with("\"slot_suspect\":true", "\"slot_suspect\":1"),
      with("\"unit_attempt\":3", "\"unit_attempt\":-3"),
      with("\"result\":\"failed\"", "\"result\":null"),
      with("2026-12-17T08:00:00.123Z", "2026-13-17T08:00:00.123Z"),
      with("\"slot\":3", "\"slot\":11"),
      with("\"group\":2", "\"group\":5"),
      with("\"blocks_sent\":2", "\"blocks_sent\":-2"),
      with("\"utc_offset\":\"+01:00\"", "\"utc_offset\":\"01:00\""),
      line + "x",
      with(",\"version\"", ",,\"version\""),
      with("\"port\":\"COM23\"", "\"port\":\"COM\\x23\""),
  };
  for (const std::string& s : bad) EXPECT_FALSE(records::FromJsonLine(s)) << s;
  EXPECT_TRUE(records::FromJsonLine(line + "\r"));
  EXPECT_TRUE(records::FromJsonLine(with("\"version\"", "\"unknown_later_field\":[],\"version\"")) == std::nullopt);
}

struct TimeCase {
  int64_t ms;
  int offset;
  const char* utc;
  const char* local;
  const char* offsetText;
};

TEST(RecordTime, UtcLocalAndOffset) {
  const TimeCase cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00", "+00:00"},
      {k2026_12_17 + 23 * 3600000 + 59 * 60000 + 59999, 60, "2026-12-17T23:59:59.999Z", "2026-12-18T00:59:59", "+01:00"},
      {k2026_12_17 + 2 * 3600000, -300, "2026-12-17T02:00:00.000Z", "2026-12-16T21:00:00", "-05:00"},
      {k2026_12_17, 330, "2026-12-17T00:00:00.000Z", "2026-12-17T05:30:00", "+05:30"},
      {19782 * kDay + 3600000, -90, "2024-02-29T01:00:00.000Z", "2024-02-28T23:30:00", "-01:30"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(records::UtcText(c.ms), c.utc);
    EXPECT_EQ(records::LocalText(c.ms, c.offset), c.local);
    EXPECT_EQ(records::OffsetText(c.offset), c.offsetText);
    // The day's file follows the station's own calendar.
    EXPECT_EQ(records::DayFileName({c.ms, c.offset}, ".jsonl"), std::string(c.local).substr(0, 10) + ".jsonl");
  }
}

TEST(AppendLine, StartsOnALineOfItsOwnAfterACutOffLine) {
  TempDir dir;
  const std::string file = dir / "day.jsonl";
  WriteFile(file, "{\"whole\":1}\n{\"cut\":");
  ASSERT_EQ(platform::AppendLine(file, "{\"next\":2}", true), 0u);
  ASSERT_EQ(platform::AppendLine(file, "{\"then\":3}", false), 0u);
  EXPECT_EQ(ReadFile(file), "{\"whole\":1}\n{\"cut\":\n{\"next\":2}\n{\"then\":3}\n");
}

TEST(AppendLine, TwoWritersNeverMixTheirLines) {
  TempDir dir;
  const std::string file = dir / "day.jsonl";
  constexpr int kLines = 300;
  auto writer = [&](char c) {
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(platform::AppendLine(file, std::string(5000, c), false), 0u);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  const std::string text = ReadFile(file);
  int as = 0, bs = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    ASSERT_EQ(line.size(), 5000u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "two writers' bytes in one line";
    (line[0] == 'a' ? as : bs)++;
    at = end + 1;
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

TEST(AppendLine, APathThatCannotHoldAFileIsAnError) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  EXPECT_NE(platform::AppendLine(dir / "plain/day.jsonl", "{}", true), 0u);
  EXPECT_NE(platform::MakeFolders(dir / "plain/records"), 0u);
  EXPECT_EQ(platform::MakeFolders(dir / "a/b/c"), 0u);
  EXPECT_EQ(platform::MakeFolders(dir / "a/b/c"), 0u);
}

// Links planted in the records folder by another account are never written
// through: the shipper's progress is made under a name of its own (a link at
// the old, predictable name is left alone), and appends refuse a link.
TEST(AppendLine, LinksPlantedInTheFolderAreNeverWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "target", "precious\n");
  const std::string progress = dir / "shipped.txt";
  for (const std::string& planted :
       {progress + ".new-" + std::to_string(::getpid()), progress + ".new-" + std::to_string(::getpid()) + "-1"})
    ASSERT_EQ(::symlink((dir / "target").c_str(), planted.c_str()), 0);
  ASSERT_EQ(platform::ReplaceFileWhole(progress, "quenta-shipped 1\n"), 0u);
  EXPECT_EQ(ReadFile(dir / "target"), "precious\n");
  EXPECT_EQ(ReadFile(progress), "quenta-shipped 1\n");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "2026-12-17.jsonl").c_str()), 0);
  EXPECT_NE(platform::AppendLine(dir / "2026-12-17.jsonl", "{\"forged\":1}", true), 0u);
  EXPECT_EQ(ReadFile(dir / "target"), "precious\n");
}

TEST(Journal, ACutFolderIsToldOnceAndItsMendingToo) {
  TempDir dir;
  const std::string folder = dir / "blocked/records";
  WriteFile(dir / "blocked", "a file where the folder should be");
  records::Journal journal;
  EXPECT_NE(journal.Open(folder).find("job records cannot be written to " + folder + ": "), std::string::npos);
  EXPECT_TRUE(journal.Failing());
  EXPECT_NE(journal.Probe(), 0u);
  const platform::WallTime at{k2026_12_17 + 3600000, 0};
  std::string say;
  bool first = true;
  EXPECT_FALSE(journal.Append(Full(), at, say, first));
  EXPECT_EQ(say, "") << "told again after the start line";
  EXPECT_FALSE(first) << "the start told it: the same failure period";
  journal.AppendLogLine("lost", at, say);
  EXPECT_NE(say.find("the station's log file cannot be written"), std::string::npos) << say;

  testsupport::RemoveTree(dir / "blocked");
  EXPECT_EQ(journal.Probe(), 0u);
  EXPECT_TRUE(journal.Append(Full(), at, say, first));
  EXPECT_EQ(say, "job records are written to " + folder + " again, with the 1 kept meanwhile");
  EXPECT_TRUE(journal.Append(Full(), at, say, first));
  EXPECT_EQ(say, "");
  journal.AppendLogLine("08:00:00 Station: kept", at, say);
  EXPECT_EQ(say, "the station's log file is written to " + folder + " again");
  const std::string one = records::ToJsonLine(Full()) + "\n";
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.jsonl"), one + one + one) << "the record kept while it failed is there too";
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.log"), "08:00:00 Station: kept\n");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u) << "the probe file was left behind";

  // Broken again while running: a new failure period, told once more.
  testsupport::RemoveTree(folder);
  WriteFile(folder, "");
  EXPECT_FALSE(journal.Append(Full(), at, say, first));
  EXPECT_NE(say.find("cannot be written"), std::string::npos);
  EXPECT_TRUE(first);
  EXPECT_FALSE(journal.Append(Full(), at, say, first));
  EXPECT_EQ(say, "");
  EXPECT_FALSE(first);
}

// A journal on a folder of its own, opened.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { journal.Open(folder); }
  TempDir dir;
  const std::string folder = dir / "records";
  records::Journal journal;
  const platform::WallTime at{k2026_12_17 + 3600000, 0};
  std::string say;
  bool first = false;
};

// Each file of the folder goes on when only the other cannot be written.
TEST_F(JournalTest, RecordsAndTheLogFileFailApart) {

  testsupport::MakeDirs(folder + "/2026-12-17.jsonl");  // the day's records file cannot be made
  EXPECT_FALSE(journal.Append(Full(), at, say, first));
  EXPECT_TRUE(first);
  journal.AppendLogLine("08:00:00 Station: still logged", at, say);
  EXPECT_EQ(say, "");
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.log"), "08:00:00 Station: still logged\n");
  testsupport::RemoveTree(folder + "/2026-12-17.jsonl");

  testsupport::RemoveTree(folder + "/2026-12-17.log");
  testsupport::MakeDirs(folder + "/2026-12-17.log");  // now the log file cannot be written
  journal.AppendLogLine("08:00:01 Station: lost", at, say);
  EXPECT_NE(say.find("the station's log file cannot be written to " + folder), std::string::npos) << say;
  EXPECT_TRUE(journal.LogFailing());
  JobRecord later = Full();
  later.port = "COM24";
  EXPECT_TRUE(journal.Append(later, at, say, first));
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.jsonl"),
            records::ToJsonLine(Full()) + "\n" + records::ToJsonLine(later) + "\n");
}

// Someone keeps the day's file locked (a collector, a copy in progress):
// the append waits about a second, not for ever; the record is kept and
// written, in order, with the next one once the lock is gone.
TEST_F(JournalTest, ARecordKeptWhileTheFileIsHeldIsWrittenLaterInOrder) {
  const std::string day = folder + "/2026-12-17.jsonl";
  JobRecord a = Full(), b = Full(), c = Full();
  a.port = "COM1", b.port = "COM2", c.port = "COM3";
  ASSERT_TRUE(journal.Append(a, at, say, first));

  const int holder = ::open(day.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(journal.Append(b, at, say, first));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.9) << "given up at once";
  EXPECT_LT(waited, 30.0) << "waited for ever";
  EXPECT_TRUE(first);
  EXPECT_NE(say.find("the station keeps their records until they can be written"), std::string::npos) << say;
  EXPECT_EQ(journal.Kept(), 1u);
  ::close(holder);

  EXPECT_TRUE(journal.Append(c, at, say, first));
  EXPECT_EQ(say, "job records are written to " + folder + " again, with the 1 kept meanwhile");
  EXPECT_EQ(journal.Kept(), 0u);
  EXPECT_EQ(ReadFile(day), records::ToJsonLine(a) + "\n" + records::ToJsonLine(b) + "\n" + records::ToJsonLine(c) + "\n");
}

// Past the most it keeps, the oldest go, and their number is told.
TEST_F(JournalTest, KeptRecordsHaveABound) {
  WriteFile(dir / "blocked", "x");
  journal.Open(dir / "blocked/records");
  JobRecord r = Full();
  for (size_t i = 0; i < records::Journal::kMostKept + 5; ++i) journal.Append(r, at, say, first);
  EXPECT_EQ(journal.Kept(), records::Journal::kMostKept);
  testsupport::RemoveTree(dir / "blocked");
  EXPECT_TRUE(journal.Append(r, at, say, first));
  EXPECT_NE(say.find("; 5 older one(s) were lost"), std::string::npos) << say;
}

frames::Exchanged Seen(bool written, int32_t got, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  frames::Exchanged e;
  e.written = written;
  e.got = got;
  for (auto [i, b] : bytes) e.reply[i] = b;
  return e;
}

frames::Exchanged FrameReply(uint8_t seq, char s0, char s1) {
  return Seen(true, 12, {{0, 'Q'}, {1, 'R'}, {5, seq}, {6, 0xFA}, {7, 0x01}, {8, uint8_t(s0)}, {9, uint8_t(s1)}});
}

TEST(Causes, FromWhatTheExchangeMet) {
  struct Case {
    causes::Cause cause;
    const char* code;
    const char* words;
    const char* brief;
  };
  const Case cases[] = {
      {causes::OfFrame("block 3 of 4", Seen(false, -2), 6, 5000, "block 3"), causes::kUnplugged,
       "unplugged at block 3 of 4", "unplugged at block 3"},
      {causes::OfFrame("block 3 of 4", Seen(false, 0), 6, 5000, "block 3"), causes::kNotTaking,
       "the terminal took no data at block 3 of 4", "took no data at block 3"},
      {causes::OfFrame("the start frame", Seen(true, 0), 0, 5000), causes::kNoAnswer,
       "no answer within 5 s at the start frame", "no answer at the start frame"},
      {causes::OfFrame("block 2 of 4", FrameReply(5, '0', '0'), 4, 5000, "block 2"), causes::kSequence,
       "answer out of sequence at block 2 of 4: expected 04, received 05", "out of sequence at block 2"},
      {causes::OfFrame("block 2 of 4", FrameReply(4, '0', '1'), 4, 5000, "block 2"), causes::kRefused,
       "the terminal refused block 2 of 4 with status \"01\"", "refused at block 2"},
      // Noise where the status stands is the line's, not the terminal's word.
      {causes::OfFrame("block 2 of 4", FrameReply(4, 0x17, 0x1D), 4, 5000, "block 2"), causes::kBadAnswer,
       "the answer was garbled at block 2 of 4: status 17 1D", "garbled answer at block 2"},
      {causes::OfFrame("the digest frame", Seen(true, 3, {{0, 'x'}, {1, 0}, {2, 0xFF}}), 8, 5000), causes::kBadAnswer,
       "the answer was garbled at the digest frame: received \"x\" 00 FF", "garbled answer at the digest frame"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 4, {{0, 'F'}, {1, 'A'}, {2, 'I'}, {3, 'L'}}), 5000),
       causes::kRefused, "the terminal answered GOTO CCID with \"FAIL\"", "refused at GOTO CCID"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 6, {{0, 'F'}, {1, 'A'}, {2, 'I'}, {3, 'L'}, {4, '\r'}, {5, '\n'}}),
                             5000),
       causes::kRefused, "with \"FAIL\" 0D 0A", "refused at GOTO CCID"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 4, {{0, 'O'}, {1, 0x8B}, {2, 'A'}, {3, 0x01}}), 5000),
       causes::kBadAnswer, "the answer was garbled at GOTO CCID: received \"O\" 8B \"A\" 01",
       "garbled answer at GOTO CCID"},
      {causes::OfTextCommand("REVERT APP", Seen(true, 0), 30000), causes::kNoAnswer,
       "no answer within 30 s at REVERT APP", "no answer at REVERT APP"},
      {causes::OfKeyHashQuery(Seen(true, 34, {{32, 0x6A}, {33, 0x82}}), 5000), causes::kRefused,
       "status 6A 82, not 90 00", "refused at the key-hash query"},
      // The trial's cable noise: no status the chip can give.
      {causes::OfKeyHashQuery(Seen(true, 34, {{32, 0x17}, {33, 0x1D}}), 5000), causes::kBadAnswer,
       "the answer was garbled at the key-hash query: status 17 1D", "garbled answer at the key-hash query"},
      {causes::OfKeyHashQuery(Seen(true, 2), 5000), causes::kBadAnswer, "2 bytes, not 34", ""},
      {causes::OfKeyHashQuery(Seen(true, -2), 5000), causes::kUnplugged, "unplugged at the key-hash query", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.cause.code, c.code) << c.cause.words;
    EXPECT_NE(c.cause.words.find(c.words), std::string::npos) << c.cause.words;
    if (*c.brief) {
      EXPECT_EQ(c.cause.brief, c.brief) << c.cause.words;
    }
    EXPECT_TRUE(causes::DeviceSide(c.cause.code)) << c.cause.code;
    EXPECT_EQ(c.cause.next, causes::kPlugAgain) << "the station's memory of the shift decides the rest";
  }
  EXPECT_EQ(causes::Sentence({causes::kUnplugged, "unplugged at block 3 of 4", causes::kPlugAgain}),
            "unplugged at block 3 of 4. Next: plug it in again.");
  for (const char* station : {causes::kPackage, causes::kImage, causes::kStationKey, causes::kUnknownKey,
                              causes::kPortOpen, causes::kNoSlot, causes::kStationError, causes::kRecords})
    EXPECT_FALSE(causes::DeviceSide(station)) << station;
}

// Each cause once in the table, and the README's schema lists them all.
TEST(Causes, EachOnceAndAsTheReadmeListsThem) {
  std::set<std::string> codes;
  for (const causes::Kind& k : causes::kKinds) EXPECT_TRUE(codes.insert(k.code).second) << k.code;
  const std::string readme = testsupport::ReadFile(std::string(QUENTA_SOURCE_DIR) + "/README.md");
  const size_t row = readme.find("| `cause`, `cause_words`, `next_step` |");
  ASSERT_NE(row, std::string::npos);
  const size_t end = readme.find(" (refused under", row);
  std::set<std::string> listed;
  for (size_t at = readme.find('`', row + 40); at != std::string::npos && at < end; at = readme.find('`', at + 1)) {
    const size_t close = readme.find('`', at + 1);
    listed.insert(readme.substr(at + 1, close - at - 1));
    at = close;
  }
  EXPECT_EQ(listed, codes);
}

TEST(Causes, BytesInWordsAreShortAndNeverRaw) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* words;
  };
  const Case cases[] = {
      {{'O', 'K', 'A'}, "\"OKA\""},
      {{0x17, 0x1D}, "17 1D"},
      {{'O', 'K', 'A', 0x00}, "\"OKA\" 00"},
      {{0x1B, '[', '2', 'J'}, "1B \"[2J\""},
      {{}, ""},
      {std::vector<uint8_t>(20, 'A'), "\"AAAAAAAAAAAAAAAA\" ... (20 bytes)"},
      {std::vector<uint8_t>(17, 0x07), "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 ... (17 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string w = causes::Printable(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(w, c.words);
    for (char ch : w) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a raw byte in " << w;
  }
}

// A morning on two slots and the next day: S1 fails once, then passes.
std::vector<JobRecord> Shift() {
  auto job = [](int minute, int seconds, const char* result, int slot, const char* serial, int group,
                const char* cause = causes::kNone, int dayOffset = 0) {
    JobRecord r;
    r.startedMs = k2026_12_17 + dayOffset * kDay + (7 * 60 + minute) * 60000LL;  // 08:mm local at +60
    r.endedMs = r.startedMs + seconds * 1000LL;
    r.utcOffsetMinutes = 60;
    r.station = "ST1";
    r.slot = slot;
    r.port = "COM" + std::to_string(slot);
    r.usbSerial = serial;
    r.group = group;
    r.result = result;
    r.cause = cause;
    return r;
  };
  return {
      job(0, 30, records::kFailed, 1, "S1", 0, causes::kUnplugged),
      job(2, 60, records::kSuccess, 2, "S2", 0),
      job(5, 100, records::kSuccess, 1, "S1", 0),
      job(10, 120, records::kSuccess, 1, "", 1),
      job(20, 10, records::kFailed, 2, "", -1, causes::kUnknownKey),
      job(30, 0, records::kRefused, 0, "", -1, causes::kNoSlot),
      job(0, 200, records::kSuccess, 2, "S3", 1, causes::kNone, 1),
  };
}

TEST(Report, FiguresOfAShift) {
  const report::Summary s = report::Summarize(Shift(), {}, 1);
  const report::Figures& a = s.all;
  EXPECT_EQ(a.jobs, 7u);
  EXPECT_EQ(a.succeeded, 4u);
  EXPECT_EQ(a.failed, 2u);
  EXPECT_EQ(a.refused, 1u);
  // Units: S1, S2, S3 and two jobs without a serial; S1 failed first.
  EXPECT_EQ(a.units, 5u);
  EXPECT_EQ(a.firstPassUnits, 3u);
  EXPECT_DOUBLE_EQ(a.firstPassYield, 0.6);
  EXPECT_DOUBLE_EQ(a.medianJobS, 100);  // of 60, 100, 120, 200
  EXPECT_DOUBLE_EQ(a.p90JobS, 200);
  EXPECT_EQ(s.first, "2026-12-17T08:00:00");
  EXPECT_EQ(s.last, "2026-12-18T08:03:20");
  EXPECT_EQ(s.unreadableLines, 1u);

  struct Row {
    const char* table;
    const char* key;
    unsigned jobs, succeeded, failed, refused;
  };
  const Row rows[] = {
      {"day", "2026-12-17", 6, 3, 2, 1},     {"day", "2026-12-18", 1, 1, 0, 0},
      {"slot", "01 One", 3, 2, 1, 0},         {"slot", "02 Two", 3, 2, 1, 0},
      {"slot", "none", 1, 0, 0, 1},          {"group", "0", 3, 2, 1, 0},
      {"group", "1", 2, 2, 0, 0},            {"group", "none", 2, 0, 1, 1},
      {"cause", "unplugged", 1, 0, 1, 0},    {"cause", "unknown-key-hash", 1, 0, 1, 0},
      {"cause", "no-slot", 1, 0, 0, 1},      {"station", "ST1", 7, 4, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.table) + " " + r.key);
    ASSERT_TRUE(s.tables.count(r.table) && s.tables.at(r.table).count(r.key));
    const report::Figures& f = s.tables.at(r.table).at(r.key);
    EXPECT_EQ(f.jobs, r.jobs);
    EXPECT_EQ(f.succeeded, r.succeeded);
    EXPECT_EQ(f.failed, r.failed);
    EXPECT_EQ(f.refused, r.refused);
  }
  EXPECT_EQ(s.tables.at("cause").count("none"), 0u) << "successes have no cause to count";
}

TEST(Report, UnitsPerHourOverTheWindowsSpan) {
  // The first day alone: 08:00 to 08:30 (the refused job), 3 flashed.
  const report::Summary s = report::Summarize(Shift(), {"2026-12-17", "2026-12-17"}, 0);
  EXPECT_EQ(s.all.jobs, 6u);
  EXPECT_NEAR(s.all.unitsPerHour, 3 / 0.5, 1e-9);
  // One job alone spans under a minute: no rate.
  EXPECT_LT(report::Summarize({Shift()[5]}, {}, 0).all.unitsPerHour, 0);
  EXPECT_LT(report::Summarize({}, {}, 0).all.firstPassYield, 0);
}

TEST(Report, WindowsByLocalStartTime) {
  struct Case {
    const char* since;
    const char* until;
    unsigned jobs;
  };
  const Case cases[] = {
      {"", "", 7},
      {"2026-12-18", "", 1},
      {"", "2026-12-17", 6},                    // a bare date counts its whole day
      {"2026-12-17T08:05", "2026-12-17T08:20", 2},  // since inclusive, until exclusive
      {"2026-12-17T08:05:00", "2026-12-17T08:05:01", 1},
      {"2026-12-19", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report::Summarize(Shift(), {c.since, c.until}, 0).all.jobs, c.jobs) << c.since << " .. " << c.until;
  for (const char* good : {"2026-12-17", "2026-12-17T06:00", "2026-12-17T06:00:30"})
    EXPECT_TRUE(report::WindowBoundWellFormed(good)) << good;
  for (const char* bad : {"17.12.2026", "2026-12-17 06:00", "2026-12-17T6:00", "2026-12", "2026-12-17T06:00Z"})
    EXPECT_FALSE(report::WindowBoundWellFormed(bad)) << bad;
}

TEST(Report, CsvAndJsonCarryEveryTable) {
  const report::Summary s = report::Summarize(Shift(), {}, 0);
  const std::string csv = report::RenderCsv(s);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "table,key,jobs,succeeded,failed,refused,units,first_pass_units,first_pass_yield,units_per_hour,"
            "median_job_s,p90_job_s,final_units,final_yield,production_hours");
  EXPECT_NE(csv.find("\nall,all,7,4,2,1,5,3,0.6000,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\ncause,unplugged,1,0,1,0,1,0,0.0000,"), std::string::npos) << csv;
  const std::string json = report::RenderJson(s);
  for (const char* piece : {"\"per_day\": {\"2026-12-17\": {\"jobs\": 6", "\"per_slot\": {", "\"per_group\": {",
                            "\"per_cause\": {", "\"per_station\": {\"ST1\"", "\"first_pass_yield\": 0.6000"})
    EXPECT_NE(json.find(piece), std::string::npos) << piece << " in " << json;
}

TEST(ReportProgram, ReadsAFolderSkipsACutLineAndSaysSo) {
  TempDir dir;
  std::string text;
  for (const JobRecord& r : Shift()) text += records::ToJsonLine(r) + "\n";
  testsupport::MakeDirs(dir / "records");
  WriteFile(dir / "records/2026-12-17.jsonl", text + records::ToJsonLine(Full()).substr(0, 50));
  WriteFile(dir / "records/2026-12-17.log", "08:00:00 Station: not a record\n");
  const std::string program = testsupport::BinDir() + "/quenta-report";
  auto out = testsupport::RunCommand("cd '" + dir.path() + "' && '" + program + "' 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("7 job(s): 4 flashed, 2 failed, 1 refused"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("first-pass yield 60.0 %"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("1 line(s) skipped"), std::string::npos) << out.output;

  out = testsupport::RunCommand("'" + program + "' --csv --since 2026-12-18 '" + dir.path() + "/records'");
  EXPECT_EQ(out.status, 0);
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;

  struct Bad {
    const char* args;
    int status;
  };
  for (const Bad& b : {Bad{"--since yesterday", 2}, Bad{"--until", 2}, Bad{"--xml", 2}, Bad{"/nonexistent/records", 1}}) {
    out = testsupport::RunCommand("'" + program + "' " + b.args + " 2>&1");
    EXPECT_EQ(out.status, b.status) << b.args << ": " << out.output;
    EXPECT_NE(out.output.find("quenta-report: "), std::string::npos) << out.output;
  }
}

// One unit's jobs at local minutes past 08:00 on 2026-12-17 (+60).
JobRecord UnitJob(const char* serial, int minute, const char* result, int slot = 1, int seconds = 60) {
  JobRecord r;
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

// Texts from outside (a station name from an INI file in a Windows code
// page, a terminal's answer) never make a line that is no JSON: bytes that
// are no UTF-8 become U+FFFD; UTF-8 goes as it is.
TEST(RecordLine, TextsThatAreNoUtf8StayJson) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"L\xC3\xADnea", "\"L\xC3\xADnea\""},             // UTF-8
      {"L\xEDnea", "\"L\\ufffdnea\""},                    // CP1252
      {"\xD5\xBE\xB5\xE3", "\"\xD5\xBE\\ufffd\\ufffd\""},  // CP936 (its first pair happens to be UTF-8)
      {"\xE2\x82", "\"\\ufffd\\ufffd\""},                // cut short
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},     // a surrogate
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},       // four bytes
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsontext::Quote(c.text), c.quoted) << c.text;
  JobRecord r = UnitJob("A", 0, records::kSuccess);
  r.station = "L\xEDnea 2";
  const auto back = records::FromJsonLine(records::ToJsonLine(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->station, "L\xEF\xBF\xBDnea 2");
}

// A long station name is cut the same way wherever it goes (the collector's
// files take a syslog host name of 255 bytes), never inside a character.
TEST(RecordLine, AStationNameIsCutWhereTheCollectorCutsIt) {
  EXPECT_EQ(records::StationNameForRecords("Line 2 station 4"), "Line 2 station 4");
  EXPECT_EQ(records::StationNameForRecords(std::string(300, 's')), std::string(255, 's'));
  // "\xE7\xAB\x99" (a three-byte character) across byte 255: cut before it.
  const std::string name = std::string(254, 'a') + "\xE7\xAB\x99" + "b";
  EXPECT_EQ(records::StationNameForRecords(name), std::string(254, 'a'));
  EXPECT_EQ(records::StationNameForRecords(std::string(253, 'a') + "\xE7\xAB\x99" + "b"),
            std::string(253, 'a'));  // byte 255 ends inside it
}

// First pass is the unit's first job in the records read: a unit moved to
// another slot counts on the slot where it started, a unit that failed
// before the window is not a first pass in it, and the final yield takes
// its last job wherever it is.
TEST(Report, FirstPassAndFinalYieldFollowTheUnitsFirstAndLastJob) {
  const std::vector<JobRecord> jobs = {
      UnitJob("A", 0, records::kFailed, 1), UnitJob("A", 5, records::kSuccess, 2),   // moved to slot Two
      UnitJob("B", -10, records::kFailed, 1), UnitJob("B", 10, records::kSuccess, 1),  // failed before 08:00
      UnitJob("C", 50, records::kFailed, 2), UnitJob("C", 70, records::kSuccess, 2),   // passes after 09:00
      UnitJob("D", 20, records::kSuccess, 2), UnitJob("E", 30, records::kFailed, 1),   // never flashed
  };
  report::Options all;
  const report::Summary s = report::Summarize(jobs, all);
  EXPECT_EQ(s.all.units, 5u);
  EXPECT_EQ(s.all.firstPassUnits, 1u);  // D
  EXPECT_EQ(s.all.finalUnits, 4u);      // all but E
  EXPECT_DOUBLE_EQ(s.all.finalYield, 0.8);
  struct Row {
    const char* slot;
    unsigned units, firstPass, final;
  };
  for (const Row& r : {Row{"01 One", 3, 0, 2}, Row{"02 Two", 2, 1, 2}}) {
    const report::Figures& f = s.tables.at("slot").at(r.slot);
    EXPECT_EQ(f.units, r.units) << r.slot;
    EXPECT_EQ(f.firstPassUnits, r.firstPass) << r.slot;
    EXPECT_EQ(f.finalUnits, r.final) << r.slot;
  }
  // 08:00 to 09:00: B's first job was before; C's pass after still decides its final yield.
  report::Options window;
  window.window = {"2026-12-17T08:00", "2026-12-17T09:00"};
  const report::Summary w = report::Summarize(jobs, window);
  EXPECT_EQ(w.all.units, 4u);  // A, C, D, E
  EXPECT_EQ(w.all.firstPassUnits, 1u);
  EXPECT_EQ(w.all.finalUnits, 3u);  // A, C, D
}

// Jobs without a serial number count as the units the station took them to
// be (where and when each was plugged), kept apart by station; records that
// do not say count a unit each, and the report says how it counted.
TEST(Report, JobsWithoutASerialCountAsTheStationToldThemApart) {
  auto job = [](const char* unit, int minute, const char* result, const char* station = "S1") {
    JobRecord r = UnitJob("", minute, result, 1);
    r.unit = unit;
    r.station = station;
    return r;
  };
  const std::vector<JobRecord> jobs = {
      job("~One-1/20261217T060000Z", 0, records::kFailed), job("~One-1/20261217T060000Z", 2, records::kSuccess),
      job("~Two-2/20261217T060000Z", 4, records::kSuccess),
      // Another station's unit of the same name is another unit.
      job("~One-1/20261217T060000Z", 6, records::kSuccess, "S2"),
      job("", 8, records::kSuccess),  // an older station's record: a unit of its own
  };
  report::Options all;
  const report::Summary s = report::Summarize(jobs, all);
  EXPECT_EQ(s.all.units, 4u);
  EXPECT_EQ(s.all.firstPassUnits, 3u) << "~One-1 at S1 failed its first job";
  EXPECT_EQ(s.jobsWithoutSerial, 5u);
  EXPECT_EQ(s.jobsToldApart, 4u);
  const std::string text = report::RenderText(s);
  EXPECT_NE(text.find("5 job(s) without a USB serial number: 4 counted by the unit the station took each to be"),
            std::string::npos)
      << text;
  report::Collector collector;
  for (const JobRecord& r : jobs) collector.Add(r);
  std::vector<std::string> names;
  for (const report::Summary::Unit& unit : collector.Finish(all, true).units)
    names.push_back(unit.serial.empty() ? unit.toldApart : unit.serial);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "~One-1/20261217T060000Z at S1", "~One-1/20261217T060000Z at S2",
                                             "~Two-2/20261217T060000Z at S1"}));
}

// Units per hour over production: a break longer than the gap is left out.
TEST(Report, UnitsPerHourLeavesOutBreaks) {
  std::vector<JobRecord> jobs;
  for (int m = 0; m < 30; m += 5) jobs.push_back(UnitJob(("M" + std::to_string(m)).c_str(), m, records::kSuccess));
  for (int m = 90; m < 120; m += 5) jobs.push_back(UnitJob(("N" + std::to_string(m)).c_str(), m, records::kSuccess));
  report::Options o;
  const report::Summary s = report::Summarize(jobs, o);
  // Two bursts of 26 minutes each, 12 flashed.
  EXPECT_NEAR(s.all.productionHours, 52.0 / 60, 1e-9);
  EXPECT_NEAR(s.all.unitsPerHour, 12 / (52.0 / 60), 1e-9);
  o.gapMs = 70 * 60 * 1000;  // the break counted as production
  EXPECT_NEAR(report::Summarize(jobs, o).all.productionHours, 116.0 / 60, 1e-9);
}

TEST(Report, FiltersPickTheirJobs) {
  std::vector<JobRecord> jobs = Shift();
  struct Case {
    const char* name;
    std::function<void(report::Options&)> set;
    unsigned jobs;
  };
  const Case cases[] = {
      {"slot", [](report::Options& o) { o.slot = 1; }, 3},
      {"no_slot", [](report::Options& o) { o.slot = 0; }, 1},
      {"station", [](report::Options& o) { o.station = "ST1"; }, 7},
      {"other_station", [](report::Options& o) { o.station = "ST2"; }, 0},
      {"group", [](report::Options& o) { o.group = 1; }, 2},
      {"no_group", [](report::Options& o) { o.group = -1; }, 2},
      {"unit", [](report::Options& o) { o.unit = "S1"; }, 2},
  };
  for (const Case& c : cases) {
    report::Options o;
    c.set(o);
    EXPECT_EQ(report::Summarize(jobs, o).all.jobs, c.jobs) << c.name;
  }
}

TEST(Report, ARecordReadTwiceCountsOnce) {
  report::Collector c;
  JobRecord r = UnitJob("A", 0, records::kSuccess);
  r.recordId = "0f0e0d0c-0b0a-4908-8706-050403020100";
  EXPECT_TRUE(c.Add(r, records::ToJsonLine(r)));
  EXPECT_FALSE(c.Add(r, records::ToJsonLine(r)));
  // Schema 1 has no record id: the same line is the same record.
  JobRecord old = UnitJob("B", 1, records::kSuccess);
  EXPECT_TRUE(c.Add(old, "{\"schema\":1,\"line\":1}"));
  EXPECT_FALSE(c.Add(old, "{\"schema\":1,\"line\":1}"));
  EXPECT_TRUE(c.Add(old, "{\"schema\":1,\"line\":2}"));
  // The same id with other content: the first counts, the other is a
  // conflict, not a record read twice.
  JobRecord forged = r;
  forged.result = records::kFailed;
  EXPECT_FALSE(c.Add(forged, records::ToJsonLine(forged)));
  const report::Summary s = c.Finish({});
  EXPECT_EQ(s.all.jobs, 3u);
  EXPECT_EQ(s.all.failed, 0u);
  EXPECT_EQ(s.duplicates, 2u);
  EXPECT_EQ(s.conflicts, 1u);
  EXPECT_NE(report::RenderText(s).find("1 record id(s) came again with other content"), std::string::npos);
}

// Records no station writes are counted apart with their reason, never bent
// into the figures; the JSON stays JSON.
TEST(Report, ImplausibleRecordsAreSkippedWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void(JobRecord&)> make;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"plain", [](JobRecord&) {}, true},
      {"ends before it starts", [](JobRecord& r) { r.endedMs = r.startedMs - 1000; }, false},
      {"lasts over a day", [](JobRecord& r) { r.endedMs = r.startedMs + 86400001LL; }, false},
      {"a day at most", [](JobRecord& r) { r.endedMs = r.startedMs + 86400000LL; }, true},
      {"thirty days", [](JobRecord& r) { r.endedMs = r.startedMs + 30 * 86400000LL; }, false},
      {"more blocks acknowledged than sent", [](JobRecord& r) { r.blocksTotal = 10, r.blocksSent = 11; }, false},
  };
  for (const Case& c : cases) {
    JobRecord r = UnitJob("A", 0, records::kSuccess);
    c.make(r);
    report::Collector collector;
    collector.Add(r, records::ToJsonLine(r));
    const report::Summary s = collector.Finish({});
    EXPECT_EQ(s.all.jobs, c.counted ? 1u : 0u) << c.name;
    EXPECT_EQ(s.skipped.implausible, c.counted ? 0u : 1u) << c.name;
    const std::string json = report::RenderJson(s);
    EXPECT_EQ(json.find(": }"), std::string::npos) << c.name << ": " << json;
    EXPECT_EQ(json.find(": ,"), std::string::npos) << c.name;
  }
  // Dates not in the calendar are no whole record.
  for (const char* day : {"2026-02-29", "2026-04-31", "2026-02-31"}) {
    int64_t ms = 0;
    EXPECT_FALSE(records::ParseUtc(std::string(day) + "T08:00:00.000Z", ms)) << day;
  }
  for (const char* day : {"2024-02-29", "2000-02-29", "2026-12-31", "9999-12-31"}) {
    int64_t ms = 0;
    EXPECT_TRUE(records::ParseUtc(std::string(day) + "T08:00:00.000Z", ms)) << day;
  }
  int64_t ms = 0;
  EXPECT_FALSE(records::ParseUtc("1900-02-29T08:00:00.000Z", ms));
}

// Forged records with 70,000 names do not turn the line's own names into
// "other": every name keeps its row and its filter.
TEST(Report, ManyNamesDrownNothing) {
  report::Collector c;
  for (int i = 0; i < 70000; ++i) {
    JobRecord r = UnitJob(("U" + std::to_string(i)).c_str(), i % 600, records::kFailed);
    r.station = "forged " + std::to_string(i);
    r.cause = "cause " + std::to_string(i);
    r.recordId = "id-" + std::to_string(i);
    c.Add(r);
  }
  JobRecord real = UnitJob("REAL", 1, records::kSuccess);
  real.station = "Line 2 station 4";
  real.recordId = "real";
  c.Add(real);
  report::Options o;
  o.station = "Line 2 station 4";
  const report::Summary s = c.Finish(o);
  EXPECT_EQ(s.all.jobs, 1u);
  EXPECT_EQ(s.tables.at("station").count("Line 2 station 4"), 1u);
  EXPECT_EQ(s.tables.at("station").count("other"), 0u);
  const report::Summary all = c.Finish({});
  EXPECT_EQ(all.tables.at("station").size(), 70001u);
  EXPECT_EQ(all.tables.at("cause").count("cause 69999"), 1u);
}

TEST(Report, DatesOfTheCalendarOnly) {
  for (const char* good : {"2028-02-29", "2026-12-31T23:59", "2026-01-01T00:00:00"})
    EXPECT_TRUE(report::WindowBoundWellFormed(good)) << good;
  for (const char* bad : {"2026-13-45", "2026-02-29", "2026-04-31", "2026-00-10", "2026-12-17T24:00", "2026-12-17T06:60",
                          "2026-12-17T06:00:61"})
    EXPECT_FALSE(report::WindowBoundWellFormed(bad)) << bad;
  EXPECT_TRUE(report::WindowEmptyByItsBounds({"2026-12-18", "2026-12-17"}));
  EXPECT_FALSE(report::WindowEmptyByItsBounds({"2026-12-17T08:00", "2026-12-17"}));  // a bare until: its whole day
  EXPECT_TRUE(report::WindowEmptyByItsBounds({"2026-12-17T08:00", "2026-12-17T08:00"}));
}

// The program over what a line's folders hold: per-station folders under one
// parent, the same folder given twice, a missing path among others, lines of
// every kind that are no record, a file with a byte-order mark, stdin.
TEST(ReportProgram, ReadsWhatALineHasAndSaysWhatItLeftOut) {
  TempDir dir;
  std::string text;
  for (const JobRecord& r : Shift()) text += records::ToJsonLine(r) + "\n";
  testsupport::MakeDirs(dir / "line/st1");
  testsupport::MakeDirs(dir / "line/st2");
  JobRecord other = UnitJob("Z1", 40, records::kSuccess);
  other.station = "ST2";
  other.recordId = "11111111-2222-4333-8444-555555555555";
  WriteFile(dir / "line/st1/2026-12-17.jsonl", "\xEF\xBB\xBF" + text + "08:00:00 Station: a log line\n" +
                                                    "{\"schema\": 9, \"started\": \"x\"}\n{\"schema\": 2}\n" +
                                                    records::ToJsonLine(Full()).substr(0, 40));
  WriteFile(dir / "line/st2/2026-12-17.jsonl", records::ToJsonLine(other) + "\n");
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report'";
  auto out = testsupport::RunCommand(program + " '" + dir.path() + "/line' '" + dir.path() + "/line' 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("8 job(s): 5 flashed, 2 failed, 1 refused"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("8 record(s) read twice, counted once"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("line(s) skipped: 2 cut off (a file's last line without its end), 2 not JSON, 2 of a "
                            "later schema"),
            std::string::npos)
      << out.output;
  EXPECT_NE(out.output.find("2 not whole records"), std::string::npos) << out.output;

  // One path missing: the others summed, the report says which, exit 1.
  out = testsupport::RunCommand(program + " --csv '" + dir.path() + "/line/st2' /nonexistent/records 2>&1");
  EXPECT_EQ(out.status, 1) << out.output;
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("leaves out /nonexistent/records"), std::string::npos) << out.output;

  out = testsupport::RunCommand("cat '" + dir.path() + "/line/st2/2026-12-17.jsonl' | " + program + " --csv --station ST2 -");
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("\nall,all,1,1,0,0,"), std::string::npos) << out.output;

  struct Bad {
    const char* args;
    const char* says;
  };
  for (const Bad& b : {Bad{"--since 2026-13-45", "not a date or time of the calendar"},
                       Bad{"--since 2026-12-18 --until 2026-12-17", "is not before --until"},
                       Bad{"--slot 11", "is not 0 to 10"}, Bad{"--group 7", "is not 0 to 4 or none"},
                       Bad{"--gap 0", "is not 1 to 1440"}}) {
    out = testsupport::RunCommand(program + " " + b.args + " '" + dir.path() + "/line' 2>&1");
    EXPECT_EQ(out.status, 2) << b.args << ": " << out.output;
    EXPECT_NE(out.output.find(b.says), std::string::npos) << out.output;
  }
}

// What the line asks, on a small shift: slot Three fails a lot, unit U3 never
// passes, two images were flashed.
std::vector<JobRecord> AskedShift() {
  std::vector<JobRecord> jobs;
  auto add = [&](const char* serial, int minute, const char* result, int slot, const char* cause = "",
                 const char* md5 = "aa11", const char* label = "TK21 v1") {
    JobRecord r = UnitJob(serial, minute, result, slot);
    if (*cause) r.cause = cause;
    r.imageMd5 = md5;
    r.firmware = label;
    r.nextStep = std::string(result) == records::kSuccess ? "" : "plug it in again";
    r.recordId = "id-" + std::to_string(jobs.size());
    jobs.push_back(r);
  };
  add("U1", 0, records::kSuccess, 1);
  add("U2", 1, records::kFailed, 3, causes::kUnplugged);
  add("U2", 5, records::kSuccess, 1);
  add("U3", 2, records::kFailed, 3, causes::kBadAnswer);
  add("U3", 7, records::kFailed, 3, causes::kUnplugged);
  add("U3", 12, records::kFailed, 3, causes::kUnplugged);
  add("U4", 3, records::kFailed, 3, causes::kSequence);
  add("U4", 9, records::kSuccess, 2, "", "bb22", "TK21 v2");
  add("U5", 4, records::kSuccess, 2, "", "bb22", "TK21 v2");
  add("U6", 6, records::kSuccess, 1, "", "bb22", "TK21 v2");
  return jobs;
}

TEST(Report, TablesTheLineAsksFor) {
  report::Options o;
  const report::Summary s = report::Summarize(AskedShift(), o);
  // Per image: the MD5 and the firmware's label.
  EXPECT_EQ(s.tables.at("firmware").at("aa11 TK21 v1").jobs, 7u);
  EXPECT_EQ(s.tables.at("firmware").at("bb22 TK21 v2").succeeded, 3u);
  // Slot x cause, and the hour.
  EXPECT_EQ(s.tables.at("slot_cause").at("03 Three / unplugged").failed, 3u);
  EXPECT_EQ(s.tables.at("hour").at("2026-12-17T08:00").jobs, 10u);
  // Three's failures stand out (5 of 5, of three units that failed nowhere
  // else; the other slots none).
  ASSERT_EQ(s.suspectSlots.count("03 Three"), 1u);
  EXPECT_NE(s.suspectSlots.at("03 Three").find("5 of 5 jobs failed here, of 3 units that failed on no other slot"),
            std::string::npos)
      << s.suspectSlots.at("03 Three");
  EXPECT_NE(s.suspectSlots.at("03 Three").find("unplugged x3"), std::string::npos);
  EXPECT_EQ(s.suspectSlots.count("02 Two"), 0u);
  EXPECT_EQ(s.nextSteps.at("unplugged"), std::vector<std::string>{"plug it in again"});
  // Pareto in the text: the most frequent cause first, with its cumulative share.
  const std::string text = report::RenderText(s);
  const size_t pareto = text.find("Causes, most first");
  ASSERT_NE(pareto, std::string::npos) << text;
  EXPECT_LT(text.find("unplugged", pareto), text.find("bad-answer", pareto)) << text;
  EXPECT_NE(text.find("60.0 %      60.0 %  plug it in again", pareto), std::string::npos) << text;

  // Units: never flashed first; one unit's history.
  report::Collector all;
  for (const JobRecord& r : AskedShift()) all.Add(r);
  const report::Summary u = all.Finish(o, true);
  ASSERT_EQ(u.units.size(), 6u);
  EXPECT_EQ(u.units[0].serial, "U3");
  EXPECT_EQ(u.units[0].jobs, 3u);
  EXPECT_EQ(u.units[0].slots, "Three");
  EXPECT_EQ(u.units[0].causes, "bad-answer, unplugged x2");
  report::Options one;
  one.unit = "U4";
  report::Collector c;
  for (const JobRecord& r : AskedShift()) c.Add(r);
  const report::Summary h = c.Finish(one, true);
  ASSERT_EQ(h.history.size(), 2u);
  EXPECT_EQ(h.history[0].at, "2026-12-17T08:03:00");
  EXPECT_EQ(h.history[0].cause, "out-of-sequence");
  EXPECT_EQ(h.history[1].slot, "Two");
}

// A slot is flagged by failures that speak of it, as the station weighs
// them: a unit that failed on another slot too is the likelier cause, and
// the terminal's own refusal speaks of the unit.
struct SlotShape {
  const char* name;
  std::vector<JobRecord> jobs;
  std::vector<std::string> flagged;
  const char* inNote;  // of the first flagged slot's note
};
void PrintTo(const SlotShape& shape, std::ostream* os) { *os << shape.name; }

JobRecord Ended(const char* serial, int minute, int slot, const char* cause) {
  JobRecord r = UnitJob(serial, minute, *cause ? records::kFailed : records::kSuccess, slot);
  if (*cause) r.cause = cause;
  return r;
}

JobRecord Marked(JobRecord r) {
  r.slotSuspect = true;
  return r;
}

JobRecord Judged(JobRecord r) {
  r.judged = "unit";
  return r;
}

std::vector<JobRecord> GoodUnits(int count, int minute) {
  std::vector<JobRecord> jobs;
  for (int i = 0; i < count; ++i)
    jobs.push_back(Ended(("G" + std::to_string(i)).c_str(), minute + i, 1 + i % 10, ""));
  return jobs;
}

std::vector<SlotShape> SlotShapes() {
  auto with = [](std::vector<JobRecord> more) {
    std::vector<JobRecord> jobs = GoodUnits(30, 0);
    jobs.insert(jobs.end(), more.begin(), more.end());
    return jobs;
  };
  const char* u = causes::kUnplugged;
  const char* n = causes::kNoAnswer;
  return {
      {"bad_lot",
       with({Ended("X", 40, 1, u), Ended("X", 41, 1, u), Ended("X", 43, 2, n), Ended("Y", 40, 2, u),
             Ended("Y", 42, 3, n), Ended("Y", 44, 1, u), Ended("Z", 45, 1, u), Ended("Z", 46, 4, u)}),
       {},
       ""},
      {"refusals",
       with({Ended("R1", 40, 4, causes::kRefused), Ended("R2", 41, 4, causes::kRefused),
             Ended("R3", 42, 4, causes::kRefused), Ended("R4", 43, 4, causes::kRefused)}),
       {},
       ""},
      {"worn_slot",
       with({Ended("W1", 40, 5, u), Ended("W1", 41, 6, ""), Ended("W2", 42, 5, n), Ended("W2", 43, 7, ""),
             Ended("W3", 44, 5, u), Ended("W3", 45, 8, ""), Ended("W4", 46, 5, causes::kSequence)}),
       {"05 Five"},
       "4 of 7 jobs failed here, of 4 units that failed on no other slot (57 %, the other slots 0 %): unplugged x2, "
       "no-answer, out-of-sequence; check its cable and hub port"},
      {"worn_slot_and_a_bad_unit",
       with({Ended("W1", 40, 5, u), Ended("W2", 42, 5, n), Ended("W3", 44, 5, u), Ended("B", 45, 5, u),
             Ended("B", 46, 7, u), Ended("B", 47, 5, causes::kRefused)}),
       {"05 Five"},
       "not counted: 1 failure of 1 unit that failed on another slot too and 1 refusal by the terminal"},
      {"one_unit_again_and_again", with({Ended("Q", 40, 8, u), Ended("Q", 41, 8, u), Ended("Q", 42, 8, n)}), {}, ""},
      // The station marked Six after three failures; the records bear out two.
      {"marked_by_the_station",
       with({Ended("M1", 40, 6, u), Ended("M1", 41, 7, ""), Ended("M2", 42, 6, n), Ended("M2", 43, 8, ""),
             Marked(Ended("B", 44, 6, u)), Ended("B", 45, 9, u)}),
       {"06 Six"},
       "2 of 6 jobs failed here, of 2 units that failed on no other slot (33 %, the other slots 0 %): unplugged, "
       "no-answer; not counted: 1 failure of 1 unit that failed on another slot too; the station marked it suspect by "
       "2026-12-17T08:45:00"},
      // A failure the station took for the unit's (it repeated word for
      // word) is left out as the station left it out.
      {"judged_by_the_station",
       with({Ended("J1", 40, 3, u), Judged(Ended("J1", 41, 3, u)), Ended("J2", 42, 3, n), Judged(Ended("J2", 43, 3, n))}),
       {},
       ""},
      {"the_station_setup", with({Ended("S1", 40, 9, causes::kPackage), Ended("S2", 41, 9, causes::kPackage),
                                  Ended("S3", 42, 9, causes::kStationKey)}),
       {},
       ""},
  };
}

class SlotFlags : public ::testing::TestWithParam<SlotShape> {};

TEST_P(SlotFlags, SpeakOfTheSlotOnly) {
  const SlotShape& shape = GetParam();
  const report::Summary s = report::Summarize(shape.jobs, report::Options{});
  std::vector<std::string> flagged;
  for (const auto& [slot, why] : s.suspectSlots) flagged.push_back(slot);
  EXPECT_EQ(flagged, shape.flagged) << (flagged.empty() ? "" : s.suspectSlots.begin()->second);
  if (!flagged.empty()) {
    EXPECT_NE(s.suspectSlots.begin()->second.find(shape.inNote), std::string::npos) << s.suspectSlots.begin()->second;
  }
}

// A slot the station marked that the records do not bear out is not flagged,
// but the page and the text say the station marked it, and why the report
// does not.
TEST(SlotFlagsMarked, ByTheStationAloneAreSaidAsSuch) {
  std::vector<JobRecord> jobs = GoodUnits(30, 0);
  for (const JobRecord& r : {Ended("B1", 40, 6, causes::kUnplugged), Ended("B1", 41, 8, causes::kUnplugged),
                             Marked(Ended("B2", 42, 6, causes::kNoAnswer)), Ended("B2", 43, 9, causes::kNoAnswer)})
    jobs.push_back(r);
  const report::Summary s = report::Summarize(jobs, report::Options{});
  EXPECT_TRUE(s.suspectSlots.empty()) << s.suspectSlots.begin()->second;
  ASSERT_EQ(s.stationMarked.count("06 Six"), 1u);
  EXPECT_NE(s.stationMarked.at("06 Six").find("the station marked it suspect by 2026-12-17T08:43:00; not flagged here"),
            std::string::npos)
      << s.stationMarked.at("06 Six");
  EXPECT_NE(report::RenderText(s).find("Slot 06 Six: the station marked it suspect"), std::string::npos);
  EXPECT_NE(report::RenderHtml(s).find("<td class=\"note\">the station marked it suspect by"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SlotFlags, ::testing::ValuesIn(SlotShapes()),
                         [](const ::testing::TestParamInfo<SlotShape>& shape) { return std::string(shape.param.name); });

// The cells of a CSV text, unquoted.
std::vector<std::string> CsvCells(const std::string& text) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false, inQuotes = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (c == '"') inQuotes = false;
      else cell += c;
    } else if (c == '"' && cell.empty() && !quoted) {
      inQuotes = quoted = true;
    } else if (c == ',' || c == '\n') {
      cells.push_back(cell);
      cell.clear();
      quoted = false;
    } else {
      cell += c;
    }
  }
  return cells;
}

// Every CSV the report writes guards every text cell alike: a text that a
// spreadsheet would run as a formula (after blanks, =, +, -, @ or their
// full-width forms; a leading TAB or line end) goes with a leading quote.
TEST(ReportProgram, NoCsvCellIsAFormula) {
  const std::vector<std::string> hostile = {"=1+1",       " =HYPERLINK(\"x\")", "\t=1", "\r@x", "+cmd", "-2+3",
                                            "@SUM(A1)",   "\xEF\xBC\x9D" "1+1",     "  \xEF\xBC\x8B" "1", "\xEF\xBC\xA0x",
                                            "\xEF\xBC\x8D" "1"};
  TempDir dir;
  std::string text;
  for (size_t i = 0; i < hostile.size(); ++i) {
    JobRecord r = UnitJob(hostile[i].c_str(), static_cast<int>(i), i % 2 ? records::kFailed : records::kSuccess,
                          1 + static_cast<int>(i % 10));
    r.station = hostile[(i + 1) % hostile.size()];
    r.cause = i % 2 ? hostile[(i + 2) % hostile.size()] : "none";
    r.recordId = hostile[(i + 3) % hostile.size()] + std::to_string(i);
    r.firmware = hostile[(i + 4) % hostile.size()];
    r.imageMd5 = "aa";
    r.result = i == 4 ? "=1" : r.result;  // no station writes it; anything on the line can
    text += records::ToJsonLine(r) + "\n";
  }
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report' ";
  auto formula = [](const std::string& cell) {
    if (!cell.empty() && cell[0] == '\'') return false;
    if (!cell.empty() && (cell[0] == '\t' || cell[0] == '\r')) return true;
    const size_t at = cell.find_first_not_of(" ");
    if (at == std::string::npos) return false;
    if (std::strchr("=+@", cell[at])) return true;
    // A minus before a digit is a number of ours (a negative figure) only
    // where the whole cell is one.
    if (cell[at] == '-') return cell.find_first_not_of("-0123456789.") != std::string::npos;
    return cell.compare(at, 2, "\xEF\xBC") == 0 && at + 2 < cell.size() &&
           std::strchr("\x9D\x8B\x8D\xA0", cell[at + 2]) != nullptr;
  };
  for (const char* ask : {"--csv", "--units --csv", "--jobs --csv"}) {
    const auto out = testsupport::RunCommand(program + ask + " '" + dir.path() + "'");
    ASSERT_EQ(out.status, 0) << ask;
    size_t guarded = 0;
    for (const std::string& cell : CsvCells(out.output)) {
      EXPECT_FALSE(formula(cell)) << ask << ": " << cell;
      guarded += !cell.empty() && cell[0] == '\'';
    }
    EXPECT_GT(guarded, 3u) << ask << ": the hostile texts are in it, guarded";
  }
}

TEST(ReportProgram, UnitsAndJobsForASpreadsheet) {
  TempDir dir;
  std::string text;
  std::vector<JobRecord> jobs = AskedShift();
  jobs[1].causeWords = "=HYPERLINK(\"http://x\")";  // a terminal's answer in the words
  for (const JobRecord& r : jobs) text += records::ToJsonLine(r) + "\n";
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string program = "'" + testsupport::BinDir() + "/quenta-report'";
  auto out = testsupport::RunCommand(program + " --jobs --csv '" + dir.path() + "'");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 11) << out.output;
  EXPECT_EQ(out.output.rfind("record_id,started,ended,utc_offset,station,", 0), 0u) << out.output;
  EXPECT_NE(out.output.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos) << "a formula went in as it was";
  EXPECT_NE(out.output.find(",2026-12-17T08:00:00,2026-12-17T08:01:00,'+01:00,ST1,"), std::string::npos)
      << "times as they are; the offset, a text with a sign, guarded like every text";
  out = testsupport::RunCommand(program + " --jobs --json --slot 3 '" + dir.path() + "'");
  EXPECT_EQ(out.output.front(), '[');
  EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '{'), 5) << out.output;
  out = testsupport::RunCommand(program + " --units '" + dir.path() + "'");
  EXPECT_NE(out.output.find("6 unit(s), 1 never flashed (listed first)"), std::string::npos) << out.output;
  EXPECT_LT(out.output.find("U3"), out.output.find("U1")) << out.output;
  out = testsupport::RunCommand(program + " --units --unit U2 '" + dir.path() + "'");
  EXPECT_NE(out.output.find("2026-12-17T08:01:00  ST1  slot Three  failed (unplugged)"), std::string::npos)
      << out.output;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The page a supervisor opens: its figures, its drawings, nothing that runs
// or is fetched, every text escaped.
TEST(ReportPage, IsOneSelfContainedPage) {
  std::vector<JobRecord> jobs = AskedShift();
  jobs[0].station = "ST<1>";
  report::Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  const std::string page = report::RenderHtml(c.Finish({}, true));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* never : {"<script", "src=", "href=", "url(", "@import", "<link", "<iframe", "<img"})
    EXPECT_EQ(page.find(never), std::string::npos) << never;
  EXPECT_EQ(page.find("ST<1>"), std::string::npos) << "a station's name went in unescaped";
  EXPECT_NE(page.find("ST&lt;1&gt;"), std::string::npos);
  // Tiles: 6 units, first pass 3 of 6, final 5 of 6.
  EXPECT_NE(page.find("<div class=\"value\">6</div><div class=\"label\">units</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"value\">50.0 %</div><div class=\"label\">first-pass yield</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"value\">83.3 %</div><div class=\"label\">final yield</div>"), std::string::npos);
  // Three drawings: causes (3 bars and the cumulative line), the heat map
  // (3 slots x 1 hour), units per hour (1 bar).
  EXPECT_EQ(Count(page, "<svg "), 3u);
  EXPECT_EQ(Count(page, "<polyline "), 1u);
  EXPECT_EQ(Count(page, "<rect "), 3u + 3u + 1u);
  EXPECT_EQ(Count(page, "<tr class=\"suspect\">"), 1u);
  EXPECT_NE(page.find("<tr><td>U3</td><td>3</td>"), std::string::npos) << "the unit never flashed is listed";
  EXPECT_NE(page.find("@page{size:A4"), std::string::npos);
}

// What the supervisor reads of the next steps and the units set aside: ties
// as ties, the units the operator was told to set aside on the page and in
// every form of the units' list; the Pareto's bars carry their values, a
// scale and the cumulative share, labelled.
TEST(ReportPage, TiesAndUnitsSetAside) {
  std::vector<JobRecord> jobs;
  auto add = [&](const char* serial, int minute, int slot, const char* cause, const char* next) {
    JobRecord r = Ended(serial, minute, slot, cause);
    r.nextStep = next;
    r.recordId = "tie-" + std::to_string(jobs.size());
    jobs.push_back(r);
  };
  add("A", 0, 1, causes::kUnplugged, "plug it in again");
  add("A", 2, 1, causes::kUnplugged, "plug it into another slot");
  add("A", 4, 2, causes::kUnplugged, "set the terminal aside for repair");
  add("B", 1, 3, causes::kUnplugged, "plug it in again");
  add("B", 3, 3, causes::kUnplugged, "plug it into another slot");
  add("B", 5, 4, "", "");
  add("C", 6, 5, causes::kRefused, "set the terminal aside for repair");
  report::Collector c;
  for (const JobRecord& r : jobs) c.Add(r);
  const report::Summary s = c.Finish({}, true);
  EXPECT_EQ(s.nextSteps.at("unplugged"), (std::vector<std::string>{"plug it in again", "plug it into another slot"}));
  EXPECT_EQ(s.nextSteps.at("refused"), std::vector<std::string>{"set the terminal aside for repair"});
  EXPECT_NE(report::RenderText(s).find("plug it in again / plug it into another slot (as often each)"),
            std::string::npos)
      << report::RenderText(s);

  const std::string page = report::RenderHtml(s);
  EXPECT_NE(page.find("<td class=\"note\">plug it in again / plug it into another slot (as often each)</td>"),
            std::string::npos);
  const size_t told = page.find("<h2>Units told to set aside</h2>");
  ASSERT_NE(told, std::string::npos);
  EXPECT_NE(page.find("<tr><td>A</td><td>3</td>", told), std::string::npos);
  EXPECT_NE(page.find("<tr><td>C</td><td>1</td>", told), std::string::npos);
  EXPECT_EQ(page.find("<tr><td>B</td>", told), std::string::npos) << "B was never told to be set aside";
  // The bars of 5 unplugged and 1 refused: their values over them, the scale
  // 0..5, the line's points at 83 % and 100 %, labelled.
  EXPECT_NE(page.find("text-anchor=\"middle\">5</text>"), std::string::npos);
  EXPECT_NE(page.find("text-anchor=\"end\">5</text>"), std::string::npos) << "the scale's top";
  EXPECT_NE(page.find(">83 %</text>"), std::string::npos);
  EXPECT_NE(page.find(">100 %</text>"), std::string::npos);
  EXPECT_NE(page.find("line: cumulative share of all 6"), std::string::npos);
  EXPECT_NE(page.find("td,th{white-space:nowrap}"), std::string::npos) << "numbers and slot names must not wrap";

  const std::string text = report::RenderUnitsText(s);
  EXPECT_NE(text.find("3 unit(s), 2 never flashed (listed first), 2 told to set aside"), std::string::npos) << text;
  const std::string csv = report::RenderUnitsCsv(s);
  EXPECT_NE(csv.find(",told_set_aside\n"), std::string::npos);
  EXPECT_NE(csv.find("\nC,1,"), std::string::npos);
  EXPECT_NE(csv.find(",true\n"), std::string::npos) << csv;
  EXPECT_NE(report::RenderUnitsJson(s).find("\"told_set_aside\": true"), std::string::npos);
}

// The page as a browser draws it: Debian's chromium, headless, takes a
// picture of it (looked at by whoever changes the page).
TEST(ReportProgram, TheShiftPageInABrowser) {
  TempDir dir;
  std::string text;
  std::vector<JobRecord> jobs = AskedShift();
  for (int h = 1; h < 8; ++h)
    for (int k = 0; k < 12; ++k) {
      JobRecord r = UnitJob(("H" + std::to_string(h) + "-" + std::to_string(k)).c_str(), h * 60 + k * 4,
                            (k % 7 == 3) ? records::kFailed : records::kSuccess, 1 + k % 10, 120);
      if (r.result == records::kFailed) r.cause = k % 2 ? causes::kUnplugged : causes::kNoAnswer;
      r.recordId = "page-" + std::to_string(h) + "-" + std::to_string(k);
      jobs.push_back(r);
    }
  for (const JobRecord& r : jobs) text += records::ToJsonLine(r) + "\n";
  WriteFile(dir / "2026-12-17.jsonl", text);
  const std::string page = dir / "shift.html";
  auto out = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --html '" + page + "' '" +
                                     dir.path() + "' 2>&1");
  ASSERT_EQ(out.status, 0) << out.output;
  const std::string shots = testsupport::BinDir() + "/../screenshots";
  testsupport::MakeDirs(shots);
  const std::string shot = shots + "/report-shift.png";
  std::remove(shot.c_str());
  out = testsupport::RunCommand("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=900,1270 "
                                "--screenshot='" + shot + "' 'file://" + page + "' 2>&1");
  ASSERT_TRUE(testsupport::FileExists(shot)) << out.output;
  EXPECT_GT(testsupport::ReadFile(shot).size(), 20000u) << "an empty page";
}

}  // namespace
