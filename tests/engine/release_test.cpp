// Release signatures: what the header record carries past its digest, the
// keys [PACKAGE] ReleaseKey names, the verdicts a station acts on, and the
// release's side that makes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "http_servers.h"
#include "package.h"
#include "pkgmaker.h"
#include "release.h"
#include "release_sign.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;
using testsupport::Pattern;
using testsupport::TempDir;

namespace {

// Only the first length bytes count. The array behind them has a fixed size, so comparing or
// repacking the whole of it would take in bytes that were never set.
Bytes TailOf(const release::Trailer& t) { return Bytes(t.bytes.begin(), t.bytes.begin() + static_cast<long>(t.length)); }
// The reverse of TailOf. The copy doesn't grow t.bytes, so a tail must fit in the array; the
// longest one the cases pass is 85 bytes, a whole trailer.
release::Trailer TrailerOf(const Bytes& tail) {
  release::Trailer t;
  t.length = tail.size();
  std::copy(tail.begin(), tail.end(), t.bytes.begin());
  return t;
}

// Two release keys in files, made once: a line's key and one it does not trust.
class ReleaseTest : public ::testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so every derived suite gets its own folder and
  // its own fresh pair of keys. Signatures can't be compared across suites.
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    for (const char* name : {"release.key", "other.key"}) {
      release::PublicKey key;
      ASSERT_EQ(releasesign::MakeKey(*s_dir / name, key), "");
    }
  }
  static void TearDownTestSuite() { delete s_dir; }
  // Reads the key file back from the shared folder on each call. EXPECT is used because the ASSERT
  // macros return without a value and so only compile in void functions.
  static std::unique_ptr<releasesign::Signer> Signer(const char* name) {
    std::string why;
    auto signer = releasesign::SignerFor(*s_dir / name, why);
    EXPECT_TRUE(signer) << why;
    return signer;
  }
  // Signs as the release key unless a case names the other one. The trailer covers the image as it
  // is now, so a test that wants a mismatch must change its bytes after this call.
  static release::Trailer Signed(const Bytes& image, const char* name = "release.key") {
    release::Trailer t;
    EXPECT_EQ(releasesign::SignImage(*Signer(name), image, t), "");
    return t;
  }

 public:
  // Public because the case tables below are built outside the class, and the private key case
  // reads release.key through it.
  static TempDir* s_dir;
};
TempDir* ReleaseTest::s_dir = nullptr;

// ---- the verdicts ----

struct VerdictCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // The trailer the package carries, from the image's signature by the release key.
  std::function<Bytes(const Bytes& image, const Bytes& signedTail, const Bytes& otherTail)> tail;
  release::Verdict verdict;
  // A part of the expected text, not the whole; it is searched for in check.words.
  const char* words;
  bool twoKeys = false;  // the station trusts the other key too
  // Flips one bit of the image once both signatures exist, so that the trailer stays whole but no
  // longer fits the image.
  bool changeImage = false;
};

// ReleaseTest is already a Test, so only the parameter interface is added here.
class Verdicts : public ReleaseTest, public ::testing::WithParamInterface<VerdictCase> {};

// Signs one image with both keys, lets the case pick or spoil a tail, then checks the image
// against the keys the station trusts. Both the verdict and its words must agree, as two cases can
// share a verdict for different reasons.
TEST_P(Verdicts, OfTheImage) {
  const VerdictCase& c = GetParam();
  Bytes image = Pattern(70000, 3);
  const Bytes mine = TailOf(Signed(image)), other = TailOf(Signed(image, "other.key"));
  const Bytes tail = c.tail(image, mine, other);
  // Must stay below the signing: done earlier, the signature would cover the changed byte and the
  // verdict would be kSigned. Index 69000 lies near the end of the 70000 bytes, so a check that
  // covered only the start would miss it.
  if (c.changeImage) image[69000] ^= 0x01;
  // The release key is trusted in every case. The other key comes second, so the two-key cases
  // show that a signature by either place in the list is accepted.
  std::vector<release::PublicKey> keys{Signer("release.key")->Key()};
  if (c.twoKeys) keys.push_back(Signer("other.key")->Key());
  const release::Check check =
      release::CheckImage(image.data(), static_cast<uint32_t>(image.size()), TrailerOf(tail), keys);
  EXPECT_EQ(check.verdict, c.verdict) << check.words;
  EXPECT_NE(check.words.find(c.words), std::string::npos) << check.words;
}

