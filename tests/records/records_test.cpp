// The job records: the line format and its reader, the fields' table, the
// append that keeps lines whole and the journal's folder handling.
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
#include <type_traits>
#include <variant>

#include "causes.h"
#include "jobrecord.h"
#include "json_text.h"
#include "journal.h"
#include "record_fields.h"
#include "record_samples.h"
#include "report_row.h"
#include "system.h"
#include "test_support.h"

namespace {

using records::JobRecord;
using testsupport::Full;
using testsupport::k2026_12_17;
using testsupport::kDay;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::UnitJob;
using testsupport::WriteFile;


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

// The record the tests round-trip sets every field the table has: a field
// it left at its default would go through every test unread.
TEST(RecordFields, TheTestRecordSetsEveryField) {
  const JobRecord full = Full(), bare;
  for (const records::Field& f : records::kFields) {
    const bool set = std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), std::monostate>) {
            return true;  // made from other fields when written
          } else {
            return full.*member != bare.*member;
          }
        },
        f.member);
    EXPECT_TRUE(set) << f.key << " is left at its default by testsupport::Full()";
  }
}

// The schema's table in docs/line-engineer.md names every field of the
// table once, and no other.
TEST(RecordFields, TheSchemaTableListsThem) {
  const std::string doc = ReadFile(std::string(QUENTA_SOURCE_DIR) + "/docs/line-engineer.md");
  const size_t head = doc.find("| field | what |");
  ASSERT_NE(head, std::string::npos);
  std::vector<std::string> listed;
  size_t line = doc.find('\n', doc.find('\n', head) + 1) + 1;
  while (line < doc.size() && doc[line] == '|') {
    const size_t end = doc.find('\n', line);
    const size_t cell = doc.find('|', line + 1);
    for (size_t at = doc.find('`', line); at != std::string::npos && at < cell; at = doc.find('`', at + 1)) {
      const size_t close = doc.find('`', at + 1);
      listed.push_back(doc.substr(at + 1, close - at - 1));
      at = close;
    }
    line = end + 1;
  }
  std::vector<std::string> fields = {"schema"};
  for (const records::Field& f : records::kFields) fields.push_back(f.key);
  std::vector<std::string> sortedListed = listed, sortedFields = fields;
  std::sort(sortedListed.begin(), sortedListed.end());
  std::sort(sortedFields.begin(), sortedFields.end());
  EXPECT_EQ(sortedListed, sortedFields);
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

// What another account may plant under a day file's name: a link to its
// own file (whose lines the shipper would send under the station's name), a
// second name of a file (a hard link), a pipe (which would hold a reader).
// The readers refuse what the writer refuses.
TEST(AppendLine, WhatIsPlantedAsADayFileIsNeitherWrittenNorRead) {
  const struct {
    const char* name;
    int (*plant)(const char* target, const char* at);
    bool listed;  // still named by ListFiles
  } rows[] = {
      {"symbolic_link", [](const char* target, const char* at) { return ::symlink(target, at); }, false},
      {"hard_link", [](const char* target, const char* at) { return ::link(target, at); }, true},
      {"fifo", [](const char*, const char* at) { return ::mkfifo(at, 0600); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir / "forged", "{\"forged\":1}\n");
    const std::string day = dir / "2026-12-17.jsonl";
    ASSERT_EQ(row.plant((dir / "forged").c_str(), day.c_str()), 0);
    EXPECT_NE(platform::AppendLine(day, "{\"job\":1}", true), 0u);
    EXPECT_EQ(ReadFile(dir / "forged"), "{\"forged\":1}\n");
    std::vector<std::string> names;
    ASSERT_EQ(platform::ListFiles(dir.path(), ".jsonl", names), 0u);
    EXPECT_EQ(names.size(), row.listed ? 1u : 0u);
    std::string text;
    EXPECT_NE(platform::ReadFileAt(day, 0, 4096, text), 0u);
    EXPECT_EQ(text, "");
  }
}

// A file made with its rights says why the rights could not be given (the
// group named is none of this computer's) and leaves no file behind.
TEST(ProtectedFile, ARefusedGroupIsSaidAndNoFileIsLeft) {
  TempDir dir;
  const std::string path = dir / "DevPath.ini";
  std::string why;
  platform::KeyAccess who;
  who.group = "no-such-group-here";
  EXPECT_NE(platform::CreateProtectedFile(path, "[DATABASE]\n", who, platform::AccessRights{.group = platform::Access::kRead},
                                          &why),
            0u);
  EXPECT_NE(why.find("no-such-group-here"), std::string::npos) << why;
  EXPECT_FALSE(testsupport::FileExists(path));
}

TEST(Journal, ACutFolderIsToldOnceAndItsMendingToo) {
  TempDir dir;
  const std::string folder = dir / "blocked/records";
  WriteFile(dir / "blocked", "a file where the folder should be");
  records::Journal journal;
  EXPECT_NE(journal.Open(folder).English().find("job records cannot be written to " + folder + ": "), std::string::npos);
  EXPECT_TRUE(journal.Failing());
  EXPECT_NE(journal.Probe(), 0u);
  const platform::WallTime at{k2026_12_17 + 3600000, 0};
  say::Text told;
  bool first = true;
  EXPECT_FALSE(journal.Append(Full(), at, told, first));
  EXPECT_EQ(told.English(), "") << "told again after the start line";
  EXPECT_FALSE(first) << "the start told it: the same failure period";
  journal.AppendLogLine("lost", at, told);
  EXPECT_NE(told.English().find("the station's log file cannot be written"), std::string::npos) << told.English();

  testsupport::RemoveTree(dir / "blocked");
  EXPECT_EQ(journal.Probe(), 0u);
  EXPECT_TRUE(journal.Append(Full(), at, told, first));
  EXPECT_EQ(told.English(), "job records are written to " + folder + " again, with the 1 kept meanwhile");
  EXPECT_TRUE(journal.Append(Full(), at, told, first));
  EXPECT_EQ(told.English(), "");
  journal.AppendLogLine("08:00:00 Station: kept", at, told);
  EXPECT_EQ(told.English(), "the station's log file is written to " + folder + " again");
  const std::string one = records::ToJsonLine(Full()) + "\n";
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.jsonl"), one + one + one) << "the record kept while it failed is there too";
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.log"), "08:00:00 Station: kept\n");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u) << "the probe file was left behind";

  // Broken again while running: a new failure period, told once more.
  testsupport::RemoveTree(folder);
  WriteFile(folder, "");
  EXPECT_FALSE(journal.Append(Full(), at, told, first));
  EXPECT_NE(told.English().find("cannot be written"), std::string::npos);
  EXPECT_TRUE(first);
  EXPECT_FALSE(journal.Append(Full(), at, told, first));
  EXPECT_EQ(told.English(), "");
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
  say::Text told;
  bool first = false;
};

// Each file of the folder goes on when only the other cannot be written.
TEST_F(JournalTest, RecordsAndTheLogFileFailApart) {

  testsupport::MakeDirs(folder + "/2026-12-17.jsonl");  // the day's records file cannot be made
  EXPECT_FALSE(journal.Append(Full(), at, told, first));
  EXPECT_TRUE(first);
  journal.AppendLogLine("08:00:00 Station: still logged", at, told);
  EXPECT_EQ(told.English(), "");
  EXPECT_EQ(ReadFile(folder + "/2026-12-17.log"), "08:00:00 Station: still logged\n");
  testsupport::RemoveTree(folder + "/2026-12-17.jsonl");

  testsupport::RemoveTree(folder + "/2026-12-17.log");
  testsupport::MakeDirs(folder + "/2026-12-17.log");  // now the log file cannot be written
  journal.AppendLogLine("08:00:01 Station: lost", at, told);
  EXPECT_NE(told.English().find("the station's log file cannot be written to " + folder), std::string::npos) << told.English();
  EXPECT_TRUE(journal.LogFailing());
  JobRecord later = Full();
  later.port = "COM24";
  EXPECT_TRUE(journal.Append(later, at, told, first));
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
  ASSERT_TRUE(journal.Append(a, at, told, first));

  const int holder = ::open(day.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(journal.Append(b, at, told, first));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.9) << "given up at once";
  EXPECT_LT(waited, 30.0) << "waited for ever";
  EXPECT_TRUE(first);
  EXPECT_NE(told.English().find("the station keeps their records until they can be written"), std::string::npos) << told.English();
  EXPECT_EQ(journal.Kept(), 1u);
  ::close(holder);

  EXPECT_TRUE(journal.Append(c, at, told, first));
  EXPECT_EQ(told.English(), "job records are written to " + folder + " again, with the 1 kept meanwhile");
  EXPECT_EQ(journal.Kept(), 0u);
  EXPECT_EQ(ReadFile(day), records::ToJsonLine(a) + "\n" + records::ToJsonLine(b) + "\n" + records::ToJsonLine(c) + "\n");
}

// Past the most it keeps, the oldest go, and their number is told.
TEST_F(JournalTest, KeptRecordsHaveABound) {
  WriteFile(dir / "blocked", "x");
  journal.Open(dir / "blocked/records");
  JobRecord r = Full();
  for (size_t i = 0; i < records::Journal::kMostKept + 5; ++i) journal.Append(r, at, told, first);
  EXPECT_EQ(journal.Kept(), records::Journal::kMostKept);
  testsupport::RemoveTree(dir / "blocked");
  EXPECT_TRUE(journal.Append(r, at, told, first));
  EXPECT_NE(told.English().find("; 5 older one(s) were lost"), std::string::npos) << told.English();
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

}  // namespace
