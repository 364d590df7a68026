// A station key held in a PKCS #11 token: SoftHSM2 (Debian's softhsm2) with
// a token of the test's own, the package opened by the token, and each way
// the token can fail said in words.
#include <gtest/gtest.h>
#include <string>

#include "package.h"
#include "pkgmaker.h"
#include "soft_token.h"
#include "test_support.h"
#include "token_key.h"

namespace {

// Checks station keys held in a PKCS #11 token from both ends: the URI that names the key, and the
// key at work. A table of URIs goes through ParseTokenUri, which gives either the token, object
// and PIN file or a reason for refusing. The fixture then builds a real token with two keys and
// makes a package for the modulus of the good one. A key object made from the parsed URI is given
// to VerifyPackageHeader, and each failure is told apart by the words left in `why`.
struct UriCase {
  const char* name;
  const char* text;
  const char* token;  // nullptr: refused
  const char* object;
  const char* pinFile;
};

class TokenUris : public ::testing::TestWithParam<UriCase> {};

TEST_P(TokenUris, AreReadOrRefusedWithAWord) {
  const UriCase& c = GetParam();
  std::string why;
  const auto uri = package::ParseTokenUri(c.text, why);
  // A refused case needs only some reason, not a given wording, and its object and pinFile columns
  // are never read.
  if (!c.token) {
    EXPECT_FALSE(uri) << c.text;
    EXPECT_FALSE(why.empty());
    return;
  }
  ASSERT_TRUE(uri) << why;
  EXPECT_EQ(uri->token, c.token);
  EXPECT_EQ(uri->object, c.object);
  EXPECT_EQ(uri->pinFile, c.pinFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenUris,
    ::testing::Values(
        UriCase{"plain", "pkcs11:token=line;object=station", "line", "station", ""},
        UriCase{"encoded_and_pin", "pkcs11:token=Line%202;object=st%3B1;type=private?pin-source=file:/etc/q/pin",
                "Line 2", "st;1", "/etc/q/pin"},
        UriCase{"pin_file_uri", "pkcs11:token=t;object=o?pin-source=file:///etc/q/pin", "t", "o", "/etc/q/pin"},
        UriCase{"pin_in_the_uri", "pkcs11:token=t;object=o?pin-value=1234", nullptr, "", ""},
        UriCase{"no_token", "pkcs11:object=o", nullptr, "", ""},
        UriCase{"no_key", "pkcs11:token=t", nullptr, "", ""},
        UriCase{"public_key", "pkcs11:token=t;object=o;type=public", nullptr, "", ""},
        UriCase{"bad_escape", "pkcs11:token=t%2;object=o", nullptr, "", ""},
        UriCase{"other_scheme", "file:/etc/key", nullptr, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A token holding the station key "station" (RSA-2048) and a key too
// small for it, "small".
class TokenKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed ASSERT in SetUp keeps the test body from running, so the body may use
    // `token` and `n` unchecked.
    if (!testsupport::SoftToken::Available()) GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
    token = std::make_unique<testsupport::SoftToken>();
    ASSERT_TRUE(token->Ready()) << token->Output();
    testsupport::WriteFile(token->Folder() + "/wrong-pin", "4321\n");
    // The keys are imported under the ids 01 and 02 and the labels the URIs ask for. The 1024-bit
    // key is sound in itself, so only its size can get it refused.
    ASSERT_TRUE(token->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out station.p8") &&
                token->Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out small.p8") &&
                token->Import("station.p8", "station", "01") && token->Import("small.p8", "small", "02"))
        << token->Output();
    const auto modulus = testsupport::RunCommand("openssl rsa -in '" + token->Folder() + "/station.p8' -noout -modulus");
    const size_t eq = modulus.output.find("Modulus=");
    ASSERT_NE(eq, std::string::npos) << modulus.output;
    // "Modulus=" is 8 characters long, and 2048 bits are 256 bytes or 512 hex digits, so the cut
    // also drops the newline openssl prints after them.
    n = modulus.output.substr(eq + 8, 512);
  }
  // Only the modulus varies between packages. The exponent 010001 is hex for 65537, and the
  // payload is 64 bytes of 7.
  std::vector<uint8_t> PackageFor(const std::string& modulus) const {
    return *pkgmaker::BuildPackage(modulus, "010001", pkgmaker::DefaultHeader("token"), std::vector<uint8_t>(64, 7),
                                   false);
  }

  std::unique_ptr<testsupport::SoftToken> token;
  std::string n;  // the station key's modulus, hex
};

// One key object serves the first opening, the foreign package and the last check after the token
// is deleted, while each table row gets a key of its own. The deletion has to stay last, since
// everything before it needs the token.
TEST_F(TokenKey, OpensAPackageAndSaysWhyWhenItCannot) {
  std::string why;
  const auto uri = package::ParseTokenUri(token->Uri("station"), why);
  ASSERT_TRUE(uri) << why;
  package::TokenHeaderKey key(*uri);
  const std::vector<uint8_t> pkg = PackageFor(n);
  uint8_t record[256] = {};
  ASSERT_TRUE(package::VerifyPackageHeader(pkg.data(), key, record, &why)) << why;
  // The opened record is compared over its first 128 bytes, the length of the header the package
  // was built with.
  EXPECT_EQ(std::vector<uint8_t>(record, record + 128), pkgmaker::DefaultHeader("token"));

  // A package made for another key does not open: as with a key in DevPath.ini.
  pkgmaker::StationKey other;
  ASSERT_TRUE(pkgmaker::MakeStationKey(other));
  EXPECT_FALSE(package::VerifyPackageHeader(PackageFor(other.N).data(), key, record, &why));
  // Here the token's key works and the package is at fault, so the words differ from the "not
  // usable" ones the rows below expect.
  EXPECT_NE(why.find("does not open with this station's key"), std::string::npos) << why;

  struct Row {
    const char* name;
    std::string uri;
    const char* says;
  };
  std::string elsewhere = token->Uri("station");
  // The 10 characters replaced are "token=line", so the URI stays well formed and differs from the
  // good one in the token's name alone.
  elsewhere.replace(elsewhere.find("token=line"), 10, "token=elsewhere");
  const Row rows[] = {
      {"wrong PIN", token->Uri("station", token->Folder() + "/wrong-pin"), "the token \"line\" refused the PIN of"},
      {"no PIN file", token->Uri("station", token->Folder() + "/absent"), "the PIN file"},
      {"no such token", elsewhere, "the token \"elsewhere\" is not there"},
      {"no such key", token->Uri("nope"), "no private key \"nope\" on the token \"line\""},
      {"too small a key", token->Uri("small"), "is not an RSA-2048 key"},
      {"no module", "pkcs11:token=line;object=station?module-path=/nonexistent/module.so", "cannot be loaded"},
  };
  for (const Row& row : rows) {
    // Each row's URI must parse, even with an absent PIN file or module: those faults show only
    // when the key is used.
    const auto u = package::ParseTokenUri(row.uri, why);
    ASSERT_TRUE(u) << row.name << ": " << why;
    package::TokenHeaderKey k(*u);
    EXPECT_FALSE(package::VerifyPackageHeader(pkg.data(), k, record, &why)) << row.name;
    // rfind from position 0 can match only at the start, so this asks that the message begins with
    // these words.
    EXPECT_EQ(why.rfind("the station key is not usable: ", 0), 0u) << row.name << ": " << why;
    EXPECT_NE(why.find(row.says), std::string::npos) << row.name << ": " << why;
  }

  // The token taken away mid-shift: the next job says so.
  ASSERT_TRUE(token->Run("softhsm2-util --delete-token --token line")) << token->Output();
  // The same key opened this package above, so a result or session kept from then must not let it
  // pass now.
  EXPECT_FALSE(package::VerifyPackageHeader(pkg.data(), key, record, &why));
  EXPECT_NE(why.find("the token \"line\" is not there"), std::string::npos) << why;
}

}  // namespace
