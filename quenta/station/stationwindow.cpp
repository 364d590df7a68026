/*
 * Runs the station behind its window: it turns port arrivals into download jobs and carries what
 * those jobs report to the slots, the log, the records and the totals. LoadBindingsAndPublish
 * reads the settings and fills the binding table, which the jobs read without a lock, so it
 * belongs before StartWatching. From then on a port goes through OnDevHound and OnPortEvent to
 * StartDownloadJob, whose thread calls back into this object as its JobHost. The view, the log
 * pane, the totals and the unbound slot each have a lock of their own. Closing stops the watching
 * first, then waits for the running jobs.
 */
#include "stationwindow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "settings.h"
#include "shown.h"
#include "texts.h"
#include "trace.h"
#include "zrutil_binding.h"

using say::Text;
using say::Tr;

std::string g_strBindingAt[kSlotCount];
unsigned g_nBindingAtCount = 0;
StationWindow* g_pStationDlg = nullptr;

// Compares whole names, so port 2 does not match "COM23", and of two equal bindings the first
// wins. With COM3 and COM23 bound, port 23 gives 1 and port 9 gives 2, the slot after the
// bindings. With all ten slots bound an unknown port gives 10, which the slot setters below
// ignore.
unsigned FindSlotByPort(int port) {
  char name[32];
  std::snprintf(name, sizeof name, "COM%d", port);
  unsigned i = 0;
  while (i != g_nBindingAtCount && g_strBindingAt[i] != name) ++i;
  return i;
}

Text SlotName(unsigned slot) { return Text::Ours("Quenta", slot < kSlotCount ? kSlotLabels[slot] : ""); }

// The index decides, not the binding: an unbound port that FindSlotByPort puts on the slot after
// the bindings gets that slot's name too. Only an index of kSlotCount or more leaves the port
// alone.
Text SlotCaption(unsigned slot, int port) {
  const std::string com = "COM" + std::to_string(port);
  return slot < kSlotCount ? Text::Joined("%1 (%2)").Arg(SlotName(slot)).Arg(com) : Text::Verbatim(com);
}

StationWindow::StationWindow() : m_startClock(platform::ClockText()), m_jobProc(DownloadJob) {
  // Until DevPath.ini can be read (its boxes come first), the system's.
  say::Language language = say::Language::kEnglish;
  // `language` starts as English, so that is what gets set if the parser leaves it untouched.
  say::ParseLanguage(platform::SystemLanguageTag(), language);
  say::SetLanguage(language);
}

