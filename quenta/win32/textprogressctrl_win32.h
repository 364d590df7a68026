// The slot bar on Windows: a progress bar of the template, subclassed, that
// paints itself whole through one off-screen bitmap and draws its text
// centred over it (the same bar the Qt window has).
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "slotbar.h"

class CTextProgressCtrl : public ISlotBar {
 public:
  CTextProgressCtrl() = default;
  ~CTextProgressCtrl() override;
  CTextProgressCtrl(const CTextProgressCtrl&) = delete;
  CTextProgressCtrl& operator=(const CTextProgressCtrl&) = delete;

  // Binds the template's control and takes over its painting.
  void Attach(HWND control);
  HWND Handle() const { return m_hwnd; }

  // Any thread.
  void SetText(std::string text) override;
  void SetBackgroundColor(Rgb colour) override;
  void SetBackgroundTextColor(Rgb colour) override;
  void SetNextStep(std::string words, shift::NextStep step = shift::NextStep::kNone) override;
  // The face the texts are drawn in (the window's, a Chinese one where the
  // line speaks Chinese); none set: the dialog's. The window's thread; the
  // font stays the window's.
  void SetFont(HFONT font);
  std::string Text() const;
  std::string NextStep() const;
  Rgb BackgroundColor() const;

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void Paint();

  HWND m_hwnd = nullptr;  // set once, on the window's thread, before any setter
  mutable std::mutex m_lock;  // guards the texts and the four colours
  std::string m_text;
  std::string m_next;  // the second line; "" none
  shift::NextStep m_step = shift::NextStep::kNone;  // its badge
  HFONT m_font = nullptr;  // not owned
  int m_position = 0, m_upper = 100, m_lower = 0;
  COLORREF m_barColour = ::GetSysColor(COLOR_HIGHLIGHT);
  COLORREF m_backgroundColour = ::GetSysColor(COLOR_WINDOW);
  COLORREF m_backgroundTextColour = ::GetSysColor(COLOR_HIGHLIGHT);
  COLORREF m_barTextColour = ::GetSysColor(COLOR_WINDOW);
};
