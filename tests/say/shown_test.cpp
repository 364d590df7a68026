// The one guard for what others wrote: every steering code point written out,
// everything else kept, lengths unbounded.
#include <gtest/gtest.h>

#include "hostile_texts.h"
#include "shown.h"

namespace {

// Each row pairs a hostile text with its written-out form. The tests below need no fixture state,
// so the class adds nothing beyond the parameter.
class Shown : public ::testing::TestWithParam<testsupport::HostileText> {};

TEST_P(Shown, WritesOutWhatWouldSteerTheDisplay) {
  const auto& row = GetParam();
  EXPECT_EQ(say::Shown(row.raw), row.shown);
  EXPECT_FALSE(say::ShownAsIs(row.raw));
  EXPECT_TRUE(say::ShownAsIs(row.shown));
  // The written-out form must itself count as harmless, or text passing through two layers would
  // be escaped twice.
  EXPECT_EQ(say::Shown(row.shown), row.shown) << "shown twice, as once";
  // Amid ordinary text, nothing around it is lost.
  EXPECT_EQ(say::Shown("before " + row.raw + " after"), "before " + row.shown + " after");
}

// The row's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(HostileTexts, Shown, ::testing::ValuesIn(testsupport::HostileTexts()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ShownText, KeepsEveryOtherTextAsItIs) {
  for (const std::string& text : testsupport::PlainTexts()) {
    EXPECT_TRUE(say::ShownAsIs(text)) << text;
    EXPECT_EQ(say::Shown(text), text);
  }
  const std::string longText(1 << 20, 'x');
  // One ESC byte becomes four characters, so 1048576 bytes of x end up as 1048580.
  EXPECT_EQ(say::Shown(longText + "\x1b").size(), longText.size() + 4) << "no cap on what is shown";
}

TEST(ShownText, CountsTheColumnsATerminalGives) {
  struct Case {
    std::string text;
    size_t columns;
  };
  // Columns are neither bytes nor code points: "关于 TK21" is two wide characters at 2 each plus
  // five narrow ones, 9 in all, and a combining accent adds none.
  for (const Case& c : std::vector<Case>{{"", 0},
                                         {"0123456789ABCDEF0123456789ABCDEF", 32},
                                         {"失败", 4},
                                         {"关于 TK21", 9},
                                         {"e\u0301", 1},
                                         {"ＡＢ", 4},
                                         {"\\xFF", 4}})
    EXPECT_EQ(say::Columns(c.text), c.columns) << c.text;
}

TEST(ShownText, KnowsTheBlanksASpreadsheetSkips) {
  struct Case {
    std::string text;
    size_t length;
  };
  // The length is in UTF-8 bytes, so U+00A0 counts 2 and U+3000 counts 3. Zero means no blank
  // there, which also covers an empty text and a lone lead byte.
  for (const Case& c : std::vector<Case>{{" x", 1},
                                         {"\tx", 1},
                                         {"\u00A0=1", 2},
                                         {"\u3000=1", 3},
                                         {"\u2007x", 3},
                                         {"\uFEFF=1", 3},
                                         {"=1", 0},
                                         {"x", 0},
                                         {"", 0},
                                         {"\xc2", 0}})
    EXPECT_EQ(say::BlankAt(c.text, 0), c.length) << c.text;
}

}  // namespace
