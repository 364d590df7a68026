// The download job of the Windows build end to end under Wine: quenta-sim.exe
// (the station window, every box answered) on COM<n> linked to ptys that the
// terminal simulator plays, ports plugged by quenta-winplug, packages from a
// real HTTP server on 127.0.0.1. Run by ./run windows, with WINEPREFIX and
// QUENTA_WIN_BIN (the x86_64 build's bin folder) set.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "download_cases.h"
#include "encoding_cases.h"
#include "jobrecord.h"
#include "line_servers.h"
#include "package.h"
#include "pkgmaker.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;
using harness::Station;

namespace {

using downloadcases::kPayload;
constexpr int kComA = 11, kComB = 12;                    // never COM1: Wine maps it to the console

std::string WinBin() {
  const char* bin = std::getenv("QUENTA_WIN_BIN");
  return bin ? bin : "";
}

std::vector<uint8_t> BodyOf(const harness::Group& g) { return {g.image.begin() + 65536, g.image.end()}; }

termsim::Config Terminal(const harness::KeyHash& hash, const std::vector<std::string>& faults = {}) {
  termsim::Config c;
  c.keyHash = hash;
  for (const std::string& f : faults) {
    std::string error;
    auto fault = termsim::ParseFault(f, error);
    if (!fault) throw std::runtime_error(error);
    c.faults.push_back(*fault);
  }
  return c;
}

class WineStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WinBin().empty() || !std::getenv("WINEPREFIX")) GTEST_SKIP() << "QUENTA_WIN_BIN and WINEPREFIX are not set";
    station = std::make_unique<Station>(WinBin(), harness::Target::kWine);
    station->WriteKey();
    station->BindAt({kComA, kComB});
  }
  void TearDown() override {
    if (station) ExpectNoSecretLeaked();
  }
  void Launch() {
    station->LaunchProgram("quenta-sim", true);
    ASSERT_TRUE(station->WaitForLine("reset 10", 60000)) << station->AllLines();
    std::this_thread::sleep_for(500ms);  // past the hound's first pass
  }
  void ExpectNoSecretLeaked() {
    const std::string near = station->LeakedSecretNear();
    EXPECT_TRUE(near.empty()) << "secret text in the output near: " << near;
  }
  std::unique_ptr<Station> station;
};

using downloadcases::Case;

class WineJob : public WineStation, public ::testing::WithParamInterface<Case> {};

