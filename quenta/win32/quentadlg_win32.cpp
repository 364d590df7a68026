#include "quentadlg_win32.h"

#include <commctrl.h>

#include <cstdio>

#include "dialog_support_win32.h"
#include "resource.h"
#include "trace.h"

using platform::win32::Wide;
using say::Tr;

namespace {

constexpr UINT kJobEnded = WM_APP + 1;
constexpr UINT kLogLines = WM_APP + 2;
constexpr UINT kBoxesChanged = WM_APP + 3;
constexpr UINT kSuspectMark = WM_APP + 4;  // wParam the slot, lParam 1 suspect / 0 cleared
constexpr UINT kJobStarted = WM_APP + 5;
std::atomic<HWND> g_current{nullptr};  // the station window, for other threads
constexpr int kSlotIds[kSlotCount] = {IDC_SLOT1, IDC_SLOT2, IDC_SLOT3, IDC_SLOT4, IDC_SLOT5,
                                      IDC_SLOT6, IDC_SLOT7, IDC_SLOT8, IDC_SLOT9, IDC_SLOT10};
constexpr int kLabelIds[kSlotCount] = {IDC_LABEL1, IDC_LABEL2, IDC_LABEL3, IDC_LABEL4, IDC_LABEL5,
                                       IDC_LABEL6, IDC_LABEL7, IDC_LABEL8, IDC_LABEL9, IDC_LABEL10};

// The build as the title shows it: "Aug  2 2022 21:23:49".
std::wstring BuildStamp() { return Wide(std::string(__DATE__) + " " + __TIME__); }

}  // namespace

CQuentaDlg::CQuentaDlg(HINSTANCE instance)
    : m_instance(instance), m_icon(::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CQuentaDlg::~CQuentaDlg() {
  DetachLog();
  g_current = nullptr;
  StopWatching();
  SetOnJobEnded(nullptr);
  SetOnJobStarted(nullptr);
  WaitForJobs(24 * 60 * 60 * 1000);
  // The window, which selected them into its labels, is gone.
  if (m_boldFont) ::DeleteObject(m_boldFont);
  if (m_amber) ::DeleteObject(m_amber);
}

INT_PTR CQuentaDlg::DoModal() {
  const INT_PTR result = ::DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_QUENTA_DIALOG), nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (result == -1) platform::win32::ShowWindowFailure(kTitle, ::GetLastError());
  return result;
}

HWND CQuentaDlg::Current() { return g_current.load(); }

INT_PTR CALLBACK CQuentaDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CQuentaDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hwnd = hwnd;
    const INT_PTR started = platform::win32::Guarded("station window start", platform::win32::kThrew,
                                                     [&] { return INT_PTR{self->OnInitDialog()}; });
    if (started == platform::win32::kThrew) platform::win32::ShowStartStopped(kTitle);
    if (started != TRUE) ::EndDialog(hwnd, platform::win32::kStartFailed);
    return TRUE;
  }
  auto* self = reinterpret_cast<CQuentaDlg*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  if (!self) return FALSE;
  return platform::win32::Guarded("station window", FALSE, [&] { return self->Handle(msg, wParam, lParam); });
}

