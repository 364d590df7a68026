// Firmware package: fetch over real HTTP on 127.0.0.1, header check with a
// real key, image assembly and digest, our MD5.
#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "http_servers.h"
#include "md5.h"
#include "package.h"
#include "pkgmaker.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;
using testsupport::Pattern;
using testsupport::HttpServer;
using testsupport::RawServer;

namespace {

// The bytes go in by iterator range, so a body with zero bytes keeps its full length as a
// std::string, the type httplib's set_content takes here.
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Copies the eight hexadecimal strings of a made key into the fixed text fields the package code
// reads. The order of `parts` must follow the index constants of KeyComponents (kN, kE, kD, kP and
// so on), since the loop pairs them by number alone; a swap would put a value under the wrong
// name. snprintf ends each field with a zero and cuts a string that is too long.
void Fill(package::KeyComponents& k, const pkgmaker::StationKey& s) {
  const std::string* parts[] = {&s.N, &s.E, &s.D, &s.P, &s.Q, &s.DP, &s.DQ, &s.QP};
  for (int i = 0; i < package::KeyComponents::kCount; ++i)
    std::snprintf(k.text[i], sizeof k.text[i], "%s", parts[i]->c_str());
}

// Two station keys, made once for the suite: generating one takes a while.
class PackageTest : public ::testing::Test {
 protected:
  // googletest runs this once for each suite that inherits it, HeaderCheckTest and LoadTest
  // included, so the shared pointers are assigned anew for each suite and must be freed in
  // between.
  static void SetUpTestSuite() {
    s_key = new pkgmaker::StationKey;
    s_otherKey = new pkgmaker::StationKey;
    ASSERT_TRUE(pkgmaker::MakeStationKey(*s_key));
    ASSERT_TRUE(pkgmaker::MakeStationKey(*s_otherKey));
  }
  // The pointers keep their old values after this, so nothing may use the keys until the next
  // suite's set-up has run.
  static void TearDownTestSuite() {
    delete s_key;
    delete s_otherKey;
  }
  // Builds a whole package: a 256-byte header block followed by the payload. `corrupt` spoils the
  // digest the header carries, and a null `key` means s_key, so only tests of a foreign key need
  // to pass one.
  Bytes Package(const Bytes& payload, bool corrupt = false, const pkgmaker::StationKey* key = nullptr) {
    key = key ? key : s_key;
    return *pkgmaker::BuildPackage(key->N, key->E, pkgmaker::DefaultHeader("test"), payload, corrupt);
  }
  static pkgmaker::StationKey* s_key;
  static pkgmaker::StationKey* s_otherKey;
};
pkgmaker::StationKey* PackageTest::s_key = nullptr;
pkgmaker::StationKey* PackageTest::s_otherKey = nullptr;

// ---- fetch ----

class FetchTest : public ::testing::Test {
 protected:
  // Registers one route for each kind of answer before the server starts. 524288 bytes is the
  // longest body the cases expect to be accepted, and /over is a single byte longer, so the two
  // together pin the limit exactly.
  void SetUp() override {
    auto& s = http.server();
    // The request's headers are kept in the fixture here, so that a test can look at them once its
    // fetch has returned.
    s.Get("/pkg", [this](const httplib::Request& req, httplib::Response& res) {
      agent = req.get_header_value("User-Agent");
      cacheControl = req.get_header_value("Cache-Control");
      res.set_content(AsString(Pattern(1000, 1)), "application/octet-stream");
    });
    s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(AsString(Pattern(524288, 2)), "application/octet-stream");
    });
    s.Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(AsString(Pattern(524289, 3)), "application/octet-stream");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls this provider again and again with the offset reached so far: pieces go out
      // at 0, 1000 and 2000, and at 3000 done() ends the body. The 3000 bytes would fit the
      // buffer, so it is the missing length that gets the answer refused.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset < 3000) {
          std::string piece(1000, 'c');
          sink.write(piece.data(), piece.size());
        } else {
          sink.done();
        }
        // True tells httplib to carry on; false would break off the answer and test a broken
        // connection instead.
        return true;
      });
    });
    s.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(http.Url("/pkg")); });
    // This address redirects to itself, so the fetch can end only by the client giving up on
    // redirects.
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(http.Url("/loop")); });
    http.Start();
  }
  // `length` goes in as the room in the buffer and comes out as the size of the body, so it has to
  // be set again before each fetch.
  bool Fetch(const std::string& url) {
    length = static_cast<uint32_t>(buffer.size());
    return package::FetchUrl(url, buffer.data(), length);
  }
  HttpServer http;
  // The 0xEE fill is a marker: a test that expects failure checks that the first byte still holds
  // it, which shows that nothing was written at the front.
  Bytes buffer = Bytes(package::kCacheCapacity, 0xEE);
  uint32_t length = 0;
  std::string agent, cacheControl;
};

