// DevPath.ini as each Windows tool saves it, one list for the Linux station
// and for the Windows build under Wine: quenta-check, quenta-pkg set and the
// station's job read each one, and a save keeps its encoding.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "station_harness.h"
#include "test_support.h"

namespace encodingcases {

enum class Form { kAnsi, kUtf8, kUtf8Bom, kUtf16Le };

struct Case {
  const char* name;  // the tool that saved the file so
  Form form;
  // The system's ANSI code page the row needs (Wine takes it from the
  // locale); 0: any.
  unsigned codePage;
  const char* station;       // [RECORDS] Station as people read it (UTF-8)
  const char* stationBytes;  // as the file holds it (kUtf16Le: ASCII, widened)
  const char* savedAs;       // what quenta-check says the file is saved as
  const char* newStation;    // what quenta-pkg set writes then (UTF-8)
  const char* newStationBytes;  // as the file holds it afterwards; nullptr: refused
  bool underWine = false;       // each row costs seconds under Wine: the ones whose path differs there
};

inline const std::vector<Case>& All() {
  static const std::vector<Case> cases = {
      {"ansi", Form::kAnsi, 0, "Line 2", "Line 2", "ANSI", "Line 3", "Line 3"},
      {"notepad_utf8", Form::kUtf8, 0, "L\xC3\xADnea 2", "L\xC3\xADnea 2", "UTF-8;", "\xE7\xAB\x99\xE7\x82\xB9 7",
       "\xE7\xAB\x99\xE7\x82\xB9 7", true},
      {"notepad_utf8_with_bom", Form::kUtf8Bom, 0, "\xE7\xAB\x99\xE7\x82\xB9 2", "\xE7\xAB\x99\xE7\x82\xB9 2",
       "UTF-8 with BOM", "L\xC3\xADnea 7", "L\xC3\xADnea 7"},
      {"powershell_set_content_utf8", Form::kUtf8Bom, 0, "Line 2", "Line 2", "UTF-8 with BOM", "Line 3", "Line 3",
       true},
      {"powershell_out_file", Form::kUtf16Le, 0, "Line 2", "Line 2", "UTF-16", "Line 3", nullptr, true},
      {"ansi_1252", Form::kAnsi, 1252, "L\xC3\xADnea 2", "L\xEDnea 2", "ANSI (code page 1252)",
       "\xE7\xAB\x99\xE7\x82\xB9 7", nullptr, true},
      {"ansi_936", Form::kAnsi, 936, "\xE7\xAB\x99\xE7\x82\xB9 2", "\xD5\xBE\xB5\xE3 2", "ANSI (code page 936)",
       "\xE7\xAB\x99\xE7\x82\xB9 7", "\xD5\xBE\xB5\xE3 7", true},
  };
  return cases;
}

// The rows a system of `codePage` can play.
inline std::vector<Case> For(unsigned codePage) {
  std::vector<Case> rows;
  for (const Case& c : All())
    if (c.codePage == 0 || c.codePage == codePage) rows.push_back(c);
  return rows;
}

// The file as the row's tool saves it from `text` (ASCII, LF), whose
// [RECORDS] Station is `marker`: CRLF, the station's name in the file's
// bytes, the mark, or all of it in UTF-16.
inline std::string Saved(const Case& c, const std::string& text, const std::string& marker) {
  std::string crlf;
  for (char ch : text) {
    if (ch == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += ch;
  }
  const size_t at = crlf.find(marker);
  if (at != std::string::npos) crlf.replace(at, marker.size(), c.stationBytes);
  switch (c.form) {
    case Form::kAnsi:
    case Form::kUtf8: return crlf;
    case Form::kUtf8Bom: return "\xEF\xBB\xBF" + crlf;
    case Form::kUtf16Le: {
      std::string wide = "\xFF\xFE";
      for (char ch : crlf) {
        wide += ch;
        wide += '\0';
      }
      return wide;
    }
  }
  return crlf;
}

// How many times the file's bytes hold `ascii` (in UTF-16 where it is so).
inline size_t Count(const Case& c, const std::string& file, const std::string& ascii) {
  std::string needle;
  for (char ch : ascii) {
    needle += ch;
    if (c.form == Form::kUtf16Le) needle += '\0';
  }
  size_t n = 0;
  for (size_t at = file.find(needle); at != std::string::npos; at = file.find(needle, at + 1)) ++n;
  return n;
}

// The rows run under Wine, each in its code page (1252 where any will do).
inline std::vector<Case> UnderWine() {
  std::vector<Case> rows;
  for (const Case& c : All())
    if (c.underWine) rows.push_back(c);
  return rows;
}

// The locale under which Wine gives a program the code page: Wine takes it
// from LC_CTYPE, and reads the command line in UTF-8 only where the C
// library has that locale (made by localedef, named by LOCPATH).
inline const char* WineLocale(unsigned codePage) { return codePage == 936 ? "zh_CN.UTF-8" : "en_US.UTF-8"; }

// quenta-check's line of check `name`, or "".
inline std::string CheckLine(const std::string& out, const std::string& name) {
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.size() > 6 && line.compare(6, name.size() + 1, name + " ") == 0) return line;
    at = end + 1;
  }
  return {};
}