// Keeps the first n bytes; n must not be larger than b.size().
Bytes Cut(Bytes b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// The cases cover a tail from none to whole: 0 bytes is unsigned, 3 or 84 bytes is cut, and 85
// bytes is judged by its content. Foreign bytes of the full length count as unsigned and not as a
// bad signature, so length alone doesn't decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(
        VerdictCase{"signed", [](auto&, auto& mine, auto&) { return mine; }, release::Verdict::kSigned,
                    "signed by the release key"},
        VerdictCase{"record_of_160_bytes", [](auto&, auto&, auto&) { return Bytes{}; }, release::Verdict::kUnsigned,
                    "not signed by a release key"},
        // Bytes past 160 that are no signature (another maker's, left ignored).
        VerdictCase{"other_bytes_past_160", [](auto&, auto&, auto&) { return Pattern(85, 9); },
                    release::Verdict::kUnsigned, "carries no signature"},
        VerdictCase{"signed_by_another_key", [](auto&, auto&, auto& other) { return other; },
                    release::Verdict::kOtherKey, "which is not a release key of this station"},
        VerdictCase{"image_changed_after_signing", [](auto&, auto& mine, auto&) { return mine; },
                    release::Verdict::kMismatch, "changed after it was signed", false, true},
        VerdictCase{"signature_bytes_changed",
                    [](auto&, Bytes mine, auto&) {
                      // The lambda takes mine by value to have a copy it can alter. Index 80 of 85
                      // is in the signature at the trailer's end, so the signer is still
                      // recognised and only the signature fails.
                      mine[80] ^= 0x20;
                      return mine;
                    },
                    release::Verdict::kMismatch, "does not match its signature"},
        VerdictCase{"signature_cut_to_84", [](auto&, auto& mine, auto&) { return Cut(mine, 84); },
                    release::Verdict::kCut, "carries 84 of its 85 bytes"},
        VerdictCase{"signature_cut_to_the_mark", [](auto&, auto& mine, auto&) { return Cut(mine, 3); },
                    release::Verdict::kCut, "is cut"},
        VerdictCase{"unknown_kind",
                    [](auto&, Bytes mine, auto&) {
                      // Index 4 holds the kind, and the 7 written here comes back in the expected
                      // words. The station reports such a trailer as unknown instead of calling it
                      // a mismatch.
                      mine[4] = 7;
                      return mine;
                    },
                    release::Verdict::kUnknownKind, "of a kind this station does not check (7)"},
        VerdictCase{"two_release_keys_second_signs", [](auto&, auto&, auto& other) { return other; },
                    release::Verdict::kSigned, "signed by the release key", true},
        VerdictCase{"two_release_keys_first_signs", [](auto&, auto& mine, auto&) { return mine; },
                    release::Verdict::kSigned, "signed by the release key", true}),
    [](const auto& p) { return std::string(p.param.name); });

// A good signature with an empty key list is kOtherKey, not kSigned: having no keys never means
// that any signer will do.
TEST_F(ReleaseTest, NoKeysTrustNothing) {
  const Bytes image = Pattern(1000, 1);
  const release::Check check =
      release::CheckImage(image.data(), static_cast<uint32_t>(image.size()), Signed(image), {});
  EXPECT_EQ(check.verdict, release::Verdict::kOtherKey);
}

TEST_F(ReleaseTest, SignerIsNamedWithoutAKeyToTrust) {
  const Bytes image = Pattern(1000, 1);
  release::KeyId id{};
  // ASSERT, because the id compared next is only worth reading when SignerOf has found one.
  ASSERT_TRUE(release::SignerOf(Signed(image), id));
  EXPECT_EQ(id, Signer("release.key")->Key().id);
  // With 60 of the 85 bytes left no signer is named, just as for the empty trailer below.
  EXPECT_FALSE(release::SignerOf(TrailerOf(Cut(TailOf(Signed(image)), 60)), id));
  EXPECT_FALSE(release::SignerOf(release::Trailer{}, id));
}

