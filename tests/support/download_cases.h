// The download job's cases, one list for the Linux station and for the
// Windows build under Wine: each ends with the line the operator sees and a
// record with its cause, and the slot works again after it.
#pragma once

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "package.h"
#include "pkgmaker.h"
#include "release_keys.h"
#include "station_harness.h"
#include "test_support.h"

namespace downloadcases {

// Comes to 1636 bytes, which makes four blocks, the last of 100 bytes. The "of 4" in the records'
// words rests on this count, so a change here must be carried into those strings.
constexpr size_t kBody = 3 * 512 + 100;  // three full blocks and a short one
// The image is the payload plus 128 bytes, and its body starts at byte 65536. Taking 128 off first
// leaves exactly kBody bytes of body: 65536 - 128 + 1636 = 67044 of payload, a 67172-byte image.
constexpr size_t kPayload = 65536 - 128 + kBody;

using testsupport::Release;
using testsupport::RequireRelease;
using testsupport::ServeGroup0;
using testsupport::SignatureOf;

// Shared by the four refusals over a signature: none, another key's, a changed image, a cut one.
// The operator's line is the same for them, so only the record's words in `why` tell them apart.
inline constexpr char kNotReleased[] = "message Firmware is not signed for release!";

// The rows name their fields with designated initializers, which must follow the order of
// declaration here. Moving a field breaks the rows that set it, and a new one needs a default that
// suits the rows leaving it out.
struct Case {
  const char* name;
  // Sets where the body ends. 65536 - 128 gives an image with no body, which still succeeds, while
  // one byte less is refused as too short. 66560 - 128 gives a body of 1024, two full blocks;
  // 66536 - 128 gives 1000, a full block and one of 488; the sequence row has 130 full blocks.
  size_t payload = kPayload;
  // Empty in the rows that need no preparation, and calling an empty std::function throws, so test
  // it first. Because the group exists by then, a setup can read its image and replace settings
  // such as URLZel-0 or MD5-0.
  std::function<void(harness::Station&)> setup{};  // after the group is made, before launch
  // Written as action@step, with an optional index that counts from 0 while the record's words
  // count blocks from 1: "unplug@data:2" is reported at block 3 of 4. A stall shows one block
  // later, since "stall@data:1" hits the write after it, also block 3.
  std::vector<std::string> faults{};
  // Not a fault of the terminal's answers but a mismatch with the station's settings, so whoever
  // runs the case has to act on this flag apart from `setup` and `faults`.
  bool unknownKeyHash = false;
  // Starts with "message" for a box that names no slot, or with "slot 1" and a state: in this
  // table 2 goes with success and 3 with failure.
  std::string expected;       // the line that ends the case
  // Stricter than flashesNothing: it is set where a station setting is unusable, a key's length or
  // the release key, so the job must end before its first request.
  bool sendsNothing = false;  // no byte may reach the terminal
  // Allows the exchange that comes before the transfer, and so suits refusals that depend on the
  // package or its image. AnyFrameSent gives the answer for it.
  bool flashesNothing = false;  // no frame of the transfer may reach the terminal
  // The job's record: its cause code ("none": a success) and a piece of its
  // words, on disk by the time the end shows.
  const char* cause = "none";
  // Only a fragment, to be looked for inside the record's words: the SHA-256 row stops after four
  // of the 64 expected digits. Left empty, it asks for nothing.
  std::string why{};
  // Run on the Windows build too: each case costs seconds under Wine, so the
  // ones whose path differs there (the port, the fetch, the key, a box).
  bool underWine = false;
};

inline const std::vector<Case>& All() {
  // Built once, on the first call, and kept until the program ends, so references to its rows stay
  // valid. The setups capture nothing and work only on the station handed to them.
  static const std::vector<Case> cases = {
      {.name = "success", .expected = "slot 1 2 Firmware downloaded successfully", .underWine = true},
      // A USB-serial bridge that hands each reply over in two pieces.
      {.name = "replies_in_two_pieces",
       .faults = {"split=2@goto", "split=2@keyhash", "split=2@start", "split=2@data", "split=2@hash", "split=2@revert"},
       .expected = "slot 1 2 Firmware downloaded successfully",
       .underWine = true},
      {.name = "key_n_length",
       .setup = [](harness::Station& s) { s.SetIni("DATABASE", "RSA_N", std::string(511, 'A')); },
       .expected = "message Firmware key N length is incorrect!",
       .sendsNothing = true,
       .cause = "station-key",
       .why = "RSA_N in DevPath.ini",
       .underWine = true},
      {.name = "key_e_length",
       .setup = [](harness::Station& s) { s.SetIni("DATABASE", "RSA_E", "1001"); },
       .expected = "message Firmware key E length is incorrect!",
       .sendsNothing = true,
       .cause = "station-key",
       .why = "RSA_E in DevPath.ini"},
      {.name = "key_d_length",
       .setup = [](harness::Station& s) { s.SetIni("DATABASE", "RSA_D", std::string(513, 'B')); },
       .expected = "message Firmware key D length is incorrect!",
       .sendsNothing = true,
       .cause = "station-key",
       .why = "RSA_D in DevPath.ini"},
      {.name = "goto_ccid_fail",
       .faults = {"text=FAIL@goto"},
       .expected = "slot 1 3 FAIL",
       .cause = "refused",
       .why = "answered GOTO CCID with \"FAIL\"",
       .underWine = true},
      // A terminal's answer that would steer a display is shown as text, on
      // the slot as in the launchers' lines.
      {.name = "goto_ccid_answer_that_steers_a_display",
       .faults = {"text=\x1b[2J\xe2\x80\xaeLIAF\x07@goto"},
       .expected = "slot 1 3 \\x1B[2J\\u202ELIAF\\x07",
       .cause = "bad-answer",
       .why = "garbled at GOTO CCID: received 1B \"[2J\" E2 80 AE \"LIAF\" 07"},
      {.name = "goto_ccid_silence",
       .faults = {"silence@goto"},
       .expected = "slot 1 3 [GOTO CCID] Recv Data is NULL",
       .cause = "no-answer",
       .why = "no answer within 5 s at GOTO CCID"},
      {.name = "bad_status_word",
       .faults = {"badstatus@keyhash"},
       .expected = "slot 1 3 Failed to get public key hash",
       .cause = "refused",
       .why = "status 6A 82, not 90 00"},
      {.name = "unknown_key_hash",
       .unknownKeyHash = true,
       .expected = "slot 1 3 public key hash data error",
       .cause = "unknown-key-hash",
       .why = "does not match KEYHASH-0, the only group set"},
      {.name = "data_frame_out_of_sequence",
       .faults = {"wrongseq@data:1"},
       .expected = "slot 1 3 update down error",
       .cause = "out-of-sequence",
       .why = "answer out of sequence at block 2 of 4: expected 04, received 05"},
      {.name = "data_frame_answered_with_noise",
       .faults = {"garbage=300@data:2"},
       .expected = "slot 1 3 update down error",
       .cause = "bad-answer",
       .why = "the answer was garbled at block 3 of 4"},
      {.name = "fetch_failure",
       .setup = [](harness::Station& s) { s.SetIni("DATABASE", "URLZel-0", s.UrlOf("/nothing-here.pkg")); },
       .expected = "message Failed to read the App, please contact the manufacturer!",
       .cause = "package",
       .why = "the package could not be fetched: the server answered HTTP status 404",
       .underWine = true},
      {.name = "header_failure",
       .setup =
           [](harness::Station& s) {
             // A second key pair, unrelated to the station's own. The package is built for this
             // one and is really served, so the fetch succeeds and the job fails at the header;
             // the box is the same as for a failed fetch, and `why` separates the two.
             pkgmaker::StationKey other;
             pkgmaker::MakeStationKey(other);
             auto pkg = pkgmaker::BuildPackage(other.N, other.E, pkgmaker::DefaultHeader("x"),
                                               std::vector<uint8_t>(kPayload, 1));
             s.SetIni("DATABASE", "URLZel-0", s.Serve("/foreign.pkg", *pkg));
           },
       .expected = "message Failed to read the App, please contact the manufacturer!",
       .cause = "package",
       .why = "header"},
      {.name = "wrong_md5",
       .setup = [](harness::Station& s) { s.SetIni("COS", "MD5-0", "0123456789abcdef0123456789abcdef"); },
       .expected = "message File acquisition failed, or MD5 checksum is incorrect",
       .cause = "image",
       .why = "image MD5 differs: MD5-0 expects 0123456789abcdef0123456789abcdef",
       .underWine = true},
      {.name = "start_frame_refused",
       .faults = {"result01@start"},
       .expected = "slot 1 3 update start error",
       .cause = "refused",
       .why = "the terminal refused the start frame with status \"01\""},
      {.name = "data_frame_refused",
       .faults = {"result01@data:1"},
       .expected = "slot 1 3 update down error",
       .cause = "refused",
       .why = "the terminal refused block 2 of 4 with status \"01\"",
       .underWine = true},
      {.name = "digest_frame_refused",
       .faults = {"result01@hash"},
       .expected = "slot 1 3 upate hash error",
       .cause = "refused",
       .why = "the terminal refused the digest frame"},
      {.name = "revert_app_fails",
       .faults = {"text=FAIL@revert"},
       .expected = "slot 1 3 The security chip failed to reset",
       .cause = "refused",
       .why = "answered REVERT APP with \"FAIL\""},
      {.name = "unplug_mid_transfer",
       .faults = {"unplug@data:2"},
       .expected = "slot 1 3 update down error",
       .cause = "unplugged",
       .why = "unplugged at block 3 of 4",
       .underWine = true},
      // Plugged but taking no more data: the next frame's write is bounded.
      {.name = "stops_taking_data",
       .faults = {"stall@data:1"},
       .expected = "slot 1 3 update down error",
       .cause = "not-taking-data",
       .why = "the terminal took no data at block 3 of 4",
       .underWine = true},
      // Only released firmware: the table of package cases.
      {.name = "release_signed_by_the_line_key",
       .setup = [](harness::Station& s) { RequireRelease(s); },
       .expected = "slot 1 2 Firmware downloaded successfully",
       .underWine = true},
      {.name = "release_unsigned_package",
       .setup =
           [](harness::Station& s) {
             RequireRelease(s);
             // The empty signature stands for a package without one. The release key is required
             // first, since without that setting a package is flashed whatever its signature.
             ServeGroup0(s, {});
           },
       .expected = kNotReleased,
       .flashesNothing = true,
       .cause = "signature",
       .why = "the package is not signed by a release key",
       .underWine = true},
      {.name = "release_signed_by_another_key",
       .setup =
           [](harness::Station& s) {
             RequireRelease(s);
             // The signature is made over the very image that is served, so the key is the one
             // thing wrong with it.
             ServeGroup0(s, SignatureOf(*Release().other, s.GroupOf(0).image));
           },
       .expected = kNotReleased,
       .flashesNothing = true,
       .cause = "signature",
       .why = "which is not a release key of this station",
       .underWine = true},
      {.name = "release_image_changed_after_signing",
       .setup =
           [](harness::Station& s) {
             RequireRelease(s);
             // A copy, because the signature below must still be made from the group's untouched
             // image.
             std::vector<uint8_t> changed = s.GroupOf(0).image;
             // XOR with a nonzero value is certain to change the byte, and the length stays the
             // same. The seventh byte from the end lies in the last, short block, so a check that
             // stopped early would miss it.
             changed[changed.size() - 7] ^= 0x5A;
             ServeGroup0(s, SignatureOf(*Release().line, s.GroupOf(0).image), changed);
           },
       .expected = kNotReleased,
       .flashesNothing = true,
       .cause = "signature",
       .why = "it was changed after it was signed",
       .underWine = true},
      {.name = "release_signature_cut",
       .setup =
           [](harness::Station& s) {
             RequireRelease(s);
             std::vector<uint8_t> cut = SignatureOf(*Release().line, s.GroupOf(0).image);
             // Keeps the first 40 bytes, so a signature is present but incomplete, which the
             // record words differently from a missing one. It counts as a cut only while a whole
             // signature is longer than 40 bytes.
             cut.resize(40);
             ServeGroup0(s, cut);
           },
       .expected = kNotReleased,
       .flashesNothing = true,
       .cause = "signature",
       .why = "the package's signature is cut",
       .underWine = true},
      // A key's change-over: the old key in a file beside DevPath.ini, the new one in it.
      {.name = "release_two_keys_configured",
       .setup =
           [](harness::Station& s) {
             testsupport::WriteFile(s.StationDir() + "/release-2026.pem", release::PemOf(Release().line->Key()));
             // Two entries parted by a semicolon: a file name, found in the station's folder, and
             // a key written out in the setting itself.
             RequireRelease(s, "release-2026.pem; " + release::SettingOf(Release().other->Key()));
             // Signed with the second entry's key, so success needs the whole list to be read. The
             // same key is refused in release_signed_by_another_key, where it is not configured.
             ServeGroup0(s, SignatureOf(*Release().other, s.GroupOf(0).image));
           },
       .expected = "slot 1 2 Firmware downloaded successfully",
       .underWine = true},
      // A station without a release key flashes a signed package as any other.
      {.name = "release_no_key_configured",
       .setup = [](harness::Station& s) { ServeGroup0(s, SignatureOf(*Release().line, s.GroupOf(0).image)); },
       .expected = "slot 1 2 Firmware downloaded successfully",
       .underWine = true},
      {.name = "release_key_setting_unusable",
       .setup = [](harness::Station& s) { s.SetIni("PACKAGE", "ReleaseKey", "release-2027.pem"); },
       .expected = "message Firmware release key setting is incorrect!",
       .sendsNothing = true,
       .cause = "signature",
       .why = "release-2027.pem cannot be read",
       .underWine = true},
      {.name = "sha256_matches",
       .setup =
           [](harness::Station& s) {
             std::string sha = package::ImageSha256(s.GroupOf(0).image.data(),
                                                    static_cast<uint32_t>(s.GroupOf(0).image.size()));
             // Upper case makes the row show that the digest is compared without regard to case.
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF.
             for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             s.SetIni("COS", "SHA256-0", sha);
           },
       .expected = "slot 1 2 Firmware downloaded successfully"},
      {.name = "sha256_differs",
       .setup = [](harness::Station& s) { s.SetIni("COS", "SHA256-0", std::string(64, 'a')); },
       .expected = "message File acquisition failed, or SHA256 checksum is incorrect",
       .flashesNothing = true,
       .cause = "image",
       .why = "image SHA-256 differs: SHA256-0 expects aaaa",
       .underWine = true},
      {.name = "image_shorter_than_65536",
       .payload = 65536 - 128 - 1,
       .expected = "slot 1 3 Firmware image is too short",
       .cause = "image",
       .why = "without a body"},
      {.name = "image_of_exactly_65536",
       .payload = 65536 - 128,
       .expected = "slot 1 2 Firmware downloaded successfully"},
      {.name = "image_of_66560", .payload = 66560 - 128, .expected = "slot 1 2 Firmware downloaded successfully"},
      {.name = "image_of_66536", .payload = 66536 - 128, .expected = "slot 1 2 Firmware downloaded successfully"},
      {.name = "sequence_wraps_after_254",
       .payload = 65536 - 128 + 130 * 512,
       .expected = "slot 1 2 Firmware downloaded successfully"},
  };
  return cases;
}

// Whether any frame of the transfer reached the terminal.
inline bool AnyFrameSent(termsim::TerminalSimulator& t) {
  // The length test comes first, so an empty or one-byte request is never indexed. It also leaves
  // out requests of 10 bytes or fewer that start with "QR".
  for (const auto& r : t.Requests())
    if (r.size() > 10 && r[0] == 'Q' && r[1] == 'R') return true;
  // Also the answer when the terminal got other requests, or none at all, so it cannot stand in
  // for the sendsNothing check.
  return false;
}

inline std::vector<Case> UnderWine() {
  // Copies in the table's order, which the caller owns and may change without touching All().
  std::vector<Case> some;
  for (const Case& c : All())
    if (c.underWine) some.push_back(c);
  return some;
}

}  // namespace downloadcases
