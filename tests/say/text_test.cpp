// Texts in the line's language: ours found in a catalog, others' words never,
// arguments in the translation's order, English as the source gives it.
#include <gtest/gtest.h>

#include <map>

#include "text.h"

namespace {

// Stands in for a real catalog with a map that each test can fill. It answers for Chinese alone;
// any other language gets nullopt, the same answer as a missing entry.
class TableCatalog : public say::Catalog {
 public:
  // Keys are context, a bar, then the English source with its marks unfilled, such as
  // "Quenta|block %1 of %2".
  std::map<std::string, std::string> zh;
  std::optional<std::string> Find(say::Language language, const char* context, const char* source) const override {
    if (language != say::Language::kChinese) return std::nullopt;
    const auto it = zh.find(std::string(context) + "|" + source);
    if (it == zh.end()) return std::nullopt;
    return it->second;
  }
};

// Catalog and current language are global to the process, so every test here installs its own
// table and puts both back afterwards.
class SayText : public ::testing::Test {
 protected:
  TableCatalog catalog;
  void SetUp() override {
    catalog.zh = {{"Quenta|failed after %1: %2", "%1 后失败：%2"},
                  {"Quenta|update down error", "下载出错"},
                  {"Quenta|block %1 of %2", "第 %1 块（共 %2 块）"},
                  {"Quenta|unplugged at %1", "在%1时被拔出"}};
    // The catalog is handed over by pointer and remains the fixture's, so it has to stay alive
    // until TearDown withdraws it.
    say::UseCatalog(&catalog);
  }
  void TearDown() override {
    // This runs before the catalog member is destroyed, so no later lookup can reach a dead
    // object. The language is reset too, or Chinese would leak into later tests.
    say::UseCatalog(nullptr);
    say::SetLanguage(say::Language::kEnglish);
  }
};

TEST_F(SayText, OursIsFoundOthersWordsAreNot) {
  // Texts nest as arguments and are not flattened to English on the way in: asking the outer line
  // for Chinese also translates "unplugged at %1" and, inside it, "block %1 of %2".
  const say::Text line = say::Tr("Quenta", "failed after %1: %2")
                             .Arg("3.2 s")
                             .Arg(say::Tr("Quenta", "unplugged at %1").Arg(say::Tr("Quenta", "block %1 of %2").Arg(3).Arg(130)));
  EXPECT_EQ(line.English(), "failed after 3.2 s: unplugged at block 3 of 130");
  EXPECT_EQ(line.In(say::Language::kChinese), "3.2 s 后失败：在第 3 块（共 130 块）时被拔出");
  // A terminal that answers with one of our own texts is still the terminal's.
  EXPECT_EQ(say::Text::Verbatim("update down error").In(say::Language::kChinese), "update down error");
  EXPECT_EQ(say::Tr("Quenta", "update down error").In(say::Language::kChinese), "下载出错");
  // Find and Shown take no language argument, so they follow the one set here.
  say::SetLanguage(say::Language::kChinese);
  EXPECT_EQ(say::Find("Quenta", "update down error"), "下载出错");
  // Joining keeps each part's nature: the first is looked up, the verbatim port name is passed
  // through.
  EXPECT_EQ((say::Tr("Quenta", "update down error") + say::Text::Verbatim(" (COM3)")).Shown(), "下载出错 (COM3)");
}

TEST_F(SayText, WhatHasNoTranslationIsShownInEnglishAndNamed) {
  const say::Text text = say::Tr("Quenta", "a text nobody translated: %1").Arg(7);
  EXPECT_EQ(text.In(say::Language::kChinese), "a text nobody translated: 7");
  const std::vector<std::string> missed = say::Untranslated();
  // The miss is listed under its catalog key, with %1 still unfilled rather than 7. Searching the
  // list instead of comparing it whole tolerates misses left by other tests.
  EXPECT_NE(std::find(missed.begin(), missed.end(), "Quenta|a text nobody translated: %1"), missed.end());
  // English needs no catalog: its texts are the sources.
  say::UseCatalog(nullptr);
  EXPECT_EQ(say::Tr("Quenta", "update down error").English(), "update down error");
}

TEST_F(SayText, ArgumentsAreTakenAsTheyAre) {
  // A percent sign of the text, and one in an argument, stay as they are.
  EXPECT_EQ(say::Tr("Quenta", "Downloading firmware   [%1 %]").Arg(45).English(), "Downloading firmware   [45 %]");
  // Inserted arguments are not scanned for marks again. Replacing one mark after another would
  // turn "%1 and %2" into "%2 and %2" and then "x and x".
  EXPECT_EQ(say::Tr("Quenta", "%1 and %2").Arg("%2").Arg("x").English(), "%2 and x");
  EXPECT_EQ(say::Tr("Quenta", "%1 and %3").Arg("a").English(), "a and %3") << "a missing argument stays a mark";
}

TEST(SayLanguage, TheFormsASystemGives) {
  struct Case {
    const char* tag;
    bool known;
    say::Language language;
  };
  // Case, a hyphen or underscore, and an encoding suffix make no difference, and "C" counts as
  // English. Matching the first two letters would not do: "zh-TW" is refused although "zh" is
  // accepted.
  for (const Case& c : std::vector<Case>{{"en", true, say::Language::kEnglish},
                                         {"en-US", true, say::Language::kEnglish},
                                         {"en_GB.UTF-8", true, say::Language::kEnglish},
                                         {"C", true, say::Language::kEnglish},
                                         {"C.UTF-8", true, say::Language::kEnglish},
                                         {"zh-CN", true, say::Language::kChinese},
                                         {"zh_CN.UTF-8", true, say::Language::kChinese},
                                         {"ZH-cn", true, say::Language::kChinese},
                                         {"zh-Hans", true, say::Language::kChinese},
                                         {"zh", true, say::Language::kChinese},
                                         {"zh-TW", false, say::Language::kEnglish},
                                         {"de-DE", false, say::Language::kEnglish},
                                         {"", false, say::Language::kEnglish},
                                         {"Chinese", false, say::Language::kEnglish}}) {
    // Starting from English on every round means a Chinese result must have been written by this
    // call, not left by the row before.
    say::Language got = say::Language::kEnglish;
    EXPECT_EQ(say::ParseLanguage(c.tag, got), c.known) << c.tag;
    // For a refused tag the return value alone is checked; the language in those rows is filler.
    if (c.known) {
      EXPECT_EQ(got, c.language) << c.tag;
    }
  }
  // Both tags are also among the forms accepted above, so a language written out this way can be
  // read back.
  EXPECT_STREQ(say::LanguageTag(say::Language::kChinese), "zh-CN");
  EXPECT_STREQ(say::LanguageTag(say::Language::kEnglish), "en");
}

}  // namespace
