// The helper library's profile functions, called through the real binding of
// the real helper library on real files; the same table for every platform.
#include <gtest/gtest.h>

#include <string>

#include "ini_fixture.h"
#include "ini_text.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Tables of cases drive the profile functions against a real DevPath.ini. Each row runs as its own
// test in a fresh folder: the row's text is written, one library call is made, and the returned
// value or the whole file is compared. Reads go through the fixture's Get, which also checks that
// the result is terminated within the capacity. Single tests cover what does not fit a row: cut
// values, null arguments, refused writes and key lists. The last test needs no ini file and binds
// the library itself.
struct ReadCase {
  const char* name;
  const char* file;  // nullptr: no file
  const char* section;
  const char* key;
  const char* expected;
};

// Rows expecting "" for a missing file, section or key rely on Get passing a null default. Only
// the outermost pair of quotes goes: the value ""v"" reads as "v" with one pair left, while a pair
// of unlike quotes stays.
const ReadCase kReadCases[] = {
    {"plain", "[COUNTS]\nAT=3\n", "COUNTS", "AT", "3"},
    {"odd_case", "[counts]\nat=3\n", "COUNTS", "AT", "3"},
    {"blanks_around_names_and_values", "  [ COUNTS ]  \n  AT  =  3  \n", "COUNTS", "AT", "3"},
    {"comments_kept_out", "; AT=1\n[COUNTS]\n;AT=9\nAT=3\n", "COUNTS", "AT", "3"},
    {"first_key_wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
    {"crlf", "[S]\r\nK=v\r\nL=w\r\n", "S", "K", "v"},
    {"value_keeps_equals", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"noise_lines_never_match", "noise\n[S]\nthis is no key\nK=v\n", "S", "K", "v"},
    {"missing_section", "[T]\nK=v\n", "S", "K", ""},
    {"missing_key", "[S]\nL=v\n", "S", "K", ""},
    {"key_of_other_section", "[S]\n[T]\nK=v\n", "S", "K", ""},
    {"unclosed_section_header", "[S\nK=v\n", "S", "K", ""},
    {"no_file", nullptr, "S", "K", ""},
    {"empty_value", "[S]\nK=\n", "S", "K", ""},
    {"no_final_line_break", "[S]\nK=v", "S", "K", "v"},
    {"caller_blanks_around_names", "[S]\nK=v\n", " S ", " K\t", "v"},
    // The platform's profile reader drops one pair of enclosing quotes.
    {"double_quoted", "[S]\nK=\"http://127.0.0.1/p.pkg\"\n", "S", "K", "http://127.0.0.1/p.pkg"},
    {"single_quoted", "[S]\nK='v w'\n", "S", "K", "v w"},
    {"quotes_of_one_pair_only", "[S]\nK=\"\"v\"\"\n", "S", "K", "\"v\""},
    {"empty_quotes", "[S]\nK=\"\"\n", "S", "K", ""},
    {"unbalanced_quote_kept", "[S]\nK=\"v\n", "S", "K", "\"v"},
    {"mixed_quotes_kept", "[S]\nK=\"v'\n", "S", "K", "\"v'"},
    {"inner_quotes_kept", "[S]\nK=a \"b\" c\n", "S", "K", "a \"b\" c"},
};

// IniTest derives from the plain gtest Test class, so the parameter interface has to be added here
// for GetParam to work.
class IniReadTest : public IniTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTest, ReadsValue) {
  const ReadCase& c = GetParam();
  if (c.file) WriteFile(dir / "DevPath.ini", c.file);
  EXPECT_EQ(Get(c.section, c.key), c.expected);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(IniTest, LongValueIsCutToTheBufferAndTerminated) {
  WriteFile(dir / "DevPath.ini", "[S]\nK=" + std::string(300, 'x') + "\n");
  // The capacity counts the terminator: 260 leaves 259 characters of the 300, and 1 leaves room
  // for the terminator alone.
  EXPECT_EQ(Get("S", "K", 260), std::string(259, 'x'));
  EXPECT_EQ(Get("S", "K", 1), "");
}

TEST_F(IniTest, DefaultTextWhenKeyMissing) {
  // Nothing was written to the folder, so the default has to serve for a missing file as well.
  EXPECT_EQ(Get("S", "K", 260, "dflt"), "dflt");
}

TEST_F(IniTest, NullAndEmptyArgumentsDoNotCrash) {
  uint32_t size = 10;
  char buf[10];
  EXPECT_EQ(g_ZRUtil.GetIniStringA(nullptr, nullptr, nullptr, buf, &size, nullptr), 0u);
  EXPECT_EQ(g_ZRUtil.GetIniStringA("S", "K", nullptr, nullptr, &size, "DevPath.ini"), 0u);
  EXPECT_EQ(g_ZRUtil.GetIniStringA("S", "K", nullptr, buf, nullptr, "DevPath.ini"), 0u);
  EXPECT_NE(g_ZRUtil.WriteIniStringA(nullptr, "K", "v", "DevPath.ini"), 0);
  EXPECT_EQ(g_ZRUtil.GetIniUIntA(nullptr, nullptr, 7, nullptr), 7u);
  // Returns nothing to compare; the check is that the process survives the call.
  g_ZRUtil.SwapBytes(nullptr, 10);
  EXPECT_EQ(g_ZRUtil.AnsiToHexA(nullptr, 4, buf, 10), -1);
  EXPECT_EQ(g_ZRUtil.GetOSVersionA(buf, 0), 0u);
}

struct UIntCase {
  const char* value;  // nullptr: key missing
  uint32_t expected;
};

class IniUIntTest : public IniTest, public ::testing::WithParamInterface<UIntCase> {};

TEST_P(IniUIntTest, ReadsLeadingDigits) {
  const UIntCase& c = GetParam();
  // An empty value still writes the line "AT=", while nullptr leaves the key out; both must give
  // the default.
  WriteFile(dir / "DevPath.ini", c.value ? std::string("[COUNTS]\nAT=") + c.value + "\n" : "[COUNTS]\n");
  // The default 77 is no row's number, so a fallback cannot be mistaken for a value that was read.
  EXPECT_EQ(g_ZRUtil.GetIniUIntA("COUNTS", "AT", 77, "DevPath.ini"), c.expected);
}

// Reading skips blanks and stops at the first non-digit, so "  42abc" gives 42, while "-5" has no
// leading digit and gives the default. 99999999999 is held at the 32-bit maximum; plain truncation
// would give 1215752191.
INSTANTIATE_TEST_SUITE_P(Cases, IniUIntTest,
                         ::testing::Values(UIntCase{"3", 3}, UIntCase{"  42abc", 42}, UIntCase{"007", 7},
                                           UIntCase{"abc", 77}, UIntCase{"", 77}, UIntCase{"-5", 77},
                                           UIntCase{nullptr, 77}, UIntCase{"99999999999", 4294967295u}));

TEST_F(IniTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(g_ZRUtil.GetIniUIntA("COUNTS", "AT", 0, "DevPath.ini"), 0u);
}

struct WriteCase {
  const char* name;
  // An empty string is different from nullptr: the file then exists with no content.
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A new key goes after the section's last key and before the blank line that follows, with the
// file's own line ending. A replaced line keeps the file's spelling of the key but loses its
// blanks: " at = 1 " becomes "at=5". A last line without a break gets one before anything is
// added.
const WriteCase kWriteCases[] = {
    {"replace_in_place", "; c\n[S]\nA=1\nB=2\n", "S", "A", "9", "; c\n[S]\nA=9\nB=2\n"},
    {"add_key_at_end_of_section", "[S]\nA=1\n\n[T]\nX=1\n", "S", "B", "2", "[S]\nA=1\nB=2\n\n[T]\nX=1\n"},
    {"add_section_at_end", "[S]\nA=1\n", "T", "K", "v", "[S]\nA=1\n[T]\nK=v\n"},
    {"crlf_kept", "[S]\r\nA=1\r\n", "S", "B", "2", "[S]\r\nA=1\r\nB=2\r\n"},
    {"no_final_line_break", "[S]\nA=1", "S", "B", "2", "[S]\nA=1\nB=2\n"},
    {"file_spelling_kept", "[counts]\n at = 1 \n", "COUNTS", "AT", "5", "[counts]\nat=5\n"},
    {"new_file", nullptr, "COUNTS", "AT", "0", "[COUNTS]\nAT=0\n"},
    {"section_with_blank", "", "LOCATION INFO", "0", "1-2.3", "[LOCATION INFO]\n0=1-2.3\n"},
    {"noise_kept", "garbage\n[S]\nnot a key\n", "S", "K", "v", "garbage\n[S]\nnot a key\nK=v\n"},
};

class IniWriteTest : public IniTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTest, WritesKeepingEverythingElse) {
  const WriteCase& c = GetParam();
  if (c.before) WriteFile(dir / "DevPath.ini", c.before);
  ASSERT_EQ(g_ZRUtil.WriteIniStringA(c.section, c.key, c.value, "DevPath.ini"), 0);
  EXPECT_EQ(ReadFile(dir / "DevPath.ini"), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(IniTest, WritesThatWouldBreakTheLineStructureAreRefused) {
  const std::string before = "[S]\nA=1\n";
  WriteFile(dir / "DevPath.ini", before);
  // Written as given, this value would end its line and start a section of its own.
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S", "A", "1\n[DATABASE]\nRSA_N=0", "DevPath.ini"), 0);
  // The line "A=B=1" would read back as key A with value "B=1", since the first equals sign ends
  // the key.
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S", "A=B", "1", "DevPath.ini"), 0);
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S]x", "A", "1", "DevPath.ini"), 0);
  EXPECT_NE(g_ZRUtil.WriteIniStringA("S", "", "1", "DevPath.ini"), 0);
  // One comparison after all four calls: none of the refusals may have touched the file.
  EXPECT_EQ(ReadFile(dir / "DevPath.ini"), before);
}

TEST_F(IniTest, ReadAfterWriteRoundTrips) {
  ASSERT_EQ(g_ZRUtil.WriteIniUIntA("COUNTS", "AT", 12, "DevPath.ini"), 0);
  EXPECT_EQ(g_ZRUtil.GetIniUIntA("COUNTS", "AT", 0, "DevPath.ini"), 12u);
  char names[64];
  ASSERT_EQ(g_ZRUtil.WriteIniStringA("COUNTS", "DIAG", "1", "DevPath.ini"), 0);
  uint32_t used = g_ZRUtil.GetIniKeyNamesA("COUNTS", names, sizeof names, "DevPath.ini");
  // The names come one after another, each with its terminator: 3 bytes for AT and 5 for DIAG make
  // 8. The explicit length is needed because a string built from the bare literal would stop at
  // the first NUL.
  EXPECT_EQ(std::string(names, used), std::string("AT\0DIAG\0", 8));
}

TEST(IniHelpers, HexAndSwap) {
  testsupport::TempDir dir;
  ASSERT_EQ(BindHelperLibraryFrom(testsupport::BinDir(), dir.path()), BindResult::kBound);
  const unsigned char data[] = {0x00, 0xAB, 0x10};
  // Three bytes make six digits, and the seventh place is for the terminator. The call returns 6
  // without counting it, and a capacity of 6 is refused with -1, not cut short.
  char hex[7];
  EXPECT_EQ(g_ZRUtil.AnsiToHexA(data, 3, hex, sizeof hex), 6);
  EXPECT_STREQ(hex, "00AB10");
  EXPECT_EQ(g_ZRUtil.AnsiToHexA(data, 3, hex, 6), -1);
  unsigned char back[3];
  EXPECT_EQ(g_ZRUtil.HexToAnsiA("00ab10", back, 3), 3);
  EXPECT_EQ(back[1], 0xAB);
  EXPECT_EQ(g_ZRUtil.HexToAnsiA("0g", back, 3), -1);
  unsigned char swap[] = {1, 2, 3, 4};
  g_ZRUtil.SwapBytes(swap, 4);
  // The whole run is reversed, 1 2 3 4 to 4 3 2 1; swapping within pairs would put 2 first.
  EXPECT_EQ(swap[0], 4);
  EXPECT_EQ(swap[3], 1);
  // Narrow texts are in the system's code page: UTF-8 on Linux, the ANSI
  // code page (1252 under Wine) on Windows.
#ifdef _WIN32
  const char kNarrow[] = "h\xE9llo";
#else
  const char kNarrow[] = "h\xC3\xA9llo";
#endif
  wchar_t wide[8];
  // Five characters and the terminator make 6 on either platform, although the narrow text is one
  // byte longer in UTF-8.
  EXPECT_EQ(g_ZRUtil.AnsiToUnicode(kNarrow, wide, 8), 6);
  EXPECT_EQ(static_cast<uint32_t>(wide[1]), 0xE9u);
  char narrow[8];
  // This count is in bytes with the terminator: 7 for the UTF-8 text, 6 for the ANSI one.
  EXPECT_EQ(g_ZRUtil.UnicodeToAnsi(wide, narrow, 8), static_cast<int>(sizeof kNarrow));
  EXPECT_STREQ(narrow, kNarrow);
  // One byte short: the text has 38 characters and needs a 39th place for its terminator, so the
  // call must fail.
  char guid[38];
  EXPECT_EQ(g_ZRUtil.CreateGUIDA(guid, sizeof guid), -1);
  char guid2[39];
  EXPECT_EQ(g_ZRUtil.CreateGUIDA(guid2, sizeof guid2), 0);
  EXPECT_EQ(std::string(guid2).size(), 38u);
}

}  // namespace
