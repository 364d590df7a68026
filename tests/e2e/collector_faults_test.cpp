// Every record the collector acknowledges reaches the line's database once,
// whatever fails on the way. Ten stations ship 1,000-record backlogs each
// over TLS to the collector as shipped (Debian's rsyslog with
// quenta-collector, PostgreSQL started here), and one fault strikes mid-ship:
// the collector killed and started again on the same folders, PostgreSQL
// stopped, its postmaster and every child killed, the collector's own
// session killed, the database away before shipping, the collector's disk
// full. Nobody does anything but end the fault; afterwards every record is
// in quenta_records once and in the collector's files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "jobrecord.h"
#include "line_records.h"
#include "line_servers.h"
#include "shipper.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr int kStations = 10;
constexpr int kRecords = 10000;  // 1,000 a station

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// A file system of its own, `mb` large, over `folder` (tmpfs; only root
// may mount one); grown on demand, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, int mb) : m_folder(folder) {
    testsupport::MakeDirs(folder);
    m_mounted = testsupport::RunCommand(m_as + "mount -t tmpfs -o size=" + std::to_string(mb) + "m,mode=0755 tmpfs '" +
                                        folder + "' 2>&1")
                    .status == 0;
  }
  ~SmallDisk() {
    if (m_mounted) testsupport::RunCommand(m_as + "umount -l '" + m_folder + "' 2>&1");
  }
  bool Mounted() const { return m_mounted; }
  bool Grow(int mb) const {
    return testsupport::RunCommand(m_as + "mount -o remount,size=" + std::to_string(mb) + "m '" + m_folder + "' 2>&1")
               .status == 0;
  }

 private:
  // Not root: sudo where it asks for no password.
  const std::string m_as = ::geteuid() == 0 ? "" : "sudo -n ";
  std::string m_folder;
  bool m_mounted = false;
};

class CollectorFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip, failed;
    db = testsupport::LineDatabaseCluster(QUENTA_SOURCE_DIR, skip, failed);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(db) << failed;
    std::vector<std::string> names;
    for (int s = 0; s < kStations; ++s) names.push_back("st" + std::to_string(s) + ".stations.line");
    pki = std::make_unique<testsupport::LineCertificates>(QUENTA_SOURCE_DIR, dir / "pki", "localhost", names);
    ASSERT_TRUE(pki->made) << pki->output;
    testsupport::GenerateLineRecords(dir / "line", kRecords);
    for (int s = 0; s < kStations; ++s)
      for (const auto& line : Lines(testsupport::ReadFile(dir / ("line/st" + std::to_string(s) + "/2026-12-17.jsonl"))))
        if (const auto r = records::FromJsonLine(line)) ids.insert(r->recordId);
    ASSERT_EQ(ids.size(), static_cast<size_t>(kRecords));
    collectorDir = dir / "collector";
    files = collectorDir + "/files";
    log = dir / "collector.log";
  }
  void TearDown() override {
    shippers.clear();
    collector.reset();
  }

  // The collector as shipped, each station on its input, into the table.
  void StartCollector() {
    // A port another test took between the draw and rsyslogd's bind: drawn
    // again.
    for (int tries = 0; tries < 3; ++tries) {
      testsupport::CollectorTls tls{pki->dir, {}};
      ports.clear();
      for (int s = 0; s < kStations; ++s) {
        ports.push_back(testsupport::FreeServerPort());
        tls.stations.push_back({"Line 2 station " + std::to_string(s), pki->Certificate(Name(s)), ports.back()});
      }
      const std::string config =
          testsupport::CollectorConfig(QUENTA_SOURCE_DIR, 0, files, db->Uri("quenta", "rsyslog"), &tls, log);
      ASSERT_FALSE(config.empty());
      collector = std::make_unique<testsupport::Rsyslog>(collectorDir + "/rsyslog", config, ports.back());
      for (int i = 0; i < 20 && !std::all_of(ports.begin(), ports.end(), testsupport::Listening); ++i)
        std::this_thread::sleep_for(100ms);
      if (collector->Output().find("could not activate relp listener") == std::string::npos) return;
      collector->Stop();
      testsupport::RemoveTree(collectorDir + "/rsyslog");
    }
    FAIL() << "rsyslogd could not bind its inputs: " << collector->Output();
  }
  static std::string Name(int s) { return "st" + std::to_string(s) + ".stations.line"; }
  // Every station's backlog shipping, as the station's own thread does.
  void StartStations() {
    for (int s = 0; s < kStations; ++s) {
      shipping::Shipper::Settings settings;
      settings.folder = dir / ("line/st" + std::to_string(s));
      settings.to = {"localhost", static_cast<uint16_t>(ports[static_cast<size_t>(s)]), true,
                     {pki->Ca(), pki->Certificate(Name(s)), pki->Key(Name(s))}};
      settings.timeoutMs = 3000;
      settings.firstRetryMs = 200;
      settings.mostRetryMs = 1000;
      settings.idleLookMs = 200;
      shippers.push_back(std::make_unique<shipping::Shipper>());
      shippers.back()->Start(settings, [this, s](const std::string& line) {
        std::lock_guard<std::mutex> guard(sayLock);
        said += "station " + std::to_string(s) + ": " + line + "\n";
      });
    }
  }
  // Records the collector has answered, all stations.
  uint64_t Acknowledged() const {
    uint64_t n = 0;
    for (const auto& s : shippers) n += s->Sent();
    return n;
  }
  // The ids each station's shipped.txt says the collector holds.
  std::set<std::string> AcknowledgedIds() const {
    std::set<std::string> held;
    for (int s = 0; s < kStations; ++s) {
      const std::string folder = dir / ("line/st" + std::to_string(s));
      const std::string state = folder + "/" + shipping::kStateFileName;
      if (!testsupport::FileExists(state)) continue;
      const auto progress = shipping::ShipState::FromText(testsupport::ReadFile(state));
      const auto it = progress.shipped.find("2026-12-17.jsonl");
      if (it == progress.shipped.end()) continue;
      const std::string text = testsupport::ReadFile(folder + "/2026-12-17.jsonl").substr(0, it->second);
      for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (const auto r = records::FromJsonLine(text.substr(at, end - at))) held.insert(r->recordId);
    }
    return held;
  }
  uint64_t InTable() const {
    const auto r = db->Sql("quenta", "SELECT count(*) FROM quenta_records");
    return r.status == 0 ? std::stoull(r.output) : 0;
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds most) const {
    for (auto until = std::chrono::steady_clock::now() + most; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms))
      if (done()) return true;
    return done();
  }
  std::string Said() const {
    std::lock_guard<std::mutex> guard(sayLock);
    return said;
  }
  // The store's own log: kept apart from the collector's folder, which a
  // test may fill.
  std::string CollectorLog() const { return testsupport::FileExists(log) ? testsupport::ReadFile(log) : ""; }
  // After recovery: every station's every record answered, each in the
  // table once and in the collector's files, nothing set aside.
  void ExpectWhole() {
    ASSERT_TRUE(WaitFor([&] { return Acknowledged() >= kRecords && AcknowledgedIds().size() == ids.size(); }, 120s))
        << Acknowledged() << " answered\n" << Said() << collector->Output();
    ASSERT_TRUE(WaitFor([&] { return InTable() >= kRecords; }, 120s))
        << InTable() << " in the table\n" << CollectorLog() << collector->Output();
    const auto table = db->Sql("quenta", "SELECT record_id FROM quenta_records");
    std::multiset<std::string> inTable;
    for (const auto& id : Lines(table.output)) inTable.insert(id);
    const auto inFiles = testsupport::RecordIdsUnder(files);
    size_t notInTable = 0, twice = 0, notInFiles = 0;
    for (const std::string& id : ids) {
      notInTable += inTable.count(id) == 0;
      twice += inTable.count(id) > 1;
      notInFiles += inFiles.count(id) == 0;
    }
    EXPECT_EQ(inTable.size(), ids.size());
    EXPECT_EQ(notInTable, 0u);
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(notInFiles, 0u);
    EXPECT_EQ(inFiles.count("(not a record) "), 0u);
    EXPECT_EQ(db->Sql("quenta", "SELECT (SELECT count(*) FROM quenta_rejected) + (SELECT count(*) FROM quenta_conflicts)")
                  .output,
              "0\n")
        << db->Sql("quenta", "SELECT reason FROM quenta_rejected LIMIT 5").output;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::Postgres> db;
  std::unique_ptr<testsupport::LineCertificates> pki;
  std::set<std::string> ids;  // every record of the ten backlogs
  std::string collectorDir, files, log;
  std::vector<int> ports;
  std::unique_ptr<testsupport::Rsyslog> collector;
  std::vector<std::unique_ptr<shipping::Shipper>> shippers;
  mutable std::mutex sayLock;  // guards said (the shippers' threads write)
  std::string said;
};

