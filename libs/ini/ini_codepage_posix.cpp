// Narrow texts on POSIX systems are UTF-8: the "ANSI" code page is UTF-8.
#include "ini_text.h"

namespace ini {

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
  ansi.assign(utf8);
  return true;
}

unsigned AnsiCodePage() { return 65001; }

}  // namespace ini