TEST_P(WineJob, EndsAsOnLinuxAndTheSlotWorksAgain) {
  const Case& c = GetParam();
  const harness::Group& g = station->AddGroup(0, c.payload);
  if (c.setup) c.setup(*station);
  Launch();
  const harness::KeyHash hash = c.unknownKeyHash ? Station::HashOf(4) : g.keyHash;
  termsim::TerminalSimulator& t = station->Plug("1-1", kComA, Terminal(hash, c.faults));
  ASSERT_TRUE(station->WaitForLine(c.expected, 60000)) << station->AllLines();
  // The record is on disk before the end shows, in the Windows build too.
  const std::vector<std::string> kept = station->RecordLines();
  ASSERT_EQ(kept.size(), 1u) << station->AllLines();
  const auto record = records::FromJsonLine(kept[0]);
  ASSERT_TRUE(record) << kept[0];
  EXPECT_EQ(record->cause, c.cause) << kept[0];
  EXPECT_NE(record->causeWords.find(c.why), std::string::npos) << kept[0];
  EXPECT_EQ(record->port, "COM" + std::to_string(kComA));
  EXPECT_EQ(record->slot, 1);
  const std::vector<std::string> lines = station->Lines();
  if (c.expected.rfind("message ", 0) == 0) {
    const auto red = std::find(lines.begin(), lines.end(), "slot 1 3 " + c.expected.substr(8));
    EXPECT_TRUE(red < std::find(lines.begin(), lines.end(), c.expected)) << station->AllLines();
  }
  if (c.sendsNothing) {
    EXPECT_TRUE(t.Requests().empty());
  }
  if (c.flashesNothing) {
    EXPECT_FALSE(downloadcases::AnyFrameSent(t));
  }
  if (c.expected == "slot 1 2 Firmware downloaded successfully") {
    t.WaitUntilDone(5000);
    EXPECT_EQ(t.Body(), BodyOf(g));
    EXPECT_TRUE(t.DigestMatched());
  }
  // The port was closed: the next terminal on the slot gets its firmware.
  station->Unplug("1-1");
  const harness::Group& good = station->AddGroup(0, kPayload);
  station->WriteKey();
  std::this_thread::sleep_for(300ms);
  const size_t from = station->Lines().size();
  termsim::TerminalSimulator& next = station->Plug("1-1", kComA, Terminal(good.keyHash));
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
  next.WaitUntilDone(5000);
  EXPECT_EQ(next.Body(), BodyOf(good));
  EXPECT_EQ(station->Terminate(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, WineJob, ::testing::ValuesIn(downloadcases::UnderWine()), [](const auto& p) { return std::string(p.param.name); });

TEST_F(WineStation, TwoTerminalsAtOnce) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  Launch();
  auto& a = station->Plug("1-1", kComA, Terminal(g.keyHash));
  auto& b = station->Plug("1-2", kComB, Terminal(g.keyHash));
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  a.WaitUntilDone(5000);
  b.WaitUntilDone(5000);
  EXPECT_EQ(a.Body(), BodyOf(g));
  EXPECT_EQ(b.Body(), BodyOf(g));
}

// The key in Windows' key storage, put there by quenta-pkg as a line
// engineer does, and the station opening headers behind the key storage's
// seam: quenta-pkg-standin and quenta-core-standin, whose key storage is the
// BCrypt stand-in keeping its keys in a folder (Wine's NCrypt keeps none).
class WineKeyStorage : public WineStation {
 protected:
  void SetUp() override {
    WineStation::SetUp();
    if (!station) return;
    store = station->Root() + "/keystore";
    std::filesystem::create_directories(store);
    ::setenv("QUENTA_STANDIN_STORE", ("Z:" + store).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUENTA_STANDIN_STORE");
    WineStation::TearDown();
  }
  testsupport::CommandResult Pkg(const std::string& args) {
    std::string ini = "Z:" + station->DevPath();
    std::replace(ini.begin(), ini.end(), '/', '\\');
    return testsupport::RunCommand("wine '" + WinBin() + "/quenta-pkg-standin.exe' " + args + " --ini '" + ini +
                                   "' 2>&1");
  }
  // quenta-check's line about where the key lives (or another of its key lines).
  std::string CheckSaysOfTheKey(const std::string& check = "key.where") {
    std::string folder = "Z:" + station->StationDir();
    std::replace(folder.begin(), folder.end(), '/', '\\');
    const auto r = testsupport::RunCommand("wine '" + WinBin() + "/quenta-check-standin.exe' --folder '" + folder +
                                           "' 2>/dev/null");
    const size_t at = r.output.find(check + " ");
    if (at == std::string::npos) return r.output;
    const size_t start = r.output.rfind('\n', at) + 1;
    return r.output.substr(start, r.output.find('\n', at) - start);
  }
  // Flashes a terminal on slot 1; true on success.
  bool Flashes(const harness::Group& g) {
    station->LaunchProgram("quenta-core-standin", true);
    if (!station->WaitForLine("reset 10", 60000)) return false;
    std::this_thread::sleep_for(1s);
    auto& t = station->Plug("1-1", kComA, Terminal(g.keyHash));
    if (!station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) return false;
    t.WaitUntilDone(5000);
    return t.Body() == BodyOf(g);
  }
  std::string store;
};

TEST_F(WineKeyStorage, MoveKeyPutsTheKeyThereAndTheStationFlashesThroughIt) {
  // A key in the clear: the move this build can make is the advice.
  const std::string clear = CheckSaysOfTheKey();
  EXPECT_EQ(clear.rfind("WARN", 0), 0u) << clear;
  EXPECT_NE(clear.find("move-key --ini DevPath.ini --group <the station's group> --to \"cng:Microsoft Platform "
                       "Crypto Provider/quenta-station\""),
            std::string::npos)
      << clear;
  const auto moved = Pkg("move-key --group Administrators --to 'cng:BCrypt stand-in/quenta-station'");
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_NE(moved.output.find("the station key is in the key \"quenta-station\" of \"BCrypt stand-in\""),
            std::string::npos)
      << moved.output;
  const std::string text = testsupport::ReadFile(station->DevPath());
  EXPECT_EQ(text.find("RSA_D"), std::string::npos) << "a private component is left in DevPath.ini";
  EXPECT_NE(text.find("Key=cng:BCrypt stand-in/quenta-station"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(store + "/quenta-station.group"), "Administrators");
  // Never a second key under that name; the file is left as it was.
  const auto again = Pkg("keygen --replace --group Administrators --into 'cng:BCrypt stand-in/quenta-station'");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("holds a key named \"quenta-station\" already"), std::string::npos) << again.output;
  EXPECT_EQ(testsupport::ReadFile(station->DevPath()), text);

  const harness::Group& g = station->AddGroup(0, kPayload);
  std::string says = CheckSaysOfTheKey();
  EXPECT_EQ(says.rfind("PASS", 0), 0u) << says;
  EXPECT_NE(says.find("held by the key \"quenta-station\" of \"BCrypt stand-in\", and opens a test header"),
            std::string::npos)
      << says;
  // Who may use it, read back from the key (the stand-in keeps the group it
  // was given; Windows' storage its access list).
  const std::string access = CheckSaysOfTheKey("key.access");
  EXPECT_EQ(access.rfind("PASS", 0), 0u) << access;
  EXPECT_NE(access.find("SYSTEM, the administrators and Administrators may use the station key"), std::string::npos)
      << access;
  // A copy of the old file left beside it holds the key too: quenta-check fails.
  ASSERT_EQ(pkgmaker::WriteKeyToIni(Station::Key(), station->DevPath() + ".key-20261218-0900"), 0);
  says = CheckSaysOfTheKey();
  EXPECT_EQ(says.rfind("FAIL", 0), 0u) << says;
  EXPECT_NE(says.find("is also in"), std::string::npos) << says;
  std::filesystem::remove(station->DevPath() + ".key-20261218-0900");
  ASSERT_TRUE(Flashes(g)) << station->AllLines();
  // A key the storage has not: the next job stops in words, no firmware sent.
  station->SetIni("DATABASE", "Key", "cng:BCrypt stand-in/old-station");
  station->Unplug("1-1");
  std::this_thread::sleep_for(300ms);
  const size_t from = station->Lines().size();
  auto& next = station->Plug("1-1", kComA, Terminal(g.keyHash));
  const std::string box = station->WaitForPrefix("message The station key cannot be used: ", 60000, from);
  EXPECT_NE(box.find("\"BCrypt stand-in\" holds no machine key \"old-station\""), std::string::npos) << station->AllLines();
  EXPECT_NE(box.find("Tell the line engineer."), std::string::npos) << box;
  const std::vector<std::string> kept = station->RecordLines();
  ASSERT_EQ(kept.size(), 2u) << station->AllLines();
  const auto record = records::FromJsonLine(kept[1]);
  ASSERT_TRUE(record) << kept[1];
  EXPECT_EQ(record->cause, "station-key");
  EXPECT_EQ(record->blocksSent, 0u);
  EXPECT_TRUE(next.Body().empty());  // asked for its key hash only: no firmware sent
  EXPECT_EQ(station->Terminate(60000), 0);
}

// The release's own key in the key storage: made there, it signs the
// package quenta-pkg builds, and a station that asks for that signature
// flashes it.
TEST_F(WineKeyStorage, AReleaseKeyThereSignsWhatTheStationFlashes) {
  auto windows = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "'Z:" + path + "'";
  };
  const std::string key = "'cng:BCrypt stand-in/quenta-release'";
  const std::string pem = station->StationDir() + "/release.pem";
  auto made = Pkg("release-key --key " + key + " --public " + windows(pem));
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("[PACKAGE] ReleaseKey=MFkw"), std::string::npos) << made.output;
  EXPECT_TRUE(std::filesystem::exists(store + "/quenta-release.sign"));
  const auto again = Pkg("release-key --key " + key);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("holds a key named \"quenta-release\" already"), std::string::npos) << again.output;

  const harness::Group& g = station->AddGroup(0, kPayload);
  const std::string payload = station->Root() + "/fw.bin", package = station->Root() + "/fw.pkg";
  testsupport::WriteFile(payload, std::string(g.image.begin() + 128, g.image.end()));
  const auto built =
      Pkg("build --name 'group 0' --payload " + windows(payload) + " --out " + windows(package) + " --sign " + key);
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_NE(built.output.find("signed by the release key"), std::string::npos) << built.output;
  const std::string bytes = testsupport::ReadFile(package);
  station->Serve("/group0.pkg", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  station->SetIni("PACKAGE", "ReleaseKey", "release.pem");
  ASSERT_TRUE(Flashes(g)) << station->AllLines();
  EXPECT_EQ(station->Terminate(60000), 0);
}