// ---- the signature travels in the header record ----

class SignedLoad : public ReleaseTest {
 protected:
  // This hides the base's static function, and gtest calls only the one it finds in the fixture,
  // so the release keys must be made by an explicit call.
  static void SetUpTestSuite() {
    ReleaseTest::SetUpTestSuite();
    s_station = new pkgmaker::StationKey;
    ASSERT_TRUE(pkgmaker::MakeStationKey(*s_station));
  }
  static void TearDownTestSuite() {
    delete s_station;
    ReleaseTest::TearDownTestSuite();
  }
  // Serves each entry of served under its name, and fills in the station's key parts for the
  // loader. The handler looks the name up at request time, so a test can add packages after the
  // server has started.
  void SetUp() override {
    http.server().Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto it = served.find(req.matches[1]);
      // A name that was never added gives 404, which is how the /absent fetch fails. The void cast
      // lets the lambda leave early while still returning nothing.
      if (it == served.end()) return void(res.status = 404);
      res.set_content(std::string(it->second.begin(), it->second.end()), "application/octet-stream");
    });
    http.Start();
    // The order must match the indexes of keys.text, since the loop below copies by position: N
    // goes to 0, E to 1, and QP to 7.
    const std::string* parts[] = {&s_station->N, &s_station->E, &s_station->D,  &s_station->P,
                                  &s_station->Q, &s_station->DP, &s_station->DQ, &s_station->QP};
    for (int i = 0; i < package::KeyComponents::kCount; ++i)
      std::snprintf(keys.text[i], sizeof keys.text[i], "%s", parts[i]->c_str());
  }
  // The result is dereferenced unchecked, so the tail must be at most kTrailerSize bytes; one byte
  // more and BuildPackage returns nothing.
  Bytes Package(const Bytes& payload, const Bytes& tail) {
    return *pkgmaker::BuildPackage(s_station->N, s_station->E, pkgmaker::DefaultHeader("fw"), payload, false, tail);
  }
  static pkgmaker::StationKey* s_station;
  // Keyed by the path without its slash: "signed" answers /signed.
  std::map<std::string, Bytes> served;
  // Declared after served and so destroyed before it, which keeps the map alive for as long as the
  // server whose handler reads it.
  testsupport::HttpServer http;
  package::KeyComponents keys;
  package::PackageCache cache;
};
pkgmaker::StationKey* SignedLoad::s_station = nullptr;

// The loads share one cache and their order matters: each step checks what the load before it left
// behind.
TEST_F(SignedLoad, TheSignatureStaysWithItsImageAndGoesWithIt) {
  const Bytes payload = Pattern(70000, 5);
  const Bytes image = pkgmaker::ImageOf(pkgmaker::DefaultHeader("fw"), payload);
  const release::Trailer signature = Signed(image);
  served["signed"] = Package(payload, TailOf(signature));
  served["unsigned"] = Package(payload, {});

  // The package travels with its signature, but the cached image must equal the plain image byte
  // for byte, with the trailer kept beside it.
  ASSERT_EQ(package::LoadFirmwarePackage(http.Url("/signed"), keys, cache), 0);
  EXPECT_EQ(Bytes(cache.data.get(), cache.data.get() + cache.length), image) << "the image is what a station without a release key sends";
  EXPECT_EQ(TailOf(cache.trailer), TailOf(signature));
  EXPECT_EQ(release::CheckImage(cache.data.get(), cache.length, cache.trailer, {Signer("release.key")->Key()}).verdict,
            release::Verdict::kSigned);

  // An empty address keeps the image and its signature together.
  ASSERT_EQ(package::LoadFirmwarePackage("", keys, cache), 0);
  EXPECT_EQ(cache.trailer.length, release::kTrailerSize);

  // Loaded over a signed package, so a length of 0 shows that the old trailer was replaced and not
  // just left unset.
  ASSERT_EQ(package::LoadFirmwarePackage(http.Url("/unsigned"), keys, cache), 0);
  EXPECT_EQ(cache.trailer.length, 0u);

  // Puts a signature back in the cache first; otherwise the failed fetch would have nothing to
  // clear and the last check would pass for no reason.
  ASSERT_EQ(package::LoadFirmwarePackage(http.Url("/signed"), keys, cache), 0);
  EXPECT_EQ(package::LoadFirmwarePackage(http.Url("/absent"), keys, cache), -5);
  EXPECT_EQ(cache.trailer.length, 0u) << "a failed fetch leaves no signature for another image";
}

