// A few texts with their Chinese, as translations/quenta_zh_CN.ts gives them:
// what each build's form of the translations (Qt's .qm, Windows' string
// tables) must give back.
#pragma once

#include "text.h"

namespace testsupport {

// Pairs a translatable text with the exact English and Chinese it must turn into, so that
// different forms of the translations can be held to one list. The rows cover plain lookups,
// filled placeholders, a text nested in another, a second context and words that must come back
// unchanged. The expected strings are written out in full, not derived from the text, so a wrong
// lookup or a misplaced argument shows as a difference.
struct TranslationSample {
  say::Text text;
  const char* english;
  const char* chinese;
};

// Builds a new list on each call; the expected strings are literals, so their pointers stay valid
// after the list is gone.
inline std::vector<TranslationSample> TranslationSamples() {
  using say::Tr;
  return {
      {Tr("Quenta", "update down error"), "update down error", "下载出错"},
      {Tr("Quenta", "Firmware downloaded successfully"), "Firmware downloaded successfully", "固件下载成功"},
      {Tr("Quenta", "unplugged at %1").Arg(Tr("Quenta", "block %1 of %2").Arg(3).Arg(130)), "unplugged at block 3 of 130",
       "在第 3/130 块时被拔出"},
      {Tr("Quenta", "Next: set the terminal aside for repair"), "Next: set the terminal aside for repair",
       "下一步：放到一边送修"},
      {say::Text::Ours("Quenta", "Seven"), "Seven", "7号"},
      {Tr("Quenta", "Hide<<"), "Hide<<", "隐藏<<"},
      {Tr("Velbind", "Save"), "Save", "保存"},
      {Tr("Quenta", "%1 is missing from %2: no port is bound and no terminal can be flashed; an administrator makes it "
                    "with \"quenta-pkg keygen --ini DevPath.ini --group <station accounts' group> --engineers <line "
                    "engineers' group>\" there (FIRST-STEPS.txt)")
           .Arg("DevPath.ini")
           .Arg("C:\\Quenta"),
       "DevPath.ini is missing from C:\\Quenta: no port is bound and no terminal can be flashed; an administrator makes it "
       "with \"quenta-pkg keygen --ini DevPath.ini --group <station accounts' group> --engineers <line engineers' "
       "group>\" there (FIRST-STEPS.txt)",
       "C:\\Quenta 中缺少 DevPath.ini：没有绑定端口，无法烧录终端；管理员在该处用 \"quenta-pkg keygen --ini DevPath.ini "
       "--group <station accounts' group> --engineers <line engineers' group>\" 生成它（FIRST-STEPS.txt）"},
      // Others' words are never looked up, whatever they say.
      {say::Text::Verbatim("update down error"), "update down error", "update down error"},
  };
}

}  // namespace testsupport
