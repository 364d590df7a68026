// The binding window (dialog template 102) in Qt. It renders and forwards;
// the decisions live in BindingWindow.
#pragma once

#include <QDialog>
#include <QIcon>
#include <array>

#include "bindwindow.h"
#include "usb_monitor.h"

class QPushButton;
class QTableWidget;
class QRadioButton;

namespace velbind_ids {
inline constexpr int kList = 1000, kSave = 1001, kClose = 1002, kDiag = 1004, kAt = 1005, kZel = 1006;
}

class CVelbindDlg : public QDialog, public BindingWindow, public IDevInfoTarget {
 public:
  static constexpr unsigned kSysCommandAbout = 16;

  explicit CVelbindDlg(QWidget* parent = nullptr);
  ~CVelbindDlg() override;

  int DoModal();
  bool OnInitDialog();
  void OnSysCommand(unsigned command);
  // Clicks the control with this id, as the operator would.
  bool Click(int id);

  bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) override;
  QTableWidget* List() { return m_list; }

 protected:
  void ShowBox(const std::string& text, const std::string& caption) override;
  void OnCellChanged(int row, int column) override;
  void LanguageShown(say::Language language) override;
  void PostToWindowThread(std::function<void()> fn) override;
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void done(int result) override;

 private:
  void CreateControls();
  void SyncMode();

  QIcon m_icon;
  QTableWidget* m_list = nullptr;
  std::array<QRadioButton*, 3> m_radios{};
  QPushButton* m_save = nullptr;
  QPushButton* m_close = nullptr;
  platform::UsbMonitor m_usbMonitor;
};
