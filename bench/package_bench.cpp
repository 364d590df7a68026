// Our MD5 against mbed TLS's over a 512 KiB image, the whole header
// verification with a 2048-bit key, in DevPath.ini and in a software token,
// and what a release signature adds to a job: the keys read from
// [PACKAGE] ReleaseKey, the image's SHA-256 and one ECDSA P-256 verification.
#include <benchmark/benchmark.h>
#include <mbedtls/md5.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "md5.h"
#include "package.h"
#include "pkgmaker.h"
#include "release.h"
#include "release_sign.h"
#include "soft_token.h"
#include "sw_tpm_token.h"
#include "test_support.h"
#include "token_key.h"
#include "trace.h"

namespace {

std::vector<uint8_t> Image() {
  std::vector<uint8_t> v(512 * 1024);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Md5Ours(benchmark::State& state) {
  const auto image = Image();
  uint8_t d[16];
  for (auto _ : state) {
    Md5::Digest(image.data(), image.size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Md5Ours);

void BM_Md5MbedTls(benchmark::State& state) {
  const auto image = Image();
  uint8_t d[16];
  for (auto _ : state) {
    mbedtls_md5_ret(image.data(), image.size(), d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Md5MbedTls);

// The largest image a package carries.
std::vector<uint8_t> LargestImage() {
  std::vector<uint8_t> v = Image();
  v.resize(package::kCacheCapacity - package::kPlainHeaderSize);
  return v;
}

// SHA256-<i>: one SHA-256 of the image.
void BM_Sha256OfTheImage(benchmark::State& state) {
  const auto image = LargestImage();
  const std::string expected = package::ImageSha256(image.data(), static_cast<uint32_t>(image.size()));
  for (auto _ : state)
    if (package::CheckImageSha256(image.data(), static_cast<uint32_t>(image.size()), expected) != 0)
      state.SkipWithError("refused");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Sha256OfTheImage)->Unit(benchmark::kMillisecond);

// The job's release step as it runs once per job: [PACKAGE] ReleaseKey read
// (state.range(0) keys, the last of which signed), then the image checked
// against its signature.
void BM_ReleaseCheck(benchmark::State& state) {
  testsupport::TempDir dir;
  std::string setting;
  std::unique_ptr<releasesign::Signer> last;
  for (int64_t k = 0; k < state.range(0); ++k) {
    release::PublicKey key;
    std::string why = releasesign::MakeKey(dir / ("k" + std::to_string(k)), key);
    last = why.empty() ? releasesign::SignerFor(dir / ("k" + std::to_string(k)), why) : nullptr;
    if (!last) return state.SkipWithError(why.c_str());
    setting += (setting.empty() ? "" : ";") + release::SettingOf(key);
  }
  const auto image = LargestImage();
  release::Trailer trailer;
  if (!releasesign::SignImage(*last, image, trailer).empty()) return state.SkipWithError("not signed");
  for (auto _ : state) {
    const release::KeySet keys = release::ReadKeys(setting, dir.path());
    const release::Check check =
        release::CheckImage(image.data(), static_cast<uint32_t>(image.size()), trailer, keys.keys);
    if (check.verdict != release::Verdict::kSigned) state.SkipWithError(check.words.c_str());
  }
}
BENCHMARK(BM_ReleaseCheck)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_VerifyPackageHeader(benchmark::State& state) {
  platform::SetTraceEnabled(false);
  pkgmaker::StationKey key;
  pkgmaker::MakeStationKey(key);
  auto pkg = *pkgmaker::BuildPackage(key.N, key.E, pkgmaker::DefaultHeader("bench"), {1, 2, 3});
  package::KeyComponents keys;
  const std::string* parts[] = {&key.N, &key.E, &key.D, &key.P, &key.Q, &key.DP, &key.DQ, &key.QP};
  for (int i = 0; i < package::KeyComponents::kCount; ++i)
    std::snprintf(keys.text[i], sizeof keys.text[i], "%s", parts[i]->c_str());
  uint8_t record[256];
  for (auto _ : state) {
    if (!package::VerifyPackageHeader(pkg.data(), keys, record)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifyPackageHeader)->Unit(benchmark::kMillisecond);

// A package made for the public half `n`, `e`, its header opened through
// the token key `uri` once per iteration.
void OpenHeadersThroughToken(benchmark::State& state, const std::string& n, const std::string& e,
                             const std::string& uri) {
  const auto pkg = *pkgmaker::BuildPackage(n, e, pkgmaker::DefaultHeader("bench"), {1, 2, 3});
  std::string why;
  package::TokenHeaderKey key(*package::ParseTokenUri(uri, why));
  uint8_t record[256];
  for (auto _ : state) {
    if (!package::VerifyPackageHeader(pkg.data(), key, record, &why)) state.SkipWithError(why.c_str());
  }
}

// The same through a key held in a software token (SoftHSM2): what a job
// pays for a key that never leaves its token (a session, a login, a search
// and one decryption per header).
void BM_VerifyPackageHeaderInAToken(benchmark::State& state) {
  if (!testsupport::SoftToken::Available()) return state.SkipWithError("softhsm2 is not installed");
  platform::SetTraceEnabled(false);
  // One token for the process: a module reads its configuration once.
  static testsupport::SoftToken token;
  static const std::string modulus = [] {
    const bool made = token.Ready() &&
                      token.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out k.p8") &&
                      token.Import("k.p8", "station", "01");
    const auto r = testsupport::RunCommand("openssl rsa -in '" + token.Folder() + "/k.p8' -noout -modulus");
    const size_t eq = r.output.find("Modulus=");
    return made && eq != std::string::npos ? r.output.substr(eq + 8, 512) : std::string();
  }();
  if (modulus.empty()) return state.SkipWithError("the token could not be made");
  OpenHeadersThroughToken(state, modulus, "010001", token.Uri("station"));
}
BENCHMARK(BM_VerifyPackageHeaderInAToken)->Unit(benchmark::kMillisecond);

// The same through the PC's TPM (swtpm behind tpm2-abrmd, tpm2-pkcs11): a
// software TPM's cost, the floor under a real one's.
void BM_VerifyPackageHeaderInATpm(benchmark::State& state) {
  if (!testsupport::SwTpmToken::Available()) return state.SkipWithError("swtpm or tpm2-pkcs11 is not installed");
  platform::SetTraceEnabled(false);
  static testsupport::SwTpmToken tpm;
  static std::string n, e;
  static const std::string made = [] {
    std::string why;
    const auto uri = package::ParseTokenUri(tpm.Uri("station"), why);
    return !tpm.Ready() ? "the TPM's token could not be made" : !uri ? why : package::TokenMakeKey(*uri, n, e);
  }();
  if (!made.empty()) return state.SkipWithError(made.c_str());
  OpenHeadersThroughToken(state, n, e, tpm.Uri("station"));
}
BENCHMARK(BM_VerifyPackageHeaderInATpm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
