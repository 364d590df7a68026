// The station window (dialog template 102) in Qt. It renders and forwards;
// the decisions live in StationWindow.
#pragma once

#include <QDialog>
#include <QTextCharFormat>
#include <QIcon>
#include <QRect>
#include <array>
#include <utility>
#include <vector>

#include "station_layout.h"
#include "stationwindow.h"
#include "textprogressctrl.h"
#include "window_bridge.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QFrame;

// Control ids of the template, kept as object names ("1001", ...), so tests
// and readers find each control by the id the template gives it.
namespace quenta_ids {
using namespace layout;
}  // namespace quenta_ids

class CQuentaDlg : public QDialog, public StationWindow, public IDevInfoTarget {
 public:
  static constexpr unsigned kSysCommandAbout = 16;

  explicit CQuentaDlg(QWidget* parent = nullptr);
  ~CQuentaDlg() override;

  // Runs the window initialisation, then the dialog; -1 at once when the
  // initialisation fails.
  int DoModal();
  // The window initialisation in its fixed order; false when the dialog ends.
  bool OnInitDialog();

  void OnSysCommand(unsigned command);
  void OnLogsToggle();
  void OnRemove();

  CTextProgressCtrl* SlotBar(unsigned slot) { return m_bars[slot]; }
  // The slot's label, which carries the suspect mark.
  QLabel* SlotLabel(unsigned slot) { return m_labels[slot]; }
  // What the log pane ("Test Info") shows.
  QString LogText() const;

  bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) override;
  // A close while jobs run waits for them: no new job starts, running ones
  // finish (their boxes still work), then the dialog ends.
  void done(int result) override;
  QRect ExpandedRect() const;
  QRect CollapsedRect() const;

 protected:
  void ShowModalBox(const std::string& text, const std::string& caption) override;
  void AppendLogLine(const std::string& line) override;
  void MarkSlotSuspect(unsigned slot, bool suspect) override;
  void LanguageShown(say::Language language) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateControls();
  void OnJobEnded();

  void ApplySuspectMark(unsigned slot, bool suspect);
  // The window's own texts in the line's language.
  void ShowTexts();

  std::array<CTextProgressCtrl*, kSlotCount> m_bars{};
  std::array<QLabel*, kSlotCount> m_labels{};
  QIcon m_icon;
  QComboBox* m_portList = nullptr;
  QTextEdit* m_logPane = nullptr;
  QTextCharFormat m_logFormat;
  QPushButton* m_logsToggle = nullptr;
  bool m_expanded = false;  // the log pane shows
  std::vector<std::pair<QWidget*, const char*>> m_texts;  // each control and its template text
  QFrame* m_divider = nullptr;
  QString m_aboutText;  // string 101
  QString m_title;  // the caption and the build, as the title shows them
  platform::qt::BoxBroker m_boxes{this};
};

