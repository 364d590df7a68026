// The translations as Windows reads them: the string tables made from the
// .ts give each language its text, whatever the thread's own language.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "texts.h"
#include "translation_samples.h"

namespace {

TEST(WinTranslations, TheStringTablesGiveEachLanguageItsText) {
  platform::UseProgramTranslations();
  auto check = [] {
    for (const testsupport::TranslationSample& t : testsupport::TranslationSamples()) {
      EXPECT_EQ(t.text.In(say::Language::kEnglish), t.english);
      EXPECT_EQ(t.text.In(say::Language::kChinese), t.chinese);
    }
  };
  check();
  // A job's thread, its UI language English: the table is found by its own.
  std::thread job([&] {
    ::SetThreadUILanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    check();
  });
  job.join();
  say::UseCatalog(nullptr);
}

}  // namespace
