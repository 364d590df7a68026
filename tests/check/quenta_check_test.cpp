// quenta-check against real station folders: a real DevPath.ini, the real
// helper library, packages from a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "line_servers.h"
#include "pkgmaker.h"
#include "release_keys.h"
#include "soft_token.h"
#include "station_harness.h"
#include "test_support.h"

using harness::Station;

namespace {

// Comes to 66439 bytes, which is no multiple of 512: 129 times 512 is 66048, with 391 left over.
// The short_image fault uses 1000 instead, to get an image that is too short.
constexpr size_t kPayload = 65536 - 128 + 2 * 512 + 7;

using Outcome = testsupport::CommandResult;

// The arguments go into a command line as they stand, so callers put single quotes round paths.
// Error output is joined to normal output, which lets the tests look for a reason without caring
// which stream carried it.
Outcome RunCheck(const std::string& args) {
  return testsupport::RunCommand(testsupport::BinDir() + "/quenta-check " + args + " 2>&1");
}

// A station whose configuration is whole and good: key, group 0 with its
// package, two AT ports bound.
class CheckTest : public ::testing::Test {
 protected:
  // Runs before each test on a station of that test's own, so a test may spoil the station without
  // mending it afterwards. Ports 11 and 12 take slots 1 and 2; the binding tests count on slot 3
  // being the first free one.
  void SetUp() override {
    station.WriteKey();
    station.AddGroup(0, kPayload);
    station.BindAt({11, 12});
  }
  // Runs the check on this station and also looks for key material in what it printed, so each
  // test that goes through here guards against a leak as well. The expectation is not fatal: the
  // caller still gets the outcome to judge.
  Outcome Check(const std::string& extra = "") {
    Outcome r = RunCheck("--folder '" + station.StationDir() + "' --root '" + station.Root() + "' " + extra);
    const std::string near = station.SecretNear(r.output);
    EXPECT_TRUE(near.empty()) << "secret text in the output near: " << near;
    return r;
  }
  Station station{testsupport::BinDir()};
};

// The line of check `name`, or "".
std::string LineOf(const std::string& out, const std::string& name) {
  // Looks for the name with a space after it, so that "key.RSA_D" does not stop at the line of
  // "key.RSA_DP". A hit counts only in the name's own column; the same word inside another line's
  // reason is passed over and the search goes on.
  size_t at = 0;
  while ((at = out.find(name + " ", at)) != std::string::npos) {
    const size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(start, end - start);
    // A verdict of four letters and two spaces fill columns 0 to 5, so in "PASS  key.checks" the
    // name starts at column 6. The size test comes first because compare throws when its start
    // lies beyond the end of the line.
    if (line.size() > 6 && line.compare(6, name.size() + 1, name + " ") == 0) return line;
    at += name.size();
  }
  return {};
}

TEST_F(CheckTest, AWholeGoodStationPasses) {
  const Outcome r = Check();
  // The status stays 0 although group0.sha256 and key.where are expected to be WARN below: a
  // warning alone does not fail the station.
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"key.RSA_N", "key.RSA_QP", "key.checks", "group0.keyhash", "group0.fetch", "group0.header",
                           "group0.md5", "group0.image", "bindings.counts", "bindings.at"})
    EXPECT_EQ(LineOf(r.output, name).rfind("PASS", 0), 0u) << name << "\n" << r.output;
  EXPECT_NE(LineOf(r.output, "group0.fetch").find(" ms from http://127.0.0.1:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("0 failed"), std::string::npos) << r.output;
  EXPECT_EQ(LineOf(r.output, "group1.fetch"), "") << "an unused group is not checked";
  // MD5 alone guards the image: said, with what to set.
  EXPECT_EQ(LineOf(r.output, "group0.sha256").rfind("WARN", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "group0.sha256").find("set SHA256-0="), std::string::npos) << r.output;
  EXPECT_NE(LineOf(r.output, "group0.header").find("proves nothing of who made the image"), std::string::npos);
  // A key in the clear works, and the engineer is told where it belongs.
  EXPECT_EQ(LineOf(r.output, "key.where").rfind("WARN", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "key.where").find("quenta-pkg move-key --ini DevPath.ini --to pkcs11:"), std::string::npos)
      << r.output;
}

// The key readable by every user fails the check, with the fix in this
// platform's words; the station's own group reading it is the set-up.
TEST_F(CheckTest, TheKeyFileReadableByEveryUserFails) {
  struct Row {
    mode_t mode;
    int status;
    const char* line;
  };
  // The last octal digit decides: 0644 and 0604 both let other users read and fail, whether or not
  // the group may read. 0640 and 0600 both pass, but with different words, so the rows compare the
  // text and not the verdict alone.
  for (const Row& row :
       {Row{0644, 1, "FAIL  file.access      DevPath.ini can be read by every user of this computer"},
        Row{0604, 1, "FAIL  file.access      DevPath.ini can be read by every user of this computer"},
        Row{0640, 0, "PASS  file.access      DevPath.ini is readable by the station's own groups only"},
        Row{0600, 0, "PASS  file.access      DevPath.ini is not readable by other users"}}) {
    ASSERT_EQ(::chmod(station.DevPath().c_str(), row.mode), 0);
    const Outcome r = Check();
    EXPECT_EQ(r.status, row.status) << r.output;
    const std::string line = LineOf(r.output, "file.access");
    EXPECT_EQ(line.rfind(row.line, 0), 0u) << std::oct << row.mode << "\n" << r.output;
    if (row.status != 0) {
      EXPECT_NE(line.find("quenta-pkg protect --ini DevPath.ini --group"), std::string::npos) << line;
    }
  }
}

// [SLOTS] SuspectAfter is read as the station reads it; a value the station
// would not take is said before the shift.
TEST_F(CheckTest, SuspectAfterIsReadAsTheStationReadsIt) {
  // The values sit at the edges of what is taken: 1 and 101 lie just outside 2 to 100, "3x" has
  // text after its number and "-2" is negative. 0 is accepted as "never" but still warned of.
  const struct {
    const char* value;  // nullptr: unset
    const char* line;
  } rows[] = {
      {nullptr, "PASS  slots.suspect    a slot is marked suspect after 3 failed jobs of different units in a row (the default)"},
      {"5", "PASS  slots.suspect    a slot is marked suspect after 5 failed jobs"},
      {"0", "WARN  slots.suspect    [SLOTS] SuspectAfter=0: no slot is ever marked suspect"},
      {"1", "WARN  slots.suspect    [SLOTS] SuspectAfter=1 is not 0 (never) or 2 to 100: the station marks a slot "
            "suspect after 3 failed jobs"},
      {"101", "WARN  slots.suspect    [SLOTS] SuspectAfter=101 is not 0"},
      {"3x", "WARN  slots.suspect    [SLOTS] SuspectAfter=3x is not 0"},
      {"-2", "WARN  slots.suspect    [SLOTS] SuspectAfter=-2 is not 0"},
  };
  for (const auto& row : rows) {
    // The station is the same for all rows and a written value stays in DevPath.ini, so the unset
    // row has to come first.
    if (row.value) station.SetIni("SLOTS", "SuspectAfter", row.value);
    const Outcome r = Check();
    EXPECT_EQ(LineOf(r.output, "slots.suspect").rfind(row.line, 0), 0u)
        << (row.value ? row.value : "unset") << "\n" << r.output;
  }
}

// Whoever may change the station's folder, a program in it or its helper
// library runs code as the station: only the administrators may.
TEST_F(CheckTest, WhatTheStationRunsIsChangedByTheAdministratorsOnly) {
  const std::string dir = station.StationDir();
  const std::string library = dir + "/libZRUtil.so";
  // A copy of its own, so that its rights are the station's, not the build's.
  const std::string bytes = testsupport::ReadFile(library);
  ASSERT_FALSE(bytes.empty());
  // Removed before it is written again: if the name is a link, writing to it would change the file
  // it leads to instead of making a new one here.
  ASSERT_EQ(::unlink(library.c_str()), 0);
  testsupport::WriteFile(library, bytes);
  testsupport::WriteFile(dir + "/quenta", "#!/bin/sh\n");
  struct Row {
    const char* path;  // under the station's folder
    mode_t mode;
    gid_t group;       // (gid_t)-1: as it is
    const char* line;
  };
  // The group's write bit is judged by who the group is: 0775 fails with group 100 and passes with
  // group 0. The last two rows leave the folder alone and loosen one file in it, so a good folder
  // does not hide a bad file.
  const Row rows[] = {
      {"", 0755, static_cast<gid_t>(-1), "PASS  folder.writers   only the administrators may change"},
      {"", 0777, static_cast<gid_t>(-1), "FAIL  folder.writers   the station's folder or what it runs can be changed"},
      {"", 0775, 100, "FAIL  folder.writers   the station's folder or what it runs can be changed"},
      {"", 0775, 0, "PASS  folder.writers"},
      {"/libZRUtil.so", 0666, static_cast<gid_t>(-1), "FAIL  folder.writers"},
      {"/quenta", 0757, static_cast<gid_t>(-1), "FAIL  folder.writers"},
  };
  for (const Row& row : rows) {
    if (row.group != static_cast<gid_t>(-1) && ::geteuid() != 0) continue;  // a group of one's own needs root
    const std::string path = dir + row.path;
    // Folder, library and program are all put back before the row's own change, so that a failure
    // can come only from the path this row names.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(library.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir + "/quenta").c_str(), 0755), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(-1), 0), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    if (row.group != static_cast<gid_t>(-1)) {
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), row.group), 0);
    }
    const Outcome r = Check();
    const std::string line = LineOf(r.output, "folder.writers");
    EXPECT_EQ(line.rfind(row.line, 0), 0u) << row.path << " " << std::oct << row.mode << "\n" << r.output;
    if (line.rfind("FAIL", 0) == 0) {
      EXPECT_EQ(r.status, 1);
      // The line has to name the very path that was loosened; for the rows with an empty path that
      // is the station's folder itself.
      EXPECT_NE(line.find(path + " by "), std::string::npos) << line;
      EXPECT_NE(line.find("chmod go-w"), std::string::npos) << line;
    }
  }
  ::chmod(dir.c_str(), 0755);
}

