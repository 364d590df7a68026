// A station whose key is held by a PKCS #11 token (SoftHSM2): DevPath.ini
// keeps only the public part, terminals are flashed as before, and a token
// taken away mid-shift stops the next job with words and a record, nothing
// sent to the terminal.
#include "e2e_fixture.h"
#include "jobrecord.h"
#include "soft_token.h"

using namespace std::chrono_literals;

namespace {

class TokenStation : public e2e::StationTest {
 protected:
  void SetUp() override {
    if (!testsupport::SoftToken::Available()) GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
    e2e::StationTest::SetUp();
    // The station inherits the token's configuration (SOFTHSM2_CONF).
    token = std::make_unique<testsupport::SoftToken>();
    ASSERT_TRUE(token->Ready()) << token->Output();
    ASSERT_TRUE(token->ImportStationKey(harness::Station::Key(), "station")) << token->Output();
    // DevPath.ini keeps the public part only.
    for (const char* part : {"RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"}) station->SetIni("DATABASE", part, "");
    station->SetIni("DATABASE", "Key", token->Uri("station"));
  }
  std::unique_ptr<testsupport::SoftToken> token;
};

TEST_F(TokenStation, FlashesWithTheKeyInTheTokenAndSaysWhenTheTokenIsGone) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->BindAt({1, 2});
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_EQ(testsupport::ReadFile(station->DevPath()).find("RSA_D=0"), std::string::npos);

  // The token taken away: the next job stops before anything is sent.
  ASSERT_TRUE(token->Run("softhsm2-util --delete-token --token line")) << token->Output();
  Plug("1-2", 2, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("message The station key cannot be used: the token \"line\" is not there "
                                   "(plugged in? its module?). Tell the line engineer.",
                                   60000))
      << station->AllLines();
  std::vector<records::JobRecord> jobs;
  for (int i = 0; i < 50 && jobs.size() < 2; ++i) {
    jobs.clear();
    for (const auto& line : station->RecordLines())
      if (auto rec = records::FromJsonLine(line)) jobs.push_back(*rec);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].cause, "station-key");
  EXPECT_EQ(jobs[1].blocksSent, 0u);
  EXPECT_NE(jobs[1].causeWords.find("the token \"line\" is not there"), std::string::npos) << jobs[1].causeWords;
}

}  // namespace
