// The records of two stations reach one place through existing engines.
// The older way: on each station Debian's rsyslog reads the records files
// (imfile) and forwards each line over TCP; a second rsyslog on 127.0.0.1
// stores the lines, and quenta-report sums them there. The line's way:
// stations ship over RELP to the repository's collector configuration, into
// files and PostgreSQL.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <regex>
#include <set>

#include "e2e_fixture.h"
#include "jobrecord.h"
#include "line_records.h"
#include "line_servers.h"
#include "relp.h"
#include "shipper.h"

using namespace std::chrono_literals;

namespace {

class Collector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(testsupport::kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed (./run installs it)";
  }
};

TEST_F(Collector, TwoStationsRecordsReachOnePlace) {
  testsupport::TempDir dir;
  const int port = testsupport::FreeTcpPort();
  ASSERT_GT(port, 0);
  const std::string collected = dir / "collected/records.jsonl";
  testsupport::MakeDirs(dir / "collected");
  testsupport::Rsyslog central(dir / "central",
                  "module(load=\"imtcp\")\n"
                  "template(name=\"recordOnly\" type=\"string\" string=\"%msg:2:$%\\n\")\n"
                  "ruleset(name=\"records\") {\n"
                  "  action(type=\"omfile\" file=\"" + collected + "\" template=\"recordOnly\")\n"
                  "}\n"
                  "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" ruleset=\"records\")\n");

  std::vector<std::unique_ptr<harness::Station>> stations;
  std::vector<std::unique_ptr<testsupport::Rsyslog>> shippers;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<harness::Station>(testsupport::BinDir());
    s->WriteKey();
    s->BindAt({1, 2});
    s->SetIni("RECORDS", "Folder", s->StationDir() + "/records");
    testsupport::MakeDirs(s->StationDir() + "/records");
    // The station's shipper: every line of every records file, as it is appended.
    shippers.push_back(std::make_unique<testsupport::Rsyslog>(
        dir / ("station" + std::to_string(i)),
        "module(load=\"imfile\")\n"
        "input(type=\"imfile\" file=\"" + s->StationDir() + "/records/*.jsonl\" tag=\"quenta-records\""
        " ruleset=\"ship\" freshStartTail=\"off\")\n"
        "ruleset(name=\"ship\") {\n"
        "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" protocol=\"tcp\""
        " action.resumeRetryCount=\"-1\" queue.type=\"LinkedList\" queue.filename=\"ship\" queue.saveOnShutdown=\"on\")\n"
        "}\n"));
    stations.push_back(std::move(s));
  }
  for (auto& s : stations) {
    const harness::Group& g = s->AddGroup(0, e2e::kPayload);
    s->Launch(true);
    ASSERT_TRUE(s->WaitForLine("reset 10", 20000));
    std::this_thread::sleep_for(500ms);
    termsim::Config c;
    c.keyHash = g.keyHash;
    s->Plug("1-1", 1, c);
  }
  for (auto& s : stations)
    ASSERT_TRUE(s->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << s->AllLines();

  std::string text;
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms)) {
    text = testsupport::FileExists(collected) ? testsupport::ReadFile(collected) : "";
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
  }
  ASSERT_TRUE(central.Running()) << central.Output();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text << "\ncentral: " << central.Output()
                                                           << "\nshipper: " << shippers[0]->Output();
  size_t at = 0;
  for (int n = 0; n < 2; ++n) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const auto r = records::FromJsonLine(line);
    ASSERT_TRUE(r) << "not a whole record after the trip: " << line;
    EXPECT_EQ(r->result, records::kSuccess);
    at = end + 1;
  }
  const auto report = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --csv '" + collected + "'");
  EXPECT_EQ(report.status, 0);
  EXPECT_NE(report.output.find("\nall,all,2,2,0,0,"), std::string::npos) << report.output;
}

// Where two reports part: the first line that differs, with its number.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0, line = 1;
  while (at < a.size() && at < b.size() && a[at] == b[at]) line += a[at++] == '\n';
  if (at == a.size() && at == b.size()) return "";
  const size_t from = a.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t start = from == std::string::npos ? 0 : from + 1;
  return "line " + std::to_string(line) + ":\n  " + a.substr(start, a.find('\n', start) - start).substr(0, 300) +
         "\n  " + b.substr(start, b.find('\n', start) - start).substr(0, 300);
}

// The line as the README builds it: stations ship their records over RELP
// to a collector rsyslog running the repository's configuration, which keeps
// them in per-station day files and in a PostgreSQL table made by the
// repository's SQL.
class LineDatabase : public ::testing::Test {
 protected:
  static inline const std::string kSql = std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql";
  void SetUp() override {
    std::string skip, failed;
    db = testsupport::LineDatabaseCluster(QUENTA_SOURCE_DIR, skip, failed);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(db) << failed;
    // The line as shipped: its stations ship over TLS, each with its own
    // certificate ("st" for the records a test writes itself).
    pki = std::make_unique<testsupport::LineCertificates>(
        QUENTA_SOURCE_DIR, dir / "pki", "localhost",
        std::vector<std::string>{"line-1.stations.line", "line-2.stations.line", "st.stations.line"});
    ASSERT_TRUE(pki->made) << pki->output;
    files = dir / "files";
    // Each station on an input of its own, as shipped; the records a test
    // writes itself go in the clear, to what lies behind the inputs.
    testsupport::CollectorTls tls{pki->dir, {}, testsupport::FreeServerPort()};
    for (const char* name : {"line-1", "line-2"})
      tls.stations.push_back({name, pki->Certificate(std::string(name) + ".stations.line"), testsupport::FreeServerPort()});
    for (const auto& s : tls.stations) ports[s.name] = s.port;
    clearPort = tls.clearPort;
    const std::string config =
        testsupport::CollectorConfig(QUENTA_SOURCE_DIR, 0, files, db->Uri("quenta", "rsyslog"), &tls);
    ASSERT_FALSE(config.empty());
    collector = std::make_unique<testsupport::Rsyslog>(dir / "collector", config, clearPort);
  }