TEST_F(CollectorFaults, TheCollectorKilledMidBacklogHadEverythingItAnswered) {
  StartCollector();
  StartStations();
  // By what the stations saved as answered (saved just after each answer).
  ASSERT_TRUE(WaitFor([&] { return AcknowledgedIds().size() >= 1500; }, 60s)) << Said() << collector->Output();
  collector->Kill();
  // Whatever it answered is in its files already, before any restart.
  const auto answered = AcknowledgedIds();
  const auto stored = testsupport::RecordIdsUnder(files);
  size_t lost = 0;
  for (const auto& id : answered) lost += stored.count(id) == 0;
  EXPECT_GE(answered.size(), 1500u);
  EXPECT_LT(answered.size(), ids.size()) << "the backlog went before the collector was killed";
  EXPECT_EQ(lost, 0u) << "answered, but not in the collector's files";
  std::this_thread::sleep_for(1s);
  collector->Start();
  ExpectWhole();
}

TEST_F(CollectorFaults, PostgresStoppedMidShipLosesNothing) {
  StartCollector();
  StartStations();
  ASSERT_TRUE(WaitFor([&] { return InTable() >= 1000; }, 60s)) << CollectorLog() << collector->Output();
  ASSERT_TRUE(db->Stop());
  // The stations are answered meanwhile: the files take the records.
  ASSERT_TRUE(WaitFor([&] { return Acknowledged() >= kRecords; }, 60s)) << Said();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(db->Start());
  ExpectWhole();
  EXPECT_NE(CollectorLog().find("the database does not take the collector's records now"), std::string::npos)
      << CollectorLog();
  EXPECT_NE(CollectorLog().find("the database takes the collector's records again"), std::string::npos)
      << CollectorLog();
}

TEST_F(CollectorFaults, PostgresKilledWithEveryChildLosesNothing) {
  StartCollector();
  StartStations();
  ASSERT_TRUE(WaitFor([&] { return InTable() >= 1000; }, 60s)) << CollectorLog() << collector->Output();
  ASSERT_TRUE(db->KillAll());
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(db->Start());
  ExpectWhole();
}

TEST_F(CollectorFaults, TheCollectorsDatabaseSessionKilledLosesNothing) {
  StartCollector();
  StartStations();
  ASSERT_TRUE(WaitFor([&] { return InTable() >= 1000; }, 60s)) << CollectorLog() << collector->Output();
  EXPECT_GE(db->KillSessionsOf("quenta-collector"), 1);
  ExpectWhole();
}

TEST_F(CollectorFaults, PostgresAwayBeforeShippingLosesNothing) {
  ASSERT_TRUE(db->Stop());
  StartCollector();
  StartStations();
  ASSERT_TRUE(WaitFor([&] { return Acknowledged() >= kRecords; }, 60s)) << Said();
  const auto inFiles = testsupport::RecordIdsUnder(files);
  EXPECT_EQ(std::set<std::string>(inFiles.begin(), inFiles.end()).size(), ids.size());
  ASSERT_TRUE(db->Start());
  ExpectWhole();
}

TEST_F(CollectorFaults, AFullDiskStopsTheAnswersNotTheRecords) {
  // The collector's whole folder (its configuration, rsyslog's work folder,
  // the files) on 3 MB: a third of the backlog.
  SmallDisk disk(collectorDir, 3);
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system could be mounted here (needs root)";
  StartCollector();
  StartStations();
  ASSERT_TRUE(WaitFor([&] { return CollectorLog().find("the disk is full") != std::string::npos; }, 60s))
      << CollectorLog() << Said();
  // The answers stop; the stations keep the rest and say so.
  uint64_t before = Acknowledged();
  std::this_thread::sleep_for(2s);
  for (int i = 0; i < 10 && Acknowledged() != before; ++i, std::this_thread::sleep_for(1s)) before = Acknowledged();
  EXPECT_LT(before, static_cast<uint64_t>(kRecords));
  EXPECT_TRUE(WaitFor([&] { return Said().find("records cannot reach the collector") != std::string::npos; }, 30s))
      << Said();
  const auto answered = AcknowledgedIds();
  const auto stored = testsupport::RecordIdsUnder(files);
  size_t lost = 0;
  for (const auto& id : answered) lost += stored.count(id) == 0;
  EXPECT_EQ(lost, 0u) << "answered, but not in the collector's files";
  // Room again: everything flows without anyone's hand.
  ASSERT_TRUE(disk.Grow(64));
  ExpectWhole();
  EXPECT_NE(CollectorLog().find("records are stored again"), std::string::npos) << CollectorLog();
}

}  // namespace
