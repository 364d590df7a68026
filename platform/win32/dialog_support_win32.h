// What both programs' Win32 windows share: text conversion for the
// controls, the about box, the system-menu item, and the launchers'
// command line.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// UTF-8 (the programs' own texts) to the wide texts of the controls.
std::wstring Wide(const std::string& utf8);
// A control's wide text to the system's narrow code page.
std::string Narrow(const wchar_t* text);

// Runs the about box `templateId` modally; the control `textId` shows
// `text` ("<name>\nVER_<build>").
void RunAboutBox(HINSTANCE instance, int templateId, HWND owner, int textId, const std::wstring& text);
// Appends a separator and the string `stringId` as command 16 to the
// window's system menu; nothing when the menu or the string is missing.
void AddAboutItem(HINSTANCE instance, HWND window, int stringId);

struct LauncherOptions {
  std::string folder;
  bool headless = false;
};
// "--folder DIR [--headless]": -1 to go on; otherwise the exit code (after
// --help, or a usage error with its reason).
int ParseLauncherArgs(int argc, char** argv, const char* program, const char* usage, LauncherOptions& options);

}  // namespace platform::win32
