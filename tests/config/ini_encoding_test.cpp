// DevPath.ini as the Windows tools leave it (ANSI in the system's code page,
// UTF-8 with and without its mark, UTF-16), through the helper library's
// readers and writers and the binding tool's save; the same table on every
// platform, its code-page rows where the system has that code page (Wine:
// 1252, and 936 in the run under a Chinese locale).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bindingfile.h"
#include "ini_fixture.h"
#include "ini_text.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// An ASCII text in UTF-16, little- or big-endian, with or without its mark.
std::string Utf16(const std::string& ascii, bool bigEndian, bool mark) {
  std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (char c : ascii) {
    if (bigEndian) out.push_back('\0');
    out.push_back(c);
    if (!bigEndian) out.push_back('\0');
  }
  return out;
}

const std::string kAsciiFile = "[RECORDS]\r\nStation=Line 2\r\n";

struct EncodingCase {
  const char* name;
  unsigned codePage;  // 0: every system; else only where the ANSI code page is this one
  std::string before;
  int encoding;                // as ZRUtil_GetIniEncodingA tells it
  const char* station;         // [RECORDS] Station as the station reads it (UTF-8); "" none
  const char* stationAnsi;     // through the "A" entry point, in the code page; nullptr: not asked
  const char* write;           // a new Station (UTF-8), written through the wide entry point
  int writeResult;             // 0, ERANGE (the encoding cannot hold it), EILSEQ (UTF-16)
  std::string after;           // the file afterwards
};

const EncodingCase kCases[] = {
    {"ansi_ascii", 0, kAsciiFile, 0, "Line 2", "Line 2", "Line 3", 0, "[RECORDS]\r\nStation=Line 3\r\n"},
    // Notepad's "UTF-8 with BOM", PowerShell 5.1's Set-Content -Encoding UTF8:
    // the mark is no part of the first section's name, and a save keeps it.
    {"utf8_bom", 0, std::string(kBom) + "[RECORDS]\r\nStation=L\xC3\xADnea 2\r\n", 2, "L\xC3\xADnea 2", nullptr,
     "\xE7\xAB\x99\xE7\x82\xB9 2", 0, std::string(kBom) + "[RECORDS]\r\nStation=\xE7\xAB\x99\xE7\x82\xB9 2\r\n"},
    {"utf8_bom_ascii", 0, std::string(kBom) + kAsciiFile, 2, "Line 2", "Line 2", "Line 3", 0,
     std::string(kBom) + "[RECORDS]\r\nStation=Line 3\r\n"},
    // Notepad's default since Windows 10 1903.
    {"utf8", 0, "[RECORDS]\r\nStation=L\xC3\xADnea 2\r\n", 1, "L\xC3\xADnea 2", nullptr, "\xE7\xAB\x99\xE7\x82\xB9 2", 0,
     "[RECORDS]\r\nStation=\xE7\xAB\x99\xE7\x82\xB9 2\r\n"},
    // PowerShell 5.1's Out-File, Notepad's "Unicode": read as nothing, never written.
    {"utf16le", 0, Utf16(kAsciiFile, false, true), 3, "", "", "Line 3", EILSEQ, Utf16(kAsciiFile, false, true)},
    {"utf16be", 0, Utf16(kAsciiFile, true, true), 3, "", "", "Line 3", EILSEQ, Utf16(kAsciiFile, true, true)},
    {"utf16le_without_mark", 0, Utf16(kAsciiFile, false, false), 3, "", "", "Line 3", EILSEQ,
     Utf16(kAsciiFile, false, false)},
    // ANSI in the system's code page, the spec's form: read as that, and a
    // text the code page lacks is refused, never written as '?'.
    {"ansi_1252", 1252, "[RECORDS]\r\nStation=L\xEDnea 2\r\n", 0, "L\xC3\xADnea 2", "L\xEDnea 2",
     "\xE7\xAB\x99\xE7\x82\xB9 2", ERANGE, "[RECORDS]\r\nStation=L\xEDnea 2\r\n"},
    {"ansi_1252_written", 1252, kAsciiFile, 0, "Line 2", "Line 2", "Caf\xC3\xA9 3", 0,
     "[RECORDS]\r\nStation=Caf\xE9 3\r\n"},
    {"ansi_936", 936, "[RECORDS]\r\nStation=\xD5\xBE\xB5\xE3 2\r\n", 0, "\xE7\xAB\x99\xE7\x82\xB9 2",
     "\xD5\xBE\xB5\xE3 2", "\xED\x95\x9C 2", ERANGE, "[RECORDS]\r\nStation=\xD5\xBE\xB5\xE3 2\r\n"},
    {"ansi_936_written", 936, kAsciiFile, 0, "Line 2", "Line 2", "\xE7\xAB\x99\xE7\x82\xB9 3", 0,
     "[RECORDS]\r\nStation=\xD5\xBE\xB5\xE3 3\r\n"},
};

