/*
 * Keeps the grid that binds ports to numbered rows, with one column and one fill count for each
 * mode. InitBinding loads the libraries, resets the grid and starts the port search. Ports found
 * then arrive through OnAddItem, and locations through SendAddItemZel and OnAddItem_Zel, and each
 * accepted one fills the next free row of its column. OnSave writes the current mode's column and,
 * once that succeeds, stops the searches before it releases the location library. The counts are
 * globals, so they are shared by every window in the process.
 */
#include "bindwindow.h"

#include <cstdio>
#include <cstring>

#include "location.h"
#include "settings.h"
#include "shown.h"
#include "texts.h"
#include "trace.h"
#include "zrutil_binding.h"

// Each count is both the number of filled rows in its column and the index of the next free one,
// so it stays within 0 to kBindRows.
int g_nDiagCount = 0;
int g_nAtCount = 0;
int g_nZelCount = 0;
BindingWindow* g_pBindDlg = nullptr;

namespace {
using say::Tr;
}

BindingWindow::BindingWindow()
    : m_gate(std::make_unique<platform::WindowGate>([this](std::function<void()> fn) {
        // Work given to the gate is passed on to the window's thread.
        PostToWindowThread(std::move(fn));
      })),
      m_lookup(std::make_unique<LocationLookup>([this](const char* location) { return SendAddItemZel(location); })) {
  // Until DevPath.ini can be read (its boxes come first), the system's.
  say::Language language = say::Language::kEnglish;
  say::ParseLanguage(platform::SystemLanguageTag(), language);
  say::SetLanguage(language);
}

BindingWindow::~BindingWindow() {
  ShutDown();
  // Another window may have taken the pointer in its own InitBinding, so it is cleared only while
  // it still names this one.
  if (g_pBindDlg == this) g_pBindDlg = nullptr;
}

// Runs again from the destructor after a successful save, so each step has to bear a second call.
void BindingWindow::ShutDown() {
  m_gate->Close();
  m_hound.Stop();
  m_lookup->ShutDown();
}

// Returns a reference, so that a caller's increment changes the global itself.
int& BindingWindow::CountOf(Mode mode) {
  switch (mode) {
    case Mode::kDiag: return g_nDiagCount;
    case Mode::kAt: return g_nAtCount;
    case Mode::kZel: return g_nZelCount;
  }
  return g_nDiagCount;
}

// Column 0 holds the row numbers, so the modes start at 1.
int BindingWindow::ColumnOf(Mode mode) {
  switch (mode) {
    case Mode::kDiag: return 1;
    case Mode::kAt: return 2;
    case Mode::kZel: return 3;
  }
  return 1;
}

void BindingWindow::SetCell(int row, int column, const std::string& text) {
  m_cells[row][column] = text;
  OnCellChanged(row, column);
}

std::string BindingWindow::ShownCell(int row, int column) const { return say::Shown(m_cells[row][column]); }

void BindingWindow::Box(const say::Text& text, const char* caption) {
  if (m_eventLines) platform::StdoutLine("message %s", say::Shown(text.English()).c_str());
  ShowBox(say::Shown(text.Shown()), say::Shown(say::Find("Velbind", caption)));
}

// Compares whole texts, case included: "COM1" does not match "COM10". Unfilled rows are scanned
// too, so an empty text matches the first of them.
bool BindingWindow::ColumnHolds(int column, const std::string& text) const {
  for (int r = 0; r < kBindRows; ++r) {
    platform::Trace("itemStr: %s ", m_cells[r][column].c_str());
    if (m_cells[r][column] == text) return true;
  }
  return false;
}

bool BindingWindow::InitBinding(IDevInfoTarget* houndTarget) {
  g_nDiagCount = g_nAtCount = g_nZelCount = 0;
  if (BindHelperLibrary() != BindResult::kBound) {
    Box(Tr("Velbind", "Load Util Dll Failed to load!"), kVelbindCaption);
    return false;
  }
  // The station's own setting, read as the station reads it.
  const settings::Snapshot file;
  const say::Language language = file.Get<settings::kLanguage>();
  // Set before the remaining boxes, so that they appear in the station's language.
  say::SetLanguage(language);
  LanguageShown(language);
  if (const std::string why = file.Why<settings::kLanguage>(); !why.empty())
    platform::Trace("%s=%s %s: the system's language (%s)", settings::Name(settings::kLanguage).c_str(),
                    file.Text(settings::kLanguage).substr(0, 20).c_str(), why.c_str(), say::LanguageTag(language));
  for (int r = 0; r < kBindRows; ++r) {
    // Cleared directly, without OnCellChanged; only the row number below is announced.
    for (int c = 0; c < kBindColumns; ++c) m_cells[r][c].clear();
    SetCell(r, 0, std::to_string(r + 1));
  }
  m_mode = Mode::kDiag;
  if (!BindLocationLibrary()) {
    Box(Tr("Velbind", "Porvex.dllFailed to load!"), kVelbindCaption);
    return false;
  }
  // Set before the search starts, so the pointer is already valid when the first port is reported.
  g_pBindDlg = this;
  m_hound.SetNotifyWindow(houndTarget, WM_ADDITEM);
  m_hound.Start();
  return true;
}