// How a build's programs are run on the station's folder.
struct Tools {
  std::function<testsupport::CommandResult()> check;                         // quenta-check
  std::function<testsupport::CommandResult(const std::string& name)> set;   // quenta-pkg set RECORDS Station
  std::function<bool()> launch;                                             // the station, up to its first pass
  std::function<void(const harness::KeyHash& hash)> plug;                   // a terminal on the bound port
};

// The row played on `station`, whose one AT binding is COM`com`.
inline void Play(const Case& c, harness::Station& station, int com, const Tools& tools) {
  using namespace std::chrono_literals;
  const bool utf16 = c.form == Form::kUtf16Le;
  station.WriteKey();
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 2048);
  station.BindAt({com});
  station.SetIni("RECORDS", "Station", "@STATION@");
  const std::string ascii = testsupport::ReadFile(station.DevPath());
  const std::string saved = Saved(c, ascii, "@STATION@");
  testsupport::WriteFile(station.DevPath(), saved);

  testsupport::CommandResult r = tools.check();
  const std::string encoding = CheckLine(r.output, "file.encoding");
  if (utf16) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(encoding.rfind("FAIL", 0), 0u) << r.output;
    EXPECT_NE(encoding.find("DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("missing"), std::string::npos) << "a wrong cause:\n" << r.output;
  } else {
    // Under Wine the file's rights are not the protected ones and Z:\tmp
    // lets everyone write (file.accounts and folder.chain fail there):
    // every other check passes.
    for (size_t at = r.output.find("FAIL  "); at != std::string::npos; at = r.output.find("FAIL  ", at + 1))
      EXPECT_TRUE(r.output.compare(at, 19, "FAIL  file.accounts") == 0 || r.output.compare(at, 18, "FAIL  folder.chain") == 0)
          << r.output;
    EXPECT_EQ(encoding.rfind("PASS", 0), 0u) << r.output;
    EXPECT_NE(encoding.find(std::string("DevPath.ini is saved as ") + c.savedAs), std::string::npos) << r.output;
    EXPECT_EQ(CheckLine(r.output, "key.RSA_N").rfind("PASS", 0), 0u) << r.output;
  }

  ASSERT_TRUE(tools.launch()) << station.AllLines();
  std::this_thread::sleep_for(500ms);  // past the hound's first pass
  if (utf16) {
    EXPECT_TRUE(station.WaitForLine(
        "message DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8. No terminal can be flashed until it is. "
        "Tell the line engineer.",
        20000))
        << station.AllLines();
  } else {
    tools.plug(g.keyHash);
    EXPECT_TRUE(station.WaitForLine("slot 1 2 Firmware downloaded successfully", 60000)) << station.AllLines();
    const std::vector<std::string> records = station.RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(std::string("\"station\":\"") + c.station + "\""), std::string::npos) << records[0];
  }
  station.Terminate();
  EXPECT_EQ(testsupport::ReadFile(station.DevPath()), saved) << "a reader changed the file";

  r = tools.set(c.newStation);
  if (c.newStationBytes) {
    EXPECT_EQ(r.status, 0) << r.output;
    Case after = c;
    after.stationBytes = c.newStationBytes;
    EXPECT_EQ(testsupport::ReadFile(station.DevPath()), Saved(after, ascii, "@STATION@"));
  } else {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(utf16 ? "DevPath.ini is saved as UTF-16: save it as ANSI or UTF-8"
                                  : "which has no character for some of"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(testsupport::ReadFile(station.DevPath()), saved);
  }
  EXPECT_EQ(Count(c, testsupport::ReadFile(station.DevPath()), "[DATABASE]"), 1u);
}

}  // namespace encodingcases
