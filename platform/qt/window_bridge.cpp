#include "window_bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>

namespace platform::qt {
namespace {
std::atomic<bool> g_headless{false};
}

void SetHeadless(bool headless) { g_headless = headless; }
bool Headless() { return g_headless; }

QFont DialogFont() {
  QFont font;
  for (const char* family : {"DejaVu Sans Condensed", "Liberation Sans Narrow", "Liberation Sans"}) {
    if (QFontDatabase::hasFamily(family)) {
      font = QFont(family);
      break;
    }
  }
  font.setPointSize(9);
  return font;
}

int DluX(int units) { return units * 7 / 4; }
int DluY(int units) { return units * 15 / 8; }
QRect DluRect(int x, int y, int w, int h) { return QRect(DluX(x), DluY(y), DluX(w), DluY(h)); }

void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text) {
  if (Headless()) return;
  auto show = [owner, caption, text] {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
  };
  QObject* context = owner ? static_cast<QObject*>(owner) : QCoreApplication::instance();
  if (!context || QThread::currentThread() == context->thread()) {
    show();
    return;
  }
  QMetaObject::invokeMethod(context, show, Qt::BlockingQueuedConnection);
}

QEvent::Type DevInfoEvent::TypeId() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

DevInfoEvent::DevInfoEvent(uint32_t msg, std::unique_ptr<DEV_INFO> info)
    : QEvent(TypeId()), message(msg), record(std::move(info)) {}

QString BuildStampCompact() {
  const QDateTime stamp = QLocale::c().toDateTime(QString(BuildStamp()).simplified(), "MMM d yyyy hh:mm:ss");
  return stamp.toString("yyyyMMdd_HHmm");
}

}  // namespace platform::qt
