// The translations as string tables of the program's own resources (made from
// translations/*.ts by cmake/ts_strings.cmake), each block found in its
// language, not in the thread's: a job's thread shows the line's language.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text.h"
#include "text_win32.h"
#include "texts.h"

namespace platform {
namespace {

struct Row {
  const char* context;
  const char* source;
  unsigned id;
};
constexpr Row kRows[] = {
#include "say_ids.inc"
    {nullptr, nullptr, 0},
};

LANGID LanguageId(say::Language language) {
  return language == say::Language::kChinese ? MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
                                             : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// String `id` of the block of sixteen that holds it, as the resource keeps
// it in `language`: each entry a length and that many UTF-16 units.
std::optional<std::wstring> LoadIn(LANGID language, unsigned id) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceExW(self, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!found) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(self, found);
  const auto* at = loaded ? static_cast<const WCHAR*>(::LockResource(loaded)) : nullptr;
  const DWORD units = ::SizeofResource(self, found) / sizeof(WCHAR);
  if (!at) return std::nullopt;
  const WCHAR* end = at + units;
  for (unsigned i = 0; i < id % 16; ++i) {
    if (at >= end) return std::nullopt;
    at += 1 + *at;
  }
  if (at >= end || at + 1 + *at > end || *at == 0) return std::nullopt;
  return std::wstring(at + 1, *at);
}

class StringTableCatalog : public say::Catalog {
 public:
  StringTableCatalog() {
    for (const Row& r : kRows)
      if (r.context) m_ids.emplace(Key(r.context, r.source), r.id);
  }
  std::optional<std::string> Find(say::Language language, const char* context, const char* source) const override {
    const auto it = m_ids.find(Key(context, source));
    if (it == m_ids.end()) return std::nullopt;
    const std::optional<std::wstring> text = LoadIn(LanguageId(language), it->second);
    if (!text) return std::nullopt;
    return win32::Utf8(*text);
  }

 private:
  static std::string Key(const char* context, const char* source) { return std::string(context) + '\x1f' + source; }
  std::unordered_map<std::string, unsigned> m_ids;  // written once, in the constructor
};

}  // namespace

void UseProgramTranslations() {
  static const StringTableCatalog catalog;
  say::UseCatalog(&catalog);
}

std::string SystemLanguageTag() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) <= 0)
    return {};
  return win32::Utf8(name);
}

}  // namespace platform
