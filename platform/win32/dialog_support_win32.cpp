#include "dialog_support_win32.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "launcher_args.h"
#include "system.h"
#include "texts.h"
#include "trace.h"

namespace platform::win32 {
namespace {

struct AboutText {
  int id;
  const std::wstring* text;
};

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Guarded("about box", FALSE, [&]() -> INT_PTR {
    if (msg == WM_INITDIALOG) {
      const auto* about = reinterpret_cast<const AboutText*>(lParam);
      ::SetDlgItemTextW(hwnd, about->id, about->text->c_str());
      return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      ::EndDialog(hwnd, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  });
}

}  // namespace

bool PrepareProgram(const wchar_t* title, bool richEdit) {
  // The program folder is writable (the binding tool saves DevPath.ini
  // there): a DLL planted in it must never be loaded in place of a system
  // one. Our own libraries are loaded by full path.
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ShowWindowFailure(title, ::GetLastError());
    return false;
  }
  UseProgramTranslations();
  // Progress bars and the list view: the classes the templates name.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  if (!::InitCommonControlsEx(&controls)) {
    ShowWindowFailure(title, ::GetLastError());
    return false;
  }
  // Msftedit.dll registers RICHEDIT50W, the class of the station's log pane.
  if (richEdit && !::LoadLibraryExW(L"Msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    const DWORD error = ::GetLastError();
    const std::wstring text = L"Msftedit.dll could not be loaded from the system folder: " +
                              Wide(platform::ErrorText(error)) + L"\nThe window cannot be shown.";
    ::MessageBoxW(nullptr, text.c_str(), title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return false;
  }
  return true;
}

std::wstring WindowFailureText(DWORD error) {
  // DialogBox may fail without setting an error (a control's class that
  // this Windows lacks): "completed successfully" would be untrue.
  if (error == 0)
    return L"The window could not be made, and Windows gave no reason (one of its controls may be missing "
           L"from this system). Reinstall the program.";
  return L"The window could not be made: " + Wide(platform::ErrorText(error));
}

void ShowWindowFailure(const wchar_t* title, DWORD error) {
  const std::wstring text = WindowFailureText(error);
  platform::Trace("%s", Utf8(text).c_str());
  ::MessageBoxW(nullptr, text.c_str(), title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void ShowStartStopped(const wchar_t* title) {
  ::MessageBoxW(nullptr,
                L"The window stopped while it started, on an error it did not expect; the trace has its details. "
                L"The program ends.",
                title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void TraceGuarded(const char* where, const char* what) noexcept {
  try {
    platform::Trace("%s: stopped by an exception: %s", where, what);
  } catch (...) {
  }
}

void RunAboutBox(HINSTANCE instance, int templateId, HWND owner, int textId, const std::wstring& text) {
  AboutText about{textId, &text};
  ::DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), owner, AboutProc, reinterpret_cast<LPARAM>(&about));
}

DialogTexts::~DialogTexts() {
  if (m_chinese) ::DeleteObject(m_chinese);
}

void DialogTexts::Take(HWND dialog) {
  m_dialog = dialog;
  m_templateFont = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    ::GetClassNameW(child, cls, 32);
    if (::lstrcmpiW(cls, L"Button") != 0 && ::lstrcmpiW(cls, L"Static") != 0) continue;
    wchar_t text[256] = {};
    if (::GetWindowTextW(child, text, 256) > 0) m_texts.emplace_back(child, Utf8(text));
  }
}

void DialogTexts::Show(const char* context, say::Language language) {
  if (!m_dialog) return;
  if (language == say::Language::kChinese && !m_chinese && m_templateFont) {
    LOGFONTW lf{};
    const std::wstring face = ChineseFace();
    if (!face.empty() && ::GetObjectW(m_templateFont, sizeof lf, &lf) == sizeof lf) {
      ::lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
      lf.lfCharSet = DEFAULT_CHARSET;
      m_chinese = ::CreateFontIndirectW(&lf);
    }
  }
  const HFONT font = Font();
  if (font) {
    ::SendMessageW(m_dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (HWND child = ::GetWindow(m_dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  for (const auto& [control, source] : m_texts)
    ::SetWindowTextW(control, Wide(say::Find(context, source.c_str(), language)).c_str());
}

HFONT DialogTexts::Font() const {
  return say::ShownLanguage() == say::Language::kChinese && m_chinese ? m_chinese : m_templateFont;
}

namespace {
int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}
}  // namespace

std::wstring ChineseFace() {
  HDC dc = ::GetDC(nullptr);
  std::wstring chosen;
  for (const wchar_t* face : {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun", L"Noto Sans CJK SC"}) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    ::EnumFontFamiliesExW(dc, &lf, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  if (dc) ::ReleaseDC(nullptr, dc);
  return chosen;
}

LANGID BoxLanguage(say::Language language) {
  return language == say::Language::kChinese ? MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
                                             : MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
}

void AddAboutItem(HINSTANCE instance, HWND window, int stringId, const char* context) {
  wchar_t item[128] = {};
  HMENU system = ::GetSystemMenu(window, FALSE);
  if (!system || ::LoadStringW(instance, static_cast<UINT>(stringId), item, 128) <= 0) return;
  const std::wstring shown = context ? Wide(say::Find(context, Utf8(item).c_str())) : std::wstring(item);
  ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(system, MF_STRING, 16, shown.c_str());
}

namespace {

void PostCloseWhenUp(const std::function<HWND()>& window) {
  // The window may not be up yet when the input ends at once.
  for (int i = 0; i < 600; ++i) {
    if (HWND w = window()) {
      ::PostMessageW(w, WM_CLOSE, 0, 0);
      return;
    }
    ::Sleep(50);
  }
}

}  // namespace

void ServeLauncherInput(std::function<HWND()> window, std::function<void(const std::string&)> onLine) {
  CallOnCloseSignal([window] { PostCloseWhenUp(window); });
  std::thread input([window = std::move(window), onLine = std::move(onLine)] {
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (IsCloseLine(text)) break;
      if (onLine) onLine(text);
    }
    PostCloseWhenUp(window);
  });
  input.detach();  // may be blocked in a read; touches nothing of the dialog
}

}  // namespace platform::win32
