// quenta-pkg with a key in a PKCS #11 token (SoftHSM2): a key made there
// never exists outside it, a key moved there is left nowhere else, and every
// refusal leaves DevPath.ini as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package.h"
#include "release.h"
#include "pkgmaker.h"
#include "soft_token.h"
#include "sw_tpm_token.h"
#include "test_support.h"
#include "key_location.h"
#include "token_key.h"

namespace {

using Outcome = testsupport::CommandResult;

Outcome Pkg(const std::string& args, const std::string& in) {
  return testsupport::RunCommand("cd '" + in + "' && " + testsupport::BinDir() + "/quenta-pkg " + args + " 2>&1");
}

// The firmware release's key made inside the token `uri` names: quenta-pkg
// signs through it, the station's check takes what it signed, and a second
// key of that name is refused.
void ReleaseKeySignsFromInside(const std::string& uri, const std::string& in) {
  testsupport::WriteFile(in + "/fw.bin", std::string(70000, 'f'));
  Outcome r = Pkg("release-key --key '" + uri + "' --public release.pem", in);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[PACKAGE] ReleaseKey=MFkw"), std::string::npos) << r.output;
  r = Pkg("release-key --key '" + uri + "'", in);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("already"), std::string::npos) << r.output;
  ASSERT_EQ(Pkg("keygen --ini station.ini", in).status, 0);
  r = Pkg("build --ini station.ini --payload fw.bin --name fw --out fw.pkg --sign '" + uri + "'", in);
  ASSERT_EQ(r.status, 0) << r.output;
  const release::KeySet trusted = release::ReadKeys("release.pem", in);
  ASSERT_EQ(trusted.why, "");
  EXPECT_NE(r.output.find("signed by the release key " + release::KeyIdText(trusted.keys.at(0).id)), std::string::npos)
      << r.output;

  // Opened as the station opens it, and checked as it checks it.
  pkgmaker::StationKey station;
  ASSERT_TRUE(pkgmaker::ReadStationKey(in + "/station.ini", station));
  package::KeyComponents parts;
  const std::string* hex[] = {&station.N, &station.E, &station.D, &station.P,
                              &station.Q, &station.DP, &station.DQ, &station.QP};
  for (int i = 0; i < package::KeyComponents::kCount; ++i)
    std::snprintf(parts.text[i], sizeof parts.text[i], "%s", hex[i]->c_str());
  const std::string pkg = testsupport::ReadFile(in + "/fw.pkg");
  uint8_t record[package::kHeaderBlockSize] = {};
  size_t length = 0;
  std::string why;
  package::IniHeaderKey key(parts);
  ASSERT_TRUE(package::VerifyPackageHeader(reinterpret_cast<const uint8_t*>(pkg.data()), key, record, &why, nullptr,
                                           &length))
      << why;
  const std::vector<uint8_t> image =
      pkgmaker::ImageOf(pkgmaker::DefaultHeader("fw"), std::vector<uint8_t>(70000, 'f'));
  const release::Check check = release::CheckImage(image.data(), static_cast<uint32_t>(image.size()),
                                                   release::TrailerOfRecord(record, length), trusted.keys);
  EXPECT_EQ(check.verdict, release::Verdict::kSigned) << check.words;
  EXPECT_EQ(testsupport::ReadFile(in + "/fw.bin").size(), 70000u);
}

class TokenTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::SoftToken::Available()) GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
    token = std::make_unique<testsupport::SoftToken>();
    ASSERT_TRUE(token->Ready()) << token->Output();
    ini = dir / "DevPath.ini";
  }
  // Whether a package built from DevPath.ini's public half opens through the
  // token's key, as the station opens it.
  bool OpensThroughToken(const std::string& object) {
    const Outcome built = Pkg("build --ini DevPath.ini --payload payload --out p.pkg", dir.path());
    if (built.status != 0) return ADD_FAILURE() << built.output, false;
    const std::string pkg = testsupport::ReadFile(dir / "p.pkg");
    std::string why;
    const auto uri = package::ParseTokenUri(token->Uri(object), why);
    if (!uri) return ADD_FAILURE() << why, false;
    package::TokenHeaderKey key(*uri);
    uint8_t record[package::kHeaderBlockSize] = {};
    const bool opened =
        package::VerifyPackageHeader(reinterpret_cast<const uint8_t*>(pkg.data()), key, record, &why);
    EXPECT_TRUE(opened) << why;
    return opened;
  }
  // Every file of the folder, for key material.
  std::string EveryFile() {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) all += testsupport::ReadFile(e.path().string());
    return all;
  }
  std::unique_ptr<testsupport::SoftToken> token;
  testsupport::TempDir dir;
  std::string ini;
};

