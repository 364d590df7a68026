// The station key in Windows' key storage under Wine, whose NCrypt keeps no
// keys: a key storage made with BCrypt (an RSA-2048 key made in it, its
// private half never exported) stands in behind the same seam, and the
// station's own code opens a real package header through it. The NCrypt
// calls themselves are held to Microsoft's documentation by
// win32_static_test, and a real PC with a TPM is a release check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bcrypt_key_store.h"
#include "cng_key.h"
#include "key_hex.h"
#include "key_store.h"
#include "ncrypt_win32.h"
#include "package.h"
#include "pkgmaker.h"

namespace {

using standin::BCryptKeyStore;

TEST(WindowsKeyStorage, OpensAPackageThroughAKeyThatStaysInTheStorage) {
  BCryptKeyStore store;
  platform::RsaPublicHalf half;
  ASSERT_EQ(store.Make(BCryptKeyStore::kProvider, "quenta-station", "QuentaStation", half).kind,
            platform::KeyStoreResult::Kind::kOk)
      << "BCrypt made no RSA-2048 key";
  const std::string n = package::HexOf(half.n), e = package::HexOf(half.e);
  const std::vector<uint8_t> header = pkgmaker::DefaultHeader("TK21-A");
  const auto pkg = pkgmaker::BuildPackage(n, e, header, std::vector<uint8_t>(70000, 7));
  ASSERT_TRUE(pkg);
  std::string why;
  uint8_t record[package::kHeaderBlockSize] = {};

  const auto name = package::ParseCngKeyName(std::string("cng:") + BCryptKeyStore::kProvider + "/quenta-station", why);
  ASSERT_TRUE(name) << why;
  package::CngHeaderKey key(*name, store);
  bool unusable = false;
  EXPECT_TRUE(package::VerifyPackageHeader(pkg->data(), key, record, &why, &unusable)) << why;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 22), std::string(header.begin(), header.begin() + 22));
  EXPECT_TRUE(package::OpensWithPublicHalf(n, e, key, why)) << why;

  // A package for another key does not open: the header's fault, not the key's.
  pkgmaker::StationKey other;
  ASSERT_TRUE(pkgmaker::MakeStationKey(other));
  const auto foreign = pkgmaker::BuildPackage(other.N, other.E, header, std::vector<uint8_t>(70000, 7));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(package::VerifyPackageHeader(foreign->data(), key, record, &why, &unusable));
  EXPECT_FALSE(unusable) << why;

  // A key of another name: the job stops as the key's fault, in words.
  const auto missing = package::ParseCngKeyName("cng:BCrypt stand-in/old-station", why);
  package::CngHeaderKey absent(*missing, store);
  EXPECT_FALSE(package::VerifyPackageHeader(pkg->data(), absent, record, &why, &unusable));
  EXPECT_TRUE(unusable);
  EXPECT_NE(why.find("holds no machine key \"old-station\""), std::string::npos) << why;
}

// The system's own storage, asked for a key no PC has: an answer in words,
// never a key opened, whatever this system's NCrypt does.
TEST(WindowsKeyStorage, TheSystemsStorageSaysWhenItHasNoSuchKey) {
  platform::KeyStore& system = platform::SystemKeyStore();
  ASSERT_TRUE(system.Available());
  uint8_t block[package::kHeaderBlockSize] = {1}, out[package::kHeaderBlockSize] = {};
  size_t length = 0;
  const platform::KeyStoreResult r = system.Decrypt("Microsoft Software Key Storage Provider",
                                                    "quenta-no-such-key-here", block, sizeof block, out, length);
  EXPECT_NE(r.kind, platform::KeyStoreResult::Kind::kOk);
  EXPECT_EQ(length, 0u);
}

// A header made for another key, as each provider answers NCryptDecrypt:
// "the key does not open it", never "the provider failed" (a real TPM is a
// release check: Wine has no Platform Crypto Provider).
TEST(WindowsKeyStorage, AHeaderForAnotherKeyIsToldApartFromAProviderInTrouble) {
  using K = platform::KeyStoreResult::Kind;
  const struct {
    uint32_t status;
    K kind;
  } rows[] = {
      {0x80090005u, K::kNotOpened},  // NTE_BAD_DATA: the software provider
      {0x80090027u, K::kNotOpened},  // NTE_INVALID_PARAMETER
      {0x80280021u, K::kNotOpened},  // TPM_E_DECRYPT_ERROR (TPM 1.2)
      {0x80280084u, K::kNotOpened},  // TPM_20_E_VALUE
      {0x802801C4u, K::kNotOpened},  // TPM_RC_VALUE for the first parameter
      {0x80280095u, K::kNotOpened},  // TPM_20_E_SIZE
      {0x80280101u, K::kFailed},     // TPM_20_E_FAILURE: the TPM itself
      {0x80280921u, K::kFailed},     // TPM_20_E_LOCKOUT
      {0x80090010u, K::kDenied},     // NTE_PERM
      {0x80090016u, K::kFailed},     // NTE_BAD_KEYSET: the key went while it was used
  };
  for (const auto& row : rows)
    EXPECT_EQ(platform::win32::DecryptKindOf(static_cast<SECURITY_STATUS>(row.status)), row.kind) << std::hex << row.status;
}

}  // namespace