// Whoever may swap a folder above the station's swaps the whole station:
// the folders up to the root are checked (a folder everyone writes but that
// keeps others' entries, as /tmp does, is no way in).
TEST_F(CheckTest, TheFoldersAboveTheStationAreTheAdministratorsToo) {
  const std::string parent = station.Root();  // the station's folder is its "station"
  struct Row {
    mode_t mode;
    gid_t group;  // (gid_t)-1: as it is
    uid_t owner;  // (uid_t)-1: as it is
    const char* verdict;
    const char* says;
  };
  // 0777 and 01777 differ only in the sticky bit, which keeps users from renaming or removing
  // entries they do not own; that turns the verdict from FAIL to PASS. The last row has an
  // ordinary mode and fails through its owner alone.
  const Row rows[] = {
      {0755, static_cast<gid_t>(-1), static_cast<uid_t>(-1), "PASS", "only the administrators may move"},
      {0777, static_cast<gid_t>(-1), static_cast<uid_t>(-1), "FAIL", " by every user"},
      {01777, static_cast<gid_t>(-1), static_cast<uid_t>(-1), "PASS", "only the administrators may move"},
      {0775, 100, static_cast<uid_t>(-1), "FAIL", " by the group "},
      {0755, static_cast<gid_t>(-1), 12345, "FAIL", " by its owner 12345"},
  };
  for (const Row& row : rows) {
    if ((row.group != static_cast<gid_t>(-1) || row.owner != static_cast<uid_t>(-1)) && ::geteuid() != 0) continue;
    // The mode is shown in decimal here: 0755 appears as 493 and 0777 as 511.
    SCOPED_TRACE(std::to_string(row.mode));
    ASSERT_EQ(::chmod(parent.c_str(), row.mode), 0);
    // An owner or group of -1 tells chown to leave that one as it is, so rows without a change of
    // owner run without root too.
    ASSERT_EQ(::chown(parent.c_str(), row.owner, row.group), 0);
    const Outcome r = Check();
    const std::string line = LineOf(r.output, "folder.chain");
    EXPECT_EQ(line.rfind(row.verdict, 0), 0u) << r.output;
    EXPECT_NE(line.find(row.says), std::string::npos) << line;
    if (std::string(row.verdict) == "FAIL") {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(line.find(parent + " by "), std::string::npos) << line;
    }
    // Mode, owner and group are put back after each row, because a row that says "as it is" would
    // otherwise inherit the group 100 or the owner 12345 of the row before.
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(parent.c_str(), 0, 0), 0);
    }
  }
}

