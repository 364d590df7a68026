#include "text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

namespace say {
namespace {

std::atomic<Language> g_language{Language::kEnglish};
std::atomic<const Catalog*> g_catalog{nullptr};

std::mutex g_missedLock;  // guards g_missed
std::set<std::string> g_missed;
std::atomic<void (*)(const std::string&)> g_missHook{nullptr};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The pattern with each "%1".."%9" replaced by its argument in `language`.
std::string Fill(const std::string& text, const std::vector<Text>& args, Language language) {
  if (args.empty()) return text;
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
      const size_t i = static_cast<size_t>(text[at + 1] - '1');
      if (i < args.size()) {
        out += args[i].In(language);
        ++at;
        continue;
      }
    }
    out += text[at];
  }
  return out;
}

}  // namespace

bool ParseLanguage(std::string_view tag, Language& language) {
  // "zh_CN.UTF-8@x" -> "zh-cn"
  std::string t = Lower(tag.substr(0, tag.find_first_of(".@")));
  std::replace(t.begin(), t.end(), '_', '-');
  // A system without a language ("C", "POSIX") shows English.
  if (t == "en" || t.rfind("en-", 0) == 0 || t == "c" || t == "posix") {
    language = Language::kEnglish;
    return true;
  }
  if (t == "zh" || t == "zh-cn" || t == "zh-hans" || t == "zh-hans-cn" || t == "zh-sg") {
    language = Language::kChinese;
    return true;
  }
  return false;
}

const char* LanguageTag(Language language) { return language == Language::kChinese ? "zh-CN" : "en"; }

void SetLanguage(Language language) { g_language = language; }
Language ShownLanguage() { return g_language; }

void UseCatalog(const Catalog* catalog) { g_catalog = catalog; }

Text Text::Ours(const char* context, std::string source) {
  Text t;
  t.m_context = context;
  t.m_source = std::move(source);
  return t;
}

Text Text::Verbatim(std::string words) {
  Text t;
  t.m_source = std::move(words);
  t.m_verbatim = true;
  return t;
}

Text Text::Joined(const char* pattern) {
  Text t;
  t.m_source = pattern;
  return t;
}

Text& Text::Arg(const Text& text) {
  m_args.push_back(text);
  return *this;
}

Text& Text::Arg(std::string verbatim) {
  m_args.push_back(Verbatim(std::move(verbatim)));
  return *this;
}

std::string Text::In(Language language) const {
  if (m_verbatim) return m_source;
  if (!m_context || language == Language::kEnglish || m_source.empty()) return Fill(m_source, m_args, language);
  const Catalog* catalog = g_catalog;
  if (catalog)
    if (const std::optional<std::string> found = catalog->Find(language, m_context, m_source.c_str()))
      return Fill(*found, m_args, language);
  const std::string missed = std::string(m_context) + "|" + m_source;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(g_missedLock);
    first = g_missed.insert(missed).second;
  }
  if (auto* hook = g_missHook.load(); first && hook) hook(missed);
  return Fill(m_source, m_args, language);
}

Text operator+(const Text& a, const Text& b) { return Text::Joined("%1%2").Arg(a).Arg(b); }

std::string Find(const char* context, const char* source, Language language) {
  return Text::Ours(context, source).In(language);
}

void OnUntranslated(void (*hook)(const std::string&)) { g_missHook = hook; }

std::vector<std::string> Untranslated() {
  std::lock_guard<std::mutex> guard(g_missedLock);
  return {g_missed.begin(), g_missed.end()};
}

}  // namespace say
