// The settings of DevPath.ini: each row read as the station reads its key
// (through the helper library, from a real file), the programs' help and
// the line engineer's list made from or held to the same rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings.h"
#include "system.h"
#include "test_support.h"
#include "zrutil_binding.h"

using testsupport::TempDir;

namespace {

// A release key's public half (ECDSA P-256), as quenta-pkg release-key prints it.
constexpr char kReleaseKeyBase64[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEBJNT7rSTJTATzyvf7Ch/qH8uO9X3WceW8uu+6Pi/QGzbOG7aBtCI006ro2RNLA9z/"
    "Gkv/SvgccyO1o04LfiuHw==";

// What the station made of a row's value, as text to compare: the number,
// the flag as 0/1, the collector as "relps host:port" or "none", or the text.
std::string Taken(const settings::Snapshot& file, const settings::Row& row, int group) {
  using namespace settings;
  switch (row.type) {
    case Type::kThreshold: return std::to_string(file.ValueAt(Threshold(row), group));
    case Type::kFlag: return file.ValueAt(Flag(row), group) ? "1" : "0";
    case Type::kCollector: {
      const auto to = file.ValueAt(Collector(row), group);
      return to ? std::string(to->tls ? "relps " : "relp ") + to->host + ":" + std::to_string(to->port) : "none";
    }
    case Type::kAddress: return file.ValueAt(Address(row), group);
    case Type::kKeyHash: return file.ValueAt(KeyHash(row), group);
    case Type::kDigest: return file.ValueAt(Digest(row), group);
    case Type::kText: return file.ValueAt(Text(row), group);
    case Type::kPath: return file.ValueAt(Path(row), group);
    case Type::kKeyUri: return file.ValueAt(KeyUri(row), group);
    case Type::kDigest256: return file.ValueAt(Sha256(row), group);
    case Type::kLanguage: return say::LanguageTag(file.ValueAt(Language(row), group));
    case Type::kReleaseKeys: {
      std::string ids;
      for (const release::PublicKey& key : file.ValueAt(ReleaseKeys(row), group).keys)
        ids += (ids.empty() ? "" : ",") + release::KeyIdText(key.id);
      return ids;
    }
    case Type::kCount: break;
  }
  return {};
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BindHelperLibraryFrom(testsupport::BinDir(), dir.path()), BindResult::kBound); }
  void Write(const std::string& text) { testsupport::WriteFile(dir / "DevPath.ini", text); }
  TempDir dir;
};