// Every other file that holds the key is audited like the key file: the
// backups keygen keeps (the administrators' only) and what a cut save left.
TEST_F(CheckTest, EveryCopyOfTheKeyIsAudited) {
  struct Row {
    const char* name;
    mode_t mode;
    int status;
    const char* line;
  };
  // The copies are made from the station's real key file, so they hold the key and do not merely
  // bear a telling name.
  const std::string key = testsupport::ReadFile(station.DevPath());
  // Name and mode decide together. A keygen backup passes at 0600, warns at 0640 and fails at
  // 0644; a file left by a cut save warns even at 0600, since it should not be lying there. Only
  // the rows that other users can read raise the status to 1.
  for (const Row& row :
       {Row{"DevPath.ini.key-20261217-060000", 0600, 0, "PASS  file.copies      1 other file(s) hold the key"},
        Row{"DevPath.ini.key-20261217-060000", 0644, 1, "FAIL  file.copies      DevPath.ini.key-20261217-060000"},
        Row{"DevPath.ini.key-20261217-060000", 0640, 0, "WARN  file.copies      DevPath.ini.key-20261217-060000"},
        Row{"DevPath.ini.~4242-1.old", 0600, 0, "WARN  file.copies      DevPath.ini.~4242-1.old is a whole copy"},
        Row{"DevPath.ini.~4242-1.old", 0604, 1, "FAIL  file.copies      DevPath.ini.~4242-1.old"}}) {
    const std::string copy = station.StationDir() + "/" + row.name;
    testsupport::WriteFile(copy, key);
    ASSERT_EQ(::chmod(copy.c_str(), row.mode), 0);
    const Outcome r = Check();
    EXPECT_EQ(r.status, row.status) << row.name << " " << std::oct << row.mode << "\n" << r.output;
    EXPECT_EQ(LineOf(r.output, "file.copies").rfind(row.line, 0), 0u) << row.name << "\n" << r.output;
    // Removed before the next row, so that each run finds one copy, as the "1 other file(s)" row
    // expects, and the last check finds none.
    std::filesystem::remove(copy);
  }
  EXPECT_EQ(LineOf(Check().output, "file.copies"), "") << "no copy, nothing said";
}

// One way to break a good station and the line that must report it. The fault is applied after
// SetUp, so whatever fails comes from it.
struct Fault {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::function<void(Station&)> spoil;
  const char* check;     // the line that fails
  const char* because;   // a piece of its reason
};

// Gives a number of the same length that surely differs: a '1' becomes '3' and any other digit
// becomes '1', so "A7F" changed at 1 is "A1F" and "A1F" is "A3F". Length and digit checks still
// pass, which leaves the arithmetic to find the fault. The position must lie inside the text.
std::string WithDigitChanged(std::string hex, size_t at) {
  hex[at] = hex[at] == '1' ? '3' : '1';
  return hex;
}

// Takes the whole good station from CheckTest and one row of kFaults as its parameter, so each row
// runs as a test with a station of its own.
class CheckFaults : public CheckTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(CheckFaults, FailWithTheirCause) {
  GetParam().spoil(station);
  const Outcome r = Check();
  // Pins the status at 1, a check that ran and failed; 2 is kept for a check that could not run at
  // all.
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string line = LineOf(r.output, GetParam().check);
  EXPECT_EQ(line.rfind("FAIL", 0), 0u) << r.output;
  EXPECT_NE(line.find(GetParam().because), std::string::npos) << line;
}

// The rows named "missing" pass an empty value: the check reports an empty key part as missing.
void Set(Station& s, const char* section, const char* key, const std::string& value) { s.SetIni(section, key, value); }