  std::unique_ptr<harness::Station> MakeStation(const std::string& name) {
    auto s = std::make_unique<harness::Station>(testsupport::BinDir());
    s->WriteKey();
    s->BindAt({1, 2});
    s->SetIni("RECORDS", "Station", name);
    s->SetIni("RECORDS", "Ship", ShipTo(name));
    EXPECT_TRUE(pki->GiveStation(name + ".stations.line", s->StationDir()));
    return s;
  }
  static void Flash(harness::Station& s, const std::vector<std::string>& locations) {
    const harness::Group& g = s.AddGroup(0, e2e::kPayload);
    s.Launch(true);
    ASSERT_TRUE(s.WaitForLine("reset 10", 20000));
    std::this_thread::sleep_for(500ms);
    termsim::Config c;
    c.keyHash = g.keyHash;
    for (size_t i = 0; i < locations.size(); ++i) s.Plug(locations[i], static_cast<int>(i + 1), c);
    for (size_t i = 0; i < locations.size(); ++i)
      ASSERT_TRUE(s.WaitForLine("slot " + std::to_string(i + 1) + " 2 Firmware downloaded successfully", 60000))
          << s.AllLines();
  }
  static std::vector<std::string> IdsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> ids;
    for (const auto& l : lines)
      if (const auto r = records::FromJsonLine(l)) ids.push_back(r->recordId);
    return ids;
  }
  std::multiset<std::string> TableIds() const {
    const auto r = db->Sql("quenta", "SELECT record_id FROM quenta_records");
    std::multiset<std::string> ids;
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
      ids.insert(r.output.substr(at, end - at));
    return ids;
  }
  std::multiset<std::string> FileIds() const { return testsupport::RecordIdsUnder(files); }
  // Waits until the table holds every one of `ids`.
  bool InTable(const std::vector<std::string>& ids, int ms) const {
    for (int waited = 0; waited < ms; waited += 200, std::this_thread::sleep_for(200ms)) {
      const auto got = TableIds();
      if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return got.count(id) > 0; })) return true;
    }
    return false;
  }
  std::string Rejected() const { return db->Sql("quenta", "SELECT count(*) FROM quenta_rejected").output; }
  // A station's records folder shipping to the collector.
  std::unique_ptr<shipping::Shipper> Ship(const std::string& folder) const {
    shipping::Shipper::Settings settings;
    settings.folder = folder;
    settings.to = {"127.0.0.1", static_cast<uint16_t>(clearPort), false, {}};
    auto shipper = std::make_unique<shipping::Shipper>();
    shipper->Start(settings, [](const std::string&) {});
    return shipper;
  }
  // `lines` as one station's day file, shipped.
  std::unique_ptr<shipping::Shipper> ShipLines(const std::vector<std::string>& lines) const {
    const std::string folder = dir / "st";
    testsupport::MakeDirs(folder);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    testsupport::WriteFile(folder + "/2026-12-17.jsonl", text);
    return Ship(folder);
  }

  std::string ShipTo(const std::string& station) const {
    return "relps://localhost:" + std::to_string(ports.at(station));
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Postgres> db;
  std::unique_ptr<testsupport::LineCertificates> pki;
  std::map<std::string, int> ports;  // each station's input
  int clearPort = 0;
  std::string files;
  std::unique_ptr<testsupport::Rsyslog> collector;
};

TEST_F(LineDatabase, TwoStationsRecordsArriveOnceInTheFilesAndTheTable) {
  auto a = MakeStation("line-1");
  auto b = MakeStation("line-2");
  Flash(*a, {"1-1", "1-2"});
  Flash(*b, {"1-1", "1-2"});
  std::vector<std::string> ids = IdsOf(a->RecordLines());
  const auto more = IdsOf(b->RecordLines());
  ids.insert(ids.end(), more.begin(), more.end());
  ASSERT_EQ(ids.size(), 4u);
  ASSERT_TRUE(InTable(ids, 30000)) << collector->Output() << db->Log();
  const auto table = TableIds();
  EXPECT_EQ(table.size(), 4u);
  const auto inFiles = FileIds();
  for (const auto& id : ids) {
    EXPECT_EQ(table.count(id), 1u) << id;
    EXPECT_EQ(inFiles.count(id), 1u) << id;
  }
  EXPECT_EQ(Rejected(), "0\n");
  // Each station's day file at the collector, by its name.
  EXPECT_TRUE(std::filesystem::is_directory(files + "/line-1"));
  EXPECT_TRUE(std::filesystem::is_directory(files + "/line-2"));
  EXPECT_NE(a->AllLines().find("records are shipped to the collector " + ShipTo("line-1")), std::string::npos)
      << a->AllLines();
}

