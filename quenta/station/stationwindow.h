// The station window's decisions, free of any toolkit: slot display, the
// binding table, port-event dispatch and the tracking of download jobs. The
// Qt dialog derives from it and only renders; tests drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "bindingfile.h"
#include "slotbar.h"

inline constexpr unsigned kSlotCount = bindingfile::kStationSlots;
inline constexpr const char* kSlotLabels[kSlotCount] = {"One", "Two",   "Three", "Four", "Five",
                                                       "Six", "Seven", "Eight", "Nine", "Ten"};

// AT binding table: written once during window initialisation, read without
// a lock afterwards by the dispatch and the jobs.
extern std::string g_strBindingAt[kSlotCount];
extern unsigned g_nBindingAtCount;

// Index of the first binding equal to "COM<port>", or g_nBindingAtCount.
unsigned FindSlotByPort(int port);

class StationWindow {
 public:
  StationWindow();
  virtual ~StationWindow();
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;

  void ResetSlot(unsigned slot);
  void ShowSlotState(unsigned slot, std::string text, int code);

  // A modal box owned by the window, with an OK button; returns when the
  // operator has closed it. Callable from any thread.
  void MessageBox(const std::string& text);

  // Writes the launchers' event lines ("slot", "reset", "message") to
  // standard output.
  void SetEventLines(bool on) { m_eventLines = on; }

  // Window initialisation steps that involve no toolkit. BindUtil: false
  // when the helper library cannot be bound (the box has been shown then).
  bool BindUtil();
  // Reads the AT bindings and publishes the window as g_pStationDlg.
  void LoadBindingsAndPublish();

  std::mutex& DownloadLock() { return m_downloadLock; }

 protected:
  void AttachBar(unsigned slot, ISlotBar* bar) { m_bars[slot] = bar; }
  // The toolkit's box; blocks the caller until OK.
  virtual void ShowModalBox(const std::string& text) = 0;

 private:
  std::array<ISlotBar*, kSlotCount> m_bars{};
  std::mutex m_downloadLock;  // entered by download jobs only
  bool m_eventLines = false;
};

// The station window, for the download jobs. Set during window initialisation
// before the hound starts; cleared when the window goes.
extern StationWindow* g_pStationDlg;
