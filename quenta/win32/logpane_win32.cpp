#include "logpane_win32.h"

#include <richedit.h>

#include <cwchar>

void CLogPane::Attach(HWND pane, HFONT windowFont) {
  m_pane = pane;
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  format.dwMask = CFM_SIZE | CFM_FACE | CFM_COLOR | CFM_BOLD;
  format.crTextColor = RGB(0x29, 0x24, 0x21);
  format.yHeight = 160;  // 8 pt, the templates' size, when the font cannot be read
  LOGFONTW font{};
  if (windowFont && ::GetObjectW(windowFont, sizeof font, &font) == sizeof font) {
    HDC dc = ::GetDC(pane);
    const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(pane, dc);
    // A negative height is the character height in pixels, a positive one the cell's.
    const int pixels = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
    if (pixels > 0 && dpi > 0) format.yHeight = ::MulDiv(pixels, 1440, dpi);
    std::wcsncpy(format.szFaceName, font.lfFaceName, LF_FACESIZE - 1);
  }
  ::SendMessageW(pane, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  ::SendMessageW(pane, EM_EXLIMITTEXT, 0, kMaxChars);
  ::SendMessageW(pane, EM_SETUNDOLIMIT, 0, 0);
}

LONG CLogPane::StartOfParagraph(size_t count) const {
  // A rich edit keeps one character, '\r', for each break it was given as "\r\n".
  LONG at = 0;
  for (size_t i = 0; i < count && i < m_lengths.size(); ++i) at += static_cast<LONG>(m_lengths[i]) + 1;
  return at;
}

void CLogPane::Append(const std::vector<std::wstring>& given) {
  for (std::wstring line : given) {
    // A break inside a line would be a paragraph the count does not know of,
    // and every later trim would cut in the wrong place.
    for (wchar_t& c : line)
      if (c < L' ' && c != L'\t') c = L' ';
    const std::wstring text = (m_lengths.empty() ? L"" : L"\r\n") + line;
    ::SendMessageW(m_pane, EM_SETSEL, -1, -1);
    ::SendMessageW(m_pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    m_lengths.push_back(line.size());
  }
  // Whole lines, a tenth at a time: wrapped lines are counted as the lines
  // they were given as, and a paragraph is never cut in two.
  if (m_lengths.size() > static_cast<size_t>(kMaxLines)) {
    const size_t drop = m_lengths.size() - kMaxLines + kMaxLines / 10;
    LONG end = StartOfParagraph(drop);
    wchar_t before[2] = {};
    TEXTRANGEW range{{end - 1, end}, before};
    if (::SendMessageW(m_pane, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)) != 1 || before[0] != L'\r')
      end = static_cast<LONG>(::SendMessageW(m_pane, EM_LINEINDEX,
                                             ::SendMessageW(m_pane, EM_LINEFROMCHAR, end, 0) + 1, 0));
    ::SendMessageW(m_pane, EM_SETSEL, 0, end);
    ::SendMessageW(m_pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    m_lengths.erase(m_lengths.begin(), m_lengths.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  // The newest line in view: lines wrap, so its end shows all of it.
  ::SendMessageW(m_pane, EM_SETSEL, -1, -1);
  ::SendMessageW(m_pane, EM_SCROLLCARET, 0, 0);
}

void CLogPane::Clear() {
  ::SetWindowTextW(m_pane, L"");
  m_lengths.clear();
}