struct FetchCase {
  const char* path;
  bool ok;
  // Compared only when `ok` is true; the 0 in a failing case is a filler.
  uint32_t length;
  const char* why = "";  // a piece of the cause of a failure
};

class FetchCases : public FetchTest, public ::testing::WithParamInterface<FetchCase> {};

// Calls FetchUrl itself instead of the fixture's Fetch because it also wants the cause in `why`.
// The empty braces leave the time limits at their defaults.
TEST_P(FetchCases, Result) {
  const FetchCase& c = GetParam();
  std::string why;
  length = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(package::FetchUrl(http.Url(c.path), buffer.data(), length, {}, &why), c.ok);
  EXPECT_NE(why.find(c.why), std::string::npos) << why;
  if (c.ok) {
    EXPECT_EQ(length, c.length);
  } else {
    EXPECT_EQ(buffer[0], 0xEE) << "nothing of a failed answer reaches the buffer";
  }
}

// The name of each case is its path without the leading slash, as googletest allows only letters,
// digits and underscores there. A new path has to keep to those characters and be unlike the
// others.
INSTANTIATE_TEST_SUITE_P(Cases, FetchCases,
                         ::testing::Values(FetchCase{"/pkg", true, 1000}, FetchCase{"/exact", true, 524288},
                                           FetchCase{"/over", false, 0, "length refused: 524289 bytes"},
                                           FetchCase{"/missing", false, 0, "HTTP status 404, not 200"},
                                           FetchCase{"/empty", false, 0, "Content-Length 0"},
                                           FetchCase{"/chunked", false, 0, "no Content-Length"},
                                           FetchCase{"/redirect", true, 1000}, FetchCase{"/loop", false, 0}),
                         [](const auto& p) { return std::string(p.param.path + 1); });

TEST_F(FetchTest, SendsAgentAndBypassesCaches) {
  ASSERT_TRUE(Fetch(http.Url("/pkg")));
  EXPECT_EQ(agent, "zozeve");
  EXPECT_EQ(cacheControl, "no-cache");
  // Comparing all 1000 bytes shows that the body arrives unchanged and starts at the front of the
  // buffer.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 1000), Pattern(1000, 1));
}

// Relies on nothing listening on port 1 of the loopback address.
TEST_F(FetchTest, UnreachableAddressFails) { EXPECT_FALSE(Fetch("http://127.0.0.1:1/pkg")); }

TEST_F(FetchTest, OtherSchemesAreRefused) { EXPECT_FALSE(Fetch("file:///etc/hostname")); }

// One way for a server to misbehave: `serve` plays the server on a raw socket, `limits` are the
// time bounds handed to the fetch, and `failsWithinMs` is the longest the fetch may take to fail.
struct MisbehaviourCase {
  const char* name;
  std::function<void(testsupport::Socket)> serve;
  package::FetchLimits limits{};
  int failsWithinMs = 10000;  // well before the server's own stall ends
};

class MisbehavingServerTest : public FetchTest, public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(MisbehavingServerTest, FetchFailsInBoundedTime) {
  if (testsupport::UnderWine() && std::string(GetParam().name) == "stalls_after_the_status_line")
    GTEST_SKIP() << "Wine's WinINet neither times out nor lets a close end a wait inside the header block";
  RawServer raw(GetParam().serve);
  // The clock starts once the server is up and is read before `raw` is destroyed, so neither
  // starting the server nor waiting for its script to end counts against the bound.
  auto t = std::chrono::steady_clock::now();
  length = static_cast<uint32_t>(buffer.size());
  EXPECT_FALSE(package::FetchUrl(raw.Url(), buffer.data(), length, GetParam().limits));
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(GetParam().failsWithinMs));
  EXPECT_EQ(buffer[0], 0xEE);
}

