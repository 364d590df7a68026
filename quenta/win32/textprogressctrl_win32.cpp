#include "textprogressctrl_win32.h"

#include <commctrl.h>

#include <vector>

#include "dialog_support_win32.h"

namespace {

COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

// The next step's badge in `badge`: its colour, and its symbol's strokes in
// a pen with round ends, scaled from the 16-unit grid.
void DrawBadge(HDC dc, const RECT& badge, const shift::Look& look) {
  HBRUSH fill = ::CreateSolidBrush(Colour(look.badge));
  ::FillRect(dc, &badge, fill);
  ::DeleteObject(fill);
  const double unit = (badge.bottom - badge.top) / 16.0;
  LOGBRUSH ink{BS_SOLID, Colour(look.symbol), 0};
  HPEN pen = ::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                            static_cast<DWORD>(shift::kStrokeWidth * unit + 0.5), &ink, 0, nullptr);
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
  for (const shift::Stroke& stroke : look.strokes) {
    std::vector<POINT> line;
    for (const shift::Point& p : stroke.points)
      line.push_back({badge.left + static_cast<LONG>(p.x * unit + 0.5), badge.top + static_cast<LONG>(p.y * unit + 0.5)});
    if (stroke.closed) ::Polygon(dc, line.data(), static_cast<int>(line.size()));
    else ::Polyline(dc, line.data(), static_cast<int>(line.size()));
  }
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
}

}  // namespace

CTextProgressCtrl::~CTextProgressCtrl() {
  if (m_hwnd) ::RemoveWindowSubclass(m_hwnd, Proc, 1);
}

void CTextProgressCtrl::Attach(HWND control) {
  m_hwnd = control;
  ::SetWindowSubclass(control, Proc, 1, reinterpret_cast<DWORD_PTR>(this));
}

void CTextProgressCtrl::SetText(std::string text) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_text = std::move(text);
  }
  // Marks the bar for repainting; the paint runs on the window's thread.
  if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void CTextProgressCtrl::SetFont(HFONT font) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_font = font;
  }
  if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

void CTextProgressCtrl::SetNextStep(std::string words, shift::NextStep step) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_next == words && m_step == step) return;
    m_next = std::move(words);
    m_step = step;
  }
  if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

std::string CTextProgressCtrl::NextStep() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_next;
}

void CTextProgressCtrl::SetBackgroundColor(Rgb colour) {
  std::lock_guard<std::mutex> g(m_lock);
  m_backgroundColour = Colour(colour);
}

void CTextProgressCtrl::SetBackgroundTextColor(Rgb colour) {
  std::lock_guard<std::mutex> g(m_lock);
  m_backgroundTextColour = Colour(colour);
}

std::string CTextProgressCtrl::Text() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_text;
}

Rgb CTextProgressCtrl::BackgroundColor() const {
  std::lock_guard<std::mutex> g(m_lock);
  return {GetRValue(m_backgroundColour), GetGValue(m_backgroundColour), GetBValue(m_backgroundColour)};
}

LRESULT CALLBACK CTextProgressCtrl::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<CTextProgressCtrl*>(data);
  switch (msg) {
    case WM_ERASEBKGND:
      return TRUE;  // the paint covers every pixel
    case WM_PAINT:
      platform::win32::Guarded("slot bar", 0, [self] {
        self->Paint();
        return INT_PTR{0};
      });
      return 0;
    default:
      return ::DefSubclassProc(hwnd, msg, wParam, lParam);
  }
}

void CTextProgressCtrl::Paint() {
  PAINTSTRUCT ps;
  HDC target = ::BeginPaint(m_hwnd, &ps);
  RECT r;
  ::GetClientRect(m_hwnd, &r);
  // One off-screen bitmap, copied to the screen in one block: no flicker.
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, r.right - r.left, r.bottom - r.top);
  HGDIOBJ previous = ::SelectObject(dc, bitmap);
  {
    std::lock_guard<std::mutex> g(m_lock);
    const double f = static_cast<double>(m_position - m_lower) / (m_upper - m_lower);
    const int split = r.left + static_cast<int>((r.right - r.left) * f);
    RECT filled{r.left, r.top, split, r.bottom}, rest{split, r.top, r.right, r.bottom};
    HBRUSH bar = ::CreateSolidBrush(m_barColour);
    HBRUSH background = ::CreateSolidBrush(m_backgroundColour);
    ::FillRect(dc, &filled, bar);
    ::FillRect(dc, &rest, background);
    ::DeleteObject(bar);
    ::DeleteObject(background);
    ::SetBkMode(dc, TRANSPARENT);
    // A memory surface starts with the System font: the dialog's instead,
    // as the labels beside the bar have; the next step in its bold.
    HFONT font = m_font ? m_font : reinterpret_cast<HFONT>(::SendMessageW(::GetParent(m_hwnd), WM_GETFONT, 0, 0));
    // The slot's own text a weight heavier than the face's regular where it
    // has one (a Chinese face's thin strokes fade on a coloured bar; the
    // dialog's Latin face has none, and stays as it is), the next step bold.
    auto weighted = [font](LONG weight) -> HFONT {
      LOGFONTW lf{};
      if (!font || !::GetObjectW(font, sizeof lf, &lf)) return nullptr;
      lf.lfWeight = weight;
      return ::CreateFontIndirectW(&lf);
    };
    HFONT medium = weighted(FW_MEDIUM);
    HFONT bold = m_next.empty() ? nullptr : weighted(FW_BOLD);
    HGDIOBJ oldFont = font ? ::SelectObject(dc, font) : nullptr;
    // The next step's badge at the left end, as tall as the bar: its symbol
    // on its colour, read without reading; the texts beside it.
    LONG textLeft = r.left;
    if (const shift::Look* look = shift::LookOf(m_step)) {
      const RECT badge{r.left, r.top, r.left + (r.bottom - r.top), r.bottom};
      DrawBadge(dc, badge, *look);
      textLeft = badge.right;
    }
    // The slot's own text, and under it the next step: two halves of the
    // bar when there is a next step.
    const bool two = !m_next.empty();
    const RECT upper{textLeft, r.top, r.right, two ? r.top + (r.bottom - r.top) / 2 : r.bottom};
    const RECT lower{textLeft, r.top + (r.bottom - r.top) / 2, r.right, r.bottom};
    auto draw = [&](const RECT& where, const std::string& what, HFONT with) {
      if (what.empty()) return;
      const std::wstring text = platform::win32::Wide(what);
      if (with) ::SelectObject(dc, with);
      for (const auto& [clip, colour] : {std::pair{filled, m_barTextColour}, std::pair{rest, m_backgroundTextColour}}) {
        HRGN region = ::CreateRectRgnIndirect(&clip);
        ::SelectClipRgn(dc, region);
        ::SetTextColor(dc, colour);
        RECT box = where;
        // A text wider than the bar keeps its start, where its words begin.
        ::DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
        ::SelectClipRgn(dc, nullptr);
        ::DeleteObject(region);
      }
    };
    draw(upper, m_text, medium ? medium : font);
    if (two) draw(lower, m_next, bold ? bold : font);
    if (oldFont) ::SelectObject(dc, oldFont);
    if (bold) ::DeleteObject(bold);
    if (medium) ::DeleteObject(medium);
  }
  ::BitBlt(target, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::EndPaint(m_hwnd, &ps);
}
