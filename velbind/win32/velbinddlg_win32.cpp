#include "velbinddlg_win32.h"

#include <commctrl.h>
#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "dialog_support_win32.h"
#include "resource.h"
#include "trace.h"

using platform::win32::Utf8;
using platform::win32::Wide;

namespace {

constexpr UINT kRunOnWindowThread = WM_APP + 3;
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceClass = {0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
const char* const kHeadings[kBindColumns] = {SAY_NOOP("Velbind", "Binding serial number"), SAY_NOOP("Velbind", "U2S port"),
                                             SAY_NOOP("Velbind", "Port0 port"), SAY_NOOP("Velbind", "Zel port")};
std::atomic<HWND> g_current{nullptr};

// The build as "%Y%m%d_%H%M": "20220802_2123".
std::wstring BuildStampCompact() {
  std::tm t{};
  char month[4] = {};
  // For "Aug  2 2022", %d skips the padding blank before the day. "Aug" is found at offset 21 in
  // the month list, and 21 / 3 + 1 gives month 8.
  std::sscanf(__DATE__, "%3s %d %d", month, &t.tm_mday, &t.tm_year);
  std::sscanf(__TIME__, "%d:%d", &t.tm_hour, &t.tm_min);
  const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* at = std::strstr(months, month);
  wchar_t out[32];
  std::swprintf(out, 32, L"%04d%02d%02d_%02d%02d", t.tm_year, at ? static_cast<int>(at - months) / 3 + 1 : 1,
                t.tm_mday, t.tm_hour, t.tm_min);
  return out;
}

}  // namespace

CVelbindDlg::CVelbindDlg(HINSTANCE instance)
    : m_instance(instance), m_icon(::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

// ShutDown has already run if End was called, so it must accept a second call.
CVelbindDlg::~CVelbindDlg() {
  g_current = nullptr;
  ShutDown();
}

HWND CVelbindDlg::Current() { return g_current.load(); }

INT_PTR CVelbindDlg::DoModal() {
  const INT_PTR result = ::DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IDD_VELBIND_DIALOG), nullptr, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  if (result == -1) platform::win32::ShowWindowFailure(kTitle, ::GetLastError());
  return result;
}

INT_PTR CALLBACK CVelbindDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // The pointer is stored before OnInitDialog runs, because calls made there can send messages
    // back through this procedure.
    auto* self = reinterpret_cast<CVelbindDlg*>(lParam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hwnd = hwnd;
    const INT_PTR started = platform::win32::Guarded("binding window start", platform::win32::kThrew,
                                                     [&] { return INT_PTR{self->OnInitDialog()}; });
    // An exception gets its own box here; a plain false from OnInitDialog ends the dialog without
    // one.
    if (started == platform::win32::kThrew) platform::win32::ShowStartStopped(kTitle);
    if (started != TRUE) self->End(platform::win32::kStartFailed);
    return TRUE;
  }
  auto* self = reinterpret_cast<CVelbindDlg*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages such as WM_SETFONT come before WM_INITDIALOG, when no object is stored yet.
  if (!self) return FALSE;
  return platform::win32::Guarded("binding window", FALSE, [&] { return self->Handle(msg, wParam, lParam); });
}

