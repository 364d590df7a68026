// The toolkit side of the windows: dialog-unit geometry, modal boxes that any
// thread may show, and the headless mode of the simulation launchers.
#pragma once

#include <QEvent>
#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>

#include "window_target.h"

class QWidget;

namespace platform::qt {

// Headless: every message box is answered with OK at once.
void SetHeadless(bool headless);
bool Headless();

// Dialog units of the "MS Shell Dlg" 9 font to pixels. Its base units are
// 7 x 15 pixels at 96 dpi: x pixels = units * 7 / 4, y pixels = units * 15 / 8.
// The dialogs' font: 9 points, a narrow sans face when the machine has one,
// as "MS Shell Dlg" is narrow; a Chinese face when the line speaks Chinese.
QFont DialogFont();
int DluX(int units);
int DluY(int units);
QRect DluRect(int x, int y, int w, int h);

// A modal box with an OK button, owned by `owner`. Called off the owner's
// thread it runs on the owner's thread and blocks the caller until closed;
// the owner's thread must therefore never wait for the caller.
void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text);

// Boxes of one owner window that worker threads wait on, each on its own:
// a box opens on the owner's thread without a nested loop, so boxes close in
// any order and each worker goes on when its own box is closed. Asked for on
// the owner's thread, a box runs modally as ShowMessageBox does.
class BoxBroker {
 public:
  explicit BoxBroker(QWidget* owner);
  ~BoxBroker();
  BoxBroker(const BoxBroker&) = delete;
  BoxBroker& operator=(const BoxBroker&) = delete;

  // Any thread; returns when the box is closed, or at once after Close().
  void Show(const QString& caption, const QString& text);
  // Owner's thread, before the owner goes: closes the open boxes, releases
  // every waiting worker; later calls return at once.
  void Close();

 private:
  struct Shared;
  QWidget* m_owner;
  std::shared_ptr<Shared> m_shared;
};

// A hound's record on Qt's queue. The event owns the record until the
// handler takes it, so a record never handled is released with the queue.
class DevInfoEvent : public QEvent {
 public:
  static QEvent::Type TypeId();
  DevInfoEvent(uint32_t msg, std::unique_ptr<DEV_INFO> info);
  uint32_t message;
  std::unique_ptr<DEV_INFO> record;
};

// The build stamp as the title shows it: "Aug  2 2022 21:23:49".
const char* BuildStamp();
// The same moment as "%Y%m%d_%H%M": "20220802_2123".
QString BuildStampCompact();

}  // namespace platform::qt