TEST_F(TokenTools, KeygenIntoATokenLeavesOnlyThePublicHalfInTheFile) {
  testsupport::WriteFile(dir / "payload", std::string(70000, 'x'));
  Outcome r = Pkg("keygen --ini DevPath.ini --into '" + token->Uri("station") + "'", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  pkgmaker::StationKey key;
  EXPECT_FALSE(pkgmaker::ReadStationKey(ini, key)) << "a private component is in the file";
  EXPECT_EQ(key.N.size(), 512u);
  EXPECT_TRUE(key.D.empty() && key.P.empty() && key.QP.empty());
  EXPECT_NE(testsupport::ReadFile(ini).find("Key=" + token->Uri("station")), std::string::npos);
  EXPECT_TRUE(OpensThroughToken("station"));

  // Never two keys under one name, and never a key in the file beside one
  // in a token: each refusal leaves the file as it was.
  const std::string before = testsupport::ReadFile(ini);
  struct Case {
    std::string args, says;
  } refused[] = {
      {"keygen --ini DevPath.ini --replace --into '" + token->Uri("station") + "'", "holds a key named \"station\""},
      {"keygen --ini DevPath.ini --replace", "held by a token"},
      {"keygen --ini DevPath.ini --into 'pkcs11:token=line;object=x?pin-value=1234'", "pin-value"},
      // Windows' key storage is the Windows build's.
      {"keygen --ini DevPath.ini --replace --group quenta --into 'cng:Microsoft Software Key Storage Provider/k'",
       "made with the Windows build's quenta-pkg"},
      {"move-key --ini DevPath.ini --group quenta --to 'cng:Microsoft Platform Crypto Provider/k'",
       "made with the Windows build's quenta-pkg"},
  };
  for (const Case& c : refused) {
    r = Pkg(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(testsupport::ReadFile(ini), before) << c.args;
  }
  // A new key under a new name replaces it; the old stays in the token.
  r = Pkg("keygen --ini DevPath.ini --replace --into '" + token->Uri("station2") + "'", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(OpensThroughToken("station2"));

  // Whoever reads the token's PIN uses the key: protect keeps the PIN file
  // as it keeps DevPath.ini.
  ::chmod(token->PinFile().c_str(), 0644);
  r = Pkg("protect --ini DevPath.ini --group daemon", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat(token->PinFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(r.output.find("read back: " + token->PinFile() + ": read by the groups named"), std::string::npos)
      << r.output;
}

TEST_F(TokenTools, AReleaseKeyMadeInTheTokenSignsFromThere) {
  ReleaseKeySignsFromInside(token->Uri("release"), dir.path());
  // Nothing of a private key beside the packages: the key is the token's.
  EXPECT_EQ(EveryFile().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(TokenTools, MoveKeyPutsTheKeyInTheTokenAndNowhereElse) {
  testsupport::WriteFile(dir / "payload", std::string(70000, 'x'));
  ASSERT_EQ(Pkg("keygen --ini DevPath.ini", dir.path()).status, 0);
  pkgmaker::StationKey key;
  ASSERT_TRUE(pkgmaker::ReadStationKey(ini, key));
  // A copy of this key beside it (a cut save's), and a backup of an older key.
  testsupport::WriteFile(dir / "DevPath.ini.~1234-1.new", testsupport::ReadFile(ini));
  ASSERT_EQ(Pkg("keygen --ini old.ini", dir.path()).status, 0);
  std::filesystem::rename(dir / "old.ini", dir / "DevPath.ini.key-20261201-060000");
  pkgmaker::StationKey older;
  ASSERT_TRUE(pkgmaker::ReadStationKey(dir / "DevPath.ini.key-20261201-060000", older));

  // Refused without a change: a wrong PIN, another key under the name.
  const std::string before = testsupport::ReadFile(ini);
  testsupport::WriteFile(dir / "wrong-pin", "9999\n");
  Outcome r = Pkg("move-key --ini DevPath.ini --to '" + token->Uri("station", dir / "wrong-pin") + "'", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("refused the PIN"), std::string::npos) << r.output;
  ASSERT_TRUE(token->ImportStationKey(older, "taken")) << token->Output();
  r = Pkg("move-key --ini DevPath.ini --to '" + token->Uri("taken") + "'", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("holds another key named \"taken\""), std::string::npos) << r.output;
  EXPECT_EQ(testsupport::ReadFile(ini), before);
  // A key the station could not use (a digit of P spoiled) is not moved.
  std::string spoiled = before;
  spoiled[spoiled.find("RSA_P=") + 9] = 'G';
  testsupport::WriteFile(dir / "spoiled.ini", spoiled);
  r = Pkg("move-key --ini spoiled.ini --to '" + token->Uri("spoiled") + "'", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("is not one the station can use (not a hexadecimal number: RSA_P)"), std::string::npos)
      << r.output;
  EXPECT_EQ(testsupport::ReadFile(dir / "spoiled.ini"), spoiled);
  std::filesystem::remove(dir / "spoiled.ini");

  r = Pkg("move-key --ini DevPath.ini --to '" + token->Uri("station") + "'", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("DevPath.ini.~1234-1.new held the key too"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("holds another station key: kept"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "DevPath.ini.~1234-1.new"));
  EXPECT_TRUE(std::filesystem::exists(dir / "DevPath.ini.key-20261201-060000"));
  const std::string everything = EveryFile();
  for (const std::string* part : {&key.D, &key.P, &key.Q, &key.DP, &key.DQ, &key.QP})
    EXPECT_EQ(everything.find(*part), std::string::npos) << "a private component is still in a file";
  EXPECT_NE(testsupport::ReadFile(ini).find("RSA_N=" + key.N), std::string::npos);
  EXPECT_TRUE(OpensThroughToken("station"));

  // Moved already: nothing left to move.
  r = Pkg("move-key --ini DevPath.ini --to '" + token->Uri("station") + "'", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("holds no whole station key"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// The same through the PC's TPM (swtpm behind tpm2-abrmd, tpm2-pkcs11): a
// key made there opens packages built from the file's public half, and a
// key from outside is refused in words, nothing moved. Slower: a TPM of its
// own is started.
TEST(TpmToken, MakesTheKeyInsideAndRefusesOneFromOutside) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "tpm2-pkcs11 reaches its resource manager through GDBus, whose threads (uninstrumented glib) "
                  "ThreadSanitizer cannot follow; the key's own code runs under it through SoftHSM2";
#endif
  if (!testsupport::SwTpmToken::Available())
    GTEST_SKIP() << "swtpm, tpm2-abrmd or tpm2-pkcs11 is not installed (./run installs them)";
  testsupport::SwTpmToken tpm;
  ASSERT_TRUE(tpm.Ready()) << tpm.Output();
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "payload", std::string(70000, 'x'));
  Outcome r = Pkg("keygen --ini DevPath.ini --into '" + tpm.Uri("station") + "'", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  pkgmaker::StationKey key;
  EXPECT_FALSE(pkgmaker::ReadStationKey(dir / "DevPath.ini", key));
  EXPECT_EQ(key.N.size(), 512u);
  r = Pkg("build --ini DevPath.ini --payload payload --out p.pkg", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string pkg = testsupport::ReadFile(dir / "p.pkg");
  std::string why;
  const auto uri = package::ParseTokenUri(tpm.Uri("station"), why);
  ASSERT_TRUE(uri) << why;
  package::TokenHeaderKey tokenKey(*uri);
  uint8_t record[package::kHeaderBlockSize] = {};
  EXPECT_TRUE(package::VerifyPackageHeader(reinterpret_cast<const uint8_t*>(pkg.data()), tokenKey, record, &why))
      << why;
  ReleaseKeySignsFromInside(tpm.Uri("release"), dir.path());
  // Told as what it is: a copy of the disk does not take this key along.
  package::KeyHolder holder;
  EXPECT_EQ(package::HolderOf(tpm.Uri("station"), holder), "");
  EXPECT_EQ(holder.kind, package::HolderKind::kTpm) << holder.words;

  ASSERT_EQ(Pkg("keygen --ini other.ini", dir.path()).status, 0);
  const std::string before = testsupport::ReadFile(dir / "other.ini");
  r = Pkg("move-key --ini other.ini --to '" + tpm.Uri("moved") + "'", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("takes no private key from outside"), std::string::npos) << r.output;
  EXPECT_EQ(testsupport::ReadFile(dir / "other.ini"), before);
}

}  // namespace
