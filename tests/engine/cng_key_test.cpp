// The station key in Windows' key storage as the station reads it: the
// name in [DATABASE] Key, and what each answer of the key storage becomes
// (the box's words, whether the job goes on). The storage is scripted here:
// the Windows suite opens real headers through a BCrypt-made key.
#include <gtest/gtest.h>

#include <string>

#include "cng_key.h"
#include "key_location.h"

namespace {

TEST(CngKeyNames, AreReadOrRefusedWithAWord) {
  struct Case {
    std::string text, provider, key, why;
  } cases[] = {
      {"cng:Microsoft Platform Crypto Provider/quenta-station", "Microsoft Platform Crypto Provider",
       "quenta-station", ""},
      {"cng:Microsoft Software Key Storage Provider/line/station", "Microsoft Software Key Storage Provider/line",
       "station", ""},
      {"cng:quenta-station", "", "", "no provider"},
      {"cng:/quenta-station", "", "", "no provider before the key's name"},
      {"cng:Microsoft Platform Crypto Provider/", "", "", "no key name after the provider"},
      {"cng:Provider/key\tname", "", "", "a control character"},
      {"pkcs11:token=line", "", "", "not a cng: name"},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto name = package::ParseCngKeyName(c.text, why);
    if (c.why.empty()) {
      ASSERT_TRUE(name) << c.text << ": " << why;
      EXPECT_EQ(name->provider, c.provider);
      EXPECT_EQ(name->key, c.key);
    } else {
      EXPECT_FALSE(name) << c.text;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
  }
}

class ScriptedStore : public platform::KeyStore {
 public:
  bool Available() const override { return true; }
  platform::KeyStoreResult Decrypt(const std::string& provider, const std::string& key, const uint8_t*, size_t,
                                   uint8_t*, size_t& outLength) override {
    asked = provider + "/" + key;
    outLength = 0;
    return answer;
  }
  platform::KeyStoreResult answer;
  std::string asked;
};

// Every answer the storage gives becomes words a line engineer acts on, and
// only a key that cannot be used stops the job as the key's fault.
TEST(CngHeaderKey, SaysWhatTheKeyStorageAnswered) {
  using Kind = platform::KeyStoreResult::Kind;
  using Opened = package::HeaderKey::Opened;
  struct Case {
    Kind kind;
    uint32_t status;
    Opened opened;
    std::string words;
  } cases[] = {
      {Kind::kNoProvider, 0x80090029, Opened::kKeyUnusable,
       "the key storage provider \"Microsoft Platform Crypto Provider\" is not on this PC (0x80090029)"},
      {Kind::kNoKey, 0x80090016, Opened::kKeyUnusable,
       "\"Microsoft Platform Crypto Provider\" holds no machine key \"quenta-station\" (0x80090016)"},
      {Kind::kNotRsa2048, 0, Opened::kKeyUnusable, "is not an RSA-2048 key"},
      {Kind::kDenied, 0x80090010, Opened::kKeyUnusable, "this account may not use the key \"quenta-station\""},
      {Kind::kFailed, 0x80280000, Opened::kKeyUnusable, "could not be used (0x80280000)"},
      {Kind::kNotOpened, 0x80090005, Opened::kDoesNotOpen, ""},
  };
  std::string why;
  const auto name = package::ParseCngKeyName("cng:Microsoft Platform Crypto Provider/quenta-station", why);
  ASSERT_TRUE(name) << why;
  for (const Case& c : cases) {
    ScriptedStore store;
    store.answer = {c.kind, c.status};
    package::CngHeaderKey key(*name, store);
    uint8_t block[package::kHeaderBlockSize] = {}, out[package::kHeaderBlockSize] = {};
    size_t length = 0;
    why.clear();
    EXPECT_EQ(key.Decrypt(block, out, length, why), c.opened) << c.words;
    EXPECT_EQ(store.asked, "Microsoft Platform Crypto Provider/quenta-station");
    if (!c.words.empty()) {
      EXPECT_NE(why.find(c.words), std::string::npos) << why;
    }
  }
}

// Each build takes the key it can reach and names the other's plainly.
TEST(KeyLocations, AreTakenWhereThisBuildCanUseThem) {
  std::string why, where;
  const bool windows = platform::SystemKeyStore().Available();
  auto cng = package::KeyFromSetting("cng:Microsoft Platform Crypto Provider/quenta-station", why, where);
  EXPECT_EQ(static_cast<bool>(cng), windows) << why;
  if (!windows) {
    EXPECT_NE(why.find("for the Windows build"), std::string::npos) << why;
  }
  why.clear();
  auto token = package::KeyFromSetting("pkcs11:token=line;object=station", why, where);
  EXPECT_EQ(static_cast<bool>(token), !windows) << why;
  if (windows) {
    EXPECT_NE(why.find("cannot reach a PKCS #11 token"), std::string::npos) << why;
  }
  EXPECT_NE(package::CheckKeyLocation("cng:nothing"), "");
  EXPECT_NE(package::CheckKeyLocation("file:/etc/key"), "");
}

}  // namespace