INT_PTR CQuentaDlg::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DEVHOUND:
      OnDevHound(wParam, lParam);
      return TRUE;
    case kJobEnded:
      OnJobEnded();
      return TRUE;
    case kJobStarted:
      HoldShutdownWhileFlashing();
      return TRUE;
    case kLogLines:
      OnLogLines();
      return TRUE;
    case kSuspectMark:
      OnSuspectMark(static_cast<unsigned>(wParam), lParam != 0);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      return OnLabelColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case kBoxesChanged:
      // The last box to close may not be the one that disabled the station:
      // enabled again when none is left.
      ::EnableWindow(m_hwnd, m_openBoxes.load() == 0);
      return TRUE;
    case WM_ENABLE:
      // A box enables the station as it closes, while its job still counts
      // it: disabled again only while another box is up. Re-disabling for
      // the closing box itself would send the activation to another
      // application after every OK.
      if (wParam && StaysDisabledAsABoxCloses(m_openBoxes.load())) ::EnableWindow(m_hwnd, FALSE);
      return FALSE;
    case WM_CONTEXTMENU:
      return OnContextMenu(lParam) ? TRUE : FALSE;
    case WM_QUERYENDSESSION:
      // A dialog procedure answers through DWLP_MSGRESULT.
      ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, OnQueryEndSession() ? TRUE : FALSE);
      return TRUE;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      ::SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_DESTROY:
      ::ShutdownBlockReasonDestroy(m_hwnd);
      ::SetThreadExecutionState(ES_CONTINUOUS);
      DetachLog();
      return FALSE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kSysCommandAbout) {
        platform::win32::RunAboutBox(m_instance, IDD_ABOUTBOX, m_hwnd, IDC_ABOUT_TEXT,
                                     Wide(say::Find("Quenta", kStationCaption) + "\n" +
                                          Tr("Quenta", "Version %1").Arg(QUENTA_VERSION).Shown()) +
                                         L"\nVER_" + BuildStamp());
        return TRUE;
      }
      return FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_icon);
    case WM_CLOSE:
      OnClose(IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_CLOSE:
        case IDCANCEL:
          OnClose(IDCANCEL);
          return TRUE;
        case IDOK:
          OnClose(IDOK);
          return TRUE;
        case IDC_REMOVE:
          m_logPane.Clear();
          return TRUE;
        case IDC_LOGS:
          OnLogsToggle();
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

bool CQuentaDlg::OnInitDialog() {
  m_texts.Take(m_hwnd);
  m_texts.Show("Quenta", say::ShownLanguage());
  for (unsigned i = 0; i < kSlotCount; ++i) {
    m_bars[i].Attach(::GetDlgItem(m_hwnd, kSlotIds[i]));
    AttachBar(i, &m_bars[i]);
  }
  platform::win32::AddAboutItem(m_instance, m_hwnd, IDS_ABOUTBOX);
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  const HFONT dialogFont = m_texts.Font();
  m_logPane.Attach(::GetDlgItem(m_hwnd, IDC_LOG), dialogFont);
  LOGFONTW bold{};
  if (dialogFont && ::GetObjectW(dialogFont, sizeof bold, &bold) == sizeof bold) {
    bold.lfWeight = FW_BOLD;
    m_boldFont = ::CreateFontIndirectW(&bold);
  }
  m_amber = ::CreateSolidBrush(RGB(kSuspectAmber.r, kSuspectAmber.g, kSuspectAmber.b));

  // Collapsed to the slot side, cut at the divider's right edge.
  ::GetWindowRect(m_hwnd, &m_expanded);
  RECT divider;
  ::GetWindowRect(::GetDlgItem(m_hwnd, IDC_DIVIDER), &divider);
  m_collapsed = m_expanded;
  m_collapsed.right = divider.right;
  ::SetWindowPos(m_hwnd, nullptr, 0, 0, m_collapsed.right - m_collapsed.left, m_collapsed.bottom - m_collapsed.top,
                 SWP_NOMOVE | SWP_NOZORDER);

  ::CheckDlgButton(m_hwnd, IDC_CONFIGURE, BST_CHECKED);
  ::CheckDlgButton(m_hwnd, IDC_DOWNLOAD, BST_CHECKED);
  for (unsigned i = 0; i < kSlotCount; ++i) ResetSlot(i);
  if (!ClaimStation() || !BindUtil()) return false;

  for (int i = 0; i < 10; ++i) {
    wchar_t item[16];
    std::swprintf(item, 16, L"COM%d", i);
    ::SendDlgItemMessageW(m_hwnd, IDC_PORTLIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  ::SendDlgItemMessageW(m_hwnd, IDC_PORTLIST, CB_SETCURSEL, 0, 0);

  AttachLog();
  LoadBindingsAndPublish();
  SetOnJobEnded([hwnd = m_hwnd] { ::PostMessageW(hwnd, kJobEnded, 0, 0); });
  SetOnJobStarted([hwnd = m_hwnd] { ::PostMessageW(hwnd, kJobStarted, 0, 0); });
  // An installer's Restart Manager closes an idle station to replace its
  // programs; Windows starts it again once the upgrade is in. Not after a
  // crash, a hang or a restart of the PC.
  ::RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
  m_target = std::make_unique<platform::Win32WindowTarget>(m_hwnd);
  StartWatching(m_target.get());
  // A PC that sleeps mid-flash leaves terminals in their chip's channel:
  // no sleep for idleness while the station runs (until WM_DESTROY).
  ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  g_current = m_hwnd;
  return true;
}

void CQuentaDlg::AppendLogLine(const std::string& line) {
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(m_pendingLogLock);
    first = m_pendingLog.empty();
    m_pendingLog.push_back(Wide(line));
  }
  if (first) ::PostMessageW(m_hwnd, kLogLines, 0, 0);
}

void CQuentaDlg::MarkSlotSuspect(unsigned slot, bool suspect) {
  if (slot < kSlotCount) ::PostMessageW(m_hwnd, kSuspectMark, slot, suspect ? 1 : 0);
}

// The line's language: the template's texts, the title, the fonts of the
// labels and the log pane.
void CQuentaDlg::LanguageShown(say::Language language) {
  m_texts.Show("Quenta", language);
  const HFONT font = m_texts.Font();
  for (CTextProgressCtrl& bar : m_bars) bar.SetFont(font);
  if (m_boldFont) ::DeleteObject(m_boldFont);
  m_boldFont = nullptr;
  LOGFONTW bold{};
  if (font && ::GetObjectW(font, sizeof bold, &bold) == sizeof bold) {
    bold.lfWeight = FW_BOLD;
    m_boldFont = ::CreateFontIndirectW(&bold);
  }
  m_logPane.Attach(::GetDlgItem(m_hwnd, IDC_LOG), font);
  ::SetDlgItemTextW(m_hwnd, IDC_LOGS,
                    Wide(say::Find("Quenta", m_logsShown ? SAY_NOOP("Quenta", "Hide<<") : SAY_NOOP("Quenta", "Logs>>")))
                        .c_str());
  for (unsigned i = 0; i < kSlotCount; ++i) OnSuspectMark(i, m_suspect[i]);
  m_title = Wide(say::Find("Quenta", kStationCaption)) + L" VER_" + BuildStamp();
  ::SetWindowTextW(m_hwnd, Closing() ? (m_title + Wide(say::Find("Quenta", kClosingTitle))).c_str() : m_title.c_str());
}

// A suspect slot's label: "! Seven" in bold black on an amber tab as tall as
// the bar, widened left into the group's margin; the template's label again
// when cleared.
void CQuentaDlg::OnSuspectMark(unsigned slot, bool suspect) {
  if (slot >= kSlotCount) return;
  HWND label = ::GetDlgItem(m_hwnd, kLabelIds[slot]);
  if (!label) return;
  m_suspect[slot] = suspect;
  const int top = 12 + 21 * static_cast<int>(slot);
  RECT before{};
  ::GetWindowRect(label, &before);
  ::MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&before), 2);
  RECT r = suspect ? RECT{kSuspectLabelX, top - 2, kSuspectLabelX + kSuspectLabelWidth, top - 2 + 17}
                   : RECT{13, top, 13 + 28, top + 9};
  ::MapDialogRect(m_hwnd, &r);
  const std::wstring text = (suspect ? L" ! " : L"") + Wide(say::Find("Quenta", kSlotLabels[slot]));
  ::SetWindowTextW(label, text.c_str());
  const HFONT font = suspect && m_boldFont ? m_boldFont : m_texts.Font();
  ::SetWindowPos(label, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // What the wider tab covered is the dialog's to paint again.
  ::InvalidateRect(m_hwnd, &before, TRUE);
  ::InvalidateRect(label, nullptr, TRUE);
}

INT_PTR CQuentaDlg::OnLabelColour(HDC dc, HWND control) {
  const int id = ::GetDlgCtrlID(control);
  for (unsigned i = 0; i < kSlotCount; ++i) {
    if (id != kLabelIds[i] || !m_suspect[i] || !m_amber) continue;
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::SetBkColor(dc, RGB(kSuspectAmber.r, kSuspectAmber.g, kSuspectAmber.b));
    return reinterpret_cast<INT_PTR>(m_amber);
  }
  return FALSE;  // the dialog's own colours
}

void CQuentaDlg::OnLogLines() {
  std::vector<std::wstring> lines;
  {
    std::lock_guard<std::mutex> guard(m_pendingLogLock);
    lines.swap(m_pendingLog);
  }
  m_logPane.Append(lines);
}

void CQuentaDlg::OnLogsToggle() {
  m_logsShown = !m_logsShown;
  ::SetDlgItemTextW(m_hwnd, IDC_LOGS,
                    Wide(say::Find("Quenta", m_logsShown ? SAY_NOOP("Quenta", "Hide<<") : SAY_NOOP("Quenta", "Logs>>")))
                        .c_str());
  const RECT& r = m_logsShown ? m_expanded : m_collapsed;
  ::SetWindowPos(m_hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

// Windows asks before a shutdown or an installer's restart: refused while
// terminals are flashed, with the reason Windows shows the user.
bool CQuentaDlg::OnQueryEndSession() {
  const say::Text refusal = SessionEndRefusal(RunningJobs());
  if (refusal.Empty()) {
    ::ShutdownBlockReasonDestroy(m_hwnd);
    return true;
  }
  ::ShutdownBlockReasonCreate(m_hwnd, Wide(refusal.Shown()).c_str());
  LogEvent(kSlotCount, 0, Tr("Quenta", "Windows asked to end the session; refused: %1").Arg(refusal));
  return false;
}

// The session ends (no job ran when asked, or the user forced it): the
// station closes as its Close button closes it. The process may end as soon
// as this returns.
void CQuentaDlg::OnEndSession(bool ending) {
  if (!ending) {
    HoldShutdownWhileFlashing();
    return;
  }
  // Forced while terminals were flashed: the log keeps which were cut.
  if (const size_t running = RunningJobs(); running > 0)
    LogEvent(kSlotCount, 0,
             Tr("Quenta", "the session ended while %1 terminal(s) were being flashed: each is left in its security "
                          "chip's channel; plug it in again once the station is back")
                 .Arg(running));
  OnClose(IDCANCEL);
}

// A close while jobs run waits for them: no new job starts, running ones
// finish (their boxes still work), then the dialog ends.
void CQuentaDlg::OnClose(INT_PTR result) {
  switch (RequestClose(static_cast<int>(result))) {
    case CloseStep::kEndNow:
      g_current = nullptr;
      ::EndDialog(m_hwnd, result);
      break;
    case CloseStep::kWaiting:
      ::SetWindowTextW(m_hwnd, (m_title + Wide(say::Find("Quenta", kClosingTitle))).c_str());
      break;
    case CloseStep::kAlreadyWaiting:
      break;
  }
}

// On a suspect slot's row (its label or its bar), the line engineer's word
// that it is mended; anything else is Windows' to handle.
bool CQuentaDlg::OnContextMenu(LPARAM at) {
  // GET_X_LPARAM/GET_Y_LPARAM: signed, for screens left of or above the first.
  POINT screen{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (screen.x == -1 && screen.y == -1) return false;  // from the keyboard: no slot under it
  POINT client = screen;
  ::ScreenToClient(m_hwnd, &client);
  for (unsigned i = 0; i < kSlotCount; ++i) {
    RECT label{}, bar{}, row{};
    ::GetWindowRect(::GetDlgItem(m_hwnd, kLabelIds[i]), &label);
    ::GetWindowRect(::GetDlgItem(m_hwnd, kSlotIds[i]), &bar);
    ::UnionRect(&row, &label, &bar);
    ::MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&row), 2);
    if (!::PtInRect(&row, client) || !SlotSuspect(i)) continue;
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return false;
    const std::wstring text = Wide(Tr("Quenta", "Slot %1 is mended (line engineer)").Arg(SlotName(i)).Shown());
    ::AppendMenuW(menu, MF_STRING, 1, text.c_str());
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, 0, m_hwnd, nullptr));
    ::DestroyMenu(menu);
    if (chosen == 1) SlotMended(i);
    return true;
  }
  return false;
}

