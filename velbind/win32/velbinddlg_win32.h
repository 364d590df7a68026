// The binding window on Windows: dialog template 102 with a plain dialog
// procedure that renders and forwards; the decisions are BindingWindow's.
// USB arrivals come to the window as WM_DEVICECHANGE, as Windows sends them.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bindwindow.h"
#include "dialog_support_win32.h"
#include "window_target_win32.h"

class CVelbindDlg : public BindingWindow {
 public:
  static constexpr unsigned kSysCommandAbout = 16;
  static constexpr const wchar_t* kTitle = L"TK21D Port Configuration Tool";

  explicit CVelbindDlg(HINSTANCE instance);
  ~CVelbindDlg() override;

  // IDOK after a save, IDCANCEL otherwise; -1 when initialisation failed.
  INT_PTR DoModal();
  void SetHeadless(bool headless) { m_headless = headless; }
  // The binding window while it exists, else nullptr; any thread.
  static HWND Current();

 protected:
  void ShowBox(const std::string& text, const std::string& caption) override;
  void OnCellChanged(int row, int column) override;
  void LanguageShown(say::Language language) override;
  void PostToWindowThread(std::function<void()> fn) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnInitDialog();
  void End(INT_PTR result);
  void SyncMode();

  HINSTANCE m_instance;
  HWND m_hwnd = nullptr;
  HWND m_list = nullptr;
  HICON m_icon = nullptr;
  HDEVNOTIFY m_notify = nullptr;
  std::unique_ptr<platform::Win32WindowTarget> m_target;
  platform::win32::DialogTexts m_texts;  // the template's texts, shown in the line's language
  bool m_headless = false;
};
