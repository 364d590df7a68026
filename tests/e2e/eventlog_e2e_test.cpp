// The station's event log through quenta-sim: the lines the Test Info pane
// shows, as "log <line>" on standard output, for a success and for the
// causes an operator could not see before.
#include <regex>

#include "e2e_fixture.h"
#include "pkgmaker.h"

using namespace std::chrono_literals;
using harness::Station;

namespace {

struct Case {
  const char* name;
  std::function<void(Station&, const harness::Group&)> setup{};
  std::string ends;                  // the slot line that ends the job
  std::vector<std::string> expected;  // pieces of log lines, in this order
  std::vector<std::string> faults{};  // the terminal's
  int keyGroup = 0;                   // the group whose key hash the terminal reports
};

class EventLog : public e2e::StationTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The log lines without "log " and their time.
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    static const std::regex kLine("^log ([0-2][0-9]:[0-5][0-9]:[0-5][0-9]) (.*)$");
    for (const std::string& line : station->Lines()) {
      if (line.rfind("log ", 0) != 0) continue;
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
      if (m.size() == 3) out.push_back(m[2]);
    }
    return out;
  }
  std::string Joined() {
    std::string all;
    for (const std::string& l : LogLines()) all += l + "\n";
    return all;
  }
};

TEST_P(EventLog, SaysWhatHappenedAndWhy) {
  const Case& c = GetParam();
  const harness::Group& g = station->AddGroup(0, e2e::kPayload);
  if (c.setup) c.setup(*station, g);
  LaunchAndSettle();
  auto& t = Plug("1-1", 1, c.keyGroup == 0 ? g.keyHash : Station::HashOf(c.keyGroup), c.faults);
  ASSERT_TRUE(station->WaitForLine(c.ends, 60000)) << station->AllLines();
  // The last line follows the slot line at once; give it a moment.
  std::this_thread::sleep_for(300ms);
  const std::vector<std::string> lines = LogLines();
  auto at = lines.begin();
  for (const std::string& piece : c.expected) {
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; });
    EXPECT_NE(at, lines.end()) << "no log line with \"" << piece << "\" in order; the log:\n" << Joined();
    if (at == lines.end()) break;
  }
  (void)t;
}

std::string HexOf(const harness::KeyHash& hash) {
  std::string out;
  char two[3];
  for (uint8_t b : hash) std::snprintf(two, sizeof two, "%02X", b), out += two;
  return out;
}

std::string OtherKeyPackage() {
  pkgmaker::StationKey other;
  if (!pkgmaker::MakeStationKey(other)) return {};
  const auto pkg = pkgmaker::BuildPackage(other.N, other.E, pkgmaker::DefaultHeader("other"),
                                          std::vector<uint8_t>(e2e::kPayload, 7));
  return std::string(pkg->begin(), pkg->end());
}

const Case kCases[] = {
    {.name = "success",
     .ends = "slot 1 2 Firmware downloaded successfully",
     .expected = {"Station: started; 2 slot(s) bound: COM1, COM2", "One (COM1) QT1-1: terminal arrived",
                  "One (COM1) QT1-1: key group 0", "One (COM1) QT1-1: package fetched in ", " bytes (http://127.0.0.1:",
                  "One (COM1) QT1-1: firmware downloaded in ", "Station: since ", ": 1 job(s), 1 flashed, 0 failed, 0 refused"}},
    {.name = "unplugged",
     .ends = "slot 1 3 update down error",
     .expected = {"One (COM1) QT1-1: failed after ",
                  "s: update down error. Why: unplugged at block 3 of 4. Next: plug it in again.",
                  ": 1 job(s), 0 flashed, 1 failed, 0 refused"},
     .faults = {"unplug@data:2"}},
    {.name = "no_answer",
     .ends = "slot 1 3 [GOTO CCID] Recv Data is NULL",
     .expected = {"One (COM1) QT1-1: failed after ",
                  "s: [GOTO CCID] Recv Data is NULL. Why: no answer within 5 s at GOTO CCID. Next: plug it in again."},
     .faults = {"silence@goto"}},
    {.name = "unknown_key_hash",
     .ends = "slot 1 3 public key hash data error",
     .expected = {"One (COM1) QT1-1: failed after ",
                  "public key hash data error. Why: the terminal's key hash " + HexOf(Station::HashOf(4)) +
                      " does not match KEYHASH-0, the only group set. Next: tell the line engineer: no group for "
                      "this terminal's key."},
     .keyGroup = 4},
    {.name = "not_found",
     .setup = [](Station& s, const harness::Group&) { s.SetIni("DATABASE", "URLZel-0", s.UrlOf("/absent.pkg")); },
     .ends = "message Failed to read the App, please contact the manufacturer!",
     .expected = {"One (COM1) QT1-1: terminal arrived", "One (COM1) QT1-1: key group 0",
                  "One (COM1) QT1-1: package fetch failed after ",
                  "the server answered HTTP status 404, not 200 (http://127.0.0.1:",
                  "One (COM1) QT1-1: failed after "}},
    {.name = "other_key",
     .setup =
         [](Station& s, const harness::Group&) {
           const std::string pkg = OtherKeyPackage();
           s.SetIni("DATABASE", "URLZel-0", s.Serve("/other.pkg", std::vector<uint8_t>(pkg.begin(), pkg.end())));
         },
     .ends = "message Failed to read the App, please contact the manufacturer!",
     .expected = {"One (COM1) QT1-1: package fetched in ",
                  "One (COM1) QT1-1: header check failed: the header does not open with this station's key",
                  "failed after "}},
    {.name = "wrong_md5",
     .setup = [](Station& s, const harness::Group&) { s.SetIni("COS", "MD5-0", std::string(32, 'a')); },
     .ends = "message File acquisition failed, or MD5 checksum is incorrect",
     .expected = {"One (COM1) QT1-1: package fetched in ",
                  "One (COM1) QT1-1: image MD5 differs: MD5-0 expects aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, the image has ",
                  "One (COM1) QT1-1: failed after "}},
};

INSTANTIATE_TEST_SUITE_P(Rows, EventLog, ::testing::ValuesIn(kCases), [](const auto& p) { return std::string(p.param.name); });

class StationLog : public e2e::StationTest {};

// The query of a URL may carry a token: the log shows the URL without it.
TEST_F(StationLog, TheLogShowsNoQueryOrPassword) {
  station->AddGroup(0, e2e::kPayload);
  station->SetIni("DATABASE", "URLZel-0", "http://line:s3cr3t@127.0.0.1:1/pkg?token=s3cr3t");
  LaunchAndSettle();
  Plug("1-1", 1, Station::HashOf(0));
  ASSERT_TRUE(station->WaitForLine("message Failed to read the App, please contact the manufacturer!", 60000));
  bool sawFetch = false;
  for (const std::string& line : station->Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    sawFetch |= line.find("package fetch failed") != std::string::npos &&
                line.find("(http://127.0.0.1:1/pkg)") != std::string::npos;
  }
  EXPECT_TRUE(sawFetch) << station->AllLines();
}

TEST_F(StationLog, AMissingDevPathIsInTheLogAtStart) {
  std::filesystem::remove(station->DevPath());
  station->Launch(true);
  ASSERT_TRUE(station->WaitForLine("reset 10", 20000));
  const std::string missing = "Station: DevPath.ini is missing from " + station->StationDir() +
                              ": no port is bound and no terminal can be flashed";
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i, std::this_thread::sleep_for(100ms))
    found = station->AllLines().find(missing) != std::string::npos;
  EXPECT_TRUE(found) << station->AllLines();
}

}  // namespace
