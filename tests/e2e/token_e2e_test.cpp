// A station whose key is held by a PKCS #11 token (SoftHSM2): DevPath.ini
// keeps only the public part, terminals are flashed as before, and a token
// taken away mid-shift stops the next job with words and a record, nothing
// sent to the terminal.
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <stdlib.h>

#include <filesystem>

#include "e2e_fixture.h"
#include "jobrecord.h"

using namespace std::chrono_literals;

namespace {

constexpr char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

// The station key as PKCS #8 PEM, for softhsm2-util to import.
bool WritePkcs8(const pkgmaker::StationKey& k, const std::string& dir) {
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  mbedtls_mpi n, e, d, p, q;
  for (mbedtls_mpi* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_init(m);
  bool ok = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) == 0 &&
            mbedtls_mpi_read_string(&n, 16, k.N.c_str()) == 0 && mbedtls_mpi_read_string(&e, 16, k.E.c_str()) == 0 &&
            mbedtls_mpi_read_string(&d, 16, k.D.c_str()) == 0 && mbedtls_mpi_read_string(&p, 16, k.P.c_str()) == 0 &&
            mbedtls_mpi_read_string(&q, 16, k.Q.c_str()) == 0 &&
            mbedtls_rsa_import(mbedtls_pk_rsa(pk), &n, &p, &q, &d, &e) == 0 &&
            mbedtls_rsa_complete(mbedtls_pk_rsa(pk)) == 0;
  unsigned char pem[8192] = {};
  ok = ok && mbedtls_pk_write_key_pem(&pk, pem, sizeof pem) == 0;
  for (mbedtls_mpi* m : {&n, &e, &d, &p, &q}) mbedtls_mpi_free(m);
  mbedtls_pk_free(&pk);
  if (!ok) return false;
  testsupport::WriteFile(dir + "/rsa.pem", reinterpret_cast<const char*>(pem));
  const bool converted =
      testsupport::RunCommand("openssl pkcs8 -topk8 -nocrypt -in '" + dir + "/rsa.pem' -out '" + dir + "/key.p8'")
          .status == 0;
  std::filesystem::remove(dir + "/rsa.pem");
  return converted;
}

class TokenStation : public e2e::StationTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kSoftHsm)) GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
    e2e::StationTest::SetUp();
    testsupport::MakeDirs(hsm / "tokens");
    testsupport::WriteFile(hsm / "softhsm2.conf", "directories.tokendir = " + (hsm / "tokens") +
                                                      "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The station inherits it: the module reads its tokens from there.
    ::setenv("SOFTHSM2_CONF", (hsm / "softhsm2.conf").c_str(), 1);
    testsupport::WriteFile(hsm / "pin", "1234\n");
    ASSERT_TRUE(WritePkcs8(harness::Station::Key(), hsm.path()));
    const std::string in = "cd '" + hsm.path() + "' && ";
    for (const std::string& c : {std::string("softhsm2-util --init-token --free --label line --pin 1234 --so-pin 5678"),
                                 std::string("softhsm2-util --import key.p8 --token line --label station --id 01 --pin 1234")}) {
      const auto r = testsupport::RunCommand(in + c + " 2>&1");
      ASSERT_EQ(r.status, 0) << c << "\n" << r.output;
    }
    std::filesystem::remove(hsm / "key.p8");
    // DevPath.ini keeps the public part only.
    for (const char* part : {"RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"}) station->SetIni("DATABASE", part, "");
    station->SetIni("DATABASE", "Key",
                    "pkcs11:token=line;object=station?module-path=" + std::string(kSoftHsm) +
                        "&pin-source=file:" + (hsm / "pin"));
  }
  void TearDown() override {
    ::unsetenv("SOFTHSM2_CONF");
    e2e::StationTest::TearDown();
  }
  testsupport::TempDir hsm;
};

TEST_F(TokenStation, FlashesWithTheKeyInTheTokenAndSaysWhenTheTokenIsGone) {
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  station->BindAt({1, 2});
  LaunchAndSettle();
  Plug("1-1", 1, g.keyHash);
  ASSERT_TRUE(station->WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station->AllLines();
  EXPECT_EQ(testsupport::ReadFile(station->DevPath()).find("RSA_D=0"), std::string::npos);

  // The token taken away: the next job stops before anything is sent.
  const auto r = testsupport::RunCommand("softhsm2-util --delete-token --token line 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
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