// One byte past kTrailerSize is refused outright, not shortened to fit.
TEST_F(SignedLoad, ARecordLongerThanABlockHoldsIsNeverBuilt) {
  EXPECT_FALSE(pkgmaker::BuildPackage(s_station->N, s_station->E, pkgmaker::DefaultHeader("fw"), Pattern(10, 1), false,
                                      Bytes(release::kTrailerSize + 1, 1)));
}

// ---- [PACKAGE] ReleaseKey ----

struct KeysCase {
  const char* name;
  // Makes the setting's text, and may first write the files that the text names into dir.
  std::function<std::string(const TempDir& dir, const std::string& base64, const std::string& pem)> value;
  // The number of keys in the set even when why is filled: a good entry followed by a bad one
  // still gives 1. A caller must therefore look at why and not only at the count.
  size_t keys;
  const char* why;  // "" when every entry is read
};

class ReleaseKeys : public ReleaseTest, public ::testing::WithParamInterface<KeysCase> {};

// Each case gets an empty folder of its own. The value has to be made before ReadKeys runs, since
// making it also writes the key files.
TEST_P(ReleaseKeys, AreReadOrRefused) {
  const KeysCase& c = GetParam();
  TempDir dir;
  const release::PublicKey key = Signer("release.key")->Key();
  const std::string value = c.value(dir, release::SettingOf(key), release::PemOf(key));
  const release::KeySet set = release::ReadKeys(value, dir.path());
  EXPECT_EQ(set.keys.size(), c.keys) << set.why;
  if (std::string(c.why).empty()) {
    EXPECT_EQ(set.why, "");
    // Base64 and PEM are two forms of the same key here, so every id must match. The two-entry
    // case expects 2 keys with equal ids, so repeated keys are not merged.
    for (const release::PublicKey& k : set.keys) EXPECT_EQ(k.id, key.id);
  } else {
    EXPECT_NE(set.why.find(c.why), std::string::npos) << set.why;
  }
}

// Returns the bare name, which can stand directly in the setting and is then looked up in the
// station's folder.
std::string Write(const TempDir& dir, const char* name, const std::string& text) {
  testsupport::WriteFile(dir / name, text);
  return name;
}

