// The station's log pane on a real rich edit control: its text limit is
// raised past the control's default (Wine does not enforce that default,
// Windows does), it keeps a bounded number of lines however many come, in
// the window's font, long lines wrapped.
#include <windows.h>
#include <gtest/gtest.h>
#include <richedit.h>

#include <string>
#include <vector>

#include "logpane_win32.h"

namespace {

class LogPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::LoadLibraryExW(L"Msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    // The template's style.
    pane = ::CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 0,
                             0, 400, 300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(pane) << ::GetLastError();
    HDC dc = ::GetDC(pane);
    dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(pane, dc);
    // The dialog font of an 8-point template.
    font = ::CreateFontW(-::MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    log.Attach(pane, font);
  }
  void TearDown() override {
    if (pane) ::DestroyWindow(pane);
    if (font) ::DeleteObject(font);
  }
  std::wstring Line(LRESULT index) const {
    wchar_t buf[256] = {};
    *reinterpret_cast<WORD*>(buf) = 255;
    LRESULT n = ::SendMessageW(pane, EM_GETLINE, index, reinterpret_cast<LPARAM>(buf));
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;  // the paragraph's end
    return std::wstring(buf, static_cast<size_t>(n));
  }
  HWND pane = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  CLogPane log;
};

TEST_F(LogPaneTest, LinesAreInTheWindowsFont) {
  log.Append({L"12:00:00 Station: started"});
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  ::SendMessageW(pane, EM_SETSEL, 0, 0);
  ::SendMessageW(pane, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  EXPECT_NEAR(format.yHeight, 160, 20);  // 8 pt in twips, give or take the rounding to pixels
  EXPECT_STREQ(format.szFaceName, L"Tahoma");
}

TEST_F(LogPaneTest, ALongLineWrapsInsteadOfBeingCut) {
  const std::wstring tail = L"Next: tell the line engineer: no group for this terminal's key.";
  const std::wstring longLine = L"12:00:00 Three (COM23): failed after 2.1 s: public key hash data error. Why: the "
                                L"terminal's key hash 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF "
                                L"matches none of KEYHASH-0 to KEYHASH-4. " + tail;
  log.Append({L"short", longLine, L"after"});
  EXPECT_GE(::SendMessageW(pane, EM_GETLINECOUNT, 0, 0), 5) << "the long line took one line: it is cut at the edge";
  // All of it is in the pane, and no line is wider than the pane.
  std::vector<wchar_t> text(static_cast<size_t>(::GetWindowTextLengthW(pane)) + 1);
  ::GetWindowTextW(pane, text.data(), static_cast<int>(text.size()));
  EXPECT_NE(std::wstring(text.data()).find(tail), std::wstring::npos);
  RECT client{};
  ::GetClientRect(pane, &client);
  const LRESULT last = ::SendMessageW(pane, EM_GETLINECOUNT, 0, 0);
  for (LRESULT i = 0; i < last; ++i) {
    const LRESULT start = ::SendMessageW(pane, EM_LINEINDEX, i, 0);
    const LRESULT length = ::SendMessageW(pane, EM_LINELENGTH, start, 0);
    POINTL end{};
    ::SendMessageW(pane, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&end), start + (length > 0 ? length - 1 : 0));
    EXPECT_LT(end.x, client.right) << "line " << i;
  }
}

TEST_F(LogPaneTest, TrimmingKeepsWrappedLinesWhole) {
  std::vector<std::wstring> lines;
  for (int k = 0; k < CLogPane::kMaxLines + 40; ++k)
    lines.push_back(L"line " + std::to_wstring(k) + L" " + std::wstring(k % 3 == 0 ? 150 : 10, L'x') + L" end");
  log.Append(lines);
  std::vector<wchar_t> text(static_cast<size_t>(::GetWindowTextLengthW(pane)) + 1);
  ::GetWindowTextW(pane, text.data(), static_cast<int>(text.size()));
  const std::wstring all(text.data());
  EXPECT_EQ(all.rfind(L"line ", 0), 0u) << "the first line kept is whole";
  EXPECT_EQ(all.substr(all.size() - 4), L" end");
  EXPECT_NE(all.find(L"line " + std::to_wstring(CLogPane::kMaxLines + 39) + L" "), std::wstring::npos);
}

// Lines with breaks, tabs and characters beyond the basic plane: the count
// of paragraphs stays right across two trims, so whole lines go, never a
// piece of one or half of a surrogate pair.
TEST_F(LogPaneTest, OddLinesKeepTheCountAcrossTrims) {
  struct Row {
    const wchar_t* name;
    std::wstring line;
    std::wstring shown;
  };
  const std::wstring pair = L"\xD83D\xDE00";  // one character, two UTF-16 units
  const Row rows[] = {
      {L"crlf", L"a\r\nb", L"a  b"},
      {L"lf", L"a\nb", L"a b"},
      {L"cr", L"a\rb", L"a b"},
      {L"tab", L"a\tb", L"a\tb"},
      {L"pair", pair + L"x" + pair, pair + L"x" + pair},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log.Clear();
    // Two trims: each line carries the odd text, numbered.
    const int total = CLogPane::kMaxLines + CLogPane::kMaxLines / 10 + 5;
    for (int k = 0; k < total; ++k) log.Append({std::to_wstring(k) + L":" + row.line});
    const LRESULT count = ::SendMessageW(pane, EM_GETLINECOUNT, 0, 0);
    ASSERT_LE(count, CLogPane::kMaxLines);
    const int first = total - static_cast<int>(count);
    for (LRESULT i = 0; i < count; i += count / 4)
      EXPECT_EQ(Line(i), std::to_wstring(first + i) + L":" + row.shown) << "line " << i;
    EXPECT_EQ(Line(count - 1), std::to_wstring(total - 1) + L":" + row.shown);
  }
}

TEST_F(LogPaneTest, TextLimitIsRaisedAtStart) {
  EXPECT_GE(::SendMessageW(pane, EM_GETLIMITTEXT, 0, 0), CLogPane::kMaxChars);
}

TEST_F(LogPaneTest, KeepsTheNewestLinesOfALongShift) {
  const int total = CLogPane::kMaxLines * 5 / 2;
  for (int i = 0; i < total; i += 7) {
    std::vector<std::wstring> batch;
    for (int k = i; k < std::min(i + 7, total); ++k)
      batch.push_back(L"12:00:00 Three (COM23): event line number " + std::to_wstring(k));
    log.Append(batch);
  }
  const LRESULT count = ::SendMessageW(pane, EM_GETLINECOUNT, 0, 0);
  EXPECT_LE(count, CLogPane::kMaxLines);
  EXPECT_GT(count, CLogPane::kMaxLines / 2);
  EXPECT_EQ(Line(count - 1), L"12:00:00 Three (COM23): event line number " + std::to_wstring(total - 1));
  // Whole lines go: the first one kept is a line of its own.
  EXPECT_EQ(Line(0).rfind(L"12:00:00 Three (COM23): event line number ", 0), 0u) << Line(0).c_str();
}

TEST_F(LogPaneTest, ClearEmptiesThePane) {
  log.Append({L"one", L"two"});
  log.Clear();
  EXPECT_EQ(::GetWindowTextLengthW(pane), 0);
  log.Append({L"three"});
  EXPECT_EQ(Line(0), L"three");
}

}  // namespace
