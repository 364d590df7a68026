// The binding window's decisions, free of any toolkit: rows, counts, the
// three bind modes, port and location results, Save. The Qt dialog derives
// from it and only renders; tests drive it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bindingfile.h"
#include "devhound.h"
#include "text.h"
#include "window_gate.h"

inline constexpr uint32_t WM_ADDITEM = 10025;      // first user message + 9001
inline constexpr uint32_t WM_ADDITEM_ZEL = 10026;  // first user message + 9002
inline constexpr int kBindRows = 16;
inline constexpr int kBindColumns = 4;

inline constexpr char kDiagPortName[] = "SPRD U2S Diag";
inline constexpr const char* kAtPortNameForBinding = bindingfile::kAtPortName;
inline constexpr char kTipsCaption[] = SAY_NOOP("Velbind", "Tips");
// The application's title: the caption of the load-failure boxes.
inline constexpr char kVelbindCaption[] = SAY_NOOP("Velbind", "TK21D Port Configuration Tool");

// Rows filled per mode since the window started. Written on the window's
// thread only; the location lookup reads g_nZelCount under its lock while the
// window's thread runs the handler it waits for.
extern int g_nDiagCount;
extern int g_nAtCount;
extern int g_nZelCount;

class LocationLookup;

class BindingWindow {
 public:
  BindingWindow();
  virtual ~BindingWindow();
  BindingWindow(const BindingWindow&) = delete;
  BindingWindow& operator=(const BindingWindow&) = delete;

  using Mode = bindingfile::BindMode;
  void SetMode(Mode mode) { m_mode = mode; }
  Mode CurrentMode() const { return m_mode; }
  const std::string& Cell(int row, int column) const { return m_cells[row][column]; }
  // The cell as the list shows it: a port's description or a location is
  // the device's text, shown as text.
  std::string ShownCell(int row, int column) const;

  // Steps 4-12 of the window initialisation that involve no toolkit: counts,
  // helper library, rows, location library, hound. False when the window must
  // close (the box has been shown).
  bool InitBinding(IDevInfoTarget* houndTarget);

  // WM_ADDITEM: a port came or went; releases the record.
  intptr_t OnAddItem(uintptr_t wParam, intptr_t lParam);
  // WM_ADDITEM_ZEL: a location found by the lookup; the text stays the sender's.
  intptr_t OnAddItem_Zel(uintptr_t wParam, intptr_t lParam);
  // A USB device came (arrival) or went, by its device-interface name.
  void OnDeviceChange(bool arrival, const std::string& deviceInterfaceName);
  // True when the dialog ends (saved); false when it stays open.
  bool OnSave();

  // Sends WM_ADDITEM_ZEL from a location thread and waits for the handler;
  // false when the window closed first.
  bool SendAddItemZel(const char* location);
  // The window is closing: no location thread reaches it afterwards, the
  // hound stops, and every location thread is waited for.
  void ShutDown();

  CDevHound& Hound() { return m_hound; }
  // Writes the launchers' "message" lines to standard output.
  void SetEventLines(bool on) { m_eventLines = on; }
  bool EventLines() const { return m_eventLines; }

 protected:
  // A modal box with an OK button and the caption, owned by the window;
  // its texts are in the line's language and have been through the guard of
  // shown text (Box).
  virtual void ShowBox(const std::string& text, const std::string& caption) = 0;
  // The box, and its "message" line (in English) for the launchers.
  void Box(const say::Text& text, const char* caption);
  // The line's language was read: the window's own texts follow it.
  virtual void LanguageShown(say::Language) {}
  virtual void OnCellChanged(int /*row*/, int /*column*/) {}
  // Queues a function for the window's thread.
  virtual void PostToWindowThread(std::function<void()> fn) = 0;

 private:
  int& CountOf(Mode mode);
  static int ColumnOf(Mode mode);
  void SetCell(int row, int column, const std::string& text);
  bool ColumnHolds(int column, const std::string& text) const;

  Mode m_mode = Mode::kDiag;
  bool m_eventLines = false;
  std::array<std::array<std::string, kBindColumns>, kBindRows> m_cells{};
  std::unique_ptr<platform::WindowGate> m_gate;
  std::unique_ptr<LocationLookup> m_lookup;
  CDevHound m_hound;  // last: stopped first
};

// The binding window, for the location threads. Set during initialisation.
extern BindingWindow* g_pBindDlg;
