// Station keys and firmware packages, for the line's engineers and the tests.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pkgmaker {

// Entropy and a DRBG for one operation of the tools (a key made, a block
// locked).
class Random {
 public:
  Random();
  ~Random();
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;
  bool ok() const { return m_ok; }
  static int Fill(void* ctx, unsigned char* out, size_t len);
  void* ctx() { return &m_drbg; }

 private:
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
  bool m_ok = false;
};

// Hexadecimal texts as DevPath.ini holds them: N and D 512 digits, E six,
// the CRT parts 256 each. Key material: wiped when it goes.
struct StationKey {
  std::string N, E, D, P, Q, DP, DQ, QP;
  ~StationKey();
};

bool MakeStationKey(StationKey& key);
// Writes the eight RSA_ keys into section DATABASE of an INI file; a new file
// is made readable by its owner only. 0 on success, else an errno value.
int WriteKeyToIni(const StationKey& key, const std::string& iniPath);
// Whether the INI file's DATABASE section holds any RSA_ key.
bool HoldsStationKey(const std::string& iniPath);
// The eight RSA_ keys of the INI file as the text of a key copy (section
// DATABASE). The caller wipes it.
bool StationKeyText(const std::string& iniPath, std::string& out);
// The public half (RSA_N, RSA_E) of the key in an INI file.
bool ReadPublicKey(const std::string& iniPath, std::string& n, std::string& e);
// All eight RSA_ keys of an INI file; false when one is missing.
bool ReadStationKey(const std::string& iniPath, StationKey& key);
// A key held in a token: the INI file's DATABASE gets its public half
// (RSA_N, RSA_E) and Key=`uri`, and loses every private component (RSA_D,
// RSA_P, RSA_Q, RSA_DP, RSA_DQ, RSA_QP). 0 or an errno value.
int WriteTokenKeyToIni(const std::string& n, const std::string& e, const std::string& uri,
                       const std::string& iniPath);

// A 128-byte plain header naming the package.
std::vector<uint8_t> DefaultHeader(const std::string& name);
// 256-byte encrypted header record (plain header + its SHA-256, then
// `recordTail`: the release signature, at most 85 bytes) followed by the
// payload. `corruptDigest` flips one digest bit before encryption.
std::optional<std::vector<uint8_t>> BuildPackage(const std::string& n, const std::string& e,
                                                 const std::vector<uint8_t>& header,
                                                 const std::vector<uint8_t>& payload, bool corruptDigest = false,
                                                 const std::vector<uint8_t>& recordTail = {});
// What the station assembles from a package: the plain header and the payload.
std::vector<uint8_t> ImageOf(const std::vector<uint8_t>& header, const std::vector<uint8_t>& payload);
std::string Md5Hex(const std::vector<uint8_t>& data);

}  // namespace pkgmaker
