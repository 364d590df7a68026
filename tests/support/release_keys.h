// The line's release keys for the tests that run a station: made once per
// process, the line's own and one it does not trust, and the packages they
// sign.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkgmaker.h"
#include "release_sign.h"
#include "station_harness.h"
#include "test_support.h"

namespace testsupport {

// Two release keys, made once per process: the line's own and one it does
// not trust.
struct ReleaseKeys {
  TempDir dir;
  std::unique_ptr<releasesign::Signer> line, other;
};
inline ReleaseKeys& Release() {
  static ReleaseKeys* keys = [] {
    auto* k = new ReleaseKeys;
    for (auto [name, signer] : {std::pair{"line.key", &k->line}, std::pair{"other.key", &k->other}}) {
      release::PublicKey key;
      std::string why = releasesign::MakeKey(k->dir / name, key);
      if (why.empty()) *signer = releasesign::SignerFor(k->dir / name, why);
      if (!*signer) throw std::runtime_error("no release key: " + why);
    }
    return k;
  }();
  return *keys;
}
// What a header record carries past its digest once `signer` signed `image`.
inline std::vector<uint8_t> SignatureOf(releasesign::Signer& signer, const std::vector<uint8_t>& image) {
  release::Trailer t;
  if (std::string why = releasesign::SignImage(signer, image, t); !why.empty()) throw std::runtime_error(why);
  return {t.bytes.begin(), t.bytes.begin() + static_cast<long>(t.length)};
}
// The station trusts `setting` (the line's key unless given) and group 0's
// package is signed by the line's key, the next job's too.
inline void RequireRelease(harness::Station& s, std::string setting = {}) {
  if (setting.empty()) setting = release::SettingOf(Release().line->Key());
  s.RequireRelease(setting, [](const std::vector<uint8_t>& image) { return SignatureOf(*Release().line, image); });
  s.AddGroup(0, s.GroupOf(0).image.size() - 128);
}
// Group 0's address serves its image (or `image`) with `tail` past the
// header's digest from now on; MD5-0 follows the image, as whoever may edit
// it would have it.
inline void ServeGroup0(harness::Station& s, const std::vector<uint8_t>& tail, std::vector<uint8_t> image = {}) {
  if (image.empty()) image = s.GroupOf(0).image;
  s.Serve("/group0.pkg", s.PackageOf(image, tail));
  s.SetIni("COS", "MD5-0", pkgmaker::Md5Hex(image));
}
}  // namespace testsupport
