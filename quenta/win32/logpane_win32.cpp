#include "logpane_win32.h"

#include <richedit.h>

void CLogPane::Attach(HWND pane) {
  m_pane = pane;
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  format.dwMask = CFM_SIZE | CFM_FACE | CFM_COLOR | CFM_BOLD;
  format.yHeight = 100;
  format.crTextColor = RGB(0x29, 0x24, 0x21);
  ::SendMessageW(pane, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  ::SendMessageW(pane, EM_EXLIMITTEXT, 0, kMaxChars);
  ::SendMessageW(pane, EM_SETUNDOLIMIT, 0, 0);
}

void CLogPane::Append(const std::vector<std::wstring>& lines) {
  for (const std::wstring& line : lines) {
    const std::wstring text = (::GetWindowTextLengthW(m_pane) > 0 ? L"\r\n" : L"") + line;
    ::SendMessageW(m_pane, EM_SETSEL, -1, -1);
    ::SendMessageW(m_pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Trimmed a tenth at a time, not a line per line.
  const LRESULT count = ::SendMessageW(m_pane, EM_GETLINECOUNT, 0, 0);
  if (count > kMaxLines) {
    const LRESULT drop = count - kMaxLines + kMaxLines / 10;
    const LRESULT end = ::SendMessageW(m_pane, EM_LINEINDEX, drop, 0);
    ::SendMessageW(m_pane, EM_SETSEL, 0, end);
    ::SendMessageW(m_pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  // The newest line in view, from its start: lines are not wrapped.
  const LRESULT lastLine = ::SendMessageW(m_pane, EM_GETLINECOUNT, 0, 0) - 1;
  const LRESULT lineStart = ::SendMessageW(m_pane, EM_LINEINDEX, lastLine, 0);
  ::SendMessageW(m_pane, EM_SETSEL, lineStart, lineStart);
  ::SendMessageW(m_pane, EM_SCROLLCARET, 0, 0);
}

void CLogPane::Clear() { ::SetWindowTextW(m_pane, L""); }
