/*
 * Makes 2048-bit RSA station keys, carries them as hexadecimal text in and out of the DATABASE
 * section of an INI file, and builds packages that open with a 256-byte RSA block. MakeStationKey
 * fills a StationKey for WriteKeyToIni to store, and ReadPublicKey brings back N and E in the form
 * BuildPackage parses. BuildPackage encrypts only the header record and appends the payload as it
 * is. Nothing is kept between calls: key making and encryption each seed their own Random and go
 * on only when its ok() holds.
 */
#include "pkgmaker.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ini_text.h"

namespace pkgmaker {
namespace {

// Pads with leading zeros to a fixed width, as a number's own text drops its leading zero bytes: a
// DP of 254 digits gets two zeros in front to make 256. An empty result means the conversion
// failed.
std::string Hex(const mbedtls_mpi& m, size_t digits) {
  char buf[1100];
  size_t olen = 0;
  if (mbedtls_mpi_write_string(&m, 16, buf, sizeof buf, &olen) != 0) return {};
  std::string s(buf);
  if (s.size() < digits) s.insert(0, digits - s.size(), '0');
  mbedtls_platform_zeroize(buf, sizeof buf);
  return s;
}

// The bytes are overwritten before clear(), which by itself only resets the length and leaves the
// digits in memory.
void Wipe(std::string& s) {
  if (!s.empty()) mbedtls_platform_zeroize(s.data(), s.size());
  s.clear();
}

}  // namespace

// The DRBG keeps a pointer to m_entropy for reseeding, so a copied Random would draw on the other
// object's entropy. A failed seeding shows only in ok(), which has to be asked before Fill is
// used.
Random::Random() {
  mbedtls_entropy_init(&m_entropy);
  mbedtls_ctr_drbg_init(&m_drbg);
  static const char kPersonal[] = "quenta package maker";
  m_ok = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy,
                               reinterpret_cast<const unsigned char*>(kPersonal), sizeof kPersonal) == 0;
}

Random::~Random() {
  mbedtls_ctr_drbg_free(&m_drbg);
  mbedtls_entropy_free(&m_entropy);
}

int Random::Fill(void* ctx, unsigned char* out, size_t len) { return mbedtls_ctr_drbg_random(ctx, out, len); }

StationKey::~StationKey() {
  for (std::string* s : {&N, &E, &D, &P, &Q, &DP, &DQ, &QP}) Wipe(*s);
}

bool MakeStationKey(StationKey& key) {
  Random rng;
  if (!rng.ok()) return false;
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  bool ok = mbedtls_rsa_gen_key(&rsa, Random::Fill, rng.ctx(), 2048, 65537) == 0;
  if (ok) {
    key.N = Hex(rsa.N, 512);
    key.E = Hex(rsa.E, 6);
    key.D = Hex(rsa.D, 512);
    key.P = Hex(rsa.P, 256);
    key.Q = Hex(rsa.Q, 256);
    key.DP = Hex(rsa.DP, 256);
    key.DQ = Hex(rsa.DQ, 256);
    key.QP = Hex(rsa.QP, 256);
  }
  mbedtls_rsa_free(&rsa);
  // Hex gives an empty text on failure, so the lengths are tested besides the result of the key
  // generation.
  return ok && key.N.size() == 512 && key.D.size() == 512;
}

int WriteKeyToIni(const StationKey& key, const std::string& iniPath) {
  struct stat st {};
  // Asked before the update, because afterwards the file exists either way and a new one could not
  // be told from an old one, whose mode is left alone.
  const bool existed = ::stat(iniPath.c_str(), &st) == 0;
  int err = ini::UpdateIniFile(iniPath, [&](ini::IniText& t) {
    const std::pair<const char*, const std::string*> parts[] = {
        {"RSA_N", &key.N}, {"RSA_E", &key.E}, {"RSA_D", &key.D}, {"RSA_P", &key.P},
        {"RSA_Q", &key.Q}, {"RSA_DP", &key.DP}, {"RSA_DQ", &key.DQ}, {"RSA_QP", &key.QP}};
    for (const auto& [name, value] : parts)
      if (!t.Set("DATABASE", name, *value)) return false;
    return true;
  });
  if (err == 0 && !existed) ::chmod(iniPath.c_str(), 0600);
  return err;
}

namespace {
// The order matters: the public pair comes first, WriteTokenKeyToIni removes everything from index
// 2 on, and ReadStationKey matches the names to its fields by position.
constexpr const char* kKeyNames[] = {"RSA_N", "RSA_E", "RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"};

}  // namespace

bool HoldsStationKey(const std::string& iniPath) {
  std::string text;
  if (!ini::ReadIniFile(iniPath, text)) return false;
  ini::IniText ini(text);
  bool holds = false;
  // A name with an empty value counts as absent. The public half alone is enough for true, so an
  // INI file written by WriteTokenKeyToIni still holds a key in this sense.
  for (const char* name : kKeyNames) holds = holds || !ini.Get("DATABASE", name).value_or("").empty();
  ini::WipeString(text);
  return holds;
}

