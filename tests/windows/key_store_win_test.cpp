// The station key in Windows' key storage under Wine, whose NCrypt keeps no
// keys: a key storage made with BCrypt (an RSA-2048 key made in it, its
// private half never exported) stands in behind the same seam, and the
// station's own code opens a real package header through it. The NCrypt
// calls themselves are held to Microsoft's documentation by
// win32_static_test, and a real PC with a TPM is a release check.
#include <windows.h>
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cng_key.h"
#include "key_store.h"
#include "package.h"
#include "pkgmaker.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// One machine key, "quenta-station" of the provider "BCrypt stand-in".
class BCryptKeyStore : public platform::KeyStore {
 public:
  BCryptKeyStore() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0))) return;
    if (!BCRYPT_SUCCESS(::BCryptGenerateKeyPair(m_algorithm, &m_key, 2048, 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(m_key, 0)))
      return;
    // Only the public half leaves the key: for building the package.
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(::BCryptExportKey(m_key, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0))) return;
    std::vector<uint8_t> blob(size);
    if (!BCRYPT_SUCCESS(::BCryptExportKey(m_key, nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), size, &size, 0))) return;
    const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.data());
    const uint8_t* at = blob.data() + sizeof *header;
    e = Hex(at, header->cbPublicExp);
    n = Hex(at + header->cbPublicExp, header->cbModulus);
    ready = header->BitLength == 2048;
  }
  ~BCryptKeyStore() override {
    if (m_key) ::BCryptDestroyKey(m_key);
    if (m_algorithm) ::BCryptCloseAlgorithmProvider(m_algorithm, 0);
  }
  bool Available() const override { return true; }
  platform::KeyStoreResult Decrypt(const std::string& provider, const std::string& keyName, const uint8_t* in,
                                   size_t inLength, uint8_t* out, size_t& outLength) override {
    using Kind = platform::KeyStoreResult::Kind;
    outLength = 0;
    if (provider != "BCrypt stand-in") return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    if (keyName != "quenta-station") return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    ULONG written = 0;
    const NTSTATUS s = ::BCryptDecrypt(m_key, const_cast<PUCHAR>(in), static_cast<ULONG>(inLength), nullptr, nullptr,
                                       0, out, static_cast<ULONG>(inLength), &written, BCRYPT_PAD_PKCS1);
    if (!BCRYPT_SUCCESS(s)) return {Kind::kNotOpened, static_cast<uint32_t>(s)};
    outLength = written;
    return {};
  }
  bool ready = false;
  std::string n, e;

 private:
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_KEY_HANDLE m_key = nullptr;
};

TEST(WindowsKeyStorage, OpensAPackageThroughAKeyThatStaysInTheStorage) {
  BCryptKeyStore store;
  ASSERT_TRUE(store.ready) << "BCrypt made no RSA-2048 key";
  const std::vector<uint8_t> header = pkgmaker::DefaultHeader("TK21-A");
  const auto pkg = pkgmaker::BuildPackage(store.n, store.e, header, std::vector<uint8_t>(70000, 7));
  ASSERT_TRUE(pkg);
  std::string why;
  uint8_t record[package::kHeaderBlockSize] = {};

  const auto name = package::ParseCngKeyName("cng:BCrypt stand-in/quenta-station", why);
  ASSERT_TRUE(name) << why;
  package::CngHeaderKey key(*name, store);
  bool unusable = false;
  EXPECT_TRUE(package::VerifyPackageHeader(pkg->data(), key, record, &why, &unusable)) << why;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 22), std::string(header.begin(), header.begin() + 22));
  EXPECT_TRUE(package::OpensWithPublicHalf(store.n, store.e, key, why)) << why;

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

}  // namespace