// Each row as the station has always read its key (the package addresses and
// digests) or as the line engineer's guide says (the station's own settings).
TEST_F(SettingsTest, EachRowReadsAsTheStationReadsItsKey) {
  using namespace settings;
  const std::string here = dir.path();
  const std::string hex64(64, 'a'), url1100 = "http://pkg.line/" + std::string(1100 - 16, 'u');
  const std::string twoKeys = std::string(kReleaseKeyBase64) + "; " + kReleaseKeyBase64;
  struct Reading {
    const char* written;  // nullptr: the key is not in the file
    std::string taken;    // what the station makes of it
    bool refused = false;  // quenta-check and quenta-pkg set say why
  };
  struct Case {
    const Row* row;
    int group;
    std::vector<Reading> readings;
  };
  const std::vector<Case> cases = {
      // Addresses and digests are taken as they stand; the fetch and the
      // comparison say what is wrong. A value is read into 1024 bytes.
      {&kUrlZel, 2, {{nullptr, ""}, {"http://pkg.line/fw/g2.pkg", "http://pkg.line/fw/g2.pkg"},
                     {"https://pkg.line/g4.pkg", "https://pkg.line/g4.pkg"}, {"ftp://pkg.line/fw.pkg", "ftp://pkg.line/fw.pkg", true},
                     {url1100.c_str(), url1100.substr(0, 1023)}}},
      {&kMd5, 4, {{nullptr, ""}, {"1EFE460F3D845C6372C6EAD4476873E5", "1EFE460F3D845C6372C6EAD4476873E5"},
                  {"1efe460f", "1efe460f", true}}},
      {&kKeyHash, 3, {{nullptr, ""}, {hex64.c_str(), hex64}, {"abc", "abc", true}}},
      {&kSha256, 1, {{nullptr, ""}, {hex64.c_str(), hex64},
                     {"1EFE460F3D845C6372C6EAD4476873E5", "1EFE460F3D845C6372C6EAD4476873E5", true}}},
      // Public keys, each by itself or in a file; one that cannot be read
      // leaves none trusted.
      {&kReleaseKey, 0, {{nullptr, ""}, {kReleaseKeyBase64, "9380fbbc750acad0030045dfaacacda5"},
                         {twoKeys.c_str(), "9380fbbc750acad0030045dfaacacda5,9380fbbc750acad0030045dfaacacda5"},
                         {"release of 2027", "", true}}},
      {&kFirmwareName, 1, {{nullptr, ""}, {"TK21-A v1.2.0", "TK21-A v1.2.0"}}},
      {&kKeyLocation, 0, {{nullptr, ""}, {"file:/etc/key.pem", "file:/etc/key.pem", true}}},
      // 0 (never) or 2 to 100; anything else is the default, and said.
      {&kSuspectAfter, 0, {{nullptr, "3"}, {"4", "4"}, {"0", "0"}, {"100", "100"}, {"1", "3", true}, {"101", "3", true},
                           {"3x", "3", true}, {"-2", "3", true}}},
      // Beside DevPath.ini unless absolute.
      {&kRecordsFolder, 0, {{nullptr, here + "/records"}, {"done", here + "/done"},
                            {"/var/lib/quenta/records", "/var/lib/quenta/records"},
                            {"C:\\ProgramData\\Quenta\\records", "C:\\ProgramData\\Quenta\\records"}}},
      {&kStationName, 0, {{nullptr, ""}, {"Line 2 station 7", "Line 2 station 7"}}},
      {&kRecordsRequired, 0, {{nullptr, "0"}, {"1", "1"}, {"yes", "1"}, {"true", "1"}, {"no", "0"}, {"false", "0"},
                              {"maybe", "0", true}}},
      {&kShip, 0, {{nullptr, "none"}, {"relp://collector.line:2514", "relp collector.line:2514"},
                   {"relps://[::1]:6514", "relps ::1:6514"}, {"tcp://collector.line:2514", "none", true},
                   {"relp://collector.line", "none", true}}},
      {&kShipCa, 0, {{nullptr, here + "/line-ca.crt"}, {"/etc/quenta/ca.pem", "/etc/quenta/ca.pem"}}},
      {&kShipCertificate, 0, {{nullptr, here + "/station.crt"}, {"tls/st-07.crt", here + "/tls/st-07.crt"}}},
      {&kShipKey, 0, {{nullptr, here + "/station.key"}, {"/etc/quenta/st-07.key", "/etc/quenta/st-07.key"}}},
      // Unset or naming neither, the system's (English in the tests).
      {&kLanguage, 0, {{nullptr, "en"}, {"zh-CN", "zh-CN"}, {"zh_CN.UTF-8", "zh-CN"}, {"en", "en"}, {"en-US", "en"},
                       {"Deutsch", "en", true}, {"C", "en", true}}},
  };
  std::set<const Row*> unsetTold;
  for (const Case& c : cases)
    for (const Reading& r : c.readings) {
      const std::string name = Name(*c.row, c.group);
      SCOPED_TRACE(name + "=" + (r.written ? std::string(r.written).substr(0, 40) : "(not set)"));
      Write(r.written ? "[" + std::string(c.row->section) + "]\n" + KeyName(*c.row, c.group) + "=" + r.written + "\n"
                      : std::string("[COUNTS]\nAT=0\n"));
      const Snapshot file;
      EXPECT_EQ(Taken(file, *c.row, c.group), r.taken);
      EXPECT_EQ(!file.Why(*c.row, c.group).empty(), r.refused) << file.Why(*c.row, c.group);
      // quenta-pkg set judges a value as the station reads it; quenta-check
      // reads past the station's buffer and says a value is cut.
      if (r.written && std::strlen(r.written) < bindingfile::kValueBufferSize) {
        EXPECT_EQ(Judge(*c.row, r.written).empty(), !r.refused);
      } else if (r.written) {
        EXPECT_NE(Judge(*c.row, r.written), "");
      }
      if (!r.written) unsetTold.insert(c.row);
    }
  for (const Row* row : Table())
    EXPECT_TRUE(unsetTold.count(row)) << Keys(*row) << ": no case says what the station takes without it";
}

// A job reads each setting once, at its first use: what the file says
// later is the next job's.
TEST_F(SettingsTest, ASnapshotReadsEachSettingOnce) {
  using settings::kSuspectAfter;
  Write("[SLOTS]\nSuspectAfter=5\n");
  const settings::Snapshot job;
  EXPECT_EQ(job.Get<kSuspectAfter>(), 5u);
  Write("[SLOTS]\nSuspectAfter=7\n");
  EXPECT_EQ(job.Get<kSuspectAfter>(), 5u);
  EXPECT_EQ(settings::Snapshot().Get<kSuspectAfter>(), 7u);
  // Read at first use, not when the job starts: the order the job has always read in.
  const settings::Snapshot next;
  Write("[SLOTS]\nSuspectAfter=9\n");
  EXPECT_EQ(next.Get<kSuspectAfter>(), 9u);
}

// A setting read but never put in the table would be neither judged, set,
// listed in the help nor held to the docs: Get of it does not compile, and
// a row known only as the program runs is refused.
constexpr settings::Threshold kStray{{.section = "SLOTS", .key = "Stray", .fallback = "3"}};
static_assert(!settings::Listed(kStray) && settings::Listed(settings::kSuspectAfter));

