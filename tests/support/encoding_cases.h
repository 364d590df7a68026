// DevPath.ini as each Windows tool saves it, one list for the Linux station
// and for the Windows build under Wine: quenta-check, quenta-pkg set and the
// station's job read each one, and a save keeps its encoding.
#pragma once

#include <string>
#include <vector>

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
};

inline const std::vector<Case>& All() {
  static const std::vector<Case> cases = {
      {"ansi", Form::kAnsi, 0, "Line 2", "Line 2", "ANSI", "Line 3", "Line 3"},
      {"notepad_utf8", Form::kUtf8, 0, "L\xC3\xADnea 2", "L\xC3\xADnea 2", "UTF-8;", "\xE7\xAB\x99\xE7\x82\xB9 7",
       "\xE7\xAB\x99\xE7\x82\xB9 7"},
      {"notepad_utf8_with_bom", Form::kUtf8Bom, 0, "\xE7\xAB\x99\xE7\x82\xB9 2", "\xE7\xAB\x99\xE7\x82\xB9 2",
       "UTF-8 with BOM", "L\xC3\xADnea 7", "L\xC3\xADnea 7"},
      {"powershell_set_content_utf8", Form::kUtf8Bom, 0, "Line 2", "Line 2", "UTF-8 with BOM", "Line 3", "Line 3"},
      {"powershell_out_file", Form::kUtf16Le, 0, "Line 2", "Line 2", "UTF-16", "Line 3", nullptr},
      {"ansi_1252", Form::kAnsi, 1252, "L\xC3\xADnea 2", "L\xEDnea 2", "ANSI (code page 1252)",
       "\xE7\xAB\x99\xE7\x82\xB9 7", nullptr},
      {"ansi_936", Form::kAnsi, 936, "\xE7\xAB\x99\xE7\x82\xB9 2", "\xD5\xBE\xB5\xE3 2", "ANSI (code page 936)",
       "\xE7\xAB\x99\xE7\x82\xB9 7", "\xD5\xBE\xB5\xE3 7"},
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

// The locale under which Wine gives a program the code page.
inline const char* WineLocale(unsigned codePage) { return codePage == 936 ? "zh_CN.UTF-8" : "en_US.UTF-8"; }

}  // namespace encodingcases
