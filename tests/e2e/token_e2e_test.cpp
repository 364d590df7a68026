// A station whose key is held by a PKCS #11 token (SoftHSM2): DevPath.ini
// keeps only the public part, terminals are flashed as before, and a PIN
// refused or a token taken away mid-shift stops the next job with words and
// a record, nothing sent to the terminal.
#include <functional>

#include "e2e_fixture.h"
#include "jobrecord.h"
#include "package.h"
#include "soft_token.h"
#include "sw_tpm_token.h"

using namespace std::chrono_literals;

namespace {

// The station key imported into a SoftHSM2 token of the test's own, which
// the station inherits (SOFTHSM2_CONF); `served`: the token served by
// p11-kit from a process of its own.
class TokenFixture : public e2e::StationTest {
 protected:
  void SetUpToken(bool served) {
    if (served ? !testsupport::SoftToken::CanServe() : !testsupport::SoftToken::Available())
      GTEST_SKIP() << "softhsm2 (and p11-kit to serve it) is not installed (./run installs them)";
    e2e::StationTest::SetUp();
    token = std::make_unique<testsupport::SoftToken>();
    ASSERT_TRUE(token->Ready()) << token->Output();
    ASSERT_TRUE(token->ImportStationKey(harness::Station::Key(), "station")) << token->Output();
    if (served) {
      ASSERT_TRUE(token->Serve());
    }
  }
  // DevPath.ini keeps the public part only, and names the key's place.
  void KeyIn(const std::string& uri) {
    for (const char* part : {"RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"}) station->SetIni("DATABASE", part, "");
    station->SetIni("DATABASE", "Key", uri);
  }
  std::unique_ptr<testsupport::SoftToken> token;
};

class TokenStation : public TokenFixture {
 protected:
  void SetUp() override {
    SetUpToken(false);
    if (!IsSkipped() && !HasFatalFailure()) KeyIn(token->Uri("station"));
  }
};

TEST_F(TokenStation, FlashesWithTheKeyInTheTokenAndSaysWhenThePinOrTheTokenIsGone) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->BindAt({1, 2});
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_EQ(testsupport::ReadFile(station->DevPath()).find("RSA_D=0"), std::string::npos);

  // Each way the token fails a shift: the job stops before anything is
  // sent, its box and record say why, and the next sound job flashes.
  struct Fault {
    const char* name;
    std::function<bool()> make, mend;
    std::string box;
    const char* recorded;
  } faults[] = {
      {"a wrong PIN in its file",
       [&] { return testsupport::WriteFile(token->PinFile(), "4321\n"), true; },
       [&] { return testsupport::WriteFile(token->PinFile(), "1234\n"), true; },
       "message The station key cannot be used: the token \"line\" refused the PIN of " + token->PinFile() +
           " (PIN incorrect). Tell the line engineer.",
       "refused the PIN"},
      {"the token taken away", [&] { return token->Run("softhsm2-util --delete-token --token line"); }, nullptr,
       "message The station key cannot be used: the token \"line\" is not there (plugged in? its module?). Tell "
       "the line engineer.",
       "the token \"line\" is not there"},
  };
  size_t jobs = 1;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    station->Unplug("1-1");
    ASSERT_TRUE(f.make()) << token->Output();
    std::this_thread::sleep_for(300ms);
    size_t from = station->Lines().size();
    termsim::TerminalSimulator& t = Plug("1-1", 1, g.keyHash);
    ASSERT_TRUE(station->WaitForLine(f.box, 60000, from)) << station->AllLines();
    const std::vector<records::JobRecord> kept = JobRecords(++jobs);
    ASSERT_EQ(kept.size(), jobs);
    EXPECT_EQ(kept.back().cause, "station-key");
    EXPECT_EQ(kept.back().blocksSent, 0u);
    EXPECT_NE(kept.back().causeWords.find(f.recorded), std::string::npos) << kept.back().causeWords;
    EXPECT_TRUE(t.Body().empty()) << "firmware was sent";
    if (!f.mend) continue;
    ASSERT_TRUE(f.mend());
    station->Unplug("1-1");
    std::this_thread::sleep_for(300ms);
    from = station->Lines().size();
    Plug("1-1", 1, g.keyHash);
    ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000, from)) << station->AllLines();
    ++jobs;
  }
}