INT_PTR CVelbindDlg::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ADDITEM:
      OnAddItem(wParam, lParam);
      return TRUE;
    case kRunOnWindowThread: {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lParam));
      (*fn)();
      return TRUE;
    }
    case WM_DEVICECHANGE:
      if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam) {
        auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
          OnDeviceChange(wParam == DBT_DEVICEARRIVAL,
                         Utf8(reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name));
      }
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kSysCommandAbout) {
        platform::win32::RunAboutBox(m_instance, IDD_ABOUTBOX, m_hwnd, IDC_ABOUT_TEXT,
                                     Wide(say::Find("Velbind", kVelbindCaption) + "\n" +
                                          say::Tr("Quenta", "Version %1").Arg(QUENTA_VERSION).Shown()) +
                                         L"\nVER_" + BuildStampCompact());
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      End(IDCANCEL);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_DIAG:
        case IDC_AT:
        case IDC_ZEL:
          if (HIWORD(wParam) == BN_CLICKED) SyncMode();
          return TRUE;
        case IDC_SAVE:
          if (OnSave()) End(IDOK);
          return TRUE;
        case IDC_CLOSE:
        case IDCANCEL:
          End(IDCANCEL);
          return TRUE;
        case IDOK:
          End(IDOK);  // Enter ends without writing
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

bool CVelbindDlg::OnInitDialog() {
  m_texts.Take(m_hwnd);
  m_texts.Show("Velbind", say::ShownLanguage());
  m_list = ::GetDlgItem(m_hwnd, IDC_LIST);
  ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  for (int c = 0; c < kBindColumns; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 220;
    std::wstring heading = Wide(say::Find("Velbind", kHeadings[c]));
    column.pszText = heading.data();
    ::SendMessageW(m_list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  for (int r = 0; r < kBindRows; ++r) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = r;
    std::wstring number = std::to_wstring(r + 1);
    item.pszText = number.data();
    ::SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  platform::win32::AddAboutItem(m_instance, m_hwnd, IDS_ABOUTBOX, "Velbind");
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  m_target = std::make_unique<platform::Win32WindowTarget>(m_hwnd);
  if (!InitBinding(m_target.get())) return false;
  ::CheckRadioButton(m_hwnd, IDC_DIAG, IDC_ZEL, IDC_DIAG);
  SyncMode();
  // USB device arrivals of the terminal come to this window.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceClass;
  m_notify = ::RegisterDeviceNotificationW(m_hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  g_current = m_hwnd;
  return true;
}

void CVelbindDlg::SyncMode() {
  if (::IsDlgButtonChecked(m_hwnd, IDC_DIAG) == BST_CHECKED) SetMode(Mode::kDiag);
  else if (::IsDlgButtonChecked(m_hwnd, IDC_AT) == BST_CHECKED) SetMode(Mode::kAt);
  else if (::IsDlgButtonChecked(m_hwnd, IDC_ZEL) == BST_CHECKED) SetMode(Mode::kZel);
}

// m_notify is still null when the start stopped early. ShutDown comes before EndDialog, so the
// window handle remains valid while the work winds down.
void CVelbindDlg::End(INT_PTR result) {
  // Nothing reaches the window from here on.
  g_current = nullptr;
  if (m_notify) ::UnregisterDeviceNotification(m_notify);
  m_notify = nullptr;
  ShutDown();
  ::EndDialog(m_hwnd, result);
}

void CVelbindDlg::ShowBox(const std::string& text, const std::string& caption) {
  if (m_headless) return;
  ::MessageBoxExW(m_hwnd, Wide(text).c_str(),
                  Wide(caption.empty() ? say::Find("Velbind", kVelbindCaption) : caption).c_str(),
                  MB_OK | MB_SETFOREGROUND, platform::win32::BoxLanguage(say::ShownLanguage()));
}

void CVelbindDlg::LanguageShown(say::Language language) {
  m_texts.Show("Velbind", language);
  for (int c = 0; c < kBindColumns; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    std::wstring heading = Wide(say::Find("Velbind", kHeadings[c], language));
    column.pszText = heading.data();
    ::SendMessageW(m_list, LVM_SETCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  ::SetWindowTextW(m_hwnd, (Wide(say::Find("Velbind", kVelbindCaption, language)) + L" VER_" + BuildStampCompact()).c_str());
}

void CVelbindDlg::OnCellChanged(int row, int column) {
  const std::string text = ShownCell(row, column);
  if (EventLines() && column > 0) platform::StdoutLine("row %d %d %s", row + 1, column, text.c_str());
  std::wstring wide = Wide(text);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = wide.data();
  ::SendMessageW(m_list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void CVelbindDlg::PostToWindowThread(std::function<void()> fn) {
  auto* call = new std::function<void()>(std::move(fn));
  // Once posted, the function belongs to the kRunOnWindowThread handler. If posting fails no
  // handler will run, so it is deleted here.
  if (!::PostMessageW(m_hwnd, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(call))) delete call;
}
