// Texts between the programs' own UTF-8 and Windows' wide characters.
#pragma once

#include <string>

namespace platform::win32 {

// UTF-8 (the programs' own texts) to the wide texts of the controls and of
// the system's names.
std::wstring Wide(const std::string& utf8);
// Wide texts of Windows (a resource's string, a name, a path) to UTF-8.
std::string Utf8(const std::wstring& wide);

}  // namespace platform::win32