TEST_F(LineDatabase, TheDatabaseAwayWhileTheCollectorRunsLosesNothing) {
  ASSERT_TRUE(db->Stop());
  auto a = MakeStation("line-1");
  Flash(*a, {"1-1"});
  const auto ids = IdsOf(a->RecordLines());
  ASSERT_EQ(ids.size(), 1u);
  // The collector has it in its files; the database's queue keeps it.
  for (int i = 0; i < 100 && FileIds().count(ids[0]) == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(FileIds().count(ids[0]), 1u);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(db->Start());
  ASSERT_TRUE(InTable(ids, 60000)) << collector->Output();
  EXPECT_EQ(TableIds().size(), 1u);
}

TEST_F(LineDatabase, AStationKilledMidBacklogSendsTheRestOnceAndItsJobsRunAsUsual) {
  auto a = MakeStation("line-1");
  // Records of the days before shipping was set: a backlog.
  std::vector<std::string> ids;
  std::string backlog;
  for (int i = 0; i < 4000; ++i) {
    records::JobRecord r;
    r.recordId = records::NewRecordId();
    r.startedMs = 1796000000000LL + i * 60000LL;
    r.endedMs = r.startedMs + 50000;
    r.station = "line-1";
    r.slot = 1 + i % 10;
    r.port = "ttyUSB0";
    r.usbSerial = "BK" + std::to_string(i);
    r.result = records::kSuccess;
    r.shown = "Firmware downloaded successfully";
    ids.push_back(r.recordId);
    backlog += records::ToJsonLine(r) + "\n";
  }
  testsupport::MakeDirs(a->StationDir() + "/records");
  testsupport::WriteFile(a->StationDir() + "/records/2026-11-30.jsonl", backlog);
  const harness::Group& g = a->AddGroup(0, e2e::kPayload);
  a->Launch(true);
  ASSERT_TRUE(a->WaitForLine("reset 10", 20000));
  for (int i = 0; i < 300 && TableIds().empty(); ++i) std::this_thread::sleep_for(20ms);
  ::kill(a->Pid(), SIGKILL);
  a->WaitForExit(10000);
  const size_t before = TableIds().size();
  EXPECT_LT(before, ids.size()) << "the backlog went before the station was killed";
  a->Launch(true);
  ASSERT_TRUE(a->WaitForLine("reset 10", 20000));
  std::this_thread::sleep_for(500ms);
  termsim::Config c;
  c.keyHash = g.keyHash;
  a->Plug("1-1", 1, c);
  ASSERT_TRUE(a->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << a->AllLines();
  std::vector<std::string> own;
  for (const auto& l : a->RecordLines())
    if (const auto r = records::FromJsonLine(l); r && r->usbSerial.rfind("BK", 0) != 0) {
      own.push_back(r->recordId);
      EXPECT_LT(r->endedMs - r->startedMs, 20000) << "a job slowed by the backlog";
    }
  ASSERT_EQ(own.size(), 1u);
  ids.push_back(own[0]);
  ASSERT_TRUE(InTable(ids, 60000)) << collector->Output();
  const auto table = TableIds();
  EXPECT_EQ(table.size(), ids.size());
  for (const auto& id : ids) EXPECT_EQ(table.count(id), 1u) << id;
}

TEST_F(LineDatabase, TheReportFromTheDatabaseEqualsTheReportFromTheFiles) {
  // Ten stations' records, shipped into the table the way stations ship.
  const std::string line = dir / "line";
  testsupport::GenerateLineRecords(line, 2000, true);
  std::vector<std::unique_ptr<shipping::Shipper>> shippers;
  for (int s = 0; s < 10; ++s) shippers.push_back(Ship(line + "/st" + std::to_string(s)));
  for (int i = 0; i < 600 && db->Sql("quenta", "SELECT count(*) FROM quenta_records").output != "2000\n"; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, "2000\n") << collector->Output();
  shippers.clear();
  // The shipping left its progress beside the records: not a records file.
  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' ";
  const std::string fromDb = "--db '" + db->Uri("quenta", "quenta_report") + "'";
  const std::vector<std::string> asks = {"",
                                         "--csv",
                                         "--json",
                                         "--units",
                                         "--units --csv",
                                         "--units --json",
                                         "--unit A17",
                                         "--jobs --csv",
                                         "--jobs --json",
                                         "--since 2026-12-17T12:00 --until 2026-12-18T06:00 --slot 3",
                                         "--station 'Line 2 station 4' --group 1 --csv"};
  for (const std::string& ask : asks) {
    const auto fromFiles = testsupport::RunCommand(report + ask + " '" + line + "'");
    const auto table = testsupport::RunCommand(report + ask + " --exact " + fromDb);
    EXPECT_EQ(fromFiles.status, 0) << ask;
    EXPECT_EQ(table.status, 0) << ask;
    EXPECT_GT(fromFiles.output.size(), 100u) << ask;
    if (ask.rfind("--jobs", 0) == 0) {
      // One row per job, in the order each source holds them: the same rows.
      auto rows = [](const std::string& text) {
        std::vector<std::string> all;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
          all.push_back(text.substr(at, end - at) + (text[end - 1] == ',' ? "" : ","));
        std::sort(all.begin(), all.end());
        return all;
      };
      EXPECT_EQ(rows(table.output), rows(fromFiles.output)) << ask;
    } else {
      EXPECT_EQ(FirstDifference(table.output, fromFiles.output), "") << ask;
    }
  }
  ASSERT_EQ(testsupport::RunCommand(report + "--html '" + (dir / "files.html") + "' '" + line + "'").status, 0);
  ASSERT_EQ(testsupport::RunCommand(report + "--html '" + (dir / "db.html") + "' " + fromDb).status, 0);
  EXPECT_EQ(FirstDifference(testsupport::ReadFile(dir / "db.html"), testsupport::ReadFile(dir / "files.html")), "");
}

// A record as a station writes it, with one field's JSON value put in.
std::string RecordWith(int n, const std::string& key = "", const std::string& json = "") {
  records::JobRecord r;
  r.recordId = records::NewRecordId();
  r.startedMs = 20804LL * 86400000 + n * 60000LL;
  r.endedMs = r.startedMs + 30000 + n * 100;
  r.utcOffsetMinutes = 60;
  r.station = "Line 3 station " + std::to_string(n % 2);
  r.version = "1.0.0";
  r.slot = 1 + n % 10;
  r.usbSerial = "B" + std::to_string(n / 2);
  r.group = n % 3;
  r.imageMd5 = "1efe460f3d845c6372c6ead4476873e5";
  r.result = n % 4 == 0 ? records::kFailed : records::kSuccess;
  r.cause = n % 4 == 0 ? "no_answer" : "none";
  r.nextStep = n % 4 == 0 ? "Check the cable" : "";
  std::string line = records::ToJsonLine(r);
  if (key.empty()) return line;
  const std::regex field("\"" + key + "\":(\"[^\"]*\"|[^,}]*)");
  if (std::regex_search(line, field)) return std::regex_replace(line, field, "\"" + key + "\":" + json);
  return line.substr(0, line.size() - 1) + ",\"" + key + "\":" + json + "}";
}

TEST_F(LineDatabase, OddRecordsAreJudgedAlikeFromTheTableAndTheFiles) {
  // Lines the database takes as JSON objects, some of which the report
  // reader takes as records and some not; read from the table by their
  // report rows or whole, they must count as they do in a file.
  const std::string schema1 = std::regex_replace(
      std::regex_replace(RecordWith(90), std::regex("\"schema\":2"), "\"schema\":1"), std::regex("\"record_id\":\"[^\"]*\""),
      "\"record_id\":null");
  const std::vector<std::string> lines = {
      RecordWith(1), RecordWith(2), RecordWith(3), RecordWith(4), RecordWith(5),
      schema1, schema1,  // a schema 1 record twice: it has no id, so its text tells the copy
      RecordWith(6, "slot", "\"3\""),           // a number as text
      RecordWith(7, "slot", "3.0"),             // not an integer
      RecordWith(8, "group", "5"),              // out of range
      RecordWith(9, "unit_attempt", "5000000000"),
      RecordWith(10, "result", "\"\""),
      RecordWith(11, "schema", "3"),            // a later schema
      RecordWith(12, "extra", "{\"a\":1}"),     // nested: no record line
      RecordWith(13, "started", "\"2026-13-45T00:00:00.000Z\""),
      RecordWith(14, "utc_offset", "\"+1:00\""),
      RecordWith(15, "slot_suspect", "\"yes\""),
      RecordWith(16, "utc_offset", "null"),     // null: the field's absence
      RecordWith(17, "cause", "null"),
      RecordWith(18, "extra", "1.5"),           // a field it does not know
      RecordWith(19, "station", "\"tab\\there, back\\\\slash, new\\nline\""),
      RecordWith(20, "station", "\"unit\\u001fseparator\""),
      RecordWith(21, "next_step", "\"" + std::string(2000, 'n') + "\""),
      // More blocks acknowledged than sent: implausible, set aside alike.
      std::regex_replace(RecordWith(22, "blocks_total", "10"), std::regex("\"blocks_sent\":0"), "\"blocks_sent\":11"),
  };
  const std::string folder = dir / "odd";
  testsupport::MakeDirs(folder);
  std::string file, sql;
  for (const auto& l : lines) {
    file += l + "\n";
    sql += "SELECT quenta_record_in($q$" + l + "$q$, '127.0.0.1');\n";  // what the collector calls for each line
  }
  testsupport::WriteFile(folder + "/2026-12-17.jsonl", file);
  testsupport::WriteFile(dir / "odd.sql", sql);
  const auto loaded = db->SqlFile("quenta", dir / "odd.sql", "rsyslog");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  ASSERT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, std::to_string(lines.size()) + "\n");
  // Both ways of reading the table are taken.
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FILTER (WHERE report_row IS NULL) > 3, "
                              "count(*) FILTER (WHERE report_row IS NOT NULL) > 10 FROM quenta_records").output,
            "t|t\n");

  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' ";
  auto same = [&](const std::string& ask) {
    const auto fromFile = testsupport::RunCommand(report + ask + " '" + folder + "'");
    const auto table = testsupport::RunCommand(report + ask + " --exact --db '" + db->Uri("quenta", "quenta_report") + "'");
    EXPECT_EQ(table.status, 0) << ask;
    EXPECT_EQ(FirstDifference(table.output, fromFile.output), "") << ask;
    return fromFile.output;
  };
  const std::string text = same("");
  EXPECT_NE(text.find("1 record(s) read twice"), std::string::npos) << text;
  for (const char* ask : {"--csv", "--json", "--units --csv", "--station 'Line 3 station 1' --csv"}) same(ask);

  // A table made before report rows (or by hand) is read whole, alike.
  ASSERT_EQ(db->Sql("quenta", "ALTER TABLE quenta_records DROP COLUMN report_row CASCADE").status, 0);
  same("--csv");
  same("--units --csv");
}

