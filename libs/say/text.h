// The texts people are shown, in the line's language: each of ours is its
// English source (as the station has always shown it) with a context, found
// in the program's translations when another language is shown; what others
// wrote goes in as it is, never looked up. One source for every front end:
// lupdate finds each Tr() and SAY_NOOP() in the code, the translations live
// in translations/*.ts, and the programs read them in their platform's own
// form (Qt's .qm files, Windows' string tables).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace say {

enum class Language : uint8_t { kEnglish, kChinese };

// "en" and "zh-CN", and the forms a system gives them ("en-US", "en_GB.UTF-8",
// "zh_CN.UTF-8", "zh-Hans", "zh"); false for any other. `tag` "" is false.
bool ParseLanguage(std::string_view tag, Language& language);
// "en", "zh-CN": the setting's words for each.
const char* LanguageTag(Language language);

// The language texts are shown in: set at start (before any thread shows a
// text) and when DevPath.ini names another; read by any thread.
void SetLanguage(Language language);
Language ShownLanguage();

// Where a language's texts come from: installed once by the program as it
// starts and kept until it ends. Find may be called from any thread.
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual std::optional<std::string> Find(Language language, const char* context, const char* source) const = 0;
};
void UseCatalog(const Catalog* catalog);

// A text of ours, or others' words, with its arguments ("%1" to "%9" in the
// source; a translation may put them in another order).
class Text {
 public:
  Text() = default;
  // Ours: `source` is found under `context` in the translations. Made by Tr.
  Text(const char* context, const char* source) : m_context(context), m_source(source) {}
  // Ours, known by its source at run time (a record's next step, a slot's
  // text handed over as words): found as Tr's are; `context` a literal.
  static Text Ours(const char* context, std::string source);
  // Others' words (a terminal's answer, a name from DevPath.ini, a system's
  // error text) or a number: shown as they are, in any language.
  static Text Verbatim(std::string words);
  // Ours but no words: a pattern that only joins its arguments ("%1; %2").
  static Text Joined(const char* pattern);

  Text& Arg(const Text& text);
  Text& Arg(std::string verbatim);
  Text& Arg(const char* verbatim) { return Arg(std::string(verbatim)); }
  template <std::integral N>
  Text& Arg(N number) {
    return Arg(std::to_string(number));
  }

  std::string In(Language language) const;
  std::string English() const { return In(Language::kEnglish); }
  // In the language shown now.
  std::string Shown() const { return In(ShownLanguage()); }
  bool Empty() const { return m_source.empty() && m_args.empty(); }

 private:
  const char* m_context = nullptr;  // nullptr: others' words, or a pattern of none
  std::string m_source;             // ours: the English; others': their words
  bool m_verbatim = false;
  std::vector<Text> m_args;
};

// Two texts one after the other ("failed" + ". Why: ..."), each in its own
// words.
Text operator+(const Text& a, const Text& b);

// A text of ours. lupdate is told that Tr is Qt's translate().
inline Text Tr(const char* context, const char* source) { return Text(context, source); }
// A fixed text of ours found by its source where it is shown (a table's
// label): `context` and `source` as Tr takes them.
std::string Find(const char* context, const char* source, Language language);
inline std::string Find(const char* context, const char* source) { return Find(context, source, ShownLanguage()); }

// The texts shown in a language other than English that had no translation
// (context, a '|', the source), once each: what a test of the translations
// holds empty.
std::vector<std::string> Untranslated();
// Called once for each of them as it is first met (a launcher's line that a
// test reads); set once at start.
void OnUntranslated(void (*hook)(const std::string& contextAndSource));

}  // namespace say

// A text of ours in a table, where a function call cannot stand: lupdate is
// told it is QT_TRANSLATE_NOOP; the table keeps the source, and whoever shows
// it finds it with say::Find(context, source).
#define SAY_NOOP(context, source) source
