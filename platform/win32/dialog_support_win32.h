// What both programs' Win32 windows share: the program's start (DLL search,
// control classes), text conversion for the controls, the about box, the
// system-menu item, the guard at each window procedure, and the launchers'
// command line.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "text.h"
#include "text_win32.h"

namespace platform::win32 {

// First thing in every program: system DLLs are looked for in the system
// folder only (the program folder is writable), the common controls are
// registered, with `richEdit` Msftedit.dll is loaded from the system
// folder for the RICHEDIT50W class, and the program's string tables become
// its translations. False, after a box that says why, when
// the program cannot go on.
bool PrepareProgram(const wchar_t* title, bool richEdit);
// A dialog that could not be made (DialogBoxParamW returned -1): a box with
// the system's reason, since no window of the program will say it.
void ShowWindowFailure(const wchar_t* title, DWORD error);
std::wstring WindowFailureText(DWORD error);
// Window initialisation stopped by an exception (Guarded gave kThrew): no
// box of the program said why, so this one does.
void ShowStartStopped(const wchar_t* title);
inline constexpr INT_PTR kThrew = 2;
// The result of a template's dialog whose initialisation failed after it
// said why: apart from -1, which means the window was never made.
inline constexpr INT_PTR kStartFailed = -2;

void TraceGuarded(const char* where, const char* what) noexcept;
// A window procedure's body with every exception stopped at the boundary:
// an exception must not unwind through user32's frames (the i686 build
// cannot, and the program would end). `failed` is returned instead.
template <class Body>
INT_PTR Guarded(const char* where, INT_PTR failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    TraceGuarded(where, e.what());
  } catch (...) {
    TraceGuarded(where, "unknown exception");
  }
  return failed;
}


// The product's version as a wide literal, for the about boxes.
#define QUENTA_WIDEN_(text) L##text
#define QUENTA_WIDEN(text) QUENTA_WIDEN_(text)
#define QUENTA_VERSION_W QUENTA_WIDEN(QUENTA_VERSION)

// Runs the about box `templateId` modally; the control `textId` shows
// `text` ("<name>\nVersion <version>\nVER_<build>").
void RunAboutBox(HINSTANCE instance, int templateId, HWND owner, int textId, const std::wstring& text);
// Appends a separator and the string `stringId` as command 16 to the
// window's system menu, found under `context` in the line's language (none:
// as the resource has it); nothing when the menu or the string is missing.
void AddAboutItem(HINSTANCE instance, HWND window, int stringId, const char* context = nullptr);

// A dialog's own texts in the line's language: each control's text as the
// template gives it, taken once, shown through say::Find(context, ...); and
// the dialog's font, a Chinese face (Microsoft YaHei, SimSun, or what the
// machine has) where the line speaks Chinese, the template's otherwise.
// Controls whose text is their content (edits, lists, bars) are left alone.
class DialogTexts {
 public:
  DialogTexts() = default;
  ~DialogTexts();
  DialogTexts(const DialogTexts&) = delete;
  DialogTexts& operator=(const DialogTexts&) = delete;
  // In WM_INITDIALOG, before any text is changed.
  void Take(HWND dialog);
  void Show(const char* context, say::Language language);
  // The font the dialog draws with now (the Chinese face, or the template's).
  HFONT Font() const;

 private:
  HWND m_dialog = nullptr;
  HFONT m_templateFont = nullptr;
  HFONT m_chinese = nullptr;  // made here, freed with the object
  std::vector<std::pair<HWND, std::string>> m_texts;
};
// The first Chinese face the machine has, "" none.
std::wstring ChineseFace();
// The language a box's OK button speaks.
LANGID BoxLanguage(say::Language language);

// The launchers' input protocol (launcher_args.h) for a window of this
// process: a line "close" or the input's end, and Ctrl+C or Ctrl+Break at
// a console, post WM_CLOSE to `window()` (waiting for it to be up); every
// other line goes to `onLine` on the reading thread. Returns at once.
void ServeLauncherInput(std::function<HWND()> window, std::function<void(const std::string&)> onLine = {});

}  // namespace platform::win32
