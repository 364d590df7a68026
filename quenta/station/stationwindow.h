// The station window's decisions, free of any toolkit: slot display, the
// binding table, port-event dispatch and the tracking of download jobs. The
// Qt dialog derives from it and only renders; tests drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bindingfile.h"
#include "devhound.h"
#include "jobhost.h"
#include "jobrecord.h"
#include "jobtracker.h"
#include "journal.h"
#include "shiftmemory.h"
#include "shipper.h"
#include "slotbar.h"
#include "slots.h"
#include "system.h"

namespace settings {
class Snapshot;
}

inline constexpr uint32_t WM_DEVHOUND = 2046;  // first user message + 1022



class StationWindow : public JobHost {
 public:
  StationWindow();
  virtual ~StationWindow();
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  void ResetSlot(unsigned slot);
  // A text of ours shown on the slot: in the line's language, in English in
  // the launchers' lines and the records.
  void ShowSlotState(unsigned slot, const say::Text& text, int code) override;
  // The same for a text handed over as its English words.
  void ShowSlotState(unsigned slot, std::string text, int code) {
    ShowSlotState(slot, say::Text::Ours("Quenta", std::move(text)), code);
  }

  // A modal box owned by the window, with an OK button; returns when the
  // operator has closed it. Callable from any thread; a job waits on its own
  // box only. An empty caption is the application's title.
  void MessageBox(const say::Text& text, const say::Text& caption = {});
  void MessageBox(const std::string& text, const std::string& caption = {}) {
    MessageBox(say::Text::Ours("Quenta", text), caption.empty() ? say::Text() : say::Text::Verbatim(caption));
  }
  // Defined apart from the class: where windows.h is included, MessageBox
  // in an inline body would be its macro.
  void ShowBox(const say::Text& text, const say::Text& caption) override;

  // One line of the station's event log, the "Test Info" pane: the time,
  // the slot and its port ("Three (COM23)"; a port bound to no slot: just
  // the port; port 0: the station itself) and the event. Any thread. Never
  // key material. The pane shows it in the line's language; the station's
  // log file and the launchers' lines keep it in English.
  void LogEvent(unsigned slot, int port, const say::Text& text) { LogEvent(slot, port, {}, text); }
  void LogEvent(unsigned slot, int port, const std::string& text) {
    LogEvent(slot, port, {}, say::Text::Ours("Quenta", text));
  }
  // The same for a job of a unit: its USB serial number follows the slot,
  // "Seven (COM7) A2601047: ...".
  void LogEvent(unsigned slot, int port, const std::string& unit, const say::Text& text) override;

  // Writes the launchers' event lines ("slot", "reset", "message", "log",
  // and "untranslated" for a text shown in English for want of its
  // translation) to standard output.
  void SetEventLines(bool on);

  // A slot where terminals keep failing is marked at the slot (and with a
  // "suspect" event line), and unmarked when it is cleared. Any thread.
  void ShowSlotSuspect(unsigned slot, bool suspect) override;
  // The operator's next step under the slot's text, as the record gives it
  // ("" none: the slot's mark speaks, if it is suspect).
  void ShowNextStep(unsigned slot, const std::string& next) override;
  // What the station shows, readable by any front end that asks (a status
  // page beside the window): each slot as its bar shows it and the log's
  // last lines. Kept as it is shown, in the line's language; any thread.
  struct SlotView {
    std::string text;
    int code = 0;  // 0 idle (grey), 1 working (blue), 2 flashed (green), 3 failed (red)
    bool suspect = false;
    std::string nextStep;  // as the slot shows it
    shift::NextStep step = shift::NextStep::kNone;  // the badge it shows beside it
  };
  struct View {
    std::array<SlotView, kSlotCount> perSlot{};  // not "slots": a Qt keyword
    std::vector<std::string> log;  // the last kViewLogLines lines, oldest first, as the pane keeps them
  };
  static constexpr size_t kViewLogLines = 300;
  View Snapshot() const;

  // The line engineer says a suspect slot is mended (the slot's menu in the
  // window): its mark and its history go, and the log says so.
  void SlotMended(unsigned slot);
  bool SlotSuspect(unsigned slot) const { return m_memory.Suspect(slot); }
  // What the station remembers of the shift: suspect slots, units' failures.
  shift::ShiftMemory& Memory() override { return m_memory; }