// Windows shows the reason of a held shutdown only when it was given before
// the shutdown began: given as the first job starts, taken back after the
// last one ends.
void CQuentaDlg::HoldShutdownWhileFlashing() {
  const say::Text refusal = SessionEndRefusal(RunningJobs());
  if (refusal.Empty()) ::ShutdownBlockReasonDestroy(m_hwnd);
  else ::ShutdownBlockReasonCreate(m_hwnd, Wide(refusal.Shown()).c_str());
}

void CQuentaDlg::OnJobEnded() {
  HoldShutdownWhileFlashing();
  int result = 0;
  if (CloseDue(result)) {
    g_current = nullptr;
    ::EndDialog(m_hwnd, result);
  }
}

// On the calling thread: a job's box runs its own modal loop there, so each
// job waits on its own box only.
void CQuentaDlg::ShowModalBox(const std::string& text, const std::string& caption) {
  if (m_headless) return;
  m_openBoxes.fetch_add(1);
  // Its OK button in the line's language too.
  ::MessageBoxExW(m_hwnd, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_SETFOREGROUND,
                  platform::win32::BoxLanguage(say::ShownLanguage()));
  m_openBoxes.fetch_sub(1);
  ::PostMessageW(m_hwnd, kBoxesChanged, 0, 0);
}