// The lambdas run only inside their test, so building this table at program start makes no key and
// touches no station. The length rows sit one step outside what is allowed: 511 and 513 characters
// where 512 are needed, and 4 and 7 where 5 or 6 are. The rows that change a single digit keep the
// length and must be caught by key.checks.
const Fault kFaults[] = {
    {"n_missing", [](Station& s) { Set(s, "DATABASE", "RSA_N", ""); }, "key.RSA_N", "RSA_N is missing"},
    {"e_missing", [](Station& s) { Set(s, "DATABASE", "RSA_E", ""); }, "key.RSA_E", "RSA_E is missing"},
    {"d_missing", [](Station& s) { Set(s, "DATABASE", "RSA_D", ""); }, "key.RSA_D", "RSA_D is missing"},
    {"p_missing", [](Station& s) { Set(s, "DATABASE", "RSA_P", ""); }, "key.RSA_P", "RSA_P is missing"},
    {"q_missing", [](Station& s) { Set(s, "DATABASE", "RSA_Q", ""); }, "key.RSA_Q", "RSA_Q is missing"},
    {"dp_missing", [](Station& s) { Set(s, "DATABASE", "RSA_DP", ""); }, "key.RSA_DP", "RSA_DP is missing"},
    {"dq_missing", [](Station& s) { Set(s, "DATABASE", "RSA_DQ", ""); }, "key.RSA_DQ", "RSA_DQ is missing"},
    {"qp_missing", [](Station& s) { Set(s, "DATABASE", "RSA_QP", ""); }, "key.RSA_QP", "RSA_QP is missing"},
    {"n_511", [](Station& s) { Set(s, "DATABASE", "RSA_N", Station::Key().N.substr(1)); }, "key.RSA_N",
     "has 511 characters; the job needs 512 and stops with \"Firmware key N length is incorrect!\""},
    {"e_4", [](Station& s) { Set(s, "DATABASE", "RSA_E", "1001"); }, "key.RSA_E", "has 4 characters; the job needs 5 or 6"},
    {"e_7", [](Station& s) { Set(s, "DATABASE", "RSA_E", "0010001"); }, "key.RSA_E", "has 7 characters"},
    {"d_513", [](Station& s) { Set(s, "DATABASE", "RSA_D", Station::Key().D + "1"); }, "key.RSA_D", "has 513 characters"},
    // An editor that wrapped the long line: half of P is left, which no
    // length check of P catches.
    {"p_wrapped",
     [](Station& s) {
       // Edited as raw text, because the line break has to fall inside a value.
       std::string ini = testsupport::ReadFile(s.DevPath());
       const size_t at = ini.find("RSA_P=");
       ASSERT_NE(at, std::string::npos);
       // The 6 steps over "RSA_P=" and the 128 over the first half of P's 256 digits, so the
       // second half lands on a line without a key name.
       ini.insert(at + 6 + 128, "\r\n");
       testsupport::WriteFile(s.DevPath(), ini);
     },
     "key.RSA_P", "RSA_P goes on onto line "},
    {"p_not_hex", [](Station& s) { Set(s, "DATABASE", "RSA_P", "12G4"); }, "key.RSA_P",
     "not a hexadecimal number (character 3 of 4"},
    {"p_not_a_factor", [](Station& s) { Set(s, "DATABASE", "RSA_P", WithDigitChanged(Station::Key().P, 255)); },
     "key.checks", "N is not P times Q"},
    {"d_not_an_inverse", [](Station& s) { Set(s, "DATABASE", "RSA_D", WithDigitChanged(Station::Key().D, 300)); },
     "key.checks", "D is not the inverse of E"},
    {"dp_wrong", [](Station& s) { Set(s, "DATABASE", "RSA_DP", WithDigitChanged(Station::Key().DP, 100)); },
     "key.checks", "DP is not D modulo P-1"},
    {"hash_63", [](Station& s) { Set(s, "DATABASE", "KEYHASH-0", std::string(63, 'A')); }, "group0.keyhash",
     "not 64 hex digits (63 characters)"},
    {"url_refused", [](Station& s) { Set(s, "DATABASE", "URLZel-0", "ftp://127.0.0.1/group0.pkg"); }, "group0.fetch",
     "ftp"},
    {"not_found", [](Station& s) { Set(s, "DATABASE", "URLZel-0", s.UrlOf("/absent.pkg")); }, "group0.fetch",
     "HTTP status 404, not 200"},
    {"html_page",
     [](Station& s) {
       std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>" + std::string(400, ' ') +
                          "</body></html>\n";
       // Served by the same server as a real package, so what fails is the header's content and
       // not the download; the reason has to call it a web page.
       Set(s, "DATABASE", "URLZel-0", s.Serve("/login.html", std::vector<uint8_t>(page.begin(), page.end())));
     },
     "group0.header", "a web page, not a package"},
    {"other_key",
     [](Station& s) {
       pkgmaker::StationKey other;
       // A failed ASSERT leaves only this lambda; the test itself goes on and runs the check on a
       // station that is not yet spoiled.
       ASSERT_TRUE(pkgmaker::MakeStationKey(other));
       // A well-formed package made for someone else's key, so the only thing wrong with it is
       // that the station's key does not open its header.
       const auto pkg = pkgmaker::BuildPackage(other.N, other.E, pkgmaker::DefaultHeader("other"),
                                               std::vector<uint8_t>(kPayload, 7));
       Set(s, "DATABASE", "URLZel-0", s.Serve("/other.pkg", *pkg));
     },
     "group0.header", "does not open with this station's key"},
    {"altered_header",
     [](Station& s) {
       // Built with the station's own N and E, unlike the row above, so the header opens; the last
       // argument makes the builder alter it, and the SHA-256 comparison has to notice.
       const auto pkg = pkgmaker::BuildPackage(Station::Key().N, Station::Key().E, pkgmaker::DefaultHeader("x"),
                                               std::vector<uint8_t>(kPayload, 7), true);
       Set(s, "DATABASE", "URLZel-0", s.Serve("/altered.pkg", *pkg));
     },
     "group0.header", "SHA-256 does not match"},
    {"wrong_md5", [](Station& s) { Set(s, "COS", "MD5-0", std::string(32, '0')); }, "group0.md5",
     "MD5-0 is 00000000000000000000000000000000; the image's MD5 is "},
    {"short_image",
     [](Station& s) {
       // Replaces the 66439-byte group 0 of SetUp with one of 1000 bytes, for which group0.image
       // must fail as having no body.
       const auto& g = s.AddGroup(0, 1000);
       (void)g;
     },
     "group0.image", "has no body"},
    {"duplicate_binding", [](Station& s) { s.BindAt({11, 12, 11}); }, "bindings.at", "COM11 is bound to slots 1 and 3"},
    {"binding_not_com", [](Station& s) { Set(s, "BINDINGAT", "1", "/dev/ttyUSB0"); }, "bindings.at",
     "BINDINGAT/1 (slot 2) is \"/dev/ttyUSB0\", not COM<n>"},
    {"count_11", [](Station& s) { Set(s, "COUNTS", "AT", "11"); }, "bindings.counts", "COUNTS/AT is 11; the station has 10"},
    {"duplicate_keyhash",
     [](Station& s) {
       // Writes group 0's hash as two lower-case hex digits a byte and gives it to group 2. The
       // station takes the first group that matches, so group 2 could never be reached.
       std::string hex;
       char two[3];
       for (uint8_t b : Station::HashOf(0)) {
         std::snprintf(two, sizeof two, "%02x", b);
         hex += two;
       }
       Set(s, "DATABASE", "KEYHASH-2", hex);
     },
     "group2.keyhash", "KEYHASH-2 equals KEYHASH-0: the station takes group 0 for those terminals, so group 2 is never chosen"},
    {"nothing_bound", [](Station& s) { Set(s, "COUNTS", "AT", "0"); }, "bindings.at",
     "no AT port is bound: a terminal on any port shows on slot 1, one at a time"},
    {"zel_duplicate",
     [](Station& s) {
       // The count has to be 2 for both entries to be read. Keys 0 and 1 in the file are rows 1
       // and 2 in the message, just as BINDINGAT/1 is slot 2.
       Set(s, "COUNTS", "Zel", "2");
       Set(s, "LOCATION INFO", "0", "Port_#0001.Hub_#0002");
       Set(s, "LOCATION INFO", "1", "Port_#0001.Hub_#0002");
     },
     "bindings.zel", "is bound to rows 1 and 2"},
    {"sha256_differs", [](Station& s) { Set(s, "COS", "SHA256-0", std::string(64, 'a')); }, "group0.sha256",
     "SHA256-0 is aaaa"},
    {"release_unsigned",
     [](Station& s) {
       // Signatures are required first; the same group 0 is then served with an empty one, so the
       // missing signature is all that is wrong.
       testsupport::RequireRelease(s);
       testsupport::ServeGroup0(s, {});
     },
     "group0.release", "the package is not signed by a release key"},
    {"release_by_another_key",
     [](Station& s) {
       testsupport::RequireRelease(s);
       // The signature is made over the right image, but by a key the station does not list. The
       // reason must name the signer as the fault.
       testsupport::ServeGroup0(s, testsupport::SignatureOf(*testsupport::Release().other, s.GroupOf(0).image));
     },
     "group0.release", "which is not a release key of this station"},
    {"release_key_unreadable", [](Station& s) { Set(s, "PACKAGE", "ReleaseKey", "gone.pem"); }, "release.keys",
     "gone.pem cannot be read"},
    // Whoever may change the release key chooses what is flashed.
    {"release_file_anyone_writes",
     [](Station& s) {
       const std::string pem = s.StationDir() + "/release.pem";
       // The file holds the proper release key; only mode 0666, set next, is at fault. This keeps
       // the check of the file's rights apart from the check of its content.
       testsupport::WriteFile(pem, release::PemOf(testsupport::Release().line->Key()));
       ::chmod(pem.c_str(), 0666);
       testsupport::RequireRelease(s, "release.pem");
     },
     "release.file", "whoever changes the release key chooses which firmware the station flashes"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CheckFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A station that flashes released firmware only says whose it is.
TEST_F(CheckTest, TheReleaseKeysAndWhoSignedEachGroup) {
  testsupport::RequireRelease(station);
  const Outcome r = Check();
  EXPECT_EQ(r.status, 0) << r.output;
  // The key's id is worked out from the key itself and then expected in both release lines, so the
  // text does not depend on which key the tests use.
  const std::string id = release::KeyIdText(testsupport::Release().line->Key().id);
  EXPECT_EQ(LineOf(r.output, "release.keys").rfind("PASS", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "release.keys").find("1 release key(s): " + id), std::string::npos) << r.output;
  // Compared as a whole line, padding included, where most checks compare only the start: any
  // change to the wording or the columns shows here.
  EXPECT_EQ(LineOf(r.output, "group0.release"),
            "PASS  group0.release   the image is signed by the release key " + id +
                " (key 1 of [PACKAGE] ReleaseKey): it is released firmware");
  // On the unsigned station this line is a WARN that asks for SHA256-0. With a release signature
  // nothing has to be set, because the signature already covers the image.
  EXPECT_EQ(LineOf(r.output, "group0.sha256").rfind("PASS", 0), 0u) << "the signature guards the image";
}

// What the station will do with a terminal on a port bound to no slot.
TEST_F(CheckTest, TheBindingsSayWhereOtherPortsShow) {
  struct Row {
    std::vector<int> ports;
    const char* says;
  };
  // With slots 1 and 2 bound, an unknown port goes to the first free slot, 3. With all ten bound
  // there is no free slot, so the message has to change from "shows on" to "is refused".
  for (const Row& row : {Row{{11, 12}, "2 slot(s) bound, each to its own COM port; a terminal on any other port shows "
                                       "on slot 3, one at a time"},
                         Row{{11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                             "10 slot(s) bound, each to its own COM port; a terminal on any other port is refused"}}) {
    station.BindAt(row.ports);
    const Outcome r = Check();
    EXPECT_NE(LineOf(r.output, "bindings.at").find(row.says), std::string::npos) << r.output;
  }
}

TEST_F(CheckTest, AnEmptyUrlIsAWarning) {
  // url_refused and not_found fail this same line; an empty address only warns and leaves the
  // status at 0.
  station.SetIni("DATABASE", "URLZel-0", "");
  const Outcome r = Check();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(LineOf(r.output, "group0.fetch").rfind("WARN", 0), 0u) << r.output;
}

// A check that an earlier failure leaves nothing to work on is shown and
// counted as skipped.
TEST_F(CheckTest, SkippedChecksAreShownAndCounted) {
  // The address is on the running server but has nothing behind it, so the fetch fails and
  // whatever needs the package has no input.
  station.SetIni("DATABASE", "URLZel-0", station.UrlOf("/absent.pkg"));
  const Outcome r = Check();
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"group0.header", "group0.md5", "group0.sha256", "group0.image", "group0.release"})
    EXPECT_EQ(LineOf(r.output, name).rfind("SKIP", 0), 0u) << name << "\n" << r.output;
  EXPECT_NE(LineOf(r.output, "group0.md5").find("not checked: the package could not be fetched"), std::string::npos);
  // The 5 stands for the five names in the loop above; a new check that depends on the package
  // changes both. The line break fixes the count as the last thing on its line.
  EXPECT_NE(r.output.find(" failed, 5 skipped\n"), std::string::npos) << r.output;
}

// With --root alone, the station's folder under the root, as quenta-sim
// --root has it.
TEST_F(CheckTest, TheRootAloneFindsItsStation) {
  // Calls RunCheck directly because Check would add --folder, which is what must be left out here.
  // JSON is asked for since it names the folder that was chosen.
  const Outcome r = RunCheck("--root '" + station.Root() + "' --json");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\"folder\": \"" + station.StationDir() + "\""), std::string::npos) << r.output;
}