intptr_t BindingWindow::OnAddItem(uintptr_t, intptr_t lParam) {
  std::string description;
  // The unique_ptr owns the posted record, so every early return below frees it.
  const std::unique_ptr<DEV_INFO> info = TakePostedPort(lParam, "OnAddItem", description);
  if (!info) return 0;
  // In kZel mode nothing is accepted here; that column is filled by OnAddItem_Zel alone.
  const char* accepted = m_mode == Mode::kDiag ? kDiagPortName : m_mode == Mode::kAt ? kAtPortNameForBinding : nullptr;
  if (!accepted || description != accepted) return 0;
  const std::string name = "COM" + std::to_string(info->nPortNum);
  if (info->bExist != 1) return 0;
  const int column = ColumnOf(m_mode);
  if (ColumnHolds(column, name)) {
    Box(Tr("Velbind", "The port is configured"), kTipsCaption);
    return 0;
  }
  int& count = CountOf(m_mode);
  if (count >= kBindRows) {
    // Save writes one key per counted row: the count never passes the rows.
    Box(Tr("Velbind", "All 16 rows are filled"), kTipsCaption);
    return 0;
  }
  // With a count of 2 the name goes into m_cells[2], the row shown as 3, and the count becomes 3.
  SetCell(count, column, name);
  ++count;
  return 0;
}

intptr_t BindingWindow::OnAddItem_Zel(uintptr_t wParam, intptr_t lParam) {
  if (m_mode != Mode::kZel) {
    platform::Trace("OnAddItem_Zel： bZel === 0 ");
    return 0;
  }
  char location[256] = {};
  // A null location becomes an empty text, and one longer than 255 bytes is cut.
  if (lParam) std::snprintf(location, sizeof location, "%s", reinterpret_cast<const char*>(lParam));
  platform::Trace("OnAddItem_Zel：wParam = %d, lParam = %s", static_cast<int>(wParam), location);
  if (wParam != 1) return 0;
  // A location already listed would bind one port to two slots.
  if (ColumnHolds(3, location)) {
    Box(Tr("Velbind", "The port is configured"), kTipsCaption);
    return 0;
  }
  if (g_nZelCount >= kBindRows) {
    Box(Tr("Velbind", "All 16 rows are filled"), kTipsCaption);
    return 0;
  }
  SetCell(g_nZelCount, 3, location);
  ++g_nZelCount;
  return 0;
}

void BindingWindow::OnDeviceChange(bool arrival, const std::string& name) { m_lookup->OnDeviceChange(arrival, name); }

bool BindingWindow::SendAddItemZel(const char* location) {
  // The lambda holds only the pointer, so the location's text must stay alive until it has run.
  return m_gate->Call([this, location] { OnAddItem_Zel(1, reinterpret_cast<intptr_t>(location)); });
}

bool BindingWindow::OnSave() {
  const int column = ColumnOf(m_mode);
  const int count = CountOf(m_mode);
  std::vector<std::string> rows;
  // Rows fill from the top without gaps, so the first `count` cells are exactly the bound ones.
  for (int k = 0; k < count; ++k) rows.push_back(m_cells[k][column]);
  switch (bindingfile::WriteBindings(m_mode, rows)) {
    case bindingfile::SaveResult::kCountWriteFailed:
      Box(Tr("Velbind", "Port configuration failed"), kTipsCaption);
      return false;
    case bindingfile::SaveResult::kSavedAsUtf16:
      Box(Tr("Velbind", "Port configuration failed: %1").Arg(bindingfile::Utf16Words()), kTipsCaption);
      return false;
    case bindingfile::SaveResult::kNothingToSave:
      Box(Tr("Velbind", "Device serial port not detected"), kTipsCaption);
      return false;
    case bindingfile::SaveResult::kSaved:
      break;
  }
  Box(Tr("Velbind", "Port configuration is successful"), kTipsCaption);
  ShutDown();  // no lookup may use the library once it is released
  FreeLocationLibrary();
  return true;
}