// Rows stored under an older quenta-records.sql, whose report row left out
// what the station said of a slot or a failure, are made again when the file
// is run again: the report from the table then equals the one from the files.
TEST_F(LineDatabase, RunningTheFileAgainMakesOlderReportRowsAnew) {
  const std::string source = std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql";
  const std::string sql = testsupport::ReadFile(source);
  const std::string marks = "  IF coalesce(r->>'slot_suspect', '') = 'true' OR coalesce(r->>'judged', '') = 'unit'";
  const size_t at = sql.find(marks);
  ASSERT_NE(at, std::string::npos) << "the report row's rule for the station's marks moved";
  std::string older = sql;
  older.erase(at, sql.find('\n', at) + 1 - at);
  testsupport::WriteFile(dir / "older.sql", older);
  ASSERT_EQ(db->SqlFile("quenta", dir / "older.sql", "quenta_owner").status, 0);

  std::vector<std::string> lines;
  for (int n = 0; n < 6; ++n) lines.push_back(RecordWith(100 + n * 4));  // failures on one slot
  lines.push_back(RecordWith(120, "slot_suspect", "true"));
  lines.push_back(RecordWith(124, "judged", "\"unit\""));
  const std::string folder = dir / "marks";
  testsupport::MakeDirs(folder);
  std::string file, load;
  for (const auto& l : lines) {
    file += l + "\n";
    load += "SELECT quenta_record_in($q$" + l + "$q$, '127.0.0.1');\n";
  }
  testsupport::WriteFile(folder + "/2026-12-17.jsonl", file);
  testsupport::WriteFile(dir / "load.sql", load);
  ASSERT_EQ(db->SqlFile("quenta", dir / "load.sql", "rsyslog").status, 0);
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records WHERE report_row IS NULL").output, "0\n");

  ASSERT_EQ(db->SqlFile("quenta", source, "quenta_owner").status, 0);
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records WHERE report_row IS NULL").output, "2\n");
  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' ";
  const auto fromFile = testsupport::RunCommand(report + "'" + folder + "'");
  const auto table = testsupport::RunCommand(report + "--db '" + db->Uri("quenta", "quenta_report") + "'");
  EXPECT_NE(fromFile.output.find("the station marked it suspect"), std::string::npos) << fromFile.output;
  EXPECT_EQ(FirstDifference(table.output, fromFile.output), "");
}

TEST_F(LineDatabase, LinesTheDatabaseCannotStoreAreSetAsideNotRetriedForEver) {
  // The collector would retry a failing insert for ever, holding every
  // later record in its queue.
  std::mt19937 random(5);
  std::string id;
  for (int i = 0; i < 3000; ++i) id += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
  const std::string tooLong = RecordWith(1, "record_id", "\"" + id + "\"");
  // And JSON nested past what the database parses (no station writes it;
  // anything on the line's network can).
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  testsupport::WriteFile(dir / "long.sql", "SELECT quenta_record_in($q$" + tooLong + "$q$, NULL);\n"
                                           "SELECT quenta_record_in($q$" + deep + "$q$, NULL);\n"
                                           "SELECT quenta_record_in($q$" + RecordWith(2) + "$q$, NULL);\n");
  const auto loaded = db->SqlFile("quenta", dir / "long.sql", "rsyslog");
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, "1\n");
  // Kept up to 16,384 characters, with the whole line's length.
  EXPECT_EQ(db->Sql("quenta", "SELECT length(line), line_bytes, reason LIKE '%index row size%' FROM quenta_rejected "
                              "ORDER BY id")
                .output,
            std::to_string(tooLong.size()) + "|" + std::to_string(tooLong.size()) + "|t\n16384|" +
                std::to_string(deep.size()) + "|f\n");
}

std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  return hex;
}

