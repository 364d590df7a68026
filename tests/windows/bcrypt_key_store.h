// A key storage made with BCrypt, standing in under Wine (whose NCrypt keeps
// no keys) for Windows' own behind the station's seams: the provider
// "BCrypt stand-in", its RSA-2048 machine keys made in it or put in by the
// maker's calls, kept in this process or as files in a folder (as the
// Software Key Storage Provider keeps its keys on the disk), never handed
// out but for their public half. The group named for a key is kept beside
// it, for the tests to see.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "key_store.h"

namespace standin {

// Serves RSA decryption, key making and P-256 signing from one object, so a key made through one
// interface can be used at once through the others. Public calls that name a provider compare it
// with kProvider first, then find the key through Load or LoadSigning, which look in a map and
// then in the folder. New RSA keys, generated or imported, pass through Keep, which stores them
// and answers with their public half. The maps own the key handles until destruction, so callers
// borrow a handle and must not destroy it. There is no locking around the maps, and even a lookup
// may add to them.
class BCryptKeyStore : public platform::KeyStore, public platform::KeyMaker, public platform::SigningKeys {
 public:
  static constexpr char kProvider[] = "BCrypt stand-in";
  using Result = platform::KeyStoreResult;
  using Kind = Result::Kind;

  // Keys kept as files in `folder`; "" keeps them in this process only.
  explicit BCryptKeyStore(std::string folder = {}) : m_folder(std::move(folder)) {
    // A provider that fails to open is left null rather than reported here; the loaders and the
    // signing Make test for null before using it.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0)))
      m_algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&m_ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
      m_ecdsa = nullptr;
  }
  // Key handles go first, then the providers they were made in. Both maps hold only non-null
  // handles, so the keys need no check, while either provider may be null.
  ~BCryptKeyStore() override {
    for (auto& [name, key] : m_keys) ::BCryptDestroyKey(key);
    for (auto& [name, key] : m_signing) ::BCryptDestroyKey(key);
    if (m_algorithm) ::BCryptCloseAlgorithmProvider(m_algorithm, 0);
    if (m_ecdsa) ::BCryptCloseAlgorithmProvider(m_ecdsa, 0);
  }
  // A copy would hold the same raw handles, and the second destructor would destroy them again.
  BCryptKeyStore(const BCryptKeyStore&) = delete;
  BCryptKeyStore& operator=(const BCryptKeyStore&) = delete;

  // Speaks for the RSA provider alone; a missing ECDSA provider shows up as kFailed from the
  // signing Make, or as kNoKey from Point and Sign.
  bool Available() const override { return m_algorithm != nullptr; }

  Result Decrypt(const std::string& provider, const std::string& keyName, const uint8_t* in, size_t inLength,
                 uint8_t* out, size_t& outLength) override {
    // Cleared before any check, so each failing return leaves the length at 0.
    outLength = 0;
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    const BCRYPT_KEY_HANDLE key = Load(keyName);
    if (!key) return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    ULONG written = 0;
    // The input length is also passed as the room in `out`, so the caller must supply at least
    // inLength bytes there: 256 for a 2048-bit key, though PKCS#1 padding leaves at most 245 of
    // plain text.
    const NTSTATUS s = ::BCryptDecrypt(key, const_cast<PUCHAR>(in), static_cast<ULONG>(inLength), nullptr, nullptr, 0,
                                       out, static_cast<ULONG>(inLength), &written, BCRYPT_PAD_PKCS1);
    if (!BCRYPT_SUCCESS(s)) return {Kind::kNotOpened, static_cast<uint32_t>(s)};
    outLength = written;
    return {};
  }

  Result PublicHalf(const std::string& provider, const std::string& keyName, platform::RsaPublicHalf& out) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    const BCRYPT_KEY_HANDLE key = Load(keyName);
    if (!key) return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    return Public(key, out);
  }