// Entries are split at both ; and , and blank ones are skipped: base64, r.pem and two empty pieces
// give 2 keys. The refused files mostly start from a good PEM, so that the one thing changed, such
// as 20000 added newlines against the limit of 16384, is the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseKeys,
    ::testing::Values(
        KeysCase{"base64_in_the_file", [](auto&, auto& b64, auto&) { return b64; }, 1, ""},
        KeysCase{"a_pem_file_in_the_station_folder",
                 [](auto& dir, auto&, auto& pem) { return Write(dir, "release.pem", pem); }, 1, ""},
        KeysCase{"a_pem_file_by_its_whole_path",
                 [](auto& dir, auto&, auto& pem) { return dir / Write(dir, "Release.PEM", pem); }, 1, ""},
        KeysCase{"two_entries_and_blanks",
                 [](auto& dir, auto& b64, auto& pem) { return " " + b64 + " ; " + Write(dir, "r.pem", pem) + ", ;"; },
                 2, ""},
        KeysCase{"a_missing_file", [](auto&, auto&, auto&) { return std::string("gone.pem"); }, 0, "cannot be read"},
        KeysCase{"a_link_is_not_followed",
                 [](auto& dir, auto&, auto& pem) {
                   // The link's target is a valid key file in the same folder, so the refusal can
                   // only come from the link itself.
                   Write(dir, "real.pem", pem);
                   EXPECT_EQ(::symlink((dir / "real.pem").c_str(), (dir / "link.pem").c_str()), 0);
                   return std::string("link.pem");
                 },
                 0, "cannot be read"},
        KeysCase{"a_pipe_is_not_waited_on",
                 [](auto& dir, auto&, auto&) {
                   // Nothing ever writes to this pipe. A plain blocking open for reading would
                   // wait for a writer and hang the test.
                   EXPECT_EQ(::mkfifo((dir / "fifo.pem").c_str(), 0600), 0);
                   return std::string("fifo.pem");
                 },
                 0, "cannot be read"},
        KeysCase{"a_file_too_large_for_a_key",
                 [](auto& dir, auto&, auto& pem) { return Write(dir, "big.pem", pem + std::string(20000, '\n')); }, 0,
                 "is larger than 16384 bytes"},
        KeysCase{"one_good_one_bad_trusts_none_of_them",
                 [](auto&, auto& b64, auto&) { return b64 + ";MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"; }, 1,
                 "entry 2: "},
        KeysCase{"not_base64", [](auto&, auto&, auto&) { return std::string("release key of 2027"); }, 0,
                 "neither a key's base64 text nor a .pem file's name"},
        KeysCase{"a_private_key_file",
                 [](auto& dir, auto&, auto&) {
                   // The file as MakeKey wrote it. It does contain a usable key, but a station's
                   // setting may only name the public half.
                   return Write(dir, "k.pem", testsupport::ReadFile(*ReleaseTest::s_dir / "release.key"));
                 },
                 0, "is a private key"},
        KeysCase{"two_keys_in_one_file",
                 [](auto& dir, auto&, auto& pem) { return Write(dir, "two.pem", pem + pem); }, 0,
                 "a file holds one key"},
        KeysCase{"an_rsa_key",
                 [](auto& dir, auto&, auto&) {
                   // The public key of a 2048-bit RSA key, PEM.
                   const auto r = testsupport::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 "
                                                          "2>/dev/null | openssl pkey -pubout 2>/dev/null");
                   // Needs an openssl command on the machine. The PEM is well formed, so the
                   // refusal is about the type of key and not about the file.
                   return Write(dir, "rsa.pem", r.output);
                 },
                 0, "is not an ECDSA P-256 key"},
        KeysCase{"only_separators", [](auto&, auto&, auto&) { return std::string(" ; , "); }, 0, "names no key"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the release's side ----

TEST(Signatures, DerAndRawAgreeWhateverTheLeadingBytes) {
  struct Case {
    uint8_t r0, s0;
  };
  // DER drops leading zero bytes but adds one when the top bit is set. Case 0x00 shortens r to 30
  // bytes, while s keeps its zero because the next byte is 0xAE. 0x80 and 0xFF each grow to 33
  // bytes, and 0x7F and 0x01 stay at 32.
  for (const Case c : {Case{0x00, 0x00}, Case{0x80, 0x7F}, Case{0x01, 0xFF}}) {
    uint8_t raw[64];
    for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(i * 13 + 1);
    // The second byte of r is zeroed too, so with r0 at 0x00 two bytes are dropped and must both
    // be restored in reading back.
    raw[0] = c.r0, raw[1] = 0, raw[32] = c.s0;
    const Bytes der = release::DerOfSignature(raw);
    uint8_t back[64] = {};
    ASSERT_TRUE(release::SignatureFromDer(der.data(), der.size(), back));
    EXPECT_EQ(0, std::memcmp(raw, back, 64));
    Bytes longer = der;
    longer.push_back(0);
    EXPECT_FALSE(release::SignatureFromDer(longer.data(), longer.size(), back)) << "bytes after the signature";
  }
}

TEST_F(ReleaseTest, AKeyFileIsItsOwnersAndNeverMadeOverAnother) {
  TempDir dir;
  release::PublicKey key;
  ASSERT_EQ(releasesign::MakeKey(dir / "k.key", key), "");
  // The second call must return an error text, as the path is taken; overwriting would destroy a
  // key that may be in use.
  EXPECT_NE(releasesign::MakeKey(dir / "k.key", key), "");
  // The %a format prints the mode in octal, so 600 means that only the owner can read or write the
  // file.
  const auto r = testsupport::RunCommand("stat -c %a '" + (dir / "k.key") + "'");
  EXPECT_EQ(r.output, "600\n");
}

struct DetachedCase {
  const char* name;
  // Gets the whole, valid text and returns what the parser is given.
  std::function<std::string(std::string)> spoil;
  const char* why;  // "" whole
};

class DetachedSignatures : public ReleaseTest, public ::testing::WithParamInterface<DetachedCase> {};

// Builds the detached form from a trailer's signature, writes it as text, lets the case spoil it
// and parses the result. The text carries key, digest and signature, so it can be verified without
// the image.
TEST_P(DetachedSignatures, AreReadBackOrRefused) {
  const Bytes image = Pattern(5000, 2);
  const auto signer = Signer("release.key");
  const release::Trailer t = Signed(image);
  releasesign::Detached d;
  d.key = signer->Key();
  d.digest = release::ImageDigest(image.data(), image.size());
  // The signature is the last kSignatureSize bytes of the trailer; what comes before it is not
  // copied.
  std::memcpy(d.signature, t.bytes.data() + release::kTrailerSize - release::kSignatureSize, release::kSignatureSize);
  releasesign::Detached back;
  const std::string why = releasesign::ParseDetached(GetParam().spoil(releasesign::DetachedText(d)), back);
  if (std::string(GetParam().why).empty()) {
    EXPECT_EQ(why, "");
    EXPECT_EQ(back.key.id, d.key.id);
    EXPECT_EQ(back.digest, d.digest);
  } else {
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  }
}

// Changes only the first match, and returns the text as it was when there is none.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The another_image case puts a 0 before the digest, which makes 65 digits and fails on length
// before any signature counts. The twice case repeats everything from key= onwards, so a second
// value is refused instead of replacing the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetachedSignatures,
    ::testing::Values(
        DetachedCase{"whole", [](std::string text) { return text; }, ""},
        DetachedCase{"with_windows_line_ends",
                     [](std::string text) {
                       std::string crlf;
                       // Only the newline grows to two characters; the rest is copied, so the
                       // fields themselves stay as signed.
                       for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                       return crlf;
                     },
                     ""},
        DetachedCase{"another_image", [](std::string text) { return Replace(text, "image-sha256=", "image-sha256=0"); },
                     "no image-sha256 of 64 hex digits"},
        DetachedCase{"a_digit_changed",
                     [](std::string text) {
                       // 13 is the length of "image-sha256=", so at is the first digit. Swapping
                       // it for 0 or 1 leaves 64 valid hex digits, and only the signature can show
                       // the change.
                       const size_t at = text.find("image-sha256=") + 13;
                       text[at] = text[at] == '0' ? '1' : '0';
                       return text;
                     },
                     "does not verify"},
        DetachedCase{"not_one", [](std::string) { return std::string("hello\n"); }, "is not a release signature"},
        DetachedCase{"empty", [](std::string) { return std::string(); }, "is empty"},
        DetachedCase{"twice", [](std::string text) { return text + text.substr(text.find("key=")); }, "twice"},
        DetachedCase{"no_signature", [](std::string text) { return text.substr(0, text.find("signature=")); },
                     "holds no ECDSA signature"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- SHA256-<i> ----

TEST(Sha256Digest, MatchesInEitherCaseAndOnlyWhole) {
  const std::string image = "The quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  const uint32_t length = static_cast<uint32_t>(image.size());
  // The well-known SHA-256 of this sentence, so the result is checked against a fixed value and
  // not against the code's own output.
  const std::string sha = "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592";
  EXPECT_EQ(package::ImageSha256(bytes, length), sha);
  std::string upper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(package::CheckImageSha256(bytes, length, upper), 0);
  // 63 digits, 65 digits and no digits must all fail, though the first two agree with the digest
  // as far as they go. An empty text is a failed check, not a skipped one.
  EXPECT_EQ(package::CheckImageSha256(bytes, length, sha.substr(0, 63)), -1);
  EXPECT_EQ(package::CheckImageSha256(bytes, length, sha + "0"), -1);
  EXPECT_EQ(package::CheckImageSha256(bytes, length, ""), -1);
  EXPECT_EQ(package::CheckImageSha256(bytes, 0, sha), -1);
}

}  // namespace