  // Window initialisation steps that involve no toolkit. ClaimStation: false
  // when another station already runs on this system root; BindUtil: false
  // when the helper library cannot be bound. Either has shown its box and
  // marks the start as failed.
  bool ClaimStation();
  bool BindUtil();
  // The line's language: [STATION] Language of DevPath.ini, else the
  // system's; the window is told (LanguageShown). Once the helper library is
  // bound, before anything else of DevPath.ini is read.
  void ReadLanguage(const settings::Snapshot& file);
  // A start-up step failed: the program ends with a non-zero status.
  bool StartFailed() const { return m_startFailed; }
  // Reads the AT bindings and publishes the window as g_pStationDlg; a
  // missing or unreadable DevPath.ini goes to the event log.
  void LoadBindingsAndPublish();
  // The journal's folder: [RECORDS] Folder of DevPath.ini, else "records"
  // beside it; a relative folder is the station folder's.
  void SetRecordsFolder(const settings::Snapshot& file);
  // [SLOTS] SuspectAfter, into the shift's memory.
  void ReadSuspectAfter(const settings::Snapshot& file);

  std::mutex& DownloadLock() override { return m_downloadLock; }

  // A job's record, on disk before the job shows its end (the station's
  // name and version are added here); counted in the totals. Any thread.
  // False when it could not be written; `box` then gets the text of the box
  // the operator is shown once per failure period ("" none now), which the
  // job shows after its end.
  bool RecordJob(const records::JobRecord& record, say::Text& box) override;
  // [RECORDS] Required: a job starts only when its record can be written.
  bool RecordsRequired() const override { return m_recordsRequired; }
  // Whether a record can be written now; `why` the box's text when not.
  bool RecordsWritable(say::Text& why) override;
  // One log line with the totals since the station started. Any thread.
  void LogTotals() override;
  // Where records and the daily log file go; set by LoadBindingsAndPublish.
  records::Journal& Journal() { return m_journal; }

  // A port bound to no slot shows on the slot after the bindings, one
  // terminal at a time: true when `port` may have it now, else false with
  // the port whose job has it in `holder`. Any thread; a job that claimed it
  // releases it when it ends.
  bool ClaimUnboundSlot(int port, int& holder) override;
  void ReleaseUnboundSlot(int port) override;

  // A close asked for (Close, Escape, Enter, the close box), on the window's
  // thread. kEndNow: no job runs, the window ends with `result`. kWaiting:
  // the first ask while jobs run: no new job starts and the window, which
  // adds kClosingTitle to its title, ends when the last job has (CloseDue).
  // kAlreadyWaiting: asked again meanwhile; the first result stands.
  enum class CloseStep { kEndNow, kWaiting, kAlreadyWaiting };
  CloseStep RequestClose(int result);
  // After a job has ended, on the window's thread: true when a waiting close
  // may end the window now, with the result it was asked with.
  bool CloseDue(int& result);
  bool Closing() const { return m_closing; }

  // A port came or went, as the station reads it: the typed form of the
  // hound's record, so no front end needs the message's shape.
  struct PortEvent {
    int port = 0;
    bool arrived = false;  // false: it went
    std::string description;
  };
  // On the window's thread.
  void OnPortEvent(const PortEvent& event);
  // The handler of WM_DEVHOUND, on the window's thread: releases the record
  // and hands it on as a PortEvent. A record that is neither an arrival nor a
  // removal is dropped.
  intptr_t OnDevHound(uintptr_t wParam, intptr_t lParam);
  // Starts one job thread for the port and returns at once.
  void StartDownloadJob(int port);
  size_t RunningJobs() const { return m_jobs.Running(); }
  bool WaitForJobs(int timeoutMs) { return m_jobs.WaitIdle(timeoutMs); }
  CDevHound& Hound() { return m_hound; }

  // What a job thread runs; the download job unless a test says otherwise.
  using JobProc = void (*)(JobHost* host, int port);
  void SetJobProc(JobProc proc) { m_jobProc = proc; }