namespace {

// A unit's serial number as the device gave it, fit for one log line.
std::string UnitText(const std::string& serial) {
  std::string out;
  // Anything but visible ASCII becomes '?', the space too, so the serial number stays one word in
  // the log line: "AB 12" reads "AB?12". Bytes from 0x80 up fail the test whether char is signed
  // or not.
  for (char c : serial.substr(0, 40)) out += (c > 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace

// Port 0 stands for the station itself, which is why its own lines are logged with (kSlotCount,
// 0). Called from the window and from job threads alike. It takes m_logLock and, inside it,
// m_viewLock, so a caller holding either would deadlock.
void StationWindow::LogEvent(unsigned slot, int port, const std::string& unit, const Text& text) {
  Text who = port == 0 ? Tr("Quenta", "Station") : SlotCaption(slot, port);
  if (!unit.empty()) who = Text::Joined("%1 %2").Arg(who).Arg(UnitText(unit));
  const Text event = Text::Joined("%1 %2: %3").Arg(platform::ClockText()).Arg(who).Arg(text);
  // One event, one line, read as it was written: a server's, a terminal's or
  // a file's text may carry line breaks, escapes or bidi overrides. The file
  // and the launchers' lines keep English; the pane follows the line.
  const std::string line = say::Shown(event.English());
  const std::string shown = say::ShownLanguage() == say::Language::kEnglish ? line : say::Shown(event.Shown());
  if (m_eventLines) platform::StdoutLine("log %s", line.c_str());
  Text said;
  // Written before m_logLock is taken, so a slow disk does not hold up the pane. Two jobs' lines
  // may therefore stand in a different order in the file and in the pane. `said` comes back filled
  // when the journal has something to tell about itself.
  m_journal.AppendLogLine(line, platform::WallClock(), said);
  // One lock over both keeps the view's log and the pane in the same order, and keeps DetachLog
  // from taking effect between the test of m_logAttached and the append.
  std::lock_guard<std::mutex> guard(m_logLock);
  ViewLogLine(shown);
  if (m_logAttached) AppendLogLine(shown);
  if (!said.Empty()) {
    // Told in the pane only: it is the file that cannot take it.
    const Text told = Text::Joined("%1 %2: %3").Arg(platform::ClockText()).Arg(Tr("Quenta", "Station")).Arg(said);
    if (m_eventLines) platform::StdoutLine("log %s", say::Shown(told.English()).c_str());
    ViewLogLine(say::Shown(told.Shown()));
    if (m_logAttached) AppendLogLine(say::Shown(told.Shown()));
  }
}

void StationWindow::SetEventLines(bool on) {
  m_eventLines = on;
  if (on) say::OnUntranslated([](const std::string& text) { platform::StdoutLine("untranslated %s", text.c_str()); });
}

// Takes m_viewLock itself. Once the log holds kViewLogLines lines, each new one pushes out the
// oldest.
void StationWindow::ViewLogLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(m_viewLock);
  // The pane's measure: older lines are in the station's log file.
  if (m_view.log.size() == kViewLogLines) m_view.log.erase(m_view.log.begin());
  m_view.log.push_back(line);
}

// The copy is made while the lock is held, so the caller gets one consistent state and can read it
// at leisure without blocking the jobs.
StationWindow::View StationWindow::Snapshot() const {
  std::lock_guard<std::mutex> guard(m_viewLock);
  return m_view;
}

// Joins two independent choices: whether the log file fails along with the records, and whether
// records are required. The second sentence thus tells the operator if flashing stops or goes on.
Text StationWindow::RecordsBoxText() const {
  const std::string folder = m_journal.Folder();
  const bool logToo = m_journal.LogFailing();
  const Text what = (logToo ? Tr("Quenta", "Job records and the station's log file cannot be written. Tell the line "
                                           "engineer: the folder %1 cannot be written (%2).")
                            : Tr("Quenta", "Job records cannot be written. Tell the line engineer: the folder %1 "
                                           "cannot be written (%2)."))
                        .Arg(folder)
                        .Arg(m_journal.FailureText());
  return what + (m_recordsRequired ? Tr("Quenta", " Until it is mended, no terminal is flashed.")
                                   : Tr("Quenta", " Downloads go on; the station keeps their records until they can "
                                                  "be written, and loses them if it is closed before."));
}

// Works on a copy, adding the station's name and version, which the job does not supply. `box` is
// filled only when the journal reports a first failure, so a lasting fault does not put up a box
// for every job; a false result can therefore come with an empty box.
bool StationWindow::RecordJob(const records::JobRecord& record, Text& box) {
  box = {};
  records::JobRecord r = record;
  r.station = m_stationName;
  r.version = QUENTA_VERSION;
  Text said;
  bool firstFailure = false;
  // The day file is the local date the job ended on, as the collector names
  // its copy: a report that skips days outside its window by the files'
  // names finds every record where its end puts it.
  const bool written = m_journal.Append(r, {r.endedMs, r.utcOffsetMinutes}, said, firstFailure);
  if (written) m_shipper.Wake();
  if (!said.Empty()) LogEvent(kSlotCount, 0, said);
  if (firstFailure) box = RecordsBoxText();
  // Taken only now, after LogEvent has done its file work. The job is counted whether or not its
  // record was written, and any result other than success or refusal counts as failed.
  std::lock_guard<std::mutex> guard(m_totalsLock);
  ++m_totals.jobs;
  if (r.result == records::kSuccess) ++m_totals.succeeded;
  else if (r.result == records::kRefused) ++m_totals.refused;
  else ++m_totals.failed;
  // A station with no records folder has nothing to write to, and that is not a failure for the
  // job.
  return written || m_journal.Folder().empty();
}

// The probe gives an error code, 0 meaning writable. `why` is touched only on failure.
bool StationWindow::RecordsWritable(Text& why) {
  const uint32_t error = m_journal.Probe();
  if (error == 0) return true;
  why = Tr("Quenta", "This station keeps a record of every terminal, and records cannot be written now. Nothing was "
                     "sent to the terminal. Tell the line engineer: the folder %1 cannot be written (%2).")
            .Arg(m_journal.Folder())
            .Arg(platform::ErrorText(error));
  return false;
}

// The shift's memory must have changed before this is called: clearing a mark ends in
// ShowNextStep, which asks the memory again and would bring the "!" hint back for a slot it still
// holds suspect. Event lines count slots from 1, so slot 0 prints as 1.
void StationWindow::ShowSlotSuspect(unsigned slot, bool suspect) {
  if (slot >= kSlotCount) return;
  if (m_eventLines) platform::StdoutLine("suspect %u %d", slot + 1, suspect ? 1 : 0);
  {
    std::lock_guard<std::mutex> guard(m_viewLock);
    m_view.perSlot[slot].suspect = suspect;
  }
  MarkSlotSuspect(slot, suspect);
  // A mark that goes takes its words with it; one that comes shows them once
  // the job that made it has shown its own next step.
  if (!suspect) ShowNextStep(slot, "");
}

// Does nothing for a slot that is not suspect. The memory is told first, as an argument of the log
// line, and only then is the mark taken off.
void StationWindow::SlotMended(unsigned slot) {
  if (slot >= kSlotCount || !m_memory.Suspect(slot)) return;
  LogEvent(kSlotCount, 0, m_memory.Mended(slot) + Tr("Quenta", " (said at the station)"));
  ShowSlotSuspect(slot, false);
}

// The words follow the line's language, while the badge is worked out from the record's English
// text. With `next` empty, a suspect slot still shows what its "!" means.
void StationWindow::ShowNextStep(unsigned slot, const std::string& next) {
  if (slot >= kSlotCount) return;
  const Text step = NextStepAtSlot(next, m_memory.Suspect(slot));
  const std::string words = say::Shown(step.Shown());
  if (m_eventLines) platform::StdoutLine("next %u %s", slot + 1, say::Shown(step.English()).c_str());
  {
    std::lock_guard<std::mutex> guard(m_viewLock);
    m_view.perSlot[slot].nextStep = words;
    m_view.perSlot[slot].step = shift::NextStepOf(next);
  }
  // The bar may be absent; the view above has the step all the same. It is called after m_viewLock
  // is released, so drawing does not block Snapshot.
  if (ISlotBar* bar = m_bars[slot]) bar->SetNextStep(words, shift::NextStepOf(next));
}

bool SaysItGoesOn(const std::string& english) {
  // Two dots are enough, so "..." matches as well. Without the size test, size() - 2 would wrap
  // round for a shorter text and compare would throw.
  return english.size() >= 2 && english.compare(english.size() - 2, 2, "..") == 0;
}

// Recognises the record's English steps by how they begin, so a step reworded where the records
// are made falls through to the last line and is shown untranslated after "Next: ".
Text NextStepAtSlot(const std::string& next, bool suspect) {
  if (next.empty()) return suspect ? Tr("Quenta", "! = check cable and port; use another slot") : Text();
  if (shift::TellsToSetAside(next)) return Tr("Quenta", "Next: set the terminal aside for repair");
  if (next.rfind("plug it into another slot", 0) == 0)
    return next.find("needs the line engineer") != std::string::npos
               ? Tr("Quenta", "Next: another slot; ! = needs line engineer")
               : Tr("Quenta", "Next: plug it into another slot");
  if (next.rfind("plug it in again", 0) == 0) return Tr("Quenta", "Next: plug it in again");
  if (next.rfind("tell the line engineer", 0) == 0) return Tr("Quenta", "Next: tell the line engineer");
  // "Next: " is 6 characters and the cut leaves at most 40, which gives the 46 the bar has room
  // for.
  return Tr("Quenta", "Next: %1").Arg(next.substr(0, 40));
}

// Copies the totals under their lock and logs after releasing it, so no job waits on the log's
// file to count itself. RecordJob changes the counts under the same lock, so flashed, failed and
// refused add up to the jobs.
void StationWindow::LogTotals() {
  Totals t;
  {
    std::lock_guard<std::mutex> guard(m_totalsLock);
    t = m_totals;
  }
  LogEvent(kSlotCount, 0,
           Tr("Quenta", "since %1: %2 job(s), %3 flashed, %4 failed, %5 refused")
               .Arg(m_startClock)
               .Arg(t.jobs)
               .Arg(t.succeeded)
               .Arg(t.failed)
               .Arg(t.refused));
}

void StationWindow::AttachLog() {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_logAttached = true;
}

// Waits for an append in progress to finish. Once it returns, no thread writes to the pane until
// AttachLog is called, so the pane can then be destroyed.
void StationWindow::DetachLog() {
  std::lock_guard<std::mutex> guard(m_logLock);
  m_logAttached = false;
}

// The order matters. Watching stops first so that the hound brings no more ports; the jobs come
// next, as they use this object and wake the shipper; the shipper goes last, since its callback
// logs through this object. The wait is 86,400,000 ms, a full day, which still fits an int.
StationWindow::~StationWindow() {
  StopWatching();
  m_jobs.WaitIdle(24 * 60 * 60 * 1000);
  m_shipper.Stop();
  if (g_pStationDlg == this) g_pStationDlg = nullptr;
}

// Both RequestClose and the destructor come here; the flag makes the second call do nothing.
void StationWindow::StopWatching() {
  if (m_watchStopped) return;
  m_watchStopped = true;
  m_hound.Stop();
}

// Returns kEndNow when no job runs, and only otherwise records that a close is pending. The first
// request's result is kept: a later one gets kAlreadyWaiting and changes nothing. After kWaiting,
// CloseDue tells when the window may end.
StationWindow::CloseStep StationWindow::RequestClose(int result) {
  if (m_closing) return CloseStep::kAlreadyWaiting;
  StopWatching();
  if (RunningJobs() == 0) return CloseStep::kEndNow;
  m_closing = true;
  m_closeResult = result;
  platform::Trace("Close: waiting for %zu download job(s) to end", RunningJobs());
  return CloseStep::kWaiting;
}

// Meant to be asked repeatedly after RequestClose has returned kWaiting; without a pending close
// it stays false. `result` is set only when it returns true.
bool StationWindow::CloseDue(int& result) {
  ReapJobs();
  if (!m_closing || RunningJobs() != 0) return false;
  result = m_closeResult;
  return true;
}

// The target and the first-pass callback are set before Start, so the first pass already finds
// them.
void StationWindow::StartWatching(IDevInfoTarget* target) {
  m_hound.SetNotifyWindow(target, WM_DEVHOUND);
  // The first pass starts no job: a terminal plugged in already would wait
  // on its slot with nothing said.
  m_hound.SetOnFirstPass([this](const std::vector<DEV_INFO>& present) {
    for (const DEV_INFO& info : present) {
      const char* name = info.szDescription[0] ? info.szDescription : info.szFriendlyName;
      // The bound keeps the comparison inside the array even if the description fills it with no
      // terminator. Ports of other devices are passed over in silence.
      if (std::strncmp(name, kAtPortName, sizeof info.szDescription) != 0) continue;
      LogEvent(FindSlotByPort(info.nPortNum), info.nPortNum,
               Tr("Quenta", "was plugged in before the station started: it is flashed when plugged in again"));
    }
  });
  m_hound.Start();
}

// Takes ownership of the posted port, so it is freed on every way out. A message that yields no
// port, or whose bExist is neither 0 nor 1, is dropped.
intptr_t StationWindow::OnDevHound(uintptr_t, intptr_t lParam) {
  std::string description;
  const std::unique_ptr<DEV_INFO> info = TakePostedPort(lParam, "OnDevHound", description);
  if (!info) return 0;
  if (info->bExist != 0 && info->bExist != 1) return 0;
  OnPortEvent({info->nPortNum, info->bExist == 1, description});
  return 0;
}

// Goes by the name the hound gives for the port, not by the event's description, and needs an
// exact match. A removal is only traced and does not touch a job here. Each matching event also
// joins the threads of ended jobs, so they do not pile up.
void StationWindow::OnPortEvent(const PortEvent& event) {
  char name[256] = {};
  m_hound.GetPortName(event.port, name);
  // Makes sure strcmp meets an end, whatever was written into the buffer.
  name[255] = '\0';
  if (std::strcmp(name, kAtPortName) != 0) return;
  if (event.arrived) {
    StartDownloadJob(event.port);
  } else {
    unsigned slot = FindSlotByPort(event.port);
    platform::Trace("OnDevHound：DBT_DEVICEREMOVECOMPLETE, ui = %u", slot);
  }
  ReapJobs();
}

// 0 means free. `holder` gets the value from before the call: when port 7 claims a free slot it
// reads 0, and port 9 is then refused with holder 7. Claiming again from port 7 succeeds.
bool StationWindow::ClaimUnboundSlot(int port, int& holder) {
  std::lock_guard<std::mutex> guard(m_unboundLock);
  holder = m_unboundHolder;
  if (m_unboundHolder != 0 && m_unboundHolder != port) return false;
  m_unboundHolder = port;
  return true;
}

void StationWindow::ReleaseUnboundSlot(int port) {
  std::lock_guard<std::mutex> guard(m_unboundLock);
  // A port that was refused may release without harm to the holder: only the holder's own port
  // frees the slot.
  if (m_unboundHolder == port) m_unboundHolder = 0;
}

// The job captures the bare `this`, so the window has to outlive it, which is why the destructor
// waits. The procedure is copied here, so the new thread does not read m_jobProc.
void StationWindow::StartDownloadJob(int port) {
  JobProc proc = m_jobProc;
  if (!m_jobs.Start([this, proc, port] { proc(this, port); })) MessageBox(Tr("Quenta", "失败"));
}

// Puts the slot back to grey with no text. The suspect mark stays, and a suspect slot keeps the
// line explaining it.
void StationWindow::ResetSlot(unsigned slot) {
  if (slot >= kSlotCount) return;
  if (m_eventLines) platform::StdoutLine("reset %u", slot + 1);
  const std::string idle = NextStepAtSlot("", m_memory.Suspect(slot)).Shown();
  {
    std::lock_guard<std::mutex> guard(m_viewLock);
    SlotView& v = m_view.perSlot[slot];
    v.text.clear();
    v.code = 0;
    v.nextStep = idle;
    v.step = shift::NextStep::kNone;
  }
  if (ISlotBar* bar = m_bars[slot]) {
    bar->SetText("");
    bar->SetNextStep(idle);
    bar->SetBackgroundTextColor(say::TextOn(kSlotGrey));
    bar->SetBackgroundColor(kSlotGrey);
  }
}

// Called by jobs on their own threads. Code 2 with "Switching channels..." is stored as 1 and
// shown blue; with a text that does not end in dots it stays 2 and turns green. Code 3 leaves the
// next step alone, for ShowNextStep to set.
void StationWindow::ShowSlotState(unsigned slot, const Text& said, int code) {
  if (slot >= kSlotCount) return;
  // A slot may show a terminal's own answer.
  std::string text = say::Shown(said.Shown());
  if (m_eventLines) platform::StdoutLine("slot %u %d %s", slot + 1, code, say::Shown(said.English()).c_str());
  // Asked for before m_viewLock is taken, because the shift's memory has a lock of its own and the
  // two are then not held together.
  const std::string idle = code == 1 || code == 2 ? NextStepAtSlot("", m_memory.Suspect(slot)).Shown() : "";
  {
    std::lock_guard<std::mutex> guard(m_viewLock);
    SlotView& v = m_view.perSlot[slot];
    v.text = text;
    // Other codes change only the text, as on the bar; a step done while the
    // job goes on shows as work.
    if (code >= 1 && code <= 3) v.code = code == 2 && SaysItGoesOn(said.English()) ? 1 : code;
    if (code == 1 || code == 2) v.nextStep = idle, v.step = shift::NextStep::kNone;
  }
  ISlotBar* bar = m_bars[slot];
  if (!bar) return;
  // A new job, or a flashed terminal: nothing left to do with a unit here.
  if (code == 1 || code == 2) bar->SetNextStep(idle);
  // Colours first, text last: the repaint SetText causes shows both. A step
  // done while the job goes on is work, not done: blue, not green.
  const Rgb colour = code == 1 || (code == 2 && SaysItGoesOn(said.English())) ? kSlotBlue
                     : code == 2                                               ? kSlotGreen
                                                                               : kSlotRed;
  // `colour` comes out red for any code outside 1 to 3, so this test is what keeps such a code
  // from recolouring the bar.
  if (code >= 1 && code <= 3) {
    bar->SetBackgroundTextColor(say::TextOn(colour));
    bar->SetBackgroundColor(colour);
  }
  bar->SetText(std::move(text));
}

void StationWindow::ShowBox(const Text& text, const Text& caption) { MessageBox(text, caption); }

// The event line goes out before the modal box opens; after it, a launcher would hear of the box
// only once someone had closed it. An empty caption becomes the station's own.
void StationWindow::MessageBox(const Text& message, const Text& caption) {
  // A box may quote DevPath.ini or a server.
  if (m_eventLines) platform::StdoutLine("message %s", say::Shown(message.English()).c_str());
  ShowModalBox(say::Shown(message.Shown()),
               say::Shown((caption.Empty() ? Text::Ours("Quenta", kStationCaption) : caption).Shown()));
}

// The claim is kept in a member, so it lasts beyond this call. On failure m_startFailed is set
// before the box opens.
bool StationWindow::ClaimStation() {
  // Two stations on one machine would open the same terminals: one shows
  // "Serial port opening failure" while the other flashes.
  if (m_stationClaim.Claim("station")) return true;
  m_startFailed = true;
  platform::Trace("Start-up: another download station runs on this computer");
  MessageBox(Tr("Quenta", "The download station is already running on this computer."));
  return false;
}

bool StationWindow::BindUtil() {
  if (BindHelperLibrary() == BindResult::kBound) return true;
  m_startFailed = true;
  MessageBox(Tr("Quenta", "Load Util Dll failed"));
  return false;
}

// The language is switched before anything is logged, so even the line about a bad setting is in
// the language it names. The quoted value is cut to 20 bytes to keep the line short.
void StationWindow::ReadLanguage(const settings::Snapshot& file) {
  const say::Language language = file.Get<settings::kLanguage>();
  say::SetLanguage(language);
  LanguageShown(language);
  if (const std::string why = file.Why(settings::kLanguage); !why.empty())
    LogEvent(kSlotCount, 0,
             Tr("Quenta", "%1=%2 %3: the station speaks the system's language (%4)")
                 .Arg(settings::Name(settings::kLanguage))
                 .Arg(file.Text(settings::kLanguage).substr(0, 20))
                 .Arg(why)
                 .Arg(say::LanguageTag(language)));
}

// The steps build on each other: the language comes first for the lines that follow, then the
// records folder, so that later lines can reach the log file, then the bindings. The window is
// published in g_pStationDlg only when these are in place, and the modal boxes come last.
void StationWindow::LoadBindingsAndPublish() {
  // The station's own settings are read once, at its start.
  const settings::Snapshot file;
  ReadLanguage(file);
  SetRecordsFolder(file);
  // Read first: a file that a cut save left under a backup name is put back
  // (or read where it is) by the read itself.
  bindingfile::AtBindings b = bindingfile::ReadAtBindings();
  // The station starts without its file, as it always has; the log says why
  // no terminal will get its firmware.
  if (const uint32_t error = platform::CheckReadable(bindingfile::kFileName); error != 0) {
    const std::string where = platform::CurrentFolder();
    // The file itself is missing, yet its key can still be read: the reader must have found the
    // copy left beside it.
    const bool readAside =
        platform::IsNoSuchFile(error) && !bindingfile::ReadString(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[0]).empty();
    LogEvent(kSlotCount, 0,
             readAside
                 ? Tr("Quenta", "%1 is missing from %2, but the whole copy a save cut by a power loss left beside it is "
                                "read instead; an engineer's next save or an administrator's quenta-check puts it back. "
                                "It holds the station key: do not make a new key")
                       .Arg(bindingfile::kFileName)
                       .Arg(where)
             : platform::IsNoSuchFile(error)
                 ? Tr("Quenta", "%1 is missing from %2: no port is bound and no terminal can be flashed; an "
                                "administrator makes it with \"quenta-pkg keygen --ini DevPath.ini --group <station "
                                "accounts' group> --engineers <line engineers' group>\" there (FIRST-STEPS.txt)")
                       .Arg(bindingfile::kFileName)
                       .Arg(where)
                 : Tr("Quenta", "%1 in %2 cannot be read (%3): no port is bound and no terminal can be flashed; the "
                                "station's account needs to read it (%4)")
                       .Arg(bindingfile::kFileName)
                       .Arg(where)
                       .Arg(platform::ErrorText(error))
                       .Arg(platform::ProtectAdvice()));
  }
  const bool utf16 = bindingfile::ReadFileEncoding() == bindingfile::FileEncoding::kUtf16;
  if (utf16)
    LogEvent(kSlotCount, 0,
             say::Tr("Quenta", "%1: no port is bound and no terminal can be flashed").Arg(bindingfile::Utf16Words()));
  // Entries past the last name are emptied. An empty name in the middle keeps its place and is
  // counted, so the later ports stay on their slots: COM3, nothing, COM5 puts COM5 on the third
  // slot and is logged as "COM3, (empty), COM5".
  for (unsigned k = 0; k < kSlotCount; ++k) g_strBindingAt[k] = k < b.names.size() ? b.names[k] : std::string();
  g_nBindingAtCount = static_cast<unsigned>(b.names.size());
  std::string bound;
  for (const std::string& name : b.names) bound += (bound.empty() ? "" : ", ") + (name.empty() ? "(empty)" : name);
  LogEvent(kSlotCount, 0,
           (bound.empty() ? Tr("Quenta", "started; %1 slot(s) bound") : Tr("Quenta", "started; %1 slot(s) bound: %2"))
               .Arg(b.names.size())
               .Arg(bound));
  ReadSuspectAfter(file);
  // Units without a serial number are named per run of the station.
  std::string tag;
  // Drops the separators, so a time such as 08:25:49 goes into the tag as 082549.
  for (char c : platform::UtcTimeText())
    if (c != '-' && c != ':') tag += c;
  m_memory.SetRunTag(tag);
  g_pStationDlg = this;
  // Before any terminal: an operator must know that what is flashed now
  // leaves no trace.
  if (m_journal.Failing()) MessageBox(RecordsBoxText());
  if (utf16)
    MessageBox(say::Tr("Quenta", "%1. No terminal can be flashed until it is. Tell the line engineer.")
                   .Arg(bindingfile::Utf16Words()));
}

// `n` is the value in force even when the setting was refused, so the log line states what the
// station really does. 0 turns the marking off, and that is logged as well.
void StationWindow::ReadSuspectAfter(const settings::Snapshot& file) {
  using settings::kSuspectAfter;
  const unsigned n = file.Get<kSuspectAfter>();
  if (const std::string why = file.Why(kSuspectAfter); !why.empty())
    LogEvent(kSlotCount, 0,
             Tr("Quenta", "%1=%2 %3: a slot is suspect after %4 failed jobs")
                 .Arg(settings::Name(kSuspectAfter))
                 .Arg(file.Text(kSuspectAfter).substr(0, 20))
                 .Arg(why)
                 .Arg(n));
  m_memory.SetSuspectAfter(n);
  if (n == 0) LogEvent(kSlotCount, 0, Tr("Quenta", "no slot is marked suspect (%1=0)").Arg(settings::Name(kSuspectAfter)));
}

void StationWindow::SetRecordsFolder(const settings::Snapshot& file) {
  const std::string named = file.Get<settings::kStationName>();
  m_stationName = records::StationNameForRecords(named);
  // A name that came back shorter was cut. The test stands before the fallback to the computer's
  // name, so only a name given in the settings is reported; an empty one passes silently.
  if (m_stationName.size() < named.size())
    LogEvent(kSlotCount, 0,
             Tr("Quenta", "[RECORDS] Station is longer than %1 bytes: the records name the station by its first %2")
                 .Arg(records::kMostStationBytes)
                 .Arg(m_stationName.size()));
  if (m_stationName.empty()) m_stationName = records::StationNameForRecords(platform::ComputerName());
  m_recordsRequired = file.Get<settings::kRecordsRequired>();
  const std::string folder = file.Get<settings::kRecordsFolder>();
  // Open runs before LogEvent, as its argument, so the line it returns can already go into the log
  // file just opened.
  LogEvent(kSlotCount, 0, m_journal.Open(folder));
  if (m_recordsRequired)
    LogEvent(kSlotCount, 0, Tr("Quenta", "a terminal is flashed only when its record can be written (%1)")
                                .Arg(settings::Name(settings::kRecordsRequired)));
  StartShipping(folder, file);
}

// Relies on m_stationName being set already, as SetRecordsFolder does. Without a collector or
// without a records folder there is nothing to ship, and that is not reported; a collector address
// that cannot be used is logged with its reason, and the station runs on without shipping.
void StationWindow::StartShipping(const std::string& folder, const settings::Snapshot& file) {
  const std::string& ship = file.Text(settings::kShip);
  if (ship.empty() || folder.empty()) return;
  const auto to = file.Get<settings::kShip>();
  if (!to) {
    LogEvent(kSlotCount, 0,
             Tr("Quenta", "%1=%2: %3; records are not shipped")
                 .Arg(settings::Name(settings::kShip))
                 .Arg(ship.substr(0, 60))
                 .Arg(file.Why(settings::kShip)));
    return;
  }
  shipping::Shipper::Settings how;
  how.folder = folder;
  how.to = *to;
  // The files for TLS are looked up only when the collector's address asks for it.
  if (to->tls) how.to.files = settings::ShipFiles(file);
  how.station = m_stationName;
  // Logged before Start, so this line comes ahead of any the shipper logs through its callback.
  LogEvent(kSlotCount, 0, Tr("Quenta", "records are shipped to the collector %1 from %2").Arg(to->Text()).Arg(folder));
  // The shipper's words are the line engineer's, about the collector: as they are.
  m_shipper.Start(how, [this](const std::string& line) { LogEvent(kSlotCount, 0, Text::Verbatim(line)); });
}