// Both heads promise a fixed body size. A script that then sends less, or sends it too late, makes
// an answer that a client can tell is incomplete only by holding it to this length.
const std::string kHead1000 = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
const std::string kHead60000 = "HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingServerTest,
    ::testing::Values(
        MisbehaviourCase{"no_content_length",
                         [](testsupport::Socket fd) { RawServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(500, 'x')); }},
        MisbehaviourCase{"closed_early", [](testsupport::Socket fd) { RawServer::Send(fd, kHead1000 + std::string(400, 'x')); }},
        // Nothing for 2000 ms fails the fetch, before the answer and in the
        // body; the server's 4 s stalls are never waited out.
        MisbehaviourCase{"stalls_before_answering",
                         [](testsupport::Socket) { std::this_thread::sleep_for(std::chrono::seconds(4)); }, {}, 3500},
        MisbehaviourCase{"stalls_after_the_status_line",
                         [](testsupport::Socket fd) {
                           // The blank line that ends the headers is not sent, so the client is
                           // left waiting inside the header block.
                           RawServer::Send(fd, "HTTP/1.1 200 OK\r\n");
                           std::this_thread::sleep_for(std::chrono::seconds(4));
                         },
                         {}, 3500},
        MisbehaviourCase{"stalls_mid_body",
                         [](testsupport::Socket fd) {
                           RawServer::Send(fd, kHead60000 + std::string(30000, 'x'));
                           std::this_thread::sleep_for(std::chrono::seconds(4));
                           // The second half completes the promised 60000 bytes. A fetch that
                           // wrongly sat out the stall would therefore succeed, and the test would
                           // see it.
                           RawServer::Send(fd, std::string(30000, 'y'));
                         },
                         {}, 3500},
        MisbehaviourCase{"stalls_2500_ms_mid_body",
                         [](testsupport::Socket fd) {
                           RawServer::Send(fd, kHead60000 + std::string(30000, 'x'));
                           // Only 500 ms over the silence bound, so this case catches a bound that
                           // is applied loosely. The whole body does arrive in the end, which is
                           // why success, not slowness, would give a bad fetch away.
                           std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                           RawServer::Send(fd, std::string(30000, 'y'));
                         }},
        // A byte every 300 ms is never silent for long: the total bound ends it.
        MisbehaviourCase{"trickles",
                         [](testsupport::Socket fd) {
                           RawServer::Send(fd, kHead1000);
                           // Twenty bytes at 300 ms take 6 s. The 2000 ms silence bound is never
                           // reached, the 3000 ms total bound falls near the tenth byte, and the
                           // 5500 ms allowed is still less than the 6 s of a fetch that waited for
                           // the server to finish.
                           for (int i = 0; i < 20; ++i) {
                             RawServer::Send(fd, "x");
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                           }
                         },
                         {.silenceMs = 2000, .totalMs = 3000}, 5500},
        MisbehaviourCase{"huge_content_length",
                         [](testsupport::Socket fd) { RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nxx"); }},
        MisbehaviourCase{"garbage_status_line", [](testsupport::Socket fd) { RawServer::Send(fd, "\x01\x02 nonsense\r\n\r\n"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A slow server that never falls silent for 2000 ms is served in full.
TEST_F(FetchTest, PausesShorterThanTheSilenceBoundAreFine) {
  RawServer raw([](testsupport::Socket fd) {
    RawServer::Send(fd, kHead1000);
    // Four pauses of 1200 ms come to 4.8 s, each under the 2000 ms bound, so silence must be
    // counted afresh after every piece. The four pieces of 250 bytes make up the promised 1000,
    // and the last is all 'd', which the check of byte 999 looks for.
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      RawServer::Send(fd, std::string(250, static_cast<char>('a' + i)));
    }
  });
  ASSERT_TRUE(Fetch(raw.Url()));
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(buffer[999], 'd');
}

// ---- header ----

TEST_F(PackageTest, ValidHeaderOpens) {
  // The payload plays no part here: the header check is given only a pointer and reads the header
  // block at the front.
  Bytes pkg = Package(Pattern(100, 5));
  package::KeyComponents keys;
  Fill(keys, *s_key);
  uint8_t record[256] = {};
  EXPECT_TRUE(package::VerifyPackageHeader(pkg.data(), keys, record));
  // The first 128 bytes of the opened record are the plain header that later stands at the front
  // of the image.
  EXPECT_EQ(Bytes(record, record + 128), pkgmaker::DefaultHeader("test"));
}

// A key held elsewhere (a token) opens a package through the same seam, and
// one that cannot be used says why as the INI key's problems are said.
TEST_F(PackageTest, AKeyHeldElsewhereOpensThroughTheSameSeam) {
  // Stands in for a key kept outside the INI file: it counts its uses, can be made unavailable by
  // `away`, and otherwise hands the work to the ordinary INI key, so any difference in the result
  // comes from the seam.
  struct HeldKey : package::HeaderKey {
    package::KeyComponents keys;
    bool away = false;
    int used = 0;
    Opened Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) override {
      ++used;
      // The comma expression sets the reason first and then returns kKeyUnusable, the answer that
      // blames the key and not the package.
      if (away) return why = "the token is not there", Opened::kKeyUnusable;
      package::IniHeaderKey inner(keys);
      return inner.Decrypt(block, out, length, why);
    }
  } held;
  Fill(held.keys, *s_key);
  Bytes pkg = Package(Pattern(100, 5));
  uint8_t record[256] = {};
  std::string why;
  EXPECT_TRUE(package::VerifyPackageHeader(pkg.data(), held, record, &why)) << why;
  EXPECT_EQ(held.used, 1) << "one private operation per header";
  held.away = true;
  EXPECT_FALSE(package::VerifyPackageHeader(pkg.data(), held, record, &why));
  // Compared in full, so the wording in front of the key's own reason is fixed too, and the text
  // must replace whatever `why` held before.
  EXPECT_EQ(why, "the station key is not usable: the token is not there");
}

// `otherKey` changes the key the package is made for, while `alterKeys` changes only the copy of
// the station key used to open it. A null `alterKeys` leaves that copy as generated.
struct HeaderCase {
  const char* name;
  bool corruptDigest;
  bool otherKey;
  std::function<void(package::KeyComponents&)> alterKeys;
  bool expected;
  const char* why = "";  // a piece of the cause a refusal names
};

class HeaderCheckTest : public PackageTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCheckTest, Result) {
  const HeaderCase& c = GetParam();
  Bytes pkg = Package(Pattern(100, 5), c.corruptDigest, c.otherKey ? s_otherKey : s_key);
  package::KeyComponents keys;
  Fill(keys, *s_key);
  if (c.alterKeys) c.alterKeys(keys);
  uint8_t record[256] = {};
  std::string why;
  EXPECT_EQ(package::VerifyPackageHeader(pkg.data(), keys, record, &why), c.expected);
  EXPECT_NE(why.find(c.why), std::string::npos) << why;
  // A refusal must always give a reason and an accepted header must leave none.
  EXPECT_EQ(why.empty(), c.expected) << why;
}

void SetText(package::KeyComponents& k, int i, const char* t) { std::snprintf(k.text[i], sizeof k.text[i], "%s", t); }

// The two spellings of E, 10001 and 010001, are the same number, 65537, so leading zeros must not
// matter. The case for D writes '2' over a '1' and '1' over anything else, so the digit changes
// whatever key was generated.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCheckTest,
    ::testing::Values(
        HeaderCase{"one_digest_bit_changed", true, false, nullptr, false, "SHA-256 does not match"},
        HeaderCase{"made_for_another_key", false, true, nullptr, false, "does not open with this station's key"},
        HeaderCase{"e_as_five_digits", false, false, [](auto& k) { SetText(k, package::KeyComponents::kE, "10001"); },
                   true},
        HeaderCase{"e_as_six_digits", false, false, [](auto& k) { SetText(k, package::KeyComponents::kE, "010001"); },
                   true},
        HeaderCase{"p_not_a_factor", false, false,
                   [](auto& k) { k.text[package::KeyComponents::kP][255] ^= 0x02; }, false,
                   "the station key is not usable"},
        HeaderCase{"d_not_an_inverse", false, false,
                   [](auto& k) { k.text[package::KeyComponents::kD][500] = k.text[package::KeyComponents::kD][500] == '1' ? '2' : '1'; },
                   false, "D is not the inverse of E"},
        HeaderCase{"qp_wrong", false, false, [](auto& k) { SetText(k, package::KeyComponents::kQP, "01"); }, false,
                   "QP is not the inverse of Q modulo P"},
        HeaderCase{"not_hexadecimal", false, false, [](auto& k) { SetText(k, package::KeyComponents::kN, "XYZ"); },
                   false, "not a hexadecimal number: RSA_N"},
        HeaderCase{"empty_key", false, false, [](auto& k) { std::memset(k.text, 0, sizeof k.text); }, false,
                   "missing: RSA_N, RSA_E, RSA_D"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PackageTest, ArbitraryHeaderBlockIsRefused) {
  package::KeyComponents keys;
  Fill(keys, *s_key);
  uint8_t record[256] = {};
  Bytes noise = Pattern(256, 9);
  EXPECT_FALSE(package::VerifyPackageHeader(noise.data(), keys, record));
}

// ---- load ----

class LoadTest : public PackageTest {
 protected:
  void SetUp() override {
    // The package is looked up when the request arrives, so a test can add to `served` after the
    // server has started, as long as it does so before loading. A name that is not there gets a
    // 404.
    http.server().Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = served.find(req.matches[1]);
      if (it == served.end()) {
        res.status = 404;
        return;
      }
      res.set_content(AsString(it->second), "application/octet-stream");
    });
    http.Start();
    Fill(keys, *s_key);
    // The 0x77 fill and the length 1234 are markers that let each test tell whether the content,
    // the length or both were touched.
    std::memset(cache.data.get(), 0x77, package::kCacheCapacity);
    cache.length = 1234;
  }
  // Declared before `http` because members are destroyed in reverse order: the server goes first,
  // while the map its handler reads still exists.
  std::map<std::string, Bytes> served;
  HttpServer http;
  package::KeyComponents keys;
  package::PackageCache cache;
};

// Loading swaps the 256-byte header block for the 128-byte plain header, so 300000 bytes become
// 299872 and the first payload byte moves from index 256 to 128.
TEST_F(LoadTest, ImageLayoutOfA300000BytePackage) {
  Bytes pkg = Package(Pattern(300000 - 256, 4));
  ASSERT_EQ(pkg.size(), 300000u);
  served["good"] = pkg;
  ASSERT_EQ(package::LoadFirmwarePackage(http.Url("/good"), keys, cache), 0);
  ASSERT_EQ(cache.length, 300000u - 128);
  EXPECT_EQ(Bytes(cache.data.get(), cache.data.get() + 128), pkgmaker::DefaultHeader("test"));
  EXPECT_EQ(cache.data[128], pkg[256]);
  EXPECT_EQ(cache.data[cache.length - 1], pkg.back());
  // This byte lies just past the image and held 0x77 before the load, so a zero shows it was
  // cleared.
  EXPECT_EQ(cache.data[cache.length], 0) << "the rest of the cache is zeroed";
  // The digest is taken from an image put together separately, and so covers the bytes between the
  // few checked above.
  EXPECT_EQ(package::CheckImageDigest(cache.data.get(), cache.length,
                                      pkgmaker::Md5Hex(pkgmaker::ImageOf(pkgmaker::DefaultHeader("test"),
                                                                         Pattern(300000 - 256, 4)))),
            0);
}

TEST_F(LoadTest, FetchFailureLeavesTheContent) {
  EXPECT_EQ(package::LoadFirmwarePackage(http.Url("/absent"), keys, cache), -5);
  // The length has become the full capacity although the content is the old one, so after a
  // failure it says nothing of the size of an image.
  EXPECT_EQ(cache.length, package::kCacheCapacity);
  EXPECT_EQ(cache.data[0], 0x77);
}

TEST_F(LoadTest, ShortPackageIsAFetchFailureAndLeavesTheContent) {
  // One byte less than the header block. The server answers normally, so the shortness must be
  // noticed before anything is stored for the old content to survive.
  served["short"] = Pattern(255, 1);
  EXPECT_EQ(package::LoadFirmwarePackage(http.Url("/short"), keys, cache), -5);
  EXPECT_EQ(cache.length, package::kCacheCapacity);
  EXPECT_EQ(cache.data[0], 0x77);
}

TEST_F(LoadTest, HeaderFailureLeavesTheFetchedPackage) {
  Bytes pkg = Package(Pattern(1000, 2), true);
  served["bad"] = pkg;
  // By now the cache holds the raw package, its header block still closed, and not an image. The
  // result must be checked before the content is used.
  EXPECT_EQ(package::LoadFirmwarePackage(http.Url("/bad"), keys, cache), -4);
  EXPECT_EQ(cache.length, pkg.size());
  EXPECT_EQ(cache.data[0], pkg[0]);
}

TEST_F(LoadTest, EmptyUrlChangesNothing) {
  // Both markers survive and the result is still 0, so a zero does not by itself mean that a
  // package was loaded.
  EXPECT_EQ(package::LoadFirmwarePackage("", keys, cache), 0);
  EXPECT_EQ(cache.length, 1234u);
  EXPECT_EQ(cache.data[0], 0x77);
}

// ---- digest ----

struct DigestCase {
  const char* name;
  std::string expected;
  int result;
};

class DigestTest : public ::testing::TestWithParam<DigestCase> {};

// Hexadecimal digits match in either case, but there must be exactly 32 of them: 64 digits made of
// the right digest twice are refused, so comparing a prefix would not do.
TEST_P(DigestTest, Result) {
  const std::string image = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(package::CheckImageDigest(reinterpret_cast<const uint8_t*>(image.data()),
                                      static_cast<uint32_t>(image.size()), GetParam().expected),
            GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestTest,
    ::testing::Values(DigestCase{"lower", "9e107d9d372bb6826bd81d3542a419d6", 0},
                      DigestCase{"upper", "9E107D9D372BB6826BD81D3542A419D6", 0},
                      DigestCase{"sixty_four_digits", std::string("9e107d9d372bb6826bd81d3542a419d6") + "9e107d9d372bb6826bd81d3542a419d6", -1},
                      DigestCase{"thirty_one_digits", "9e107d9d372bb6826bd81d3542a419d", -1},
                      DigestCase{"empty", "", -1}, DigestCase{"other", "00000000000000000000000000000000", -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DigestEdge, EmptyImageNeverMatches) {
  // The digest given is the true MD5 of no bytes, so the refusal has to come from the zero length
  // and not from the comparison.
  EXPECT_EQ(package::CheckImageDigest(reinterpret_cast<const uint8_t*>(""), 0, "d41d8cd98f00b204e9800998ecf8427e"), -1);
}

// ---- MD5 ----

TEST(Md5Test, Rfc1321Suite) {
  // The 62-character text leaves no room in its 64-byte block for the 9 bytes of padding and
  // length, so it spills into a second one; the 80-character text fills more than a block by
  // itself.
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& [text, digest] : suite) EXPECT_EQ(Md5::Hex(text, std::strlen(text)), digest) << text;
}

TEST(Md5Test, AgreesWithMbedTlsAcrossLengthsAndSplits) {
  // The fixed seed gives the same data and the same splits on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);  // every block edge up to three blocks
  for (size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 300000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t ours[16], theirs[16];
    Md5::Digest(data.data(), n, ours);
    mbedtls_md5_ret(data.data(), n, theirs);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 16)) << "length " << n;
    // The same data fed in uneven pieces.
    Md5 split;
    for (size_t off = 0; off < n;) {
      // A piece may be 0 to 149 bytes long: empty, smaller than a 64-byte block or spanning
      // several. An empty piece must change nothing, and the loop simply draws again.
      size_t piece = std::min<size_t>(n - off, rng() % 150);
      split.Update(data.data() + off, piece);
      off += piece;
    }
    // Writes over the one-shot digest, so that one has to be compared before this point. At length
    // 0 the loop above is skipped and Final runs with no Update at all.
    split.Final(ours);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 16)) << "split, length " << n;
  }
}

}  // namespace
