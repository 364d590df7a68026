// The station's log pane on a real rich edit control: its text limit is
// raised past the control's default (Wine does not enforce that default,
// Windows does), and it keeps a bounded number of lines however many come.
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
    pane = ::CreateWindowExW(0, MSFTEDIT_CLASS, L"", WS_POPUP | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL, 0, 0, 400,
                             300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(pane) << ::GetLastError();
    log.Attach(pane);
  }
  void TearDown() override {
    if (pane) ::DestroyWindow(pane);
  }
  std::wstring Line(LRESULT index) const {
    wchar_t buf[256] = {};
    *reinterpret_cast<WORD*>(buf) = 255;
    LRESULT n = ::SendMessageW(pane, EM_GETLINE, index, reinterpret_cast<LPARAM>(buf));
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;  // the paragraph's end
    return std::wstring(buf, static_cast<size_t>(n));
  }
  HWND pane = nullptr;
  CLogPane log;
};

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