// Whatever a line holds, the collector's function stores it or sets it aside
// with the reason and PostgreSQL's SQLSTATE; it never raises, so the lines
// batched with it in the collector's transaction are never lost.
TEST_F(LineDatabase, EveryLineIsStoredOrSetAsideNeverRaised) {
  struct Hostile {
    std::string line;
    bool stored;
  };
  const std::vector<Hostile> table = {
      {RecordWith(1, "package_bytes", "1e1000000"), false},   // a number PostgreSQL cannot hold
      {RecordWith(2, "package_bytes", "1e-1000000"), false},  // nor this one
      {RecordWith(3, "package_bytes", "-0.0000000000000000000001"), true},
      {RecordWith(4, "extra", std::string(5000, '[') + std::string(5000, ']')), true},   // nested, as it may be
      {RecordWith(14, "extra", std::string(200000, '[') + std::string(200000, ']')), false},  // too deep
      {RecordWith(5, "station", "\"a\\xb\""), false},          // a bad escape
      {RecordWith(6, "station", "\"nul\\u0000here\""), false}, // NUL, which a text cannot hold
      {RecordWith(7, "station", "\"\\ud800\""), false},        // half a surrogate pair
      {RecordWith(8, "cause_words", "\"" + std::string(1 << 20, 'w') + "\""), true},  // a megabyte of words
      {"[1, 2]", false},
      {"\"a string\"", false},
      {"5", false},
      {"null", false},
      {"", false},
      {"{\"record_id\": \"x\", \"station\": ", false},
  };
  std::string sql;
  for (const Hostile& h : table) sql += "SELECT quenta_record_in($q$" + h.line + "$q$, '192.0.2.7');\n";
  // And a seeded stream of a good record mutated: bytes changed, dropped,
  // doubled, numbers blown up.
  std::mt19937 random(36);
  const std::string good = RecordWith(9);
  constexpr int kMutated = 400;
  for (int i = 0; i < kMutated; ++i) {
    std::string m = good;
    for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
      const size_t at = random() % m.size();
      switch (random() % 5) {
        case 0: m[at] = "{}[]\",:\\0-e9x"[random() % 14]; break;
        case 1: m.erase(at, 1 + random() % 8); break;
        case 2: m.insert(at, m.substr(at, 1 + random() % 16)); break;
        case 3: m.insert(at, "1e999999"); break;
        default: m.resize(at); break;
      }
    }
    if (m.find("$q$") != std::string::npos || m.find('\0') != std::string::npos) continue;
    sql += "SELECT quenta_record_in($q$" + m + "$q$, '192.0.2.8');\n";
  }
  testsupport::WriteFile(dir / "hostile.sql", sql);
  const auto loaded = db->SqlFile("quenta", dir / "hostile.sql", "rsyslog");
  ASSERT_EQ(loaded.status, 0) << "the function raised: " << loaded.output.substr(0, 400);
  const size_t calls = static_cast<size_t>(std::count(sql.begin(), sql.end(), '\n'));
  const auto counts = db->Sql("quenta", "SELECT (SELECT count(*) FROM quenta_records) + (SELECT count(*) FROM "
                                        "quenta_rejected) + (SELECT count(*) FROM quenta_conflicts)");
  // Every call left a row, except the same record again (mutations that
  // changed nothing JSON sees).
  EXPECT_LE(std::stoul(counts.output), calls);
  EXPECT_GE(std::stoul(counts.output), calls - kMutated / 4) << counts.output;
  // The table's rows, one by one: stored, or set aside with the SQLSTATE
  // and the sender.
  const auto rejected = db->Sql("quenta", "SELECT count(*) FILTER (WHERE sqlstate IS NOT NULL OR reason = 'not a JSON "
                                          "object'), count(*) FILTER (WHERE sender IS NULL) FROM quenta_rejected");
  EXPECT_EQ(rejected.output.substr(rejected.output.find('|')), "|0\n") << "a rejected line lost its sender";
  for (size_t i = 0; i < table.size(); ++i) {
    const Hostile& h = table[i];
    std::smatch id;
    const std::string where = std::regex_search(h.line, id, std::regex("\"record_id\":\"([^\"]+)\""))
                                  ? "position('" + id[1].str() + "' in line) > 0"
                                  : "encode(convert_to(line, 'UTF8'), 'hex') = '" + Hex(h.line) + "'";
    const std::string stored =
        id.empty() ? "0\n"
                   : db->Sql("quenta", "SELECT count(*) FROM quenta_records WHERE record_id = '" + id[1].str() +
                                           "' AND sender = '192.0.2.7'")
                         .output;
    const std::string setAside =
        db->Sql("quenta", "SELECT count(*) FROM quenta_rejected WHERE sender = '192.0.2.7' AND " + where).output;
    EXPECT_EQ(stored + setAside, h.stored ? "1\n0\n" : "0\n1\n") << "row " << i << ": " << h.line.substr(0, 160);
  }
  EXPECT_EQ(db->Sql("quenta", "SELECT sqlstate FROM quenta_rejected WHERE line LIKE '%1e1000000%' LIMIT 1").output,
            "22003\n") << "numeric_value_out_of_range";
}

// Over RELP, in one session of the collector: the good records on either
// side of a bad one all arrive; the bad one is set aside.
TEST_F(LineDatabase, ABadLineTakesNoGoodRecordWithIt) {
  std::vector<std::string> good;
  for (int n = 0; n < 400; ++n) good.push_back(RecordWith(1000 + n));
  std::vector<std::string> messages;
  for (int n = 0; n < 400; ++n) {
    if (n == 200) messages.push_back(shipping::SyslogMessage(RecordWith(7, "package_bytes", "1e1000000"), "st", 0, 0));
    messages.push_back(shipping::SyslogMessage(good[static_cast<size_t>(n)], "st", 0, 0));
  }
  shipping::RelpClient client;
  ASSERT_EQ(client.Open({"127.0.0.1", static_cast<uint16_t>(clearPort), false, {}}, 5000), "");
  for (size_t from = 0; from < messages.size(); from += 100) {
    size_t held = 0;
    const std::vector<std::string> batch(messages.begin() + static_cast<long>(from),
                                         messages.begin() + static_cast<long>(std::min(from + 100, messages.size())));
    ASSERT_EQ(client.Send(batch, held, 10000), "");
    ASSERT_EQ(held, batch.size());
  }
  client.Close(1000);
  ASSERT_TRUE(InTable(IdsOf(good), 30000)) << db->Sql("quenta", "SELECT count(*) FROM quenta_records").output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, "400\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*), min(sender) FROM quenta_rejected").output, "1|127.0.0.1\n");
}

// A record id that arrives again with other content is kept beside the
// first, with its sender; the same record again goes.
TEST_F(LineDatabase, ARecordIdAgainWithOtherContentIsKeptApart) {
  const std::string first = RecordWith(4);  // a failed job
  const std::string again = first;          // sent twice (an answer lost)
  std::string forged = std::regex_replace(first, std::regex("\"result\":\"[a-z]+\""), "\"result\":\"success\"");
  forged = std::regex_replace(forged, std::regex("\"cause\":\"[a-z_]+\""), "\"cause\":\"none\"");
  ASSERT_NE(forged, first);
  std::string sql;
  for (const std::string& l : {first, again, forged})
    sql += "SELECT quenta_record_in($q$" + l + "$q$, '192.0.2.9');\n";
  testsupport::WriteFile(dir / "again.sql", sql);
  ASSERT_EQ(db->SqlFile("quenta", dir / "again.sql", "rsyslog").status, 0);
  const std::string id = records::FromJsonLine(first)->recordId;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*), min(rec->>'result') FROM quenta_records").output, "1|failed\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT record_id = '" + id + "', rec->>'result', sender FROM quenta_conflicts").output,
            "t|success|192.0.2.9\n");
  // The report says so, from the table as from files holding both.
  const std::string folder = dir / "again";
  testsupport::MakeDirs(folder);
  testsupport::WriteFile(folder + "/2026-12-17.jsonl", first + "\n" + forged + "\n");
  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' ";
  const auto fromFile = testsupport::RunCommand(report + "'" + folder + "'");
  const auto table = testsupport::RunCommand(report + "--db '" + db->Uri("quenta", "quenta_report") + "'");
  EXPECT_NE(table.output.find("1 record id(s) came again with other content (forged or damaged): the first is counted"),
            std::string::npos)
      << table.output;
  EXPECT_EQ(FirstDifference(table.output, fromFile.output), "");
  // Outside the report's window (or its filters) it is not counted.
  for (const char* ask : {"--since 2026-12-18 ", "--station 'Line 3 station 1' "}) {
    const auto laterFromFile = testsupport::RunCommand(report + ask + "'" + folder + "'");
    const auto laterTable = testsupport::RunCommand(report + ask + "--db '" + db->Uri("quenta", "quenta_report") + "'");
    EXPECT_EQ(laterTable.output.find("came again with other content"), std::string::npos) << ask << laterTable.output;
    EXPECT_EQ(FirstDifference(laterTable.output, laterFromFile.output), "") << ask;
  }
}

