// A station through quenta-sim for one test: launched on a fresh simulated
// root, with checks that it is left idle and that nothing secret leaked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "jobrecord.h"
#include "station_harness.h"
#include "test_support.h"

namespace e2e {

using namespace std::chrono_literals;

constexpr size_t kBody = 3 * 512 + 100;  // three full blocks and a short one
constexpr size_t kPayload = 65536 - 128 + kBody;

inline termsim::Fault F(const std::string& text) {
  std::string e;
  auto f = termsim::ParseFault(text, e);
  if (!f) throw std::runtime_error(e);
  return *f;
}

inline std::vector<uint8_t> BodyOf(const harness::Group& g) { return {g.image.begin() + 65536, g.image.end()}; }

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station = std::make_unique<harness::Station>(testsupport::BinDir());
    station->WriteKey();
    station->BindAt({1, 2});
  }
  void TearDown() override {
    if (station) ExpectNoSecretLeaked();
  }
  void LaunchAndSettle() {
    station->Launch(true);
    ASSERT_TRUE(station->WaitForLine("reset 10", 20000));
    std::this_thread::sleep_for(500ms);  // past the hound's first pass, with room on a busy machine
    fds = station->OpenFdCount();
    threads = station->ThreadCount();
  }
  termsim::TerminalSimulator& Plug(const std::string& location, int com, const harness::KeyHash& hash,
                                   const std::vector<std::string>& faults = {},
                                   std::optional<std::string> serial = std::nullopt) {
    termsim::Config c;
    c.keyHash = hash;
    for (const auto& f : faults) c.faults.push_back(F(f));
    return station->Plug(location, com, c, std::move(serial));
  }
  // No port left open and no job thread left, within a bound.
  void ExpectStationIdle() {
    int nowFds = 0, nowThreads = 0;
    for (int i = 0; i < 100; ++i) {
      nowFds = station->OpenFdCount();
      nowThreads = station->ThreadCount();
      if (nowFds <= fds && nowThreads <= threads) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(nowFds, fds) << "a descriptor was left open";
    EXPECT_LE(nowThreads, threads) << "a job thread was left";
  }
  // DevPath.ini as it was, whatever a case did to it; returns group 0.
  const harness::Group& Mend() {
    std::error_code ec;
    if (std::filesystem::is_directory(station->DevPath(), ec)) std::filesystem::remove_all(station->DevPath(), ec);
    station->WriteKey();
    station->BindAt({1, 2});
    return station->AddGroup(0, kPayload);
  }
  // The next terminal on slot One gets its firmware.
  void ExpectNextJobSucceeds() {
    station->Unplug("1-1");
    const harness::Group& g = Mend();
    std::this_thread::sleep_for(100ms);
    const size_t from = station->Lines().size();
    Plug("1-1", 1, g.keyHash);
    EXPECT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from));
  }
  // The station's job records, once it has written `atLeast` of them (a
  // bounded wait); a line that is no whole record fails the test.
  std::vector<records::JobRecord> JobRecords(size_t atLeast = 0) {
    std::vector<std::string> lines = station->RecordLines();
    for (int i = 0; i < 50 && lines.size() < atLeast; ++i) {
      std::this_thread::sleep_for(100ms);
      lines = station->RecordLines();
    }
    std::vector<records::JobRecord> out;
    for (const std::string& line : lines) {
      auto r = records::FromJsonLine(line);
      EXPECT_TRUE(r) << "not a whole record: " << line;
      if (r) out.push_back(*r);
    }
    return out;
  }
  // No 16-character piece of a private key part or a decrypted header in
  // any line the station wrote.
  void ExpectNoSecretLeaked() {
    const std::string near = station->LeakedSecretNear();
    EXPECT_TRUE(near.empty()) << "secret text in the output near: " << near;
  }
  std::unique_ptr<harness::Station> station;
  int fds = 0, threads = 0;
};

}  // namespace e2e