// The rows this system's code page plays.
std::vector<EncodingCase> Playable() {
  std::vector<EncodingCase> rows;
  for (const EncodingCase& c : kCases)
    if (c.codePage == 0 || c.codePage == ini::AnsiCodePage()) rows.push_back(c);
  return rows;
}

class IniEncodings : public IniTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(IniEncodings, AreReadAndKeptAsTheirToolSavedThem) {
  const EncodingCase& c = GetParam();
  WriteFile(dir / "DevPath.ini", c.before);
  ASSERT_NE(g_ZRUtil.GetIniEncodingA, nullptr);
  EXPECT_EQ(g_ZRUtil.GetIniEncodingA("DevPath.ini"), c.encoding);
  EXPECT_EQ(bindingfile::ReadText("RECORDS", "Station"), c.station);
  if (c.stationAnsi) {
    EXPECT_EQ(Get("RECORDS", "Station"), c.stationAnsi);
  }

  const std::wstring wide = ini::Utf8ToWide(c.write);
  EXPECT_EQ(g_ZRUtil.WriteIniStringW(L"RECORDS", L"Station", wide.c_str(), L"DevPath.ini"), c.writeResult);
  EXPECT_EQ(ReadFile(dir / "DevPath.ini"), c.after);
  if (c.writeResult == 0) {
    EXPECT_EQ(bindingfile::ReadText("RECORDS", "Station"), c.write);
  }

  // The binding tool's save keeps the encoding too, or changes nothing.
  const bindingfile::SaveResult saved = bindingfile::WriteBindings(bindingfile::BindMode::kAt, {"COM7"});
  if (c.encoding == 3) {
    EXPECT_EQ(saved, bindingfile::SaveResult::kSavedAsUtf16);
    EXPECT_EQ(ReadFile(dir / "DevPath.ini"), c.before);
  } else {
    EXPECT_EQ(saved, bindingfile::SaveResult::kSaved);
    EXPECT_EQ(g_ZRUtil.GetIniEncodingA("DevPath.ini"), c.encoding);
    EXPECT_EQ(ReadFile(dir / "DevPath.ini").rfind(c.after, 0), 0u) << "the lines before the save changed";
    EXPECT_EQ(bindingfile::ReadAtBindings().names, std::vector<std::string>{"COM7"});
  }
}

INSTANTIATE_TEST_SUITE_P(Files, IniEncodings, ::testing::ValuesIn(Playable()),
                         [](const auto& p) { return std::string(p.param.name); });

// A key in a file saved with a mark reads as in one without: the mark is no
// part of "[DATABASE]", and a write finds the section instead of adding one.
TEST_F(IniTest, TheMarkIsNoPartOfTheFirstSection) {
  WriteFile(dir / "DevPath.ini", std::string(kBom) + "[DATABASE]\r\nRSA_E=010001\r\n");
  EXPECT_EQ(Get("DATABASE", "RSA_E"), "010001");
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("DATABASE", "KEYHASH-0", "ab", "DevPath.ini"), 0);
  EXPECT_EQ(ReadFile(dir / "DevPath.ini"), std::string(kBom) + "[DATABASE]\r\nRSA_E=010001\r\nKEYHASH-0=ab\r\n");
}

// What the encodings are told apart by.
TEST(IniDetect, TellsTheEncodingsApart) {
  const struct {
    std::string bytes;
    ini::Encoding encoding;
  } rows[] = {
      {"", ini::Encoding::kAnsi},
      {"[S]\nK=v\n", ini::Encoding::kAnsi},
      {std::string(kBom) + "[S]", ini::Encoding::kUtf8Bom},
      {"K=L\xC3\xADnea", ini::Encoding::kUtf8},
      {"K=L\xEDnea", ini::Encoding::kAnsi},                 // 1252
      {"K=\xD5\xBE\xB5\xE3", ini::Encoding::kAnsi},         // 936
      {"K=\xC0\xAF", ini::Encoding::kAnsi},                 // an overlong form is no UTF-8
      {"K=\xED\xA0\x80", ini::Encoding::kAnsi},             // nor a surrogate
      {"\xFF\xFE[\0", ini::Encoding::kUtf16},
      {std::string("\xFE\xFF\0[", 4), ini::Encoding::kUtf16},
      {std::string("[\0S\0", 4), ini::Encoding::kUtf16},
      {std::string("\0[\0S", 4), ini::Encoding::kUtf16},
  };
  for (const auto& row : rows) EXPECT_EQ(ini::DetectEncoding(row.bytes), row.encoding) << row.bytes;
}

TEST(IniDetect, WideTextRoundTripsThroughUtf8) {
  for (const char* text : {"", "Line 2", "L\xC3\xADnea 2", "\xE7\xAB\x99\xE7\x82\xB9 2", "\xF0\x9F\x94\x91 key"})
    EXPECT_EQ(ini::WideToUtf8(ini::Utf8ToWide(text)), text);
  EXPECT_EQ(ini::WideToUtf8(ini::Utf8ToWide("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

}  // namespace
