// The records' way to the line's collector: RELP frames and addresses, the
// saved progress, and the shipper against Debian's rsyslog (imrelp) on
// 127.0.0.1, directly and through a relay that breaks or slows the line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "jobrecord.h"
#include "link.h"
#include "http_servers.h"
#include "line_servers.h"
#include "relp.h"
#include "shipper.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

// --- frames, addresses, progress ------------------------------------------

struct FrameCase {
  const char* name;
  std::string bytes;
  int took;  // TakeFrame's result
  uint32_t txnr;
  const char* command;
  std::string data;
  size_t left;  // bytes left in the buffer
};

class RelpFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RelpFrames, AreTakenWholeOrRefused) {
  const FrameCase& c = GetParam();
  std::string buffer = c.bytes;
  shipping::Frame f;
  std::string why;
  EXPECT_EQ(shipping::TakeFrame(buffer, f, why), c.took) << why;
  if (c.took == 1) {
    EXPECT_EQ(f.txnr, c.txnr);
    EXPECT_EQ(f.command, c.command);
    EXPECT_EQ(f.data, c.data);
  }
  if (c.took >= 0) {
    EXPECT_EQ(buffer.size(), c.left);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelpFrames,
    ::testing::Values(
        FrameCase{"answer", "2 rsp 6 200 OK\n", 1, 2, "rsp", "200 OK", 0},
        FrameCase{"two_answers_one_taken", "2 rsp 6 200 OK\n3 rsp 6 200 OK\n", 1, 2, "rsp", "200 OK", 15},
        FrameCase{"no_data", "5 rsp 0\n", 1, 5, "rsp", "", 0},
        FrameCase{"server_closes", "0 serverclose 0\n", 1, 0, "serverclose", "", 0},
        FrameCase{"data_with_newlines", "1 rsp 22 200 OK\nrelp_version=0\n\n", 1, 1, "rsp", "200 OK\nrelp_version=0\n", 0},
        FrameCase{"half_a_head", "12 rs", 0, 0, "", "", 5},
        FrameCase{"half_the_data", "2 rsp 6 200", 0, 0, "", "", 11},
        FrameCase{"no_trailer_yet", "2 rsp 6 200 OK", 0, 0, "", "", 14},
        FrameCase{"empty", "", 0, 0, "", "", 0},
        FrameCase{"not_a_number", "HTTP/1.1 400 Bad Request\r\n", -1, 0, "", "", 0},
        FrameCase{"number_too_long", "1234567890 rsp 0\n", -1, 0, "", "", 0},
        FrameCase{"wrong_trailer", "2 rsp 6 200 OKX", -1, 0, "", "", 0},
        FrameCase{"length_beyond_any_answer", "2 rsp 999999999 x", -1, 0, "", "", 0},
        FrameCase{"garbage_without_spaces", std::string(64, 'x'), -1, 0, "", "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RelpFrames, AreMadeAsTheProtocolSays) {
  EXPECT_EQ(shipping::MakeFrame(7, "syslog", "abc"), "7 syslog 3 abc\n");
  EXPECT_EQ(shipping::MakeFrame(8, "close", ""), "8 close 0\n");
}

TEST(SyslogMessage, CarriesTheRecordLineAsItIs) {
  const std::string line = "{\"schema\":2,\"x\":\"a b\"}";
  // 2026-12-17T08:30:05.123Z at +01:00; a name with a space and a byte
  // beyond ASCII made a host name.
  const std::string m = shipping::SyslogMessage(line, "Line A\xc3\xa4", 1797496205123LL, 60);
  EXPECT_EQ(m, "<134>1 2026-12-17T09:30:05.123+01:00 Line_A__ quenta - - - " + line);
  EXPECT_EQ(shipping::SyslogMessage(line, "", 1797496205000LL, -330).substr(0, 45),
            "<134>1 2026-12-17T03:00:05.000-05:30 - quenta");
}

struct AddressCase {
  const char* name;
  const char* text;
  const char* host;  // nullptr: refused
  uint16_t port;
};

class CollectorAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CollectorAddress, IsReadOrRefusedWithAWord) {
  const AddressCase& c = GetParam();
  std::string why;
  const auto to = shipping::ParseCollector(c.text, why);
  if (!c.host) {
    EXPECT_FALSE(to) << c.text;
    EXPECT_FALSE(why.empty());
    return;
  }
  ASSERT_TRUE(to) << why;
  EXPECT_EQ(to->host, c.host);
  EXPECT_EQ(to->port, c.port);
  EXPECT_EQ(to->tls, std::string(c.text).rfind("relps://", 0) == 0);
  EXPECT_EQ(to->Text(), std::string(c.text).substr(0, std::string(c.text).rfind(':')) + ":" + std::to_string(c.port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorAddress,
    ::testing::Values(AddressCase{"name", "relp://collector.line:2514", "collector.line", 2514},
                      AddressCase{"address_slash", "relp://10.1.2.3:20514/", "10.1.2.3", 20514},
                      AddressCase{"ipv6", "relp://[fd00::5]:2514", "fd00::5", 2514},
                      AddressCase{"no_port", "relp://collector.line", nullptr, 0},
                      AddressCase{"port_zero", "relp://c:0", nullptr, 0},
                      AddressCase{"port_too_big", "relp://c:65536", nullptr, 0},
                      AddressCase{"other_scheme", "tcp://c:2514", nullptr, 0},
                      AddressCase{"tls", "relps://collector.line:2514", "collector.line", 2514},
                      AddressCase{"path_in_host", "relp://c/x:2514", nullptr, 0},
                      AddressCase{"no_host", "relp://:2514", nullptr, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ShipState, KeepsEachFileAndDropsALineCutOff) {
  shipping::ShipState s;
  s.shipped["2026-12-16.jsonl"] = 123456;
  s.shipped["2026-12-17.jsonl"] = 789;
  const std::string text = s.ToText();
  EXPECT_EQ(shipping::ShipState::FromText(text).shipped, s.shipped);
  // A power failure cut the last line short: that file starts over.
  const auto cut = shipping::ShipState::FromText(text.substr(0, text.size() - 5));
  EXPECT_EQ(cut.shipped.size(), 1u);
  EXPECT_EQ(cut.shipped.at("2026-12-16.jsonl"), 123456u);
  // A line whose number was changed fails its check.
  std::string changed = text;
  changed.replace(changed.find("789"), 3, "780");
  EXPECT_EQ(shipping::ShipState::FromText(changed).shipped.count("2026-12-17.jsonl"), 0u);
  EXPECT_TRUE(shipping::ShipState::FromText("").shipped.empty());
  EXPECT_TRUE(shipping::ShipState::FromText("something else\nx 1 00000000\n").shipped.empty());
}

// --- the shipper and a real collector --------------------------------------

records::JobRecord Record(int n, int64_t endedMs) {
  records::JobRecord r;
  r.recordId = records::NewRecordId();
  r.startedMs = endedMs - 60000;
  r.endedMs = endedMs;
  r.utcOffsetMinutes = 60;
  r.station = "line-A";
  r.version = "1.0.0";
  r.slot = 1 + n % 10;
  r.port = "ttyUSB" + std::to_string(n % 10);
  r.usbSerial = "SN" + std::to_string(100000 + n);
  r.result = n % 7 == 0 ? records::kFailed : records::kSuccess;
  r.shown = r.result == records::kSuccess ? "Firmware downloaded successfully" : "Download failed";
  r.cause = r.result == records::kSuccess ? "none" : "no_answer";
  return r;
}

class ShipToRsyslog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(testsupport::kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed (./run installs it)";
    if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"))
      GTEST_SKIP() << "rsyslog-relp is not installed (./run installs it)";
    m_records = m_dir / "records";
    m_files = m_dir / "collected";
    testsupport::MakeDirs(m_records);
    testsupport::MakeDirs(m_files);
    m_port = testsupport::FreeTcpPort();
    const std::string config = testsupport::CollectorConfig(QUENTA_SOURCE_DIR, m_port, m_files, "");
    ASSERT_FALSE(config.empty()) << "the shipped collector configuration changed its names";
    m_collector = std::make_unique<testsupport::Rsyslog>(m_dir / "collector", config, m_port);
  }
  void TearDown() override { m_shipper.Stop(); }

  // Appends `count` records to the day file `day` ("2026-12-17"), each line
  // ending as `eol`; returns their ids.
  std::vector<std::string> Write(const std::string& day, int count, const char* eol = "\n") {
    std::vector<std::string> ids;
    std::string text;
    for (int i = 0; i < count; ++i) {
      const int n = m_written++;
      const auto r = Record(n, 1797496205123LL + n * 1000LL);
      ids.push_back(r.recordId);
      text += records::ToJsonLine(r) + eol;
    }
    Append(day, text);
    return ids;
  }
  // Appends as a station does: a file rewritten whole would look cut short
  // to a shipper reading it meanwhile, and it would send the file again.
  void Append(const std::string& day, const std::string& text) {
    std::ofstream out(m_records + "/" + day + ".jsonl", std::ios::binary | std::ios::app);
    out << text;
    ASSERT_TRUE(out.good());
  }
  void StartShipper(int port = 0, uint32_t timeoutMs = 3000) {
    StartShipperTo({"127.0.0.1", static_cast<uint16_t>(port ? port : m_port), false, {}}, timeoutMs);
  }
  void StartShipperTo(const shipping::Collector& to, uint32_t timeoutMs = 3000) {
    shipping::Shipper::Settings s;
    s.folder = m_records;
    s.to = to;
    s.station = "fallback";
    s.timeoutMs = timeoutMs;
    s.firstRetryMs = 200;
    s.mostRetryMs = 1000;
    s.idleLookMs = 200;
    m_shipper.Start(s, [this](const std::string& line) {
      std::lock_guard<std::mutex> guard(m_sayLock);
      m_said.push_back(line);
    });
  }
  // Every record id the collector's files hold, as often as they hold it.
  std::multiset<std::string> Collected() const { return testsupport::RecordIdsUnder(m_files); }
  // Waits until the collector holds each of `ids` (and says what it holds).
  ::testing::AssertionResult Arrive(const std::vector<std::string>& ids, int ms = 20000) const {
    std::multiset<std::string> got;
    for (int waited = 0; waited < ms; waited += 50, std::this_thread::sleep_for(50ms)) {
      got = Collected();
      if (std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return got.count(id) > 0; }))
        return ::testing::AssertionSuccess();
    }
    size_t missing = 0;
    for (const auto& id : ids) missing += got.count(id) ? 0 : 1;
    return ::testing::AssertionFailure() << missing << " of " << ids.size() << " records did not arrive; said: "
                                         << Said() << "\ncollector: " << m_collector->Output();
  }
  std::string Said() const {
    std::lock_guard<std::mutex> guard(m_sayLock);
    std::string all;
    for (const auto& l : m_said) all += l + "\n";
    return all;
  }
  static void ExpectOnce(const std::multiset<std::string>& got, const std::vector<std::string>& ids) {
    for (const auto& id : ids) EXPECT_EQ(got.count(id), 1u) << id;
  }

  testsupport::TempDir m_dir;
  std::string m_records, m_files;
  int m_port = 0;
  int m_written = 0;
  std::unique_ptr<testsupport::Rsyslog> m_collector;
  shipping::Shipper m_shipper;
  mutable std::mutex m_sayLock;  // guards m_said (the shipper's thread writes)
  std::vector<std::string> m_said;
};

TEST_F(ShipToRsyslog, EveryWholeRecordArrivesOnceAndOnlyNewOnesAfterARestart) {
  // Yesterday's file with Windows line ends; today's with a line cut off by
  // a power failure, an empty line, and a record still being written.
  std::vector<std::string> ids = Write("2026-12-16", 3, "\r\n");
  const auto today = Write("2026-12-17", 2);
  ids.insert(ids.end(), today.begin(), today.end());
  Append("2026-12-17", "{\"schema\":2,\"record_id\":\"cut\n\n");
  const auto after = Write("2026-12-17", 1);
  ids.insert(ids.end(), after.begin(), after.end());
  const auto r = Record(99, 1797499805000LL);
  const std::string half = records::ToJsonLine(r);
  Append("2026-12-17", half.substr(0, 40));

  StartShipper();
  ASSERT_TRUE(Arrive(ids));
  EXPECT_NE(Said().find("1 line of 2026-12-17.jsonl is not a whole record"), std::string::npos) << Said();
  // The line being written goes once it is whole.
  Append("2026-12-17", half.substr(40) + "\n");
  m_shipper.Wake();
  ids.push_back(r.recordId);
  ASSERT_TRUE(Arrive(ids));
  std::this_thread::sleep_for(500ms);
  auto got = Collected();
  EXPECT_EQ(got.size(), ids.size());
  ExpectOnce(got, ids);
  // The collector keeps each station's day file by the station's date.
  EXPECT_TRUE(testsupport::FileExists(m_files + "/line-A/2026-12-17.jsonl"));

  // After a restart only what came meanwhile goes.
  m_shipper.Stop();
  const auto later = Write("2026-12-17", 2);
  ids.insert(ids.end(), later.begin(), later.end());
  StartShipper();
  ASSERT_TRUE(Arrive(ids));
  std::this_thread::sleep_for(500ms);
  got = Collected();
  EXPECT_EQ(got.size(), ids.size());
  ExpectOnce(got, ids);
  EXPECT_EQ(shipping::Shipper::Waiting(m_records, shipping::ShipState::FromText(testsupport::ReadFile(
                                                      m_records + "/" + shipping::kStateFileName))),
            0u);
}

TEST_F(ShipToRsyslog, ACollectorAwayAtStartOrForAWhileLosesNothing) {
  m_collector->Stop();
  auto ids = Write("2026-12-17", 20);
  StartShipper();
  for (int i = 0; i < 100 && Said().find("cannot reach") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(Said().find("records cannot reach the collector relp://127.0.0.1:" + std::to_string(m_port)),
            std::string::npos)
      << Said();
  EXPECT_NE(Said().find("20 records wait on this station"), std::string::npos) << Said();
  m_collector->Start();
  ASSERT_TRUE(Arrive(ids));
  // Said once the collector took what waited.
  const std::string again = "records reach the collector relp://127.0.0.1:" + std::to_string(m_port) +
                            " again; the 20 records that waited were sent";
  for (int i = 0; i < 100 && Said().find(again) == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_NE(Said().find(again), std::string::npos) << Said();
  // Away mid-shift: what is written meanwhile waits and follows.
  m_collector->Stop();
  const auto more = Write("2026-12-17", 30);
  ids.insert(ids.end(), more.begin(), more.end());
  m_shipper.Wake();
  std::this_thread::sleep_for(1500ms);
  m_collector->Start();
  ASSERT_TRUE(Arrive(ids));
  std::this_thread::sleep_for(500ms);
  ExpectOnce(Collected(), ids);
}

struct RelayFault {
  const char* name;
  long resetAfterBytes;  // -1 none
  int delayMs;           // each answer this late
  int delayForMs;        // for this long (-1: throughout)
  uint32_t timeoutMs;    // the shipper's patience
  bool resendsAllowed;   // the collector may hold some twice (dropped by record_id later)
};

class ShipThroughAFault : public ShipToRsyslog, public ::testing::WithParamInterface<RelayFault> {};

TEST_P(ShipThroughAFault, NothingIsLost) {
  const RelayFault& f = GetParam();
  testsupport::TcpRelay relay(m_port);
  if (f.resetAfterBytes >= 0) relay.ResetAfter(f.resetAfterBytes);
  relay.Delay(f.delayMs, f.delayForMs);
  const auto ids = Write("2026-12-17", 1200);
  StartShipper(relay.Port(), f.timeoutMs);
  ASSERT_TRUE(Arrive(ids, 60000));
  std::this_thread::sleep_for(500ms);
  const auto got = Collected();
  for (const auto& id : ids) {
    EXPECT_GE(got.count(id), 1u);
    if (!f.resendsAllowed) {
      EXPECT_EQ(got.count(id), 1u);
    }
  }
  if (f.resetAfterBytes >= 0) {
    EXPECT_EQ(relay.Resets(), 1);
  }
  if (f.resendsAllowed) {
    EXPECT_GE(relay.Connections(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShipThroughAFault,
    ::testing::Values(
        // Reset in the middle of a batch: what had no answer goes again.
        RelayFault{"reset_mid_transaction", 300000, 0, -1, 3000, true},
        // Reset during the session's opening.
        RelayFault{"reset_while_opening", 20, 0, -1, 3000, false},
        // Answers slow but within the shipper's patience.
        RelayFault{"answering_slowly", -1, 300, -1, 3000, false},
        // For a while slower than its patience: it gives up, reconnects and
        // sends again what had no answer.
        RelayFault{"answering_too_slowly_for_a_while", -1, 1500, 4000, 1000, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ShipToRsyslog, AProgressFileCutOrMissingSendsTheDayAgain) {
  const auto ids = Write("2026-12-17", 10);
  StartShipper();
  ASSERT_TRUE(Arrive(ids));
  m_shipper.Stop();
  const std::string state = m_records + "/" + shipping::kStateFileName;
  ASSERT_TRUE(testsupport::FileExists(state));
  const std::string text = testsupport::ReadFile(state);
  testsupport::WriteFile(state, text.substr(0, text.size() - 4));
  StartShipper();
  // Sent again from the start of the day: each record twice in the files,
  // which a reader (and the database) counts once.
  for (int i = 0; i < 200 && Collected().size() < 2 * ids.size(); ++i) std::this_thread::sleep_for(50ms);
  auto got = Collected();
  for (const auto& id : ids) EXPECT_EQ(got.count(id), 2u);
  // Missing altogether: the same.
  m_shipper.Stop();
  std::filesystem::remove(state);
  StartShipper();
  for (int i = 0; i < 200 && Collected().size() < 3 * ids.size(); ++i) std::this_thread::sleep_for(50ms);
  got = Collected();
  for (const auto& id : ids) EXPECT_EQ(got.count(id), 3u);
}

// The documented way to send a station's records again works on a running
// station: its progress file removed, or cut back by hand, is noticed at
// the next look, and only what it no longer counts goes again.
TEST_F(ShipToRsyslog, AProgressFileRemovedOrCutOnARunningStationSendsThoseRecordsAgain) {
  const auto first = Write("2026-12-16", 4);
  const auto ids = Write("2026-12-17", 6);
  StartShipper();
  std::vector<std::string> all = first;
  all.insert(all.end(), ids.begin(), ids.end());
  ASSERT_TRUE(Arrive(all));
  const std::string state = m_records + "/" + shipping::kStateFileName;
  // The collector holds them before the station has saved so: a change
  // made meanwhile would be saved over.
  auto settle = [&] {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
      if (testsupport::FileExists(state) &&
          shipping::Shipper::Waiting(m_records, shipping::ShipState::FromText(testsupport::ReadFile(state))) == 0)
        return;
  };
  settle();
  // Today's file counted as shipped only up to its fourth record.
  const std::string today = testsupport::ReadFile(m_records + "/2026-12-17.jsonl");
  size_t fourth = 0;
  for (int n = 0; n < 4; ++n) fourth = today.find('\n', fourth) + 1;
  shipping::ShipState cut = shipping::ShipState::FromText(testsupport::ReadFile(state));
  cut.shipped["2026-12-17.jsonl"] = fourth;
  testsupport::WriteFile(state, cut.ToText());
  for (int i = 0; i < 200 && Collected().count(ids[5]) < 2; ++i) std::this_thread::sleep_for(50ms);
  auto got = Collected();
  for (size_t n = 0; n < ids.size(); ++n) EXPECT_EQ(got.count(ids[n]), n < 4 ? 1u : 2u) << n;
  for (const auto& id : first) EXPECT_EQ(got.count(id), 1u);
  EXPECT_NE(Said().find("shipped.txt was changed by hand: the records it no longer counts as shipped are sent again "
                        "(2 records"),
            std::string::npos)
      << Said();
  // Removed: every file again.
  settle();
  std::filesystem::remove(state);
  for (int i = 0; i < 200 && Collected().count(ids[5]) < 3; ++i) std::this_thread::sleep_for(50ms);
  got = Collected();
  for (size_t n = 0; n < ids.size(); ++n) EXPECT_EQ(got.count(ids[n]), n < 4 ? 2u : 3u) << n;
  for (const auto& id : first) EXPECT_EQ(got.count(id), 2u);
  EXPECT_NE(Said().find("shipped.txt was removed by hand: the records it no longer counts as shipped are sent again "
                        "(10 records"),
            std::string::npos)
      << Said();
}

// A collector stopped as usual says so (RELP's serverclose) before it goes:
// the station's log says the collector stopped, not that it broke the
// protocol, and the records written meanwhile go once it is back.
TEST_F(ShipToRsyslog, ACollectorStoppedAsUsualIsSaidToStopAndLosesNothing) {
  const auto ids = Write("2026-12-17", 3);
  StartShipper();
  ASSERT_TRUE(Arrive(ids));
  m_collector->Stop();
  const auto later = Write("2026-12-17", 2);
  m_shipper.Wake();
  for (int i = 0; i < 100 && Said().find("cannot reach") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Said().find("not RELP"), std::string::npos) << Said();
  EXPECT_NE(Said().find("records cannot reach the collector relp://127.0.0.1:" + std::to_string(m_port) +
                        " (the collector ended the session (it stops or restarts)"),
            std::string::npos)
      << Said();
  m_collector->Start();
  std::vector<std::string> all = ids;
  all.insert(all.end(), later.begin(), later.end());
  ASSERT_TRUE(Arrive(all));
  ExpectOnce(Collected(), all);
}

TEST_F(ShipToRsyslog, WhatWaitsIsCounted) {
  Write("2026-12-16", 4, "\r\n");
  Write("2026-12-17", 3);
  Append("2026-12-17", "{\"half\":");
  shipping::ShipState none;
  EXPECT_EQ(shipping::Shipper::Waiting(m_records, none), 7u);
  StartShipper();
  for (int i = 0; i < 200 && m_shipper.Sent() < 7; ++i) std::this_thread::sleep_for(50ms);
  m_shipper.Stop();
  EXPECT_EQ(m_shipper.Sent(), 7u);
  EXPECT_EQ(shipping::Shipper::Waiting(m_records, shipping::ShipState::FromText(testsupport::ReadFile(
                                                      m_records + "/" + shipping::kStateFileName))),
            0u);
}

// A collector that takes the connection and never answers holds neither
// the shipping for ever (it gives up after its time-out) nor a station that
// closes meanwhile.
TEST(Shipper, AClosingStationIsNotHeldByASilentCollector) {
  testsupport::TempDir dir;
  testsupport::MakeDirs(dir / "records");
  testsupport::WriteFile(dir / "records/2026-12-17.jsonl", records::ToJsonLine(Record(1, 1797496205123LL)) + "\n");
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);  // the kernel takes connections; nobody reads them
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
  shipping::Shipper shipper;
  shipping::Shipper::Settings s;
  s.folder = dir / "records";
  s.to = {"127.0.0.1", ntohs(a.sin_port), false, {}};
  s.timeoutMs = 120000;
  shipper.Start(s, [](const std::string&) {});
  std::this_thread::sleep_for(500ms);
  const auto before = std::chrono::steady_clock::now();
  shipper.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "held by the collector's silence";
  EXPECT_EQ(shipper.Sent(), 0u);
  ::close(silent);
}

// A collector that answers records before it was sent them (here: with the
// session's opening) acknowledges nothing: the shipper calls it no RELP,
// marks nothing shipped and keeps the records.
TEST(Shipper, AnswersAheadOfTheRecordsAcknowledgeNothing) {
  testsupport::TempDir dir;
  testsupport::MakeDirs(dir / "records");
  std::string day;
  for (int n = 0; n < 5; ++n) day += records::ToJsonLine(Record(n, 1797496205123LL + n)) + "\n";
  testsupport::WriteFile(dir / "records/2026-12-17.jsonl", day);
  testsupport::RawServer ahead([](testsupport::Socket fd) {
    std::string answers = shipping::MakeFrame(1, "rsp", "200 OK\nrelp_version=0\ncommands=syslog");
    for (uint32_t txnr = 2; txnr < 1000; ++txnr) answers += shipping::MakeFrame(txnr, "rsp", "200 OK");
    testsupport::RawServer::Send(fd, answers);
    std::this_thread::sleep_for(1500ms);
  });
  std::mutex lock;
  std::string said;
  shipping::Shipper shipper;
  shipping::Shipper::Settings s;
  s.folder = dir / "records";
  s.to = {"127.0.0.1", static_cast<uint16_t>(std::stoi(ahead.Url().substr(ahead.Url().rfind(':') + 1))), false, {}};
  s.timeoutMs = 3000;
  s.firstRetryMs = 5000;
  shipper.Start(s, [&](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    said += line + "\n";
  });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (said.find("not RELP") != std::string::npos) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  shipper.Stop();
  EXPECT_EQ(shipper.Sent(), 0u);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_NE(said.find("the collector answered records it was not sent (not RELP)"), std::string::npos) << said;
  EXPECT_EQ(shipping::Shipper::Waiting(dir / "records", shipping::ShipState::FromText(
                                                            testsupport::FileExists(dir / "records/shipped.txt")
                                                                ? testsupport::ReadFile(dir / "records/shipped.txt")
                                                                : "")),
            5u);
}

// Progress that does not end at a line's end (another file's, or a file
// rewritten) is no progress: the file goes again from its start.
TEST_F(ShipToRsyslog, ProgressInTheMiddleOfALineSendsTheFileAgain) {
  const auto ids = Write("2026-12-17", 6);
  StartShipper();
  ASSERT_TRUE(Arrive(ids));
  m_shipper.Stop();
  const std::string state = m_records + "/" + shipping::kStateFileName;
  shipping::ShipState progress = shipping::ShipState::FromText(testsupport::ReadFile(state));
  ASSERT_EQ(progress.shipped.count("2026-12-17.jsonl"), 1u);
  progress.shipped["2026-12-17.jsonl"] -= 7;  // inside the last line
  testsupport::WriteFile(state, progress.ToText());
  StartShipper();
  for (int i = 0; i < 200 && Collected().size() < 2 * ids.size(); ++i) std::this_thread::sleep_for(50ms);
  const auto got = Collected();
  for (const auto& id : ids) EXPECT_EQ(got.count(id), 2u) << "sent again whole, not from mid-line";
  EXPECT_EQ(got.count("(not a record) "), 0u);
  EXPECT_NE(Said().find("does not end at a line's end"), std::string::npos) << Said();
}

}  // namespace

// --- RELP over TLS ----------------------------------------------------------

// The collector as shipped (TLS, an input for station st-01 that takes its certificate) with
// certificates made by the README's lines; beside it a collector in the
// clear and a second CA the line does not trust.
class ShipOverTls : public ShipToRsyslog {
 protected:
  void SetUp() override {
    ShipToRsyslog::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_line = std::make_unique<testsupport::LineCertificates>(
        QUENTA_SOURCE_DIR, m_dir / "pki", "localhost",
        std::vector<std::string>{"st-01.stations.line", "st-02.stations.line", "rogue.other.line"});
    ASSERT_TRUE(m_line->made) << m_line->output;
    m_other = std::make_unique<testsupport::LineCertificates>(QUENTA_SOURCE_DIR, m_dir / "other-pki", "localhost",
                                                              std::vector<std::string>{"st-01.stations.line"});
    ASSERT_TRUE(m_other->made) << m_other->output;
    m_tlsPort = testsupport::FreeTcpPort();
    const testsupport::CollectorTls tls{m_line->dir, {{"st-01", m_line->Certificate("st-01.stations.line")}}};
    const std::string config = testsupport::CollectorConfig(QUENTA_SOURCE_DIR, m_tlsPort, m_files, "", &tls);
    ASSERT_FALSE(config.empty()) << "the shipped collector configuration changed its names";
    m_tlsCollector = std::make_unique<testsupport::Rsyslog>(m_dir / "tls-collector", config, m_tlsPort);
  }
  shipping::TlsFiles Files(const testsupport::LineCertificates& caOf, const testsupport::LineCertificates& stationOf,
                           const std::string& station) const {
    return {caOf.Ca(), stationOf.Certificate(station), stationOf.Key(station)};
  }
  shipping::Collector Tls(const std::string& host, const shipping::TlsFiles& files) const {
    return {host, static_cast<uint16_t>(m_tlsPort), true, files};
  }

  std::unique_ptr<testsupport::LineCertificates> m_line, m_other;
  int m_tlsPort = 0;
  std::unique_ptr<testsupport::Rsyslog> m_tlsCollector;
};

TEST_F(ShipOverTls, AStationOfTheLineShipsEveryRecordOnce) {
  const auto ids = Write("2026-12-17", 30);
  StartShipperTo(Tls("localhost", Files(*m_line, *m_line, "st-01.stations.line")));
  ASSERT_TRUE(Arrive(ids)) << m_tlsCollector->Output();
  std::this_thread::sleep_for(300ms);
  ExpectOnce(Collected(), ids);
  // More after the first batch go over the same session.
  const auto more = Write("2026-12-17", 5);
  m_shipper.Wake();
  ASSERT_TRUE(Arrive(more));
  EXPECT_EQ(Said().find("cannot reach"), std::string::npos) << Said();
  // The station's close is a close to the collector too: nothing broken in
  // its log (the test's look whether the port is open aborts a handshake).
  m_shipper.Stop();
  std::this_thread::sleep_for(500ms);
  const std::string out = m_tlsCollector->Output();
  EXPECT_EQ(out.find("write"), std::string::npos) << out;
  EXPECT_EQ(out.find("session broken"), std::string::npos) << out;
}

struct RefusedCase {
  const char* name;
  // What the station is given: whose CA it trusts, whose station files, which name.
  bool trustsOtherCa;
  bool otherCasStation;
  const char* station;
  const char* host;
  bool plainCollector;  // relps:// to the collector in the clear
  bool filesMissing;
  const char* said;
};

class ShipOverTlsRefused : public ShipOverTls, public ::testing::WithParamInterface<RefusedCase> {};

// A station that cannot prove itself, or a collector that cannot, ships
// nothing and says why; nothing goes in the clear instead.
TEST_P(ShipOverTlsRefused, NothingIsShippedAndTheStationSaysWhy) {
  const RefusedCase& c = GetParam();
  Write("2026-12-17", 3);
  shipping::TlsFiles files = Files(c.trustsOtherCa ? *m_other : *m_line, c.otherCasStation ? *m_other : *m_line,
                                   c.station);
  if (c.filesMissing) files.certificate = m_dir / "station.crt";
  shipping::Collector to = Tls(c.host, files);
  if (c.plainCollector) to.port = static_cast<uint16_t>(m_port);
  StartShipperTo(to, 2000);
  for (int i = 0; i < 100 && Said().find("cannot reach") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(Said().find(c.said), std::string::npos) << Said();
  EXPECT_NE(Said().find("records cannot reach the collector relps://"), std::string::npos) << Said();
  EXPECT_TRUE(Collected().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShipOverTlsRefused,
    ::testing::Values(
        RefusedCase{"no_certificate", false, false, "st-01.stations.line", "localhost", false, true,
                    "the station's certificate " },
        RefusedCase{"station_of_another_ca", false, true, "st-01.stations.line", "localhost", false, false,
                    "does not take this station's certificate"},
        RefusedCase{"station_name_not_permitted", false, false, "rogue.other.line", "localhost", false, false,
                    "does not take this station's certificate"},
        RefusedCase{"collector_of_another_ca", true, false, "st-01.stations.line", "localhost", false, false,
                    "the collector's certificate is not of the line's CA"},
        RefusedCase{"collector_by_another_name", false, false, "st-01.stations.line", "127.0.0.1", false, false,
                    "the collector's certificate is not for the name 127.0.0.1"},
        RefusedCase{"collector_in_the_clear", false, false, "st-01.stations.line", "localhost", true, false,
                    "does not speak TLS"}),
    [](const auto& p) { return std::string(p.param.name); });

// A collector played by OpenSSL's own server on the line's certificates,
// offering what `offers` lets it (versions, suites, curves): the station
// takes TLS 1.2 or later with ECDHE and AEAD suites and curves from P-256 up,
// and says in its words what it found instead.
class OfferingCollector {
 public:
  OfferingCollector(const testsupport::LineCertificates& line, const std::string& offers) : port(testsupport::FreeTcpPort()) {
    const std::string command = "sleep 60 | exec openssl s_server -quiet -accept " + std::to_string(port) +
                                " -cert '" + line.dir + "/collector.crt' -key '" + line.dir +
                                "/collector.key' -CAfile '" + line.Ca() + "' -Verify 1 " + offers + " >'" + line.dir +
                                "/s_server-" + std::to_string(port) + ".out' 2>&1";
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !testsupport::Listening(port); ++i) std::this_thread::sleep_for(25ms);
  }
  ~OfferingCollector() {
    ::kill(-m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  const int port;

 private:
  pid_t m_pid = -1;
};

TEST(TlsRules, TheStationTakesOnlyWhatTheRulesAllowAndSaysWhatItFound) {
  testsupport::TempDir dir;
  const testsupport::LineCertificates line(QUENTA_SOURCE_DIR, dir / "pki", "localhost", {"st-01.stations.line"});
  ASSERT_TRUE(line.made) << line.output;
  const struct {
    const char* name;
    const char* offers;
    const char* says;     // a piece of the refusal; "" taken
    const char* session;  // the start of the session agreed on, when taken
  } rows[] = {
      {"only_tls_1_3", "-tls1_3", "", "TLSv1.3 "},
      {"only_tls_1_2_ecdhe_gcm", "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", "", "TLSv1.2 "},
      {"only_cbc_suites", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384",
       "the collector offers no TLS the station takes", ""},
      {"only_tls_1_1", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", "the collector offers no TLS the station takes", ""},
      {"only_curves_below_p256", "-tls1_2 -groups secp224r1:secp192r1", "the collector offers no TLS the station takes",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OfferingCollector collector(line, row.offers);
    ASSERT_TRUE(testsupport::Listening(collector.port));
    shipping::Link link;
    const shipping::TlsFiles files{line.Ca(), line.Certificate("st-01.stations.line"), line.Key("st-01.stations.line")};
    const std::string why = link.Open("localhost", static_cast<uint16_t>(collector.port), &files, 5000, nullptr);
    if (*row.says) {
      EXPECT_NE(why.find(row.says), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, "");
      EXPECT_EQ(link.Session().rfind(row.session, 0), 0u) << link.Session();
    }
    link.Close();
  }
}

// A certificate of the line's CA made otherwise than the document says, in
// `dir` as <file>.crt and <file>.key: its CN, its SAN's DNS name and what it
// is made for.
bool OddCertificate(const testsupport::LineCertificates& line, const std::string& file, const std::string& cn,
                    const std::string& san, const std::string& usage) {
  const std::string d = line.dir;
  return testsupport::RunCommand(
             "cd '" + d + "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + cn +
             "' -addext 'subjectAltName=DNS:" + san + "' -addext 'extendedKeyUsage=" + usage + "' -keyout " + file +
             ".key -out " + file + ".csr 2>&1 && openssl x509 -req -in " + file +
             ".csr -CA line-ca.crt -CAkey line-ca.key -CAcreateserial -days 825 -copy_extensions copy -out " + file +
             ".crt 2>&1")
             .status == 0;
}

// The station's own input takes only the certificate it lists, made for a
// client, over TLS 1.2 or later: one made for a server only, one whose
// station is only in its CN, another station's, and TLS 1.1 are refused.
TEST_F(ShipOverTls, OnlyTheInputsOwnClientCertificateOverTls12IsTaken) {
  ASSERT_TRUE(OddCertificate(*m_line, "server-only", "st-01.stations.line", "st-01.stations.line", "serverAuth"));
  ASSERT_TRUE(OddCertificate(*m_line, "cn-only", "st-01.stations.line", "st-02.stations.line", "clientAuth"));
  struct Row {
    const char* name;
    std::string certificate, key;
  };
  const std::vector<Row> rows = {
      {"made for a server only", m_line->dir + "/server-only.crt", m_line->dir + "/server-only.key"},
      {"its station only in its CN", m_line->dir + "/cn-only.crt", m_line->dir + "/cn-only.key"},
      {"another station's", m_line->Certificate("st-02.stations.line"), m_line->Key("st-02.stations.line")},
  };
  for (const Row& row : rows) {
    shipping::RelpClient client;
    const std::string why = client.Open(Tls("localhost", {m_line->Ca(), row.certificate, row.key}), 5000);
    EXPECT_NE(why.find("does not take this station's certificate"), std::string::npos) << row.name << ": " << why;
  }
  shipping::RelpClient own;
  EXPECT_EQ(own.Open(Tls("localhost", Files(*m_line, *m_line, "st-01.stations.line")), 5000), "");
  own.Close(1000);
  // TLS 1.1 offered with the station's own certificate (a client of
  // OpenSSL's, which the station's mbed TLS never is).
  const auto old = testsupport::RunCommand(
      "printf '1 open 0\n' | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(m_tlsPort) +
      " -tls1_1 -cipher DEFAULT@SECLEVEL=0 -quiet -cert '" + m_line->Certificate("st-01.stations.line") + "' -key '" +
      m_line->Key("st-01.stations.line") + "' -CAfile '" + m_line->Ca() + "' 2>&1");
  EXPECT_EQ(old.output.find("rsp"), std::string::npos) << old.output;
  EXPECT_NE(old.output.find("alert protocol version"), std::string::npos) << old.output;
}

// The document's steps shut a retired station out and a lost certificate
// (while its successor ships on), run as written on the collector's
// configuration; the other stations ship through it.
TEST_F(ShipOverTls, TheDocumentsStepsShutOutARetiredStationAndALostCertificate) {
  // The successor of st-01's certificate, made as the document makes one.
  const std::string lost = m_line->dir + "/st-01-lost.crt";
  std::filesystem::copy_file(m_line->Certificate("st-01.stations.line"), lost);
  ASSERT_TRUE(OddCertificate(*m_line, "st-01-new", "st-01.stations.line", "st-01.stations.line", "clientAuth"));
  const int ports[2] = {testsupport::FreeServerPort(), testsupport::FreeServerPort()};
  const testsupport::CollectorTls tls{m_line->dir,
                                      {{"st-01", m_line->Certificate("st-01.stations.line"), ports[0]},
                                       {"st-02", m_line->Certificate("st-02.stations.line"), ports[1]}}};
  const std::string folder = m_dir / "retiring";
  const std::string files = folder + "/files";
  testsupport::Rsyslog collector(folder, testsupport::CollectorConfig(QUENTA_SOURCE_DIR, 0, files, "", &tls), ports[1]);
  auto opens = [&](int port, const std::string& certificate, const std::string& key) {
    shipping::RelpClient client;
    const std::string why = client.Open({"localhost", static_cast<uint16_t>(port), true, {m_line->Ca(), certificate, key}},
                                        5000);
    client.Close(1000);
    return why;
  };
  const std::string key1 = m_line->Key("st-01.stations.line"), key2 = m_line->Key("st-02.stations.line");
  ASSERT_EQ(opens(ports[0], m_line->Certificate("st-01.stations.line"), key1), "") << collector.Output();
  ASSERT_EQ(opens(ports[1], m_line->Certificate("st-02.stations.line"), key2), "") << collector.Output();
  const std::string conf = folder + "/rsyslog.conf";
  const auto steps = testsupport::DocumentLines(QUENTA_SOURCE_DIR, "# Retire station st-02",
                                                {{"/etc/rsyslog.d/quenta-collector.conf", conf},
                                                 {"st-01-lost.crt", lost},
                                                 {"st-01.crt", m_line->dir + "/st-01-new.crt"}});
  ASSERT_EQ(steps.size(), 6u) << "the document's steps moved";
  auto run = [&](size_t from, size_t to) {
    std::string script = "set -e\n";
    for (size_t i = from; i < to; ++i)
      if (steps[i] == "systemctl restart rsyslog") {
        // As systemd does it: stopped, started on the same folders.
        testsupport::WriteFile(folder + "/step.sh", script);
        const auto done = testsupport::RunCommand("bash '" + folder + "/step.sh' 2>&1");
        ASSERT_EQ(done.status, 0) << script << done.output;
        script = "set -e\n";
        collector.Stop();
        collector.Start();
        for (int k = 0; k < 100 && !testsupport::Listening(ports[0]); ++k) std::this_thread::sleep_for(50ms);
      } else {
        script += steps[i] + "\n";
      }
  };
  run(0, 2);
  EXPECT_NE(opens(ports[1], m_line->Certificate("st-02.stations.line"), key2), "") << "the retired station got in";
  EXPECT_NE(opens(ports[0], m_line->Certificate("st-02.stations.line"), key2).find("does not take this station's"),
            std::string::npos);
  EXPECT_EQ(opens(ports[0], m_line->Certificate("st-01.stations.line"), key1), "") << collector.Output();
  run(2, 6);
  EXPECT_NE(opens(ports[0], lost, key1).find("does not take this station's certificate"), std::string::npos)
      << "the lost certificate got in";
  EXPECT_EQ(opens(ports[0], m_line->dir + "/st-01-new.crt", m_line->dir + "/st-01-new.key"), "") << collector.Output();
}

// A station told relp:// is never let in by the collector that wants TLS.
TEST_F(ShipOverTls, ACollectorThatWantsTlsTakesNothingInTheClear) {
  Write("2026-12-17", 3);
  StartShipper(m_tlsPort, 2000);
  for (int i = 0; i < 100 && Said().find("cannot reach") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(Said().find("records cannot reach the collector relp://"), std::string::npos) << Said();
  EXPECT_TRUE(Collected().empty());
}
