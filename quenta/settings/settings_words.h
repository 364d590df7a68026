// What the two files of the settings share: the words for a value that is
// no line of text, and the upper case that names compare in.
#pragma once

#include <string>

namespace settings::detail {

// A line of the file: no control character may start another line or cut
// the value where the station reads it; the station reads at most
// kValueBufferSize - 1 bytes of a value. "" when it is one.
std::string PlainText(const std::string& v);
std::string Upper(std::string s);

}  // namespace settings::detail
