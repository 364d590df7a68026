// The programs' translations in their platform's own form, and the language
// the system shows its user in. The texts themselves are say's (libs/say).
#pragma once

#include <string>

namespace platform {

// The translations the program carries become say's catalog: on Windows the
// string tables of its own resources; elsewhere the .qm files beside the
// program (quenta_<language>.qm), read through Qt. Once, at start, before a
// text is shown; a missing file leaves its language's texts in English.
void UseProgramTranslations();

// The system's language for its user's windows, as a tag ("zh-CN", "en-US",
// "zh_CN.UTF-8"); "" unknown.
std::string SystemLanguageTag();

}  // namespace platform