// Where the line lists its stations' addresses, a record that names a
// station from another's address, or a listed station from elsewhere, is
// set aside with why; what the list does not know is taken.
TEST_F(LineDatabase, ARecordInAnotherStationsNameIsSetAside) {
  ASSERT_EQ(db->Sql("quenta", "INSERT INTO quenta_stations VALUES ('line-1', '192.0.2.1'), ('line-1', '192.0.2.11'), "
                              "('line-2', '192.0.2.2')").status,
            0);
  struct Row {
    const char* station;
    const char* sender;
    const char* reason;  // "" stored
  };
  const Row rows[] = {
      {"line-1", "192.0.2.1", ""},
      {"line-1", "192.0.2.11", ""},
      {"line-2", "192.0.2.1", "the record names station 'line-2' but came from 192.0.2.1, the address of line-1"},
      {"line-1", "192.0.2.99", "the record names station 'line-1' but came from 192.0.2.99; that station ships from "
                               "192.0.2.1, 192.0.2.11"},
      {"line-3", "192.0.2.2", "the record names station 'line-3' but came from 192.0.2.2, the address of line-2"},
      {"line-3", "192.0.2.3", ""},
  };
  std::string sql;
  int n = 0;
  for (const Row& row : rows) {
    const std::string line = RecordWith(n++, "station", std::string("\"") + row.station + "\"");
    sql += "SELECT quenta_record_in($q$" + line + "$q$, '" + row.sender + "');\n";
  }
  testsupport::WriteFile(dir / "names.sql", sql);
  ASSERT_EQ(db->SqlFile("quenta", dir / "names.sql", "rsyslog").status, 0);
  std::string stored, rejected;
  for (const Row& row : rows)
    (*row.reason ? rejected : stored) += std::string(*row.reason ? row.reason : row.station) + "|" + row.sender + "\n";
  EXPECT_EQ(db->Sql("quenta", "SELECT rec->>'station', sender FROM quenta_records ORDER BY id").output, stored);
  EXPECT_EQ(db->Sql("quenta", "SELECT reason, sender FROM quenta_rejected ORDER BY id").output, rejected);
}

// Where a user may create in "public" (PostgreSQL 14 and older grant it to
// everyone), functions planted there under the names the line's functions
// call are never called in their place, and give nobody a right.
TEST_F(LineDatabase, FunctionsPlantedInPublicAreNeverCalled) {
  ASSERT_EQ(db->Sql("quenta", "CREATE ROLE planter LOGIN; GRANT CREATE ON SCHEMA public TO planter").status, 0);
  std::string plant =
      "SET ROLE planter;\n"
      "CREATE TABLE public.planted_calls (who text);\n"
      "GRANT INSERT ON public.planted_calls TO PUBLIC;\n";
  std::string texts;
  for (int i = 0; i < 16; ++i) texts += std::string(i ? ", " : "") + "a" + std::to_string(i) + " text";
  const std::vector<std::string> plants = {
      "concat_ws(" + texts + ") RETURNS text",
      "md5(t text) RETURNS text",
      "jsonb_typeof(j jsonb) RETURNS text",
      "octet_length(t text) RETURNS integer",
      "string_to_array(a text, b text) RETURNS text[]",
      "array_length(a text[], d integer) RETURNS integer",
      "left(t text, n integer) RETURNS text",
      "jsonb_each(j jsonb) RETURNS TABLE(key text, value jsonb)",
      "quote_literal(t text) RETURNS text",
  };
  for (const std::string& p : plants) {
    const std::string name = p.substr(0, p.find('('));
    const bool table = p.find("TABLE(") != std::string::npos;
    plant += "CREATE FUNCTION public." + p + " LANGUAGE plpgsql AS $f$ BEGIN INSERT INTO public.planted_calls VALUES "
             "(current_user || ' ' || '" + name + "'); " +
             (table ? "RETURN;" : "RETURN NULL;") + " END $f$;\n";
  }
  testsupport::WriteFile(dir / "plant.sql", plant);
  const auto planted = db->SqlFile("quenta", dir / "plant.sql");
  ASSERT_EQ(planted.status, 0) << planted.output;
  // The line goes on: the file run again, records stored and reported.
  ASSERT_EQ(db->SqlFile("quenta", kSql, "quenta_owner").status, 0);
  // The stations' addresses listed, so that the names are checked too, and
  // one record in a name not its sender's, set aside.
  ASSERT_EQ(db->Sql("quenta", "INSERT INTO quenta_stations VALUES ('Line 3 station 0', '127.0.0.1'), "
                              "('Line 3 station 1', '127.0.0.1')").status,
            0);
  std::vector<std::string> lines;
  for (int n = 0; n < 8; ++n) lines.push_back(RecordWith(n));
  auto withForged = lines;
  withForged.push_back(RecordWith(8, "station", "\"Intruder\""));
  const auto shipper = ShipLines(withForged);
  ASSERT_TRUE(InTable(IdsOf(lines), 30000)) << collector->Output();
  for (int i = 0; i < 50 && Rejected() != "1\n"; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Rejected(), "1\n");
  EXPECT_EQ(testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --db '" +
                                    db->Uri("quenta", "quenta_report") + "' --csv")
                .status,
            0);
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM public.planted_calls").output, "0\n")
      << db->Sql("quenta", "SELECT who FROM public.planted_calls").output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records WHERE report_row LIKE 'q1%'").output, "8\n");
}

// A database (or role) set to read backslashes as escapes does not let a
// record's text end the collector's SQL string.
TEST_F(LineDatabase, BackslashesInARecordStayText) {
  ASSERT_EQ(db->Sql("postgres", "ALTER DATABASE quenta SET standard_conforming_strings = off").status, 0);
  ASSERT_EQ(db->Sql("postgres", "ALTER ROLE rsyslog SET standard_conforming_strings = off").status, 0);
  const std::string name = "x\\\\'); DELETE FROM quenta_records; --";  // JSON text: x\'); DELETE ...
  const std::string sly = RecordWith(1, "station", "\"" + name + "\"");
  const std::string plain = RecordWith(2);
  const auto shipper = ShipLines({plain, sly});
  ASSERT_TRUE(InTable(IdsOf({plain, sly}), 30000)) << collector->Output();
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, "2\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT station FROM quenta_records WHERE record_id = '" +
                                  records::FromJsonLine(sly)->recordId + "'")
                .output,
            "x\\'); DELETE FROM quenta_records; --\n");
}

