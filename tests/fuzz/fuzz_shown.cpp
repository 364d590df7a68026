// Others' texts as every screen shows them: whatever the bytes, what comes
// out steers no display, shows the same when shown again, and its columns
// are counted without reading past it; a text is found as the translations'
// arguments would put it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shown.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = say::Shown(text);
  if (!say::ShownAsIs(shown) || say::Shown(shown) != shown) std::abort();
  if (say::ShownAsIs(text) != (shown == text)) std::abort();
  if (say::Columns(shown) > 2 * shown.size()) std::abort();
  for (size_t at = 0; at < size; ++at)
    if (say::BlankAt(text, at) > size - at) std::abort();
  // As an argument of a text of ours, or as a pattern of its own.
  const say::Text t = say::Text::Joined("%1|%2|%3").Arg(text).Arg(say::Text::Ours("Quenta", text)).Arg(1);
  if (t.English() != text + "|" + text + "|1") std::abort();
  return 0;
}