TEST_F(SettingsTest, ARowOutsideTheTableIsNotRead) {
  const settings::Snapshot file;
  EXPECT_THROW(file.ValueAt(kStray), std::logic_error);
  EXPECT_THROW(file.Get<settings::kUrlZel>(5), std::logic_error) << "there are five key groups";
  for (const settings::Row* row : settings::Table())
    EXPECT_NO_THROW(file.Text(*row, row->numbered ? 4 : 0)) << settings::Keys(*row);
}

#ifndef _WIN32
// Both programs' help lists every setting, with what the station takes
// without it, from the table.
TEST(SettingsHelp, EveryProgramListsEveryRow) {
  for (const char* program : {"quenta-pkg", "quenta-check"}) {
    const testsupport::CommandResult r = testsupport::RunCommand(testsupport::BinDir() + "/" + program + " --help");
    EXPECT_EQ(r.status, 0) << program;
    for (const settings::Row* row : settings::Table()) {
      const std::string line = settings::Keys(*row) + ": " + row->what;
      EXPECT_NE(r.output.find(line), std::string::npos) << program << " lacks " << line << "\n" << r.output;
      const std::string without = settings::Without(*row);
      if (!without.empty()) {
        EXPECT_NE(r.output.find(line + " (without it: " + without + ")"), std::string::npos) << program << ": " << line;
      }
    }
  }
}
#endif

// docs/line-engineer.md's table of settings: every row once, with what the
// station takes without it, and nothing the station does not read.
TEST(SettingsDocs, TheLineEngineersTableIsTheTable) {
  const std::string doc = testsupport::ReadFile(std::string(QUENTA_SOURCE_DIR) + "/docs/line-engineer.md");
  const std::string head = "| section | key | what it is | without it |";
  const size_t at = doc.find(head);
  ASSERT_NE(at, std::string::npos) << "docs/line-engineer.md has no table of settings";
  // Each line "| `SECTION` | `KEY` | ... | without |" up to the first line
  // that is no row.
  std::map<std::string, std::string> listed;  // "SECTION KEY" -> without it
  size_t line = doc.find('\n', doc.find('\n', at) + 1) + 1;
  while (line < doc.size() && doc[line] == '|') {
    const size_t end = doc.find('\n', line);
    std::vector<std::string> cells;
    for (size_t c = line + 1; c < end;) {
      const size_t bar = doc.find('|', c);
      if (bar == std::string::npos || bar > end) break;
      std::string cell = doc.substr(c, bar - c);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
      c = bar + 1;
    }
    ASSERT_EQ(cells.size(), 4u) << doc.substr(line, end - line);
    line = end + 1;
    auto plain = [](std::string s) {
      std::string out;
      for (char ch : s)
        if (ch != '`') out += ch;
      return out;
    };
    EXPECT_TRUE(listed.emplace(plain(cells[0]) + " " + plain(cells[1]), plain(cells[3])).second) << cells[1];
  }
  std::map<std::string, std::string> table;
  for (const settings::Row* row : settings::Table()) {
    const std::string without = settings::Without(*row);
    table[settings::Keys(*row)] = without.empty() ? "nothing" : without;
  }
  EXPECT_EQ(listed, table);
}

// Outside the settings, DevPath.ini is read only for what is no setting:
// the bindings and the key. A setting read past its row would have a
// default and a reading of its own.
TEST(SettingsReads, OnlyThroughTheirRows) {
  namespace fs = std::filesystem;
  const fs::path root = QUENTA_SOURCE_DIR;
  const std::regex call(R"re(bindingfile::Read(String|StringInto|UInt|Text)\s*\()re");
  const std::regex noSetting(R"re(kRsaKeys|kSectionCounts|kSectionBindingAt|kSectionBindingDiag|kSectionLocationInfo)re");
  std::vector<std::string> wrong;
  for (const char* folder : {"quenta", "velbind", "tools", "shared", "platform", "libs"})
    for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = e.path().extension().string();
      const std::string rel = fs::relative(e.path(), root).generic_string();
      if ((ext != ".cpp" && ext != ".h") || rel.rfind("quenta/settings/", 0) == 0 || rel.rfind("shared/bindingfile", 0) == 0)
        continue;
      std::ifstream in(e.path());
      std::string line, call2;
      for (int n = 1; std::getline(in, line); ++n) {
        // A call's arguments may go on onto the next line.
        if (!call2.empty()) {
          if (!std::regex_search(call2 + line, noSetting)) wrong.push_back(rel + ":" + std::to_string(n - 1));
          call2.clear();
          continue;
        }
        if (!std::regex_search(line, call)) continue;
        if (std::regex_search(line, noSetting)) continue;
        call2 = line;
      }
    }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string all = "read a setting through settings::Snapshot:\n";
    for (const auto& w : wrong) all += w + "\n";
    return all;
  }();
}

}  // namespace