bool StationKeyText(const std::string& iniPath, std::string& out) {
  std::string text;
  if (!ini::ReadIniFile(iniPath, text)) return false;
  ini::IniText ini(text);
  out = "[DATABASE]\r\n";
  // A missing key becomes a line with nothing after the equals sign, so true means that the file
  // was read, not that it held a key.
  for (const char* name : kKeyNames) out += std::string(name) + "=" + ini.Get("DATABASE", name).value_or("") + "\r\n";
  ini::WipeString(text);
  return true;
}

bool ReadPublicKey(const std::string& iniPath, std::string& n, std::string& e) {
  std::string text;
  if (!ini::ReadIniFile(iniPath, text)) return false;
  ini::IniText ini(text);
  n = ini.Get("DATABASE", "RSA_N").value_or("");
  e = ini.Get("DATABASE", "RSA_E").value_or("");
  return !n.empty() && !e.empty();
}

bool ReadStationKey(const std::string& iniPath, StationKey& key) {
  std::string text;
  if (!ini::ReadIniFile(iniPath, text)) return false;
  ini::IniText ini(text);
  // Wiped before the lookups, so these must be answered from what the IniText took when it was
  // constructed.
  ini::WipeString(text);
  std::string* parts[] = {&key.N, &key.E, &key.D, &key.P, &key.Q, &key.DP, &key.DQ, &key.QP};
  bool whole = true;
  for (size_t i = 0; i < 8; ++i) {
    *parts[i] = ini.Get("DATABASE", kKeyNames[i]).value_or("");
    whole = whole && !parts[i]->empty();
  }
  return whole;
}

int WriteTokenKeyToIni(const std::string& n, const std::string& e, const std::string& uri,
                       const std::string& iniPath) {
  return ini::UpdateIniFile(iniPath, [&](ini::IniText& t) {
    // From RSA_D at index 2 to RSA_QP at 7. The result of Remove is not looked at; only the three
    // Set calls decide whether the edit succeeds.
    for (size_t i = 2; i < 8; ++i) t.Remove("DATABASE", kKeyNames[i]);
    return t.Set("DATABASE", "RSA_N", n) && t.Set("DATABASE", "RSA_E", e) && t.Set("DATABASE", "Key", uri);
  });
}

std::vector<uint8_t> DefaultHeader(const std::string& name) {
  std::vector<uint8_t> h(128, 0);
  std::string text = "QUENTA FIRMWARE " + name;
  // At most 127 bytes are copied, so the last byte stays zero. The fixed words take 16 of them,
  // which leaves 111 for the name; a longer one is cut.
  std::memcpy(h.data(), text.data(), std::min<size_t>(text.size(), 127));
  return h;
}

std::optional<std::vector<uint8_t>> BuildPackage(const std::string& n, const std::string& e,
                                                 const std::vector<uint8_t>& header,
                                                 const std::vector<uint8_t>& payload, bool corruptDigest,
                                                 const std::vector<uint8_t>& recordTail) {
  // What one PKCS #1 v1.5 block of 256 bytes holds.
  constexpr size_t kMostRecord = 256 - 11;
  // The 160 bytes are the header's 128 and the digest's 32. A tail of 85 bytes makes 245 and just
  // fits; 86 is refused before anything is copied into the record.
  if (header.size() != 128 || 160 + recordTail.size() > kMostRecord) return std::nullopt;
  uint8_t record[kMostRecord];
  std::memcpy(record, header.data(), 128);
  mbedtls_sha256_ret(header.data(), 128, record + 128, 0);
  // Byte 140 is the digest's byte 12. The header before it stays intact, so only the comparison of
  // the two can fail.
  if (corruptDigest) record[140] ^= 0x04;
  if (!recordTail.empty()) std::memcpy(record + 160, recordTail.data(), recordTail.size());
  const size_t recordLength = 160 + recordTail.size();

  Random rng;
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  mbedtls_mpi mn, me;
  mbedtls_mpi_init(&mn);
  mbedtls_mpi_init(&me);
  std::vector<uint8_t> out(256);
  // Each step needs the one before it, and the first failure stops the chain. The key length is
  // tested before encrypting because the encryption writes as many bytes as the modulus has, and
  // `out` holds 256.
  bool ok = rng.ok() && mbedtls_mpi_read_string(&mn, 16, n.c_str()) == 0 &&
            mbedtls_mpi_read_string(&me, 16, e.c_str()) == 0 &&
            mbedtls_rsa_import(&rsa, &mn, nullptr, nullptr, nullptr, &me) == 0 && mbedtls_rsa_complete(&rsa) == 0 &&
            mbedtls_rsa_get_len(&rsa) == 256 &&
            mbedtls_rsa_pkcs1_encrypt(&rsa, Random::Fill, rng.ctx(), MBEDTLS_RSA_PUBLIC, recordLength, record,
                                      out.data()) == 0;
  mbedtls_mpi_free(&mn);
  mbedtls_mpi_free(&me);
  mbedtls_rsa_free(&rsa);
  if (!ok) return std::nullopt;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> ImageOf(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> image(header);
  image.insert(image.end(), payload.begin(), payload.end());
  return image;
}

std::string Md5Hex(const std::vector<uint8_t>& data) {
  uint8_t d[16];
  mbedtls_md5_ret(data.data(), data.size(), d);
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at index 32, hence the 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

}  // namespace pkgmaker
