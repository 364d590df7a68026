// The station window on Windows: dialog template 102 with a plain dialog
// procedure that renders and forwards; the decisions are StationWindow's.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dialog_support_win32.h"
#include "logpane_win32.h"
#include "stationwindow.h"
#include "textprogressctrl_win32.h"
#include "window_target_win32.h"

class CQuentaDlg : public StationWindow {
 public:
  static constexpr unsigned kSysCommandAbout = 16;
  static constexpr const wchar_t* kTitle = L"Firmware Upgrade Tool";

  explicit CQuentaDlg(HINSTANCE instance);
  ~CQuentaDlg() override;

  // Runs the dialog; below 0 when it could not be made or its start failed
  // (a box said why).
  INT_PTR DoModal();
  // Boxes are answered with OK at once (the simulation launcher's headless mode).
  void SetHeadless(bool headless) { m_headless = headless; }
  HWND Handle() const { return m_hwnd; }
  // The station window while it exists, else nullptr; any thread. Posting it
  // WM_CLOSE closes it like its Close button.
  static HWND Current();

 protected:
  void ShowModalBox(const std::string& text, const std::string& caption) override;
  void AppendLogLine(const std::string& line) override;
  void MarkSlotSuspect(unsigned slot, bool suspect) override;
  void LanguageShown(say::Language language) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnInitDialog();
  void OnLogsToggle();
  void OnClose(INT_PTR result);
  bool OnQueryEndSession();
  bool OnContextMenu(LPARAM at);
  void HoldShutdownWhileFlashing();
  void OnEndSession(bool ending);
  void OnJobEnded();
  void OnLogLines();
  void OnSuspectMark(unsigned slot, bool suspect);
  INT_PTR OnLabelColour(HDC dc, HWND control);

  HINSTANCE m_instance;
  HWND m_hwnd = nullptr;
  HICON m_icon = nullptr;
  std::array<CTextProgressCtrl, kSlotCount> m_bars;
  std::unique_ptr<platform::Win32WindowTarget> m_target;
  CLogPane m_logPane;
  platform::win32::DialogTexts m_texts;  // the template's texts, shown in the line's language
  bool m_logsShown = false;              // the window is expanded to its log pane
  RECT m_expanded{}, m_collapsed{};
  std::wstring m_title;
  bool m_headless = false;
  std::atomic<int> m_openBoxes{0};  // jobs' boxes up now; jobs count, the window's thread reads
  std::mutex m_pendingLogLock;  // guards m_pendingLog: jobs add, the window's thread takes
  std::vector<std::wstring> m_pendingLog;
  std::array<bool, kSlotCount> m_suspect{};  // window's thread only
  HBRUSH m_amber = nullptr;      // a suspect label's background; freed with the window object
  HFONT m_boldFont = nullptr;    // a suspect label's font; freed with the window object
};