 protected:
  // Wires the hound to `target` (this window) and starts it.
  void StartWatching(IDevInfoTarget* target);
  // No more port events, so no more jobs; running jobs go on. The hound is
  // stopped here once, whoever asks first (close, then destruction).
  void StopWatching();
  // Runs on a job's thread when the job has ended.
  void SetOnJobEnded(std::function<void()> callback) { m_jobs.SetOnJobEnded(std::move(callback)); }
  void SetOnJobStarted(std::function<void()> callback) { m_jobs.SetOnJobStarted(std::move(callback)); }
  void ReapJobs() { m_jobs.Reap(); }

  void AttachBar(unsigned slot, ISlotBar* bar) { m_bars[slot] = bar; }
  // The toolkit's box; blocks the caller until its OK.
  virtual void ShowModalBox(const std::string& text, const std::string& caption) = 0;
  // The toolkit's log pane takes a line; called on any thread, so the window
  // posts it to its own. Only between AttachLog and DetachLog.
  virtual void AppendLogLine(const std::string&) {}
  // The toolkit's mark of a suspect slot; called on any thread.
  virtual void MarkSlotSuspect(unsigned, bool) {}
  // The line's language was read: the window's own texts (its controls, its
  // title) follow it. On the window's thread.
  virtual void LanguageShown(say::Language) {}
  void AttachLog();
  // After it returns no line reaches AppendLogLine: the window calls it
  // before its pane goes.
  void DetachLog();

 private:
  // The box that tells the operator records cannot be kept.
  // Starts the records' shipping when [RECORDS] Ship names a collector.
  void StartShipping(const std::string& folder, const settings::Snapshot& file);
  say::Text RecordsBoxText() const;

  void ViewLogLine(const std::string& line);

  mutable std::mutex m_viewLock;  // guards m_view
  View m_view;
  std::array<ISlotBar*, kSlotCount> m_bars{};
  std::mutex m_downloadLock;  // entered by download jobs only
  std::mutex m_unboundLock;   // guards m_unboundHolder
  int m_unboundHolder = 0;    // the port whose job shows on the slot after the bindings, or 0
  bool m_eventLines = false;
  records::Journal m_journal;  // locks itself
  shift::ShiftMemory m_memory;  // locks itself
  // Its thread logs through LogEvent: stopped in the destructor, before
  // anything it uses goes.
  shipping::Shipper m_shipper;
  std::string m_stationName;   // [RECORDS] Station or the computer's name; set before the hound starts
  bool m_recordsRequired = false;  // set before the hound starts
  struct Totals {
    unsigned jobs = 0, succeeded = 0, failed = 0, refused = 0;
  };
  std::mutex m_totalsLock;  // guards m_totals
  Totals m_totals;
  const std::string m_startClock;  // when the station started, for the totals
  std::mutex m_logLock;       // guards m_logAttached and the call into the pane
  bool m_logAttached = false;
  bool m_startFailed = false;   // window's thread only
  bool m_watchStopped = false;  // window's thread only
  bool m_closing = false;       // window's thread only
  int m_closeResult = 0;        // window's thread only
  JobProc m_jobProc;
  platform::InstanceClaim m_stationClaim;
  // Declared last, so destroyed first: jobs are joined before the bars and
  // locks they use go, and the hound stops before the jobs are joined.
  JobTracker m_jobs;
  CDevHound m_hound;
};


// A job's box enables the station window as it closes, while the box is
// still counted among the `boxesUp`: the window stays disabled only when
// another box is up.
inline bool StaysDisabledAsABoxCloses(int boxesUp) { return boxesUp > 1; }

// Asked whether the session (shutdown, restart, an installer's restart) may
// end: "" lets it; else what Windows shows the user while the station holds
// it, since a terminal cut off mid-flash is left in its chip's channel.
inline say::Text SessionEndRefusal(size_t runningJobs) {
  if (runningJobs == 0) return {};
  return (runningJobs == 1 ? say::Tr("Quenta", "Flashing 1 terminal: wait until the station shows each one done")
                           : say::Tr("Quenta", "Flashing %1 terminals: wait until the station shows each one done"))
      .Arg(runningJobs);
}

// What the title gains while a close waits for the running downloads.
inline constexpr char kClosingTitle[] = SAY_NOOP("Quenta", " - closing when the running downloads end");

// The application's title, the caption of the station's own boxes.
inline constexpr char kStationCaption[] = SAY_NOOP("Quenta", "Firmware Upgrade Tool");

// The station window, for the download jobs. Set during window initialisation
// before the hound starts; cleared when the window goes.
extern StationWindow* g_pStationDlg;
