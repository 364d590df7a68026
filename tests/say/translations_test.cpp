// Every text the programs show has its Chinese: lupdate, run over the code as
// the build runs it, finds no text the translations lack and none they keep
// that the code no longer has; each translation is finished, keeps its
// source's arguments and steers no display.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "shown.h"
#include "test_support.h"
#include "texts.h"
#include "translation_samples.h"

namespace {

struct Message {
  std::string context, source, translation;
  bool finished = false;
};

std::string Unescaped(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  }
  return s;
}

// The text between the first `open` at or after `from` and the next `close`;
// `from` moves past it. Read by hand, not by a regex: libstdc++'s recursion
// over a whole context's body overflows the stack on a file this size.
std::optional<std::string> Between(const std::string& s, const std::string& open, const std::string& close,
                                   size_t& from, std::string* openTag = nullptr) {
  const size_t at = s.find(open, from);
  if (at == std::string::npos) return std::nullopt;
  const size_t tagEnd = s.find('>', at);
  const size_t end = tagEnd == std::string::npos ? std::string::npos : s.find(close, tagEnd + 1);
  if (end == std::string::npos) return std::nullopt;
  if (openTag) *openTag = s.substr(at, tagEnd + 1 - at);
  from = end + close.size();
  return s.substr(tagEnd + 1, end - tagEnd - 1);
}

std::vector<Message> Messages(const std::string& ts) {
  std::vector<Message> out;
  size_t c = 0;
  while (const auto body = Between(ts, "<context>", "</context>", c)) {
    size_t n = 0;
    const std::string name = Between(*body, "<name>", "</name>", n).value_or("");
    size_t m = 0;
    while (const auto message = Between(*body, "<message", "</message>", m)) {
      size_t at = 0;
      std::string tag;
      const auto source = Between(*message, "<source>", "</source>", at);
      const auto translation = Between(*message, "<translation", "</translation>", at, &tag);
      if (source && translation)
        out.push_back({Unescaped(name), Unescaped(*source), Unescaped(*translation),
                       tag.find("type=") == std::string::npos});
    }
  }
  return out;
}

std::multiset<std::string> Marks(const std::string& text) {
  std::multiset<std::string> marks;
  static const std::regex mark("%[1-9]");
  for (std::sregex_iterator m(text.begin(), text.end(), mark), end; m != end; ++m) marks.insert(m->str());
  return marks;
}

TEST(Translations, EveryShownTextHasItsChinese) {
  const std::string tree = testsupport::ReadFile(QUENTA_TS);
  testsupport::TempDir dir;
  const std::string fresh = dir / "quenta_zh_CN.ts";
  testsupport::WriteFile(fresh, tree);
  const auto run = testsupport::RunCommand(std::string("'") + QUENTA_LUPDATE + "' " + QUENTA_LUPDATE_ARGS +
                                           " -no-obsolete -silent " + QUENTA_TEXT_FOLDERS + " -ts '" + fresh + "' 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  std::set<std::string> kept, found;
  for (const Message& m : Messages(tree)) kept.insert(m.context + "|" + m.source);
  std::vector<std::string> untranslated;
  for (const Message& m : Messages(testsupport::ReadFile(fresh))) {
    found.insert(m.context + "|" + m.source);
    if (!m.finished || m.translation.empty()) untranslated.push_back(m.context + "|" + m.source);
  }
  for (const std::string& t : untranslated) ADD_FAILURE() << "shown without a translation: " << t;
  for (const std::string& t : kept)
    EXPECT_TRUE(found.count(t)) << "translated, but the code no longer shows it: " << t;
  EXPECT_FALSE(found.empty());
  if (!untranslated.empty() || kept != found)
    ADD_FAILURE() << "cmake --build build --target update_translations brings translations/quenta_zh_CN.ts up to "
                     "date with the code; then translate what it marks unfinished";
}

TEST(Translations, KeepTheirSourcesArgumentsAndSteerNoDisplay) {
  const std::vector<Message> messages = Messages(testsupport::ReadFile(QUENTA_TS));
  ASSERT_GT(messages.size(), 100u);
  for (const Message& m : messages) {
    EXPECT_EQ(Marks(m.translation), Marks(m.source)) << m.source << " -> " << m.translation;
    EXPECT_TRUE(say::ShownAsIs(m.translation)) << m.translation;
    // A slot's text ends as its source does: "..." still working, "!" a box's cry.
    for (const std::string tail : {"...", "!", "<<", ">>"}) {
      if (m.source.size() >= tail.size() && m.source.compare(m.source.size() - tail.size(), tail.size(), tail) == 0) {
        EXPECT_NE(m.translation.find(tail == "!" ? "！" : tail), std::string::npos) << m.source << " -> " << m.translation;
      }
    }
  }
}

// The build's form of them, the .qm beside the programs read through Qt.
TEST(Translations, TheQmFileGivesEachLanguageItsText) {
  platform::UseProgramTranslations();
  for (const testsupport::TranslationSample& t : testsupport::TranslationSamples()) {
    EXPECT_EQ(t.text.In(say::Language::kEnglish), t.english);
    EXPECT_EQ(t.text.In(say::Language::kChinese), t.chinese);
  }
  say::UseCatalog(nullptr);
}

}  // namespace