TEST_F(WineKeyStorage, KeygenMakesTheKeyThereAndTheStationFlashesThroughIt) {
  // The key is for the station's group: it must be named (Wine has none of
  // the line's groups; the administrators stand in).
  const auto ungrouped = Pkg("keygen --replace --into 'cng:BCrypt stand-in/made-here'");
  EXPECT_EQ(ungrouped.status, 1);
  EXPECT_NE(ungrouped.output.find("give --group NAME"), std::string::npos) << ungrouped.output;

  const auto made = Pkg("keygen --replace --group Administrators --into 'cng:BCrypt stand-in/made-here'");
  // (Its status is Wine's: the access lists read back are not kept there.)
  EXPECT_NE(made.output.find("station key made in the key \"made-here\" of \"BCrypt stand-in\", which never lets "
                             "it out"),
            std::string::npos)
      << made.output;
  EXPECT_NE(made.output.find("old station key kept in"), std::string::npos) << made.output;
  pkgmaker::StationKey held;
  EXPECT_FALSE(pkgmaker::ReadStationKey(station->DevPath(), held)) << "a private component is in DevPath.ini";
  ASSERT_EQ(held.N.size(), 512u);
  EXPECT_FALSE(package::SameModulus(held.N, Station::Key().N));
  station->BuildPackagesFor(held.N, held.E);
  const harness::Group& g = station->AddGroup(0, kPayload);
  EXPECT_TRUE(Flashes(g)) << station->AllLines();
  EXPECT_EQ(station->Terminate(60000), 0);
}