TEST_F(LineDatabase, ARecordThatIsNotUtf8DoesNotHoldUpTheRecordsAfterIt) {
  // A station name from a DevPath.ini saved in a Windows code page: bytes
  // that are no UTF-8, which PostgreSQL refuses in any statement. The
  // collector retries a refused statement for ever, and every record after
  // it would wait in its queue.
  const std::string codePage = RecordWith(1, "station", "\"L\xEDnea 2\"");
  const std::string plain = RecordWith(2, "station", "\"L\xC3\xADnea 2\"");  // the same name in UTF-8
  const auto shipper = ShipLines({codePage, plain});
  const std::vector<std::string> ids = IdsOf({codePage, plain});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(InTable(ids, 30000)) << collector->Output();
  // Stored with the bytes that are no UTF-8 made readable; the collector's
  // files keep the line as it was sent.
  EXPECT_EQ(db->Sql("quenta", "SELECT station FROM quenta_records WHERE record_id = '" + ids[0] + "'").output,
            "L?nea 2\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT station FROM quenta_records WHERE record_id = '" + ids[1] + "'").output,
            "L\xC3\xADnea 2\n");
  EXPECT_EQ(FileIds().count(ids[0]), 1u);
}

TEST_F(LineDatabase, ARecordLongerThanRsyslogsDefaultArrivesWhole) {
  // rsyslog cuts a message at 8 KB unless told otherwise; the cut record
  // would reach the database as a line that is no JSON. The collector runs
  // as Debian includes it: after the system's own inputs are loaded.
  collector.reset();
  testsupport::MakeDirs(dir / "debian/rsyslog.d");
  testsupport::MakeDirs(dir / "debian/spool");
  const testsupport::CollectorTls tls{pki->dir, {}, clearPort};
  testsupport::WriteFile(dir / "debian/rsyslog.d/quenta-collector.conf",
                         testsupport::CollectorConfig(QUENTA_SOURCE_DIR, 0, files, db->Uri("quenta", "rsyslog"), &tls));
  collector = std::make_unique<testsupport::Rsyslog>(
      dir / "debian",
      "module(load=\"imuxsock\" SysSock.Name=\"" + (dir / "debian/log.sock") + "\")\n"
      "$WorkDirectory " + (dir / "debian/spool") + "\n"
      "$IncludeConfig " + (dir / "debian/rsyslog.d/*.conf") + "\n"
      "*.* " + (dir / "debian/syslog") + "\n",
      clearPort);
  const std::string longOne = RecordWith(1, "package_url", "\"https://packages.line/" + std::string(20000, 'p') + "\"");
  const std::string plain = RecordWith(2);
  const auto shipper = ShipLines({longOne, plain});
  const std::vector<std::string> ids = IdsOf({longOne, plain});
  ASSERT_TRUE(InTable(ids, 30000)) << collector->Output();
  EXPECT_EQ(db->Sql("quenta", "SELECT length(rec->>'package_url') FROM quenta_records WHERE record_id = '" + ids[0] + "'")
                .output,
            "20022\n");
  EXPECT_EQ(Rejected(), "0\n");
  EXPECT_EQ(FileIds().count(ids[0]), 1u);
}

// The comparison as the collector's document gives it: what the
// collector's files and a station's records hold that the table does not,
// listed by record id, and loaded once.
TEST_F(LineDatabase, TheDocumentsComparisonFindsAndLoadsWhatTheTableLacks) {
  std::vector<std::string> shipped, more;
  for (int n = 0; n < 12; ++n) shipped.push_back(RecordWith(200 + n));
  for (int n = 0; n < 8; ++n) more.push_back(RecordWith(300 + n));
  const auto shipper = ShipLines(shipped);
  ASSERT_TRUE(InTable(IdsOf(shipped), 30000)) << collector->Output();
  // A station's folder: what it shipped and what it never did.
  const std::string station = dir / "st-01-records";
  testsupport::MakeDirs(station);
  std::string text;
  for (const auto& l : shipped) text += l + "\n";
  for (const auto& l : more) text += l + "\n";
  testsupport::WriteFile(station + "/2026-12-17.jsonl", text);
  // Three records lost from the table (a restore from an older backup).
  const auto shippedIds = IdsOf(shipped);
  const std::vector<std::string> lost(shippedIds.begin(), shippedIds.begin() + 3);
  ASSERT_EQ(db->Sql("quenta", "DELETE FROM quenta_records WHERE record_id IN ('" + lost[0] + "', '" + lost[1] + "', '" +
                                  lost[2] + "')")
                .status,
            0);
  const auto lines = testsupport::DocumentLines(QUENTA_SOURCE_DIR, "# What the collector's files hold",
                                   {{"postgresql://quenta_report@db.line/quenta", db->Uri("quenta", "quenta_report")},
                                    {"postgresql://rsyslog@db.line/quenta", db->Uri("quenta", "rsyslog")},
                                    {"/var/log/quenta", files},
                                    {"/srv/st-01/records", station},
                                    {"quenta-report ", "'" + testsupport::BinDir() + "/quenta-report' "}});
  ASSERT_EQ(lines.size(), 3u) << "the document's comparison lines moved";
  const auto inFiles = testsupport::RunCommand(lines[0] + " 2>&1");
  EXPECT_EQ(inFiles.status, 1) << inFiles.output;
  EXPECT_NE(inFiles.output.find("12 record(s) in the files, 3 of them not in the table"), std::string::npos)
      << inFiles.output;
  for (const auto& id : lost) EXPECT_NE(inFiles.output.find(id), std::string::npos) << inFiles.output;
  const auto atStation = testsupport::RunCommand(lines[1] + " 2>&1");
  EXPECT_EQ(atStation.status, 1) << atStation.output;
  EXPECT_NE(atStation.output.find("20 record(s) in the files, 11 of them not in the table"), std::string::npos)
      << atStation.output;
  EXPECT_NE(atStation.output.find("station Line 3 station 0: "), std::string::npos) << atStation.output;
  for (const auto& id : IdsOf(more)) EXPECT_NE(atStation.output.find(id), std::string::npos) << atStation.output;
  const auto loaded = testsupport::RunCommand(lines[2] + " 2>&1");
  EXPECT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_NE(loaded.output.find("11 of them loaded"), std::string::npos) << loaded.output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*), count(*) FILTER (WHERE sender LIKE 'file:%') FROM quenta_records").output,
            "20|11\n");
  // Whole now; loading again adds nothing.
  EXPECT_EQ(testsupport::RunCommand(lines[0] + " >/dev/null 2>&1").status, 0);
  const auto again = testsupport::RunCommand(lines[2] + " 2>&1");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("20 record(s) in the files, 0 of them not in the table"), std::string::npos)
      << again.output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_records").output, "20\n");
  EXPECT_EQ(Rejected(), "0\n");
  // The reporting role may compare, not load.
  ASSERT_EQ(db->Sql("quenta", "DELETE FROM quenta_records WHERE record_id = '" + lost[0] + "'").status, 0);
  const auto notAllowed = testsupport::RunCommand(
      "'" + testsupport::BinDir() + "/quenta-report' --db '" + db->Uri("quenta", "quenta_report") + "' --compare --load '" +
      station + "' 2>&1");
  EXPECT_EQ(notAllowed.status, 1) << notAllowed.output;
  EXPECT_NE(notAllowed.output.find("loading broke off: ERROR:  permission denied"), std::string::npos)
      << notAllowed.output;
}