  Result Make(const std::string& provider, const std::string& keyName, const std::string& group,
              platform::RsaPublicHalf& out) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    // Load also looks in the folder, so a name kept by an earlier process counts as taken too.
    if (Load(keyName)) return {Kind::kExists, static_cast<uint32_t>(NTE_EXISTS)};
    BCRYPT_KEY_HANDLE key = nullptr;
    // BCrypt makes a key pair in two steps, and the handle cannot be used until it is finalized.
    if (!BCRYPT_SUCCESS(::BCryptGenerateKeyPair(m_algorithm, &key, 2048, 0)) ||
        !BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(key, 0)))
      return {Kind::kFailed, 0};
    return Keep(keyName, group, key, out);
  }

  // The release's signing keys: ECDSA P-256, kept apart from the station keys.
  Result Make(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    if (!m_ecdsa) return {Kind::kFailed, 0};
    // Only signing keys are searched. An RSA key may bear the same name, since the maps and the
    // file extensions both differ.
    if (LoadSigning(keyName)) return {Kind::kExists, static_cast<uint32_t>(NTE_EXISTS)};
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptGenerateKeyPair(m_ecdsa, &key, 256, 0)) || !BCRYPT_SUCCESS(::BCryptFinalizeKeyPair(key, 0)))
      return {Kind::kFailed, 0};
    m_signing[keyName] = key;
    if (!m_folder.empty()) {
      std::vector<uint8_t> blob;
      if (!Export(key, BCRYPT_ECCPRIVATE_BLOB, blob)) return {Kind::kFailed, 0};
      std::ofstream(FileOf(keyName, ".sign"), std::ios::binary)
          .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
      ::SecureZeroMemory(blob.data(), blob.size());
    }
    return PointOf(key, point);
  }
  Result Point(const std::string& provider, const std::string& keyName, std::vector<uint8_t>& point) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    const BCRYPT_KEY_HANDLE key = LoadSigning(keyName);
    if (!key) return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    return PointOf(key, point);
  }
  Result Sign(const std::string& provider, const std::string& keyName, const uint8_t* digest,
              uint8_t* raw64) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    const BCRYPT_KEY_HANDLE key = LoadSigning(keyName);
    if (!key) return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    ULONG written = 0;
    // `digest` must point to 32 bytes and `raw64` to room for 64. ECDSA takes no padding
    // information, and BCrypt writes r and then s, 32 bytes each, with no DER wrapping.
    const NTSTATUS s = ::BCryptSignHash(key, nullptr, const_cast<PUCHAR>(digest), 32, raw64, 64, &written, 0);
    if (!BCRYPT_SUCCESS(s) || written != 64) return {Kind::kFailed, static_cast<uint32_t>(s)};
    return {};
  }

  // BCrypt keeps no list: the group the key was given, as a list that the
  // storage kept would read back.
  Result Access(const std::string& provider, const std::string& keyName, platform::KeyAccessList& out) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    if (!Load(keyName)) return {Kind::kNoKey, static_cast<uint32_t>(NTE_BAD_KEYSET)};
    std::string group;
    // The group lives only in the file that Keep writes, so a store without a folder answers with
    // an empty list. A missing or empty file leaves `group` empty as well, and no user is added.
    if (!m_folder.empty()) std::getline(std::ifstream(FileOf(keyName, ".group")), group);
    out = {};
    if (!group.empty()) out.users.push_back(group);
    return {};
  }

  Result Put(const std::string& provider, const std::string& keyName, const std::string& group,
             const platform::RsaKeyParts& parts) override {
    if (provider != kProvider) return {Kind::kNoProvider, static_cast<uint32_t>(NTE_BAD_PROVIDER)};
    if (Load(keyName)) return {Kind::kExists, static_cast<uint32_t>(NTE_EXISTS)};
    std::vector<uint8_t> blob = Blob(parts);
    // The blob holds the private primes, so it is wiped straight after the import, before the
    // result is looked at, and both outcomes leave it cleared.
    BCRYPT_KEY_HANDLE key = Import(blob);
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!key) return {Kind::kFailed, 0};
    // Keep has to fill a public half; Put drops it but still passes on the result, so a key of
    // another length is answered with kNotRsa2048.
    platform::RsaPublicHalf half;
    return Keep(keyName, group, key, half);
  }

 private:
  static std::vector<uint8_t> Blob(const platform::RsaKeyParts& k) {
    // The bit length comes from the modulus bytes: 256 bytes give 2048. A leading zero byte in n
    // would be counted too, so n must come without one.
    const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPRIVATE_MAGIC, static_cast<ULONG>(k.n.size() * 8),
                                    static_cast<ULONG>(k.e.size()), static_cast<ULONG>(k.n.size()),
                                    static_cast<ULONG>(k.p.size()), static_cast<ULONG>(k.q.size())};
    std::vector<uint8_t> blob(reinterpret_cast<const uint8_t*>(&header),
                              reinterpret_cast<const uint8_t*>(&header) + sizeof header);
    // BCrypt finds the parts by the header's sizes alone, so they must follow in this order:
    // exponent, modulus, first prime, second prime.
    for (const auto* part : {&k.e, &k.n, &k.p, &k.q}) blob.insert(blob.end(), part->begin(), part->end());
    return blob;
  }
  BCRYPT_KEY_HANDLE Import(const std::vector<uint8_t>& blob) {
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptImportKeyPair(m_algorithm, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key,
                                              const_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0)))
      return nullptr;
    return key;
  }
  std::string FileOf(const std::string& keyName, const char* extension) const {
    return m_folder + "/" + keyName + extension;
  }
  // Returns null when the key is in neither place or its file cannot be imported, and callers
  // report both as kNoKey. An imported key goes into the map, so its file is not read again by
  // this object.
  BCRYPT_KEY_HANDLE Load(const std::string& keyName) {
    if (auto it = m_keys.find(keyName); it != m_keys.end()) return it->second;
    if (m_folder.empty() || !m_algorithm) return nullptr;
    std::ifstream in(FileOf(keyName, ".key"), std::ios::binary);
    // A file that cannot be opened yields no bytes, so absent and empty files both end at the
    // check below.
    std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (blob.empty()) return nullptr;
    BCRYPT_KEY_HANDLE key = Import(blob);
    ::SecureZeroMemory(blob.data(), blob.size());
    if (key) m_keys[keyName] = key;
    return key;
  }
  Result Keep(const std::string& keyName, const std::string& group, BCRYPT_KEY_HANDLE key,
              platform::RsaPublicHalf& out) {
    // The map takes over the handle here, and the destructor will free it whatever the steps below
    // return.
    m_keys[keyName] = key;
    if (!m_folder.empty()) {
      std::vector<uint8_t> blob;
      if (!Export(key, BCRYPT_RSAPRIVATE_BLOB, blob)) return {Kind::kFailed, 0};
      std::ofstream(FileOf(keyName, ".key"), std::ios::binary)
          .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
      ::SecureZeroMemory(blob.data(), blob.size());
      std::ofstream(FileOf(keyName, ".group")) << group;
    }
    return Public(key, out);
  }
  // Asks BCrypt twice: with no buffer to learn the size, then with one of that size. The final
  // resize trims the blob to what was written. For a private blob type the caller must wipe the
  // result.
  static bool Export(BCRYPT_KEY_HANDLE key, LPCWSTR type, std::vector<uint8_t>& blob) {
    ULONG size = 0;
    if (!BCRYPT_SUCCESS(::BCryptExportKey(key, nullptr, type, nullptr, 0, &size, 0))) return false;
    blob.assign(size, 0);
    if (!BCRYPT_SUCCESS(::BCryptExportKey(key, nullptr, type, blob.data(), size, &size, 0))) return false;
    blob.resize(size);
    return true;
  }
  static Result Public(BCRYPT_KEY_HANDLE key, platform::RsaPublicHalf& out) {
    std::vector<uint8_t> blob;
    if (!Export(key, BCRYPT_RSAPUBLIC_BLOB, blob) || blob.size() < sizeof(BCRYPT_RSAKEY_BLOB)) return {Kind::kFailed, 0};
    const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.data());
    // The exponent follows the 24-byte header, then the modulus. With a 3-byte exponent and a
    // 2048-bit key, e takes bytes 24 to 26 and n bytes 27 to 282.
    const uint8_t* at = blob.data() + sizeof *header;
    out.e.assign(at, at + header->cbPublicExp);
    out.n.assign(at + header->cbPublicExp, at + header->cbPublicExp + header->cbModulus);
    // Both parts are already filled in when the length is judged, so `out` is set even with
    // kNotRsa2048.
    return header->BitLength == 2048 ? Result{} : Result{Kind::kNotRsa2048, 0};
  }

  // The signing twin of Load, with its own map, provider and ".sign" files.
  BCRYPT_KEY_HANDLE LoadSigning(const std::string& keyName) {
    if (auto it = m_signing.find(keyName); it != m_signing.end()) return it->second;
    if (m_folder.empty() || !m_ecdsa) return nullptr;
    std::ifstream in(FileOf(keyName, ".sign"), std::ios::binary);
    std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (blob.empty()) return nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    const bool ok = BCRYPT_SUCCESS(::BCryptImportKeyPair(m_ecdsa, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                                         static_cast<ULONG>(blob.size()), 0));
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return nullptr;
    return m_signing[keyName] = key;
  }
  static Result PointOf(BCRYPT_KEY_HANDLE key, std::vector<uint8_t>& point) {
    std::vector<uint8_t> blob;
    // The least size is the 8-byte header plus two 32-byte coordinates, 72 bytes, so the copy
    // below stays inside the blob.
    if (!Export(key, BCRYPT_ECCPUBLIC_BLOB, blob) || blob.size() < sizeof(BCRYPT_ECCKEY_BLOB) + 64)
      return {Kind::kFailed, 0};
    const auto* header = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
    if (header->dwMagic != BCRYPT_ECDSA_PUBLIC_P256_MAGIC || header->cbKey != 32) return {Kind::kNotP256, 0};
    // 0x04 marks an uncompressed point; X and Y follow as BCrypt gives them, big-endian, which
    // makes 65 bytes in all.
    point.assign(1, 0x04);
    point.insert(point.end(), blob.begin() + sizeof *header, blob.begin() + sizeof *header + 64);
    return {};
  }

  // Empty means that nothing is written to or read from disk.
  std::string m_folder;
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_ALG_HANDLE m_ecdsa = nullptr;
  std::map<std::string, BCRYPT_KEY_HANDLE> m_keys;
  std::map<std::string, BCRYPT_KEY_HANDLE> m_signing;
};

}  // namespace standin