// The station core without a window (quenta-core.exe) runs the same job.
// The C library's locales Wine needs to give a program a code page and
// still read its command line in UTF-8 (localedef, from Debian's locales
// package); "" when they cannot be made.
std::string WineLocales() {
  static const std::string folder = [] {
    const std::string dir = std::string(std::getenv("WINEPREFIX")) + "/../locales";
    std::filesystem::create_directories(dir);
    for (const char* l : {"zh_CN", "en_US"})
      if (!std::filesystem::exists(dir + "/" + l + ".UTF-8") &&
          testsupport::RunCommand(std::string("localedef -i ") + l + " -f UTF-8 '" + dir + "/" + l + ".UTF-8' 2>&1")
                  .status != 0)
        return std::string();
    return dir;
  }();
  return folder;
}

std::string WinPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// DevPath.ini as each Windows tool saves it, each row in its code page: the
// Windows quenta-check, quenta-pkg and the station read it as on Linux.
class WineSavedBy : public ::testing::TestWithParam<encodingcases::Case> {
 protected:
  void TearDown() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("LOCPATH");
  }
};

TEST_P(WineSavedBy, EveryReaderAndWriterTakesItOrSaysWhy) {
  if (WinBin().empty() || !std::getenv("WINEPREFIX")) GTEST_SKIP() << "QUENTA_WIN_BIN and WINEPREFIX are not set";
  const std::string locales = WineLocales();
  if (locales.empty()) GTEST_SKIP() << "localedef cannot make the locales (Debian's locales package)";
  const encodingcases::Case& c = GetParam();
  ::setenv("LOCPATH", locales.c_str(), 1);
  ::setenv("LC_ALL", encodingcases::WineLocale(c.codePage), 1);
  Station station(WinBin(), harness::Target::kWine);
  encodingcases::Tools tools;
  tools.check = [&] {
    return testsupport::RunCommand("wine '" + WinBin() + "/quenta-check.exe' --folder '" +
                                   WinPath(station.StationDir()) + "' 2>/dev/null");
  };
  tools.set = [&](const std::string& name) {
    return testsupport::RunCommand("cd '" + station.StationDir() + "' && wine '" + WinBin() +
                                   "/quenta-pkg.exe' set --ini DevPath.ini RECORDS Station '" + name + "' 2>&1");
  };
  tools.launch = [&] {
    station.LaunchProgram("quenta-core", true);
    return station.WaitForLine("reset 10", 60000);
  };
  tools.plug = [&](const harness::KeyHash& hash) { station.Plug("1-1", kComA, Terminal(hash)); };
  encodingcases::Play(c, station, kComA, tools);
  EXPECT_TRUE(station.LeakedSecretNear().empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, WineSavedBy, ::testing::ValuesIn(encodingcases::UnderWine()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WineStation, TheCoreWithoutAWindowRunsTheJob) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  station->Launch();
  ASSERT_TRUE(station->WaitForLine("reset 10", 60000)) << station->AllLines();
  std::this_thread::sleep_for(1s);
  auto& t = station->Plug("1-2", kComB, Terminal(g.keyHash));
  EXPECT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  t.WaitUntilDone(5000);
  EXPECT_EQ(t.Body(), BodyOf(g));
  EXPECT_EQ(station->Terminate(60000), 0);
}

// The Windows station and two Linux stations ship their records over TLS
// to one collector (rsyslog with the repository's configuration, into
// PostgreSQL), each with its certificate of the line: each record once in
// the table, also those the Windows station wrote while the collector was
// away.
TEST_F(WineStation, ShipsItsRecordsToTheLineOnceThroughAnOutage) {
  if (::access(testsupport::kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed";
  testsupport::Postgres db;
  if (!db.Ready()) GTEST_SKIP() << "no PostgreSQL cluster could be made";
  std::string made;
  ASSERT_TRUE(db.MakeLineDatabase(std::string(QUENTA_SOURCE_DIR) + "/packaging/line/quenta-records.sql", made)) << made;
  testsupport::TempDir dir;
  const testsupport::LineCertificates line(
      QUENTA_SOURCE_DIR, dir / "pki", "localhost",
      {"line-win.stations.line", "line-linux-0.stations.line", "line-linux-1.stations.line"});
  ASSERT_TRUE(line.made) << line.output;
  // Each station on its input, as shipped.
  testsupport::CollectorTls tls{line.dir, {}};
  std::map<std::string, int> ports;
  for (const char* name : {"line-win", "line-linux-0", "line-linux-1"}) {
    ports[name] = testsupport::FreeTcpPort();
    tls.stations.push_back({name, line.Certificate(std::string(name) + ".stations.line"), ports[name]});
  }
  const int port = ports["line-win"];
  testsupport::Rsyslog collector(
      dir / "collector",
      testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files", db.Uri("quenta", "rsyslog"), &tls), port);
  const std::string ship = "relps://localhost:" + std::to_string(port);
  station->SetIni("RECORDS", "Station", "line-win");
  station->SetIni("RECORDS", "Ship", ship);
  ASSERT_TRUE(line.GiveStation("line-win.stations.line", station->StationDir()));
  const harness::Group& g = station->AddGroup(0, kPayload);
  Launch();
  // Two Linux stations of the same line, one terminal each.
  std::vector<std::unique_ptr<Station>> linux;
  for (int i = 0; i < 2; ++i) {
    auto l = std::make_unique<Station>(testsupport::BinDir());
    l->WriteKey();
    l->BindAt({1, 2});
    l->SetIni("RECORDS", "Station", "line-linux-" + std::to_string(i));
    l->SetIni("RECORDS", "Ship", "relps://localhost:" + std::to_string(ports["line-linux-" + std::to_string(i)]));
    ASSERT_TRUE(line.GiveStation("line-linux-" + std::to_string(i) + ".stations.line", l->StationDir()));
    const harness::Group& lg = l->AddGroup(0, kPayload);
    l->Launch(true);
    ASSERT_TRUE(l->WaitForLine("reset 10", 20000));
    std::this_thread::sleep_for(500ms);
    l->Plug("1-1", 1, Terminal(lg.keyHash));
    linux.push_back(std::move(l));
  }
  for (auto& l : linux) ASSERT_TRUE(l->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << l->AllLines();
  auto ids = [&] {
    std::vector<std::string> all;
    for (const Station* s : {station.get(), linux[0].get(), linux[1].get()})
      for (const auto& l : s->RecordLines())
        if (const auto r = records::FromJsonLine(l)) all.push_back(r->recordId);
    return all;
  };
  auto table = [&] { return db.Sql("quenta", "SELECT record_id FROM quenta_records ORDER BY record_id").output; };
  auto expected = [&] {
    auto all = ids();
    std::sort(all.begin(), all.end());
    std::string text;
    for (const auto& id : all) text += id + "\n";
    return text;
  };
  auto& a = station->Plug("1-1", kComA, Terminal(g.keyHash));
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  a.WaitUntilDone(5000);
  for (int i = 0; i < 150 && table() != expected(); ++i) std::this_thread::sleep_for(200ms);
  ASSERT_EQ(ids().size(), 3u);
  EXPECT_EQ(table(), expected()) << collector.Output();

  collector.Stop();
  auto& b = station->Plug("1-2", kComB, Terminal(g.keyHash));
  ASSERT_TRUE(station->WaitForLine("slot 2 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  b.WaitUntilDone(5000);
  for (int i = 0; i < 100 && station->AllLines().find("records cannot reach the collector") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(station->AllLines().find("1 record wait on this station"), std::string::npos) << station->AllLines();
  collector.Start();
  for (int i = 0; i < 300 && table() != expected(); ++i) std::this_thread::sleep_for(200ms);
  ASSERT_EQ(ids().size(), 4u);
  EXPECT_EQ(table(), expected()) << collector.Output();
  EXPECT_NE(station->AllLines().find("records reach the collector " + ship + " again"),
            std::string::npos)
      << station->AllLines();
  // The station closes as usual with its shipping thread running.
  EXPECT_EQ(station->Terminate(60000), 0) << station->AllLines();
}

// The Windows station without the line's certificate ships nothing, says
// why in its log, and flashes on.
TEST_F(WineStation, WithoutTheLinesCertificateNothingIsShippedAndTheLogSaysWhy) {
  if (::access(testsupport::kRsyslogd, X_OK) != 0) GTEST_SKIP() << "rsyslog is not installed";
  testsupport::TempDir dir;
  const testsupport::LineCertificates line(QUENTA_SOURCE_DIR, dir / "pki", "localhost", {"line-win.stations.line"});
  const testsupport::LineCertificates other(QUENTA_SOURCE_DIR, dir / "other", "localhost", {"line-win.stations.line"});
  ASSERT_TRUE(line.made && other.made) << line.output << other.output;
  const int port = testsupport::FreeTcpPort();
  const testsupport::CollectorTls tls{line.dir, {{"line-win", line.Certificate("line-win.stations.line")}}};
  testsupport::Rsyslog collector(dir / "collector",
                                 testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files", "", &tls), port);
  // A certificate of another CA, the line's CA beside it.
  ASSERT_TRUE(other.GiveStation("line-win.stations.line", station->StationDir()));
  std::filesystem::copy_file(line.Ca(), station->StationDir() + "/line-ca.crt",
                             std::filesystem::copy_options::overwrite_existing);
  station->SetIni("RECORDS", "Station", "line-win");
  station->SetIni("RECORDS", "Ship", "relps://localhost:" + std::to_string(port));
  const harness::Group& g = station->AddGroup(0, kPayload);
  Launch();
  auto& a = station->Plug("1-1", kComA, Terminal(g.keyHash));
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  a.WaitUntilDone(5000);
  for (int i = 0; i < 100 && station->AllLines().find("records cannot reach") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(station->AllLines().find("does not take this station's certificate"), std::string::npos)
      << station->AllLines();
  EXPECT_TRUE(testsupport::RecordIdsUnder(dir / "files").empty());
  EXPECT_EQ(station->Terminate(60000), 0) << station->AllLines();
}

// The binding tool of the Windows build binds the port a terminal brings,
// saves, and the station then downloads to a terminal on that port.
TEST_F(WineStation, BindingToolSavesWhatTheStationReads) {
  const harness::Group& g = station->AddGroup(0, kPayload);
  station->SetIni("COUNTS", "AT", "0");
  station->LaunchProgram("velbind-sim", true);
  std::this_thread::sleep_for(3s);  // past the window's start and the hound's first pass
  station->Send("click 1005");      // "Bind application port"
  std::this_thread::sleep_for(500ms);
  station->Plug("1-3", kComB, Terminal(g.keyHash));
  ASSERT_TRUE(station->WaitForLine("row 1 2 COM" + std::to_string(kComB), 30000)) << station->AllLines();
  station->Send("click 1001");  // Save
  EXPECT_TRUE(station->WaitForLine("message Port configuration is successful", 30000)) << station->AllLines();
  EXPECT_EQ(station->WaitForExit(30000), 0);
  station->Unplug("1-3");

  Launch();
  auto& t = station->Plug("1-3", kComB, Terminal(g.keyHash));
  EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  t.WaitUntilDone(5000);
  EXPECT_EQ(t.Body(), BodyOf(g));
}

// The shift's memory in the Windows build: a slot turns suspect and is
// cleared, and a unit's next step follows where it failed before. The
// units' serial numbers come from their ports' USB instance ids, as on
// Windows.
struct ShiftJob {
  int slot;  // 1..3: COM11..COM13
  std::string serial;
  std::vector<std::string> faults{};
  std::string next{};   // a piece of the record's next step
  int suspect = -1;     // the record's slot_suspect
  std::string line{};   // a launcher line after the job
};

struct ShiftCase {
  const char* name;
  std::vector<ShiftJob> jobs;
};

class WineShift : public WineStation, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(WineShift, SlotsAndUnitsAsOnLinux) {
  station->BindAt({kComA, kComB, kComB + 1});
  const harness::Group& g = station->AddGroup(0, kPayload);
  Launch();
  for (size_t i = 0; i < GetParam().jobs.size(); ++i) {
    const ShiftJob& j = GetParam().jobs[i];
    SCOPED_TRACE("job " + std::to_string(i + 1) + " of " + j.serial);
    const std::string location = "1-" + std::to_string(j.slot);
    const size_t from = station->Lines().size();
    const size_t kept = station->RecordLines().size();
    station->Plug(location, kComA + j.slot - 1, Terminal(g.keyHash, j.faults), j.serial);
    ASSERT_FALSE(station->WaitForSlotEnd(j.slot, 60000, from).empty()) << station->AllLines();
    station->Unplug(location);
    const std::vector<std::string> records = station->RecordLines();
    ASSERT_EQ(records.size(), kept + 1) << station->AllLines();
    const auto r = records::FromJsonLine(records.back());
    ASSERT_TRUE(r) << records.back();
    EXPECT_EQ(r->usbSerial, j.serial) << records.back();
    EXPECT_NE(r->nextStep.find(j.next), std::string::npos) << records.back();
    if (j.suspect >= 0) {
      EXPECT_EQ(r->slotSuspect, j.suspect == 1) << records.back();
    }
    if (!j.line.empty()) {
      EXPECT_TRUE(station->WaitForLine(j.line, 10000, from)) << station->AllLines();
    }
    std::this_thread::sleep_for(300ms);
  }
}

const ShiftCase kShifts[] = {
    {"worn_slot",
     {{1, "W1", {"unplug@data:3"}, "plug it in again", 0},
      {1, "W2", {"unplug@data:1"}, "plug it in again", 0},
      {1, "W3", {"wrongseq@data:0"}, "plug it into another slot; slot One needs the line engineer", 1, "suspect 1 1"},
      {1, "W4", {}, "", 1},
      {1, "W5", {}, "", 1},
      {1, "W6", {}, "", 0, "suspect 1 0"}}},
    {"unit_history",
     {{2, "H1", {"badstatus=171D@keyhash"}, "plug it in again", 0},
      {2, "H1", {"badstatus=171D@keyhash"}, "plug it into another slot", 0},
      {3, "H1", {"text=FAIL@goto"}, "set the terminal aside for repair", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Shifts, WineShift, ::testing::ValuesIn(kShifts),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