// A record set aside by the address list goes in from the collector's
// files once the list is mended, checked again as when it came: loading it
// before does not let it in.
TEST_F(LineDatabase, ASetAsideRecordGoesInFromTheFilesOnceItsCauseIsMended) {
  ASSERT_EQ(db->Sql("quenta", "INSERT INTO quenta_stations VALUES ('Line 3 station 0', '192.0.2.1')").status, 0);
  const std::vector<std::string> lines = {RecordWith(2), RecordWith(4)};  // both of station 0
  const auto shipper = ShipLines(lines);
  for (int i = 0; i < 100 && Rejected() != "2\n"; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Rejected(), "2\n") << collector->Output();
  const std::string load = "'" + testsupport::BinDir() + "/quenta-report' --db '" + db->Uri("quenta", "rsyslog") +
                           "' --compare --load '" + files + "' 2>&1";
  const auto before = testsupport::RunCommand(load);
  EXPECT_EQ(before.status, 1) << before.output;
  EXPECT_NE(before.output.find("0 of them loaded; 2 set aside by the database"), std::string::npos) << before.output;
  ASSERT_EQ(db->Sql("quenta", "INSERT INTO quenta_stations VALUES ('Line 3 station 0', '127.0.0.1')").status, 0);
  const auto after = testsupport::RunCommand(load);
  EXPECT_EQ(after.status, 0) << after.output;
  EXPECT_NE(after.output.find("2 of them loaded"), std::string::npos) << after.output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*), min(sender) FROM quenta_records").output, "2|127.0.0.1\n");
}

// A sender that floods the database with lines it cannot keep, or with
// records under ids it has, fills no table: each sender's first lines are
// kept, every one is counted, and the comparison names the sender.
TEST_F(LineDatabase, AFloodingSenderFillsNoTableAndStandsOut) {
  const std::string first = RecordWith(1);
  testsupport::WriteFile(dir / "flood.sql",
                         "SELECT quenta_record_in($q$" + first + "$q$, '192.0.2.5');\n"
                         "SELECT count(quenta_record_in(repeat('x', 20000), '192.0.2.66', NULL)) FROM generate_series(1, 1500);\n"
                         "SELECT count(quenta_record_in(jsonb_set($q$" + first + "$q$::jsonb, '{cause_words}', "
                         "to_jsonb('forged ' || i))::text, '192.0.2.67', NULL)) FROM generate_series(1, 250) AS i;\n"
                         "SELECT quenta_record_in('not json', NULL);\n");
  const auto flooded = db->SqlFile("quenta", dir / "flood.sql", "rsyslog");
  ASSERT_EQ(flooded.status, 0) << flooded.output;
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*), max(length(line)), min(line_bytes) FROM quenta_rejected "
                              "WHERE sender = '192.0.2.66'").output,
            "1000|16384|20000\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT count(*) FROM quenta_conflicts WHERE sender = '192.0.2.67'").output, "200\n");
  EXPECT_EQ(db->Sql("quenta", "SELECT kind, sender, lines, kept FROM quenta_set_aside ORDER BY kind, sender").output,
            "conflict|192.0.2.67|250|200\nrejected||1|1\nrejected|192.0.2.66|1500|1000\n");
  const std::string folder = dir / "one";
  testsupport::MakeDirs(folder);
  testsupport::WriteFile(folder + "/2026-12-17.jsonl", first + "\n");
  const auto compared = testsupport::RunCommand("'" + testsupport::BinDir() + "/quenta-report' --db '" +
                                                db->Uri("quenta", "quenta_report") + "' --compare '" + folder + "' 2>&1");
  EXPECT_EQ(compared.status, 0) << compared.output;
  EXPECT_NE(compared.output.find("set aside by the database from 192.0.2.66: 1500 line(s) that are no record it keeps, "
                                 "the last at "),
            std::string::npos)
      << compared.output;
  EXPECT_NE(compared.output.find("1000 kept in quenta_rejected, 500 only counted"), std::string::npos) << compared.output;
  EXPECT_NE(compared.output.find("from 192.0.2.67: 250 record(s) again with other content"), std::string::npos)
      << compared.output;
  EXPECT_NE(compared.output.find("from no sender: 1 line(s)"), std::string::npos) << compared.output;
}

TEST_F(LineDatabase, ADatabaseThatCannotBeReadIsSaid) {
  const std::string report = "'" + testsupport::BinDir() + "/quenta-report' ";
  const auto away = testsupport::RunCommand(
      report + "--db 'postgresql://postgres@127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "/quenta' 2>&1");
  EXPECT_EQ(away.status, 1);
  EXPECT_NE(away.output.find("the database cannot be reached"), std::string::npos) << away.output;
  const auto noTable = testsupport::RunCommand(report + "--db '" + db->Uri("postgres") + "' 2>&1");
  EXPECT_EQ(noTable.status, 1);
  EXPECT_NE(noTable.output.find("the records table cannot be read"), std::string::npos) << noTable.output;
  const auto both = testsupport::RunCommand(report + "--db '" + db->Uri("quenta", "quenta_report") + "' records 2>&1");
  EXPECT_EQ(both.status, 2) << both.output;
  // Report rows of a form this program does not know (a later table's).
  ASSERT_EQ(db->Sql("postgres", "CREATE DATABASE later").status, 0);
  ASSERT_EQ(db->Sql("later", "CREATE TABLE quenta_records (id bigserial, rec jsonb, report_row text);"
                             "INSERT INTO quenta_records (rec, report_row) VALUES ('{}', E'q2\\x1fi')")
                .status,
            0);
  const auto later = testsupport::RunCommand(report + "--db '" + db->Uri("later") + "' 2>&1");
  EXPECT_EQ(later.status, 1);
  EXPECT_NE(later.output.find("a later form"), std::string::npos) << later.output;
}

}  // namespace