// The token in a process of its own (served by p11-kit), as a smart card or
// an HSM holds its key outside the station: a dump of the station's memory,
// during a job and after it, holds no piece of the key.
struct Dumps {
  std::string duringJob, afterJob;
};

class ServedTokenStation : public TokenFixture {
 protected:
  void SetUp() override { SetUpToken(true); }
  // A job that has opened its header and is sending data (the terminal slow
  // to answer block 1): a dump taken then, and one once the station is idle.
  // The terminal is slow to answer three blocks, each within the station's
  // time-out, so that a scan of a sanitizer's memory on a busy machine ends
  // before the job does.
  Dumps DumpsAroundAJob() {
    const harness::Group& g = station->AddGroup(0, e2e::kPayload);
    Dumps d;
    LaunchAndSettle();
    Plug("1-1", 1, g.keyHash, {"delay=3000@data:1", "delay=3000@data:2", "delay=3000@data:3"});
    if (station->WaitForPrefix("slot 1 1 Downloading firmware", 60000).empty()) return {"no download started", ""};
    // Scanned again while the data goes: on a busy machine the header may be
    // opened well after the slot says it is downloading.
    for (int scan = 0; scan < 4 && d.duringJob.empty(); ++scan) {
      std::this_thread::sleep_for(500ms);
      d.duringJob = station->KeyInMemory(g.url);
    }
    if (!station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) return {d.duringJob, "no success"};
    // The job's thread gone (a token's module keeps its connection open).
    for (int i = 0; i < 100 && station->ThreadCount() > threads; ++i) std::this_thread::sleep_for(50ms);
    d.afterJob = station->KeyInMemory(g.url);
    return d;
  }
};

TEST_F(ServedTokenStation, NoDumpOfTheStationsMemoryHoldsAPieceOfTheKey) {
  KeyIn(token->ServedUri("station"));
  const Dumps d = DumpsAroundAJob();
  EXPECT_EQ(d.duringJob, "");
  EXPECT_EQ(d.afterJob, "");
}

// The same dumps of a station that keeps its key in DevPath.ini: the key is
// in memory while a job uses it (the scan sees a key where one is), and
// wiped once the job is over.
TEST_F(ServedTokenStation, AKeyFromDevPathIniIsInMemoryOnlyWhileAJobUsesIt) {
  const Dumps d = DumpsAroundAJob();
  EXPECT_NE(d.duringJob, "");
  EXPECT_EQ(d.afterJob, "");
}

// The key made inside the PC's TPM (a software TPM here) by quenta-pkg: the
// station flashes through it, the TPM doing each header's decryption.
class TpmStation : public e2e::StationTest {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "tpm2-pkcs11 reaches its resource manager through GDBus, whose threads (uninstrumented glib) "
                    "ThreadSanitizer cannot follow";
#endif
    if (!testsupport::SwTpmToken::Available())
      GTEST_SKIP() << "swtpm, tpm2-abrmd or tpm2-pkcs11 is not installed (./run installs them)";
    e2e::StationTest::SetUp();
    tpm = std::make_unique<testsupport::SwTpmToken>();
    ASSERT_TRUE(tpm->Ready()) << tpm->Output();
  }
  std::unique_ptr<testsupport::SwTpmToken> tpm;
};

TEST_F(TpmStation, FlashesWithTheKeyMadeInTheTpm) {
  const auto made = testsupport::RunCommand(testsupport::BinDir() + "/quenta-pkg keygen --replace --ini '" +
                                            station->DevPath() + "' --into '" + tpm->Uri("station") + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  pkgmaker::StationKey held;
  EXPECT_FALSE(pkgmaker::ReadStationKey(station->DevPath(), held)) << "a private component is in DevPath.ini";
  ASSERT_EQ(held.N.size(), 512u);
  EXPECT_FALSE(package::SameModulus(held.N, harness::Station::Key().N));
  station->BuildPackagesFor(held.N, held.E);
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  LaunchAndSettle();
  termsim::TerminalSimulator& t = Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  t.WaitUntilDone(5000);
  EXPECT_EQ(t.Body(), e2e::BodyOf(g));
}

}  // namespace
