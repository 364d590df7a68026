#include <cstdlib>

#include "texts.h"

namespace platform {

// As gettext reads it: LANGUAGE's first choice, then LC_ALL, LC_MESSAGES, LANG.
std::string SystemLanguageTag() {
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    std::string first(list);
    return first.substr(0, first.find(':'));
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

}  // namespace platform