TEST_F(CheckTest, JsonCarriesTheSameResults) {
  // 32 digits are a well-formed MD5, so the check gets as far as comparing it with the image's and
  // fails there, and not on the form.
  station.SetIni("COS", "MD5-0", std::string(32, 'f'));
  const Outcome r = Check("--json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.front(), '{');
  EXPECT_NE(r.output.find("{\"name\": \"group0.md5\", \"verdict\": \"fail\", \"reason\": \"MD5-0 is ffff"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("{\"name\": \"key.checks\", \"verdict\": \"pass\""), std::string::npos) << r.output;
  // Both numbers stand at the very end of the object: one failed check, and the same status the
  // process returned.
  EXPECT_NE(r.output.find("\"failed\": 1, \"status\": 1}"), std::string::npos) << r.output;
  // When, where and with what it was made, for the line's records.
  EXPECT_NE(r.output.find("\"time\": \"20"), std::string::npos) << r.output;
  // Here and in the lines around it only the field and the start of its value are compared, so the
  // test does not depend on the machine, the day or the exact release.
  EXPECT_NE(r.output.find("\"host\": \""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\"version\": \"1."), std::string::npos) << r.output;
}

TEST(CheckCannotRun, ExitsTwoWithTheReason) {
  testsupport::TempDir temp;
  const std::string dir = temp.path();
  // Without the library the run would stop before it looked for DevPath.ini: the last case has
  // neither, and the library is what it reports.
  testsupport::LinkHelperLibrary(dir);
  struct Case {
    std::string args, says;
  } cases[] = {
      {"--folder '" + dir + "'", "no DevPath.ini in " + dir},
      {"--folder '" + dir + "' --json", "\"error\": \"no DevPath.ini in "},
      {"--folder", "--folder needs a folder"},
      {"--colour", "unknown argument '--colour'"},
      // The file and the loader's own reason.
      {"--folder /nonexistent/station",
       "the helper library /nonexistent/station/libZRUtil.so cannot be loaded: /nonexistent/station/libZRUtil.so: "
       "cannot open shared object file: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunCheck(c.args);
    // 2 says that the check could not be made, so a caller can tell a wrong call or an unreadable
    // station from a station that was checked and found bad.
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
  }
  testsupport::WriteFile(dir + "/DevPath.ini", "[DATABASE]\n");
  ::chmod((dir + "/DevPath.ini").c_str(), 0);
  // Root reads a file whatever its mode, so with root the file at mode 0 would open and this case
  // cannot be shown.
  if (::geteuid() != 0) {
    const Outcome r = RunCheck("--folder '" + dir + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("cannot be read"), std::string::npos) << r.output;
  }
}

// A folder named relative to where the check starts.
TEST_F(CheckTest, ARelativeFolderWorks) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // The command started next inherits this folder, which is what makes "station" and "." mean this
  // test's station.
  ASSERT_EQ(::chdir(station.Root().c_str()), 0);
  const Outcome r = RunCheck("--folder station --root .");
  // Goes back before the result is judged, so a failed expectation does not leave the later tests
  // in a folder that is about to vanish.
  ASSERT_EQ(::chdir(here.c_str()), 0);
  EXPECT_EQ(r.status, 0) << r.output;
}

// Where records go must take them; what a station cannot write fails with
// the folder and the reason, and says what the station then does.
TEST_F(CheckTest, TheRecordsFolderMustTakeRecords) {
  struct Case {
    const char* name;
    std::function<void(Station&)> setup;
    const char* verdict;
    std::string says;
  };
  const std::string records = station.StationDir() + "/records";
  // Each row arranges the disk and the settings, then expects a verdict. A folder not made yet
  // still passes, even two levels deep, as long as it can be made; an ordinary file in its place
  // or above it cannot be got round and fails.
  const Case cases[] = {
      {"not made yet", [](Station&) {}, "PASS", "job records go to " + records + ", which the station makes at its start"},
      {"elsewhere, two folders down",
       [&](Station& s) { s.SetIni("RECORDS", "Folder", station.Root() + "/plain/line2/records"); }, "PASS",
       "job records go to " + station.Root() + "/plain/line2/records, which the station makes at its start"},
      {"made", [&](Station&) { testsupport::MakeDirs(records); }, "PASS", "job records go to " + records + ", which can be written"},
      {"a file in its place", [&](Station&) { testsupport::WriteFile(records, "x"); }, "FAIL",
       "job records cannot be written to " + records + ": "},
      {"required and a file in its place",
       [&](Station& s) {
         // The same obstacle as in the row before. Only the setting differs, and the reason must
         // now add that no terminal is flashed, since a required record could not be kept.
         testsupport::WriteFile(records, "x");
         s.SetIni("RECORDS", "Required", "1");
       },
       "FAIL", "with [RECORDS] Required set, no terminal is flashed"},
      {"elsewhere, under a file",
       [&](Station& s) {
         testsupport::WriteFile(station.Root() + "/plain", "x");
         s.SetIni("RECORDS", "Folder", station.Root() + "/plain/records");
       },
       "FAIL", "job records cannot be written to " + station.Root() + "/plain/records: "},
      {"elsewhere, in a folder that cannot be made",
       [&](Station& s) {
         testsupport::MakeDirs(station.Root() + "/plain");
         testsupport::WriteFile(station.Root() + "/plain/up", "x");
         s.SetIni("RECORDS", "Folder", station.Root() + "/plain/up/records");
       },
       "FAIL", "job records cannot be written to " + station.Root() + "/plain/up/records: "},
  };
  for (const Case& c : cases) {
    // A row may leave a folder, an ordinary file or a setting behind, so both places are cleared
    // and both settings emptied before the next one is arranged.
    testsupport::RemoveTree(records);
    testsupport::RemoveTree(station.Root() + "/plain");
    station.SetIni("RECORDS", "Required", "");
    station.SetIni("RECORDS", "Folder", "");
    c.setup(station);
    const Outcome r = Check();
    const std::string line = LineOf(r.output, "records.folder");
    EXPECT_EQ(line.rfind(c.verdict, 0), 0u) << c.name << "\n" << r.output;
    EXPECT_NE(line.find(c.says), std::string::npos) << c.name << "\n" << line;
    // Ties the status to the verdict: the records folder is the only thing arranged to go wrong,
    // so the status is 1 exactly when its line says FAIL.
    EXPECT_EQ(r.status, std::string(c.verdict) == "FAIL" ? 1 : 0) << c.name;
  }
  std::error_code ec;
  // Looks after all the cases, the failed ones among them, for leftovers of the file with which
  // the check tries whether a folder can be written.
  for (const auto& e : std::filesystem::directory_iterator(station.StationDir(), ec))
    EXPECT_EQ(e.path().filename().string().rfind(".quenta-probe", 0), std::string::npos) << "a probe left behind";
}

TEST_F(CheckTest, AFirmwareLabelIsShown) {
  // The label does not take part in any comparison; it shows in the MD5 line as the name the
  // records will use.
  station.SetIni("COS", "NAME-0", "TK21-A v1.2.0");
  const Outcome r = Check();
  EXPECT_NE(LineOf(r.output, "group0.md5").find("records name it \"TK21-A v1.2.0\" (NAME-0)"), std::string::npos)
      << r.output;
}

// A key held in a token: said where it lives, the groups' packages opened
// through it, and a private key left in DevPath.ini beside it fails.
TEST_F(CheckTest, AKeyInATokenIsFoundAndKeptInOnePlace) {
  if (!testsupport::SoftToken::Available()) GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
  testsupport::SoftToken token;  // quenta-check inherits its configuration
  ASSERT_TRUE(token.Ready() && token.ImportStationKey(Station::Key(), "station")) << token.Output();
  // Set while DevPath.ini still holds the private parts, so the first run finds the key in two
  // places and has to fail.
  station.SetIni("DATABASE", "Key", token.Uri("station"));
  Outcome r = Check();
  EXPECT_EQ(LineOf(r.output, "key.where").rfind("FAIL", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "key.where").find("still holds the private key's RSA_D"), std::string::npos) << r.output;
  // Only the six private parts go. RSA_N and RSA_E must stay, because the check makes its test
  // header with them and then opens it through the token.
  for (const char* part : {"RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"}) station.SetIni("DATABASE", part, "");
  r = Check();
  EXPECT_EQ(LineOf(r.output, "key.where").rfind("PASS", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "key.where").find("opens a test header made with DevPath.ini's public half"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(LineOf(r.output, "group0.header").rfind("PASS", 0), 0u) << r.output;
  EXPECT_EQ(LineOf(r.output, "key.pin").rfind("PASS", 0), 0u) << r.output;
  // SoftHSM2 is files: said so, and what keeps a key out of a copy.
  EXPECT_EQ(LineOf(r.output, "key.holder").rfind("WARN", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "key.holder").find("is a software token (SoftHSM"), std::string::npos) << r.output;
  EXPECT_NE(LineOf(r.output, "key.holder").find("Only a TPM or a hardware token keeps the key out of a copy"),
            std::string::npos);
  // The status is 0 although key.holder warns: a software token is allowed, but its limits are
  // told.
  EXPECT_EQ(r.status, 0) << r.output;
  // Whoever reads the PIN uses the key: a PIN file every user reads fails.
  ::chmod(token.PinFile().c_str(), 0644);
  r = Check();
  EXPECT_EQ(LineOf(r.output, "key.pin").rfind("FAIL", 0), 0u) << r.output;
  EXPECT_NE(LineOf(r.output, "key.pin").find("can be read by every user of this computer"), std::string::npos)
      << r.output;
  EXPECT_NE(r.status, 0);
  ::chmod(token.PinFile().c_str(), 0600);

  // A copy of the token's key beside the file, and a public half that is
  // not the token key's: each fails.
  const pkgmaker::StationKey& k = Station::Key();
  // N, E and D alone are enough for the file to count as a copy of the token's key. Its rights are
  // set to 0600 next, so its presence is the fault and not who may read it.
  testsupport::WriteFile(station.StationDir() + "/DevPath.ini.key-20261201-060000",
                         "[DATABASE]\r\nRSA_N=" + k.N + "\r\nRSA_E=" + k.E + "\r\nRSA_D=" + k.D + "\r\n");
  ::chmod((station.StationDir() + "/DevPath.ini.key-20261201-060000").c_str(), 0600);
  r = Check();
  EXPECT_NE(LineOf(r.output, "key.where").find("(key \"station\") is also in DevPath.ini.key-20261201-060000"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.status, 0);
  // Taken away so that the next failure can come only from the public half.
  std::filesystem::remove(station.StationDir() + "/DevPath.ini.key-20261201-060000");
  pkgmaker::StationKey other;
  ASSERT_TRUE(pkgmaker::MakeStationKey(other));
  // The token keeps its key while the file now names another N, so a header made with the file's
  // public half cannot be opened by the token.
  station.SetIni("DATABASE", "RSA_N", other.N);
  r = Check();
  EXPECT_NE(LineOf(r.output, "key.where").find("does not open a test header made with DevPath.ini's RSA_N and RSA_E"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.status, 0);
  // The right N is put back before the last case, which then fails only because its address names
  // an object but no token.
  station.SetIni("DATABASE", "RSA_N", k.N);

  station.SetIni("DATABASE", "Key", "pkcs11:object=station");
  r = Check();
  EXPECT_NE(LineOf(r.output, "key.where").find("[DATABASE] Key cannot be used: no token=<label>"), std::string::npos)
      << r.output;
  EXPECT_NE(r.status, 0);
}

// Every setting no other check looks at is judged as the station reads it.
TEST_F(CheckTest, EverySettingIsJudged) {
  EXPECT_EQ(LineOf(Check().output, "settings").rfind("PASS", 0), 0u);
  station.SetIni("RECORDS", "Required", "maybe");
  // 1100 characters do not fit the 1024-byte value buffer, which holds 1023 and the closing null;
  // that is where the 1023 in the expected message comes from.
  station.SetIni("COS", "NAME-1", std::string(1100, 'n'));
  station.SetIni("STATION", "Language", "Deutsch");
  const Outcome r = Check();
  // Searched for in the whole output and not through LineOf, which returns only the first line of
  // a name: here several settings are complained of at once.
  EXPECT_NE(r.output.find("[STATION] Language: \"Deutsch\" is neither en nor zh-CN; the station reads it as the "
                          "system's language"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("WARN  settings         [RECORDS] Required: \"maybe\" is not 1, yes or true (required) nor 0, "
                          "no or false; the station reads it as 0"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("[COS] NAME-1: \"nnnn"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the station reads at most 1023"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 0) << "a setting the station reads otherwise is no reason to stop the line";
}

TEST_F(CheckTest, TheCollectorIsAskedWhetherItAnswers) {
  EXPECT_EQ(LineOf(Check().output, "records.ship"), "") << "no collector named, none asked";
  // A port number that was just free, with nothing started on it, so the connection is refused at
  // once and no waiting for a time limit is needed.
  const int nobody = testsupport::FreeTcpPort();
  struct Row {
    std::string ship, verdict, says;
  };
  std::vector<Row> rows = {
      {"tcp://127.0.0.1:2514", "WARN", "not relp://host:port or relps://host:port; the station ships no records"},
      {"relp://127.0.0.1:" + std::to_string(nobody), "WARN",
       "does not answer (Connection refused): records wait on the station and are sent when it does"},
  };
  std::unique_ptr<testsupport::Rsyslog> collector;
  testsupport::TempDir dir;
  // The collector's row is added only where rsyslog and its RELP module are installed; the other
  // two rows run everywhere, so the test need not be skipped.
  if (::access(testsupport::kRsyslogd, X_OK) == 0 &&
      std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so")) {
    const int port = testsupport::FreeTcpPort();
    collector = std::make_unique<testsupport::Rsyslog>(
        dir / "collector", testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files", ""), port);
    rows.push_back({"relp://127.0.0.1:" + std::to_string(port), "PASS", "answers; records are shipped to it"});
  }
  for (const Row& row : rows) {
    station.SetIni("RECORDS", "Ship", row.ship);
    const Outcome r = Check();
    const std::string line = LineOf(r.output, "records.ship");
    EXPECT_EQ(line.rfind(row.verdict, 0), 0u) << row.ship << "\n" << r.output;
    EXPECT_NE(line.find(row.says), std::string::npos) << line;
    // Even an address the station cannot use leaves the status at 0: flashing does not depend on
    // the collector, since records wait on the station.
    EXPECT_EQ(r.status, 0) << "a collector away is no reason to stop the line";
  }
}

// relps://: the station's TLS files are there, belong together, and its
// key is read by the station's groups only; relp:// is said to be in the
// clear.
TEST_F(CheckTest, TheStationsTlsFilesAndTheirKeyAreChecked) {
  if (::access(testsupport::kRsyslogd, X_OK) != 0 ||
      !std::filesystem::exists("/usr/lib/x86_64-linux-gnu/rsyslog/imrelp.so"))
    GTEST_SKIP() << "rsyslog-relp is not installed (./run installs it)";
  testsupport::TempDir dir;
  // Two stations get certificates from the same authority, so that the second one's key can serve
  // as a genuine key that does not belong to the first one's certificate.
  const testsupport::LineCertificates line(QUENTA_SOURCE_DIR, dir / "pki", "localhost",
                                           {"st-01.stations.line", "st-02.stations.line"});
  ASSERT_TRUE(line.made) << line.output;
  const int port = testsupport::FreeTcpPort();
  // The collector is told of st-01 only, the station whose files the rows install.
  const testsupport::CollectorTls tls{line.dir, {{"st-01", line.Certificate("st-01.stations.line")}}};
  testsupport::Rsyslog collector(dir / "collector",
                                 testsupport::CollectorConfig(QUENTA_SOURCE_DIR, port, dir / "files", "", &tls), port);
  const std::string key = station.StationDir() + "/station.key";

  station.SetIni("RECORDS", "Ship", "relp://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(LineOf(Check().output, "records.tls").rfind("WARN", 0), 0u) << "in the clear";

  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* check;
    const char* verdict;
    const char* says;
  };
  // The rows build on each other and their order matters: the files are missing, then do not
  // match, then match but are open to all, then are kept properly. The last row arranges nothing
  // and needs what the earlier ones left, so that the whole connection is tried.
  const std::vector<Row> rows = {
      {"no files", [] {}, "records.tls", "FAIL", "the line's CA certificate"},
      {"the key of another station",
       [&] {
         ASSERT_TRUE(line.GiveStation("st-01.stations.line", station.StationDir()));
         // Overwrites only the key. The certificate of st-01 stays, so both files exist and can be
         // read, and only comparing the two shows the fault.
         std::filesystem::copy_file(line.Key("st-02.stations.line"), key,
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "records.tls", "FAIL", "is not the key of its certificate"},
      {"a key every user reads",
       [&] {
         // Installs st-01's files again, which undoes the foreign key of the row before; otherwise
         // that fault would still be there beside the open mode.
         ASSERT_TRUE(line.GiveStation("st-01.stations.line", station.StationDir()));
         ::chmod(key.c_str(), 0644);
       },
       "records.tls-key", "FAIL", "can be read by every user"},
      {"a key kept", [&] { ::chmod(key.c_str(), 0640); }, "records.tls-key", "PASS", "station's groups only"},
      {"and the collector takes it", [] {}, "records.ship", "PASS", "answers; records are shipped to it"},
  };
  station.SetIni("RECORDS", "Ship", "relps://localhost:" + std::to_string(port));
  for (const Row& row : rows) {
    row.arrange();
    const Outcome r = Check();
    const std::string got = LineOf(r.output, row.check);
    EXPECT_EQ(got.rfind(row.verdict, 0), 0u) << row.name << "\n" << r.output;
    EXPECT_NE(got.find(row.says), std::string::npos) << row.name << ": " << got;
    // Compares two truths: the status is 0 exactly when the row does not expect FAIL, so a failing
    // row must also stop the run.
    EXPECT_EQ(r.status == 0, std::string(row.verdict) != "FAIL") << row.name;
  }
}

}  // namespace
