// Texts between the programs' own UTF-8 and Windows' wide characters.
#pragma once

#include <string>

namespace platform::win32 {

// UTF-8 (the programs' own texts) to the wide texts of the controls and of
// the system's names.
std::wstring Wide(const std::string& utf8);
// Wide characters (a resource's string, a system's name) to UTF-8.
std::string Utf8(const std::wstring& wide);
// A control's wide text to the system's narrow code page.
std::string Narrow(const wchar_t* text);

}  // namespace platform::win32
