#include "stationwindow.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "trace.h"
#include "zrutil_binding.h"

std::string g_strBindingAt[kSlotCount];
unsigned g_nBindingAtCount = 0;
StationWindow* g_pStationDlg = nullptr;

unsigned FindSlotByPort(int port) {
  char name[32];
  std::snprintf(name, sizeof name, "COM%d", port);
  unsigned i = 0;
  while (i != g_nBindingAtCount && g_strBindingAt[i] != name) ++i;
  return i;
}

std::string SlotCaption(unsigned slot, int port) {
  const std::string com = "COM" + std::to_string(port);
  return slot < kSlotCount ? std::string(kSlotLabels[slot]) + " (" + com + ")" : com;
}

StationWindow::StationWindow() : m_jobProc(DownloadJob) {}

void StationWindow::LogEvent(unsigned slot, int port, const std::string& text) {
  const std::string who = port == 0 ? std::string("Station") : SlotCaption(slot, port);
  const std::string line = platform::ClockText() + " " + who + ": " + text;
  if (m_eventLines) platform::StdoutLine("log %s", line.c_str());
  std::lock_guard<std::mutex> guard(m_logLock);
  if (m_logAttached) AppendLogLine(line);
}

void StationWindow::AttachLog() {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_logAttached = true;
}

void StationWindow::DetachLog() {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_logAttached = false;
}

StationWindow::~StationWindow() {
  StopWatching();
  m_jobs.WaitIdle(24 * 60 * 60 * 1000);
  if (g_pStationDlg == this) g_pStationDlg = nullptr;
}

void StationWindow::StopWatching() {
  if (m_watchStopped) return;
  m_watchStopped = true;
  m_hound.Stop();
}

StationWindow::CloseStep StationWindow::RequestClose(int result) {
  if (m_closing) return CloseStep::kAlreadyWaiting;
  StopWatching();
  if (RunningJobs() == 0) return CloseStep::kEndNow;
  m_closing = true;
  m_closeResult = result;
  platform::Trace("Close: waiting for %zu download job(s) to end", RunningJobs());
  return CloseStep::kWaiting;
}

bool StationWindow::CloseDue(int& result) {
  ReapJobs();
  if (!m_closing || RunningJobs() != 0) return false;
  result = m_closeResult;
  return true;
}

void StationWindow::StartWatching(IDevInfoTarget* target) {
  m_hound.SetNotifyWindow(target, WM_DEVHOUND);
  m_hound.Start();
}

intptr_t StationWindow::OnDevHound(uintptr_t, intptr_t lParam) {
  std::unique_ptr<DEV_INFO> info(reinterpret_cast<DEV_INFO*>(lParam));
  if (!info) return 0;
  const int port = info->nPortNum;
  const int exist = info->bExist;
  char description[256];
  std::memcpy(description, info->szDescription, sizeof description);
  description[255] = '\0';
  platform::Trace("OnDevHound：nPortNum = %d, bExist = %d, szDescription = %s", port, exist, description);
  char name[256] = {};
  m_hound.GetPortName(port, name);
  name[255] = '\0';
  if (std::strcmp(name, kAtPortName) != 0) return 0;
  if (exist == 1) {
    StartDownloadJob(port);
  } else if (exist == 0) {
    unsigned slot = FindSlotByPort(port);
    platform::Trace("OnDevHound：DBT_DEVICEREMOVECOMPLETE, ui = %u", slot);
  }
  ReapJobs();
  return 0;
}

bool StationWindow::ClaimUnboundSlot(int port, int& holder) {
  std::lock_guard<std::mutex> guard(m_unboundLock);
  holder = m_unboundHolder;
  if (m_unboundHolder != 0 && m_unboundHolder != port) return false;
  m_unboundHolder = port;
  return true;
}

void StationWindow::ReleaseUnboundSlot(int port) {
  std::lock_guard<std::mutex> guard(m_unboundLock);
  if (m_unboundHolder == port) m_unboundHolder = 0;
}

void StationWindow::StartDownloadJob(int port) {
  JobProc proc = m_jobProc;
  if (!m_jobs.Start([proc, port] { proc(port); })) MessageBox("失败");
}

void StationWindow::ResetSlot(unsigned slot) {
  if (slot >= kSlotCount) return;
  if (m_eventLines) platform::StdoutLine("reset %u", slot + 1);
  if (ISlotBar* bar = m_bars[slot]) {
    bar->SetText("");
    bar->SetBackgroundColor(kSlotGrey);
  }
}

void StationWindow::ShowSlotState(unsigned slot, std::string text, int code) {
  if (slot >= kSlotCount) return;
  if (m_eventLines) platform::StdoutLine("slot %u %d %s", slot + 1, code, text.c_str());
  ISlotBar* bar = m_bars[slot];
  if (!bar) return;
  // Colours first, text last: the repaint SetText causes shows both.
  switch (code) {
    case 1:
      bar->SetBackgroundTextColor(kWhite);
      bar->SetBackgroundColor(kSlotBlue);
      break;
    case 3:
      bar->SetBackgroundTextColor(kWhite);
      bar->SetBackgroundColor(kSlotRed);
      break;
    case 2:
      bar->SetBackgroundTextColor(kWhite);
      bar->SetBackgroundColor(kSlotGreen);
      break;
    default:
      break;
  }
  bar->SetText(std::move(text));
}

void StationWindow::MessageBox(const std::string& text, const std::string& caption) {
  if (m_eventLines) platform::StdoutLine("message %s", text.c_str());
  ShowModalBox(text, caption.empty() ? std::string(kStationCaption) : caption);
}

bool StationWindow::ClaimStation() {
  // Two stations on one machine would open the same terminals: one shows
  // "Serial port opening failure" while the other flashes.
  if (m_stationClaim.Claim("station")) return true;
  m_startFailed = true;
  platform::Trace("Start-up: another download station runs on this computer");
  MessageBox("The download station is already running on this computer.");
  return false;
}

bool StationWindow::BindUtil() {
  if (BindHelperLibrary() == BindResult::kBound) return true;
  m_startFailed = true;
  MessageBox("Load Util Dll failed");
  return false;
}

void StationWindow::LoadBindingsAndPublish() {
  // The station starts without its file, as it always has; the log says why
  // no terminal will get its firmware.
  if (const uint32_t error = platform::CheckReadable(bindingfile::kFileName); error != 0) {
    const std::string where = platform::CurrentFolder();
    LogEvent(kSlotCount, 0,
             std::string(bindingfile::kFileName) +
                 (platform::IsNoSuchFile(error) ? " is missing from " + where + ": no port is bound and no terminal can be flashed"
                                       : " in " + where + " cannot be read (" + platform::ErrorText(error) +
                                             "): no port is bound and no terminal can be flashed"));
  }
  bindingfile::AtBindings b = bindingfile::ReadAtBindings();
  for (unsigned k = 0; k < kSlotCount; ++k) g_strBindingAt[k] = k < b.names.size() ? b.names[k] : std::string();
  g_nBindingAtCount = static_cast<unsigned>(b.names.size());
  std::string bound;
  for (const std::string& name : b.names) bound += (bound.empty() ? "" : ", ") + (name.empty() ? "(empty)" : name);
  LogEvent(kSlotCount, 0, "started; " + std::to_string(b.names.size()) + " slot(s) bound" +
                              (bound.empty() ? std::string() : ": " + bound));
  g_pStationDlg = this;
}
