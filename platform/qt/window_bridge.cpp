/*
 * Gives the windows their font and pixel geometry and lets any thread show a message box.
 * ShowMessageBox runs one modal box and blocks its caller. BoxBroker posts each worker's box to
 * the owner's thread and holds the worker on a condition variable until that box finishes or the
 * broker closes. In headless mode neither shows anything.
 */
#include "window_bridge.h"

#include "text.h"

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
#include <condition_variable>
#include <mutex>
#include <set>

namespace platform::qt {
namespace {
// Atomic because worker threads read it when they ask for a box.
std::atomic<bool> g_headless{false};
}

void SetHeadless(bool headless) { g_headless = headless; }
bool Headless() { return g_headless; }

QFont DialogFont() {
  QFont font;
  // Chinese in a face drawn for it (Debian's fonts-noto-cjk), its Latin
  // letters too; else a narrow sans face, as "MS Shell Dlg" is narrow.
  if (say::ShownLanguage() == say::Language::kChinese)
    for (const char* family : {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Microsoft YaHei"})
      if (QFontDatabase::hasFamily(family)) {
        font = QFont(family);
        font.setPointSize(9);
        return font;
      }
  for (const char* family : {"DejaVu Sans Condensed", "Liberation Sans Narrow", "DejaVu Sans", "Liberation Sans"}) {
    if (QFontDatabase::hasFamily(family)) {
      font = QFont(family);
      break;
    }
  }
  // fontconfig often files the condensed face under its family's name.
  if (font.family() == "DejaVu Sans") font.setStretch(QFont::Condensed);
  font.setPointSize(9);
  return font;
}

// Whole pixels, rounded down: 5 units give 35 / 4 = 8.
int DluX(int units) { return units * 7 / 4; }
int DluY(int units) { return units * 15 / 8; }
// Width and height are converted on their own, so a right edge can fall a pixel short: x 5 and w 5
// end at 8 + 8 = 16, while DluX(10) is 17.
QRect DluRect(int x, int y, int w, int h) { return QRect(DluX(x), DluY(y), DluX(w), DluY(h)); }

void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text) {
  if (Headless()) return;
  auto show = [owner, caption, text] {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
  };
  QObject* context = owner ? static_cast<QObject*>(owner) : QCoreApplication::instance();
  // On the context's own thread the box must run directly: a blocking queued call to the same
  // thread would wait for itself for ever.
  if (!context || QThread::currentThread() == context->thread()) {
    show();
    return;
  }
  QMetaObject::invokeMethod(context, show, Qt::BlockingQueuedConnection);
}

// Held by shared pointer in the broker, the waiting workers and the posted calls, so it outlives
// the broker for as long as one of them still needs it.
struct BoxBroker::Shared {
  struct Waiter {
    bool done = false;
  };
  std::mutex lock;  // guards closed and every Waiter
  std::condition_variable cv;
  bool closed = false;
  std::set<QPointer<QMessageBox>*> open;  // owner's thread only

  void Finish(const std::shared_ptr<Waiter>& w) {
    std::lock_guard<std::mutex> g(lock);
    w->done = true;
    cv.notify_all();
  }
};

BoxBroker::BoxBroker(QWidget* owner) : m_owner(owner), m_shared(std::make_shared<Shared>()) {}

BoxBroker::~BoxBroker() { Close(); }

void BoxBroker::Show(const QString& caption, const QString& text) {
  if (Headless()) return;
  if (QThread::currentThread() == m_owner->thread()) {
    ShowMessageBox(m_owner, caption, text);
    return;
  }
  auto shared = m_shared;
  auto waiter = std::make_shared<Shared::Waiter>();
  {
    std::lock_guard<std::mutex> g(shared->lock);
    if (shared->closed) return;
  }
  QWidget* owner = m_owner;
  QMetaObject::invokeMethod(
      owner,
      [owner, shared, waiter, caption, text] {
        {
          std::lock_guard<std::mutex> g(shared->lock);
          // Close may have run between the posting and this call; the worker is then already
          // released and no box may open.
          if (shared->closed) return;
        }
        auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        auto* tracked = new QPointer<QMessageBox>(box);
        shared->open.insert(tracked);
        QObject::connect(box, &QMessageBox::finished, box, [shared, waiter] { shared->Finish(waiter); });
        // Covers a box deleted without being finished, for instance along with its owner. After a
        // normal close Finish runs twice, which does no harm.
        QObject::connect(box, &QObject::destroyed, [shared, waiter, tracked] {
          shared->open.erase(tracked);
          delete tracked;
          shared->Finish(waiter);
        });
        box->open();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(shared->lock);
  // The condition is tested before sleeping, so a box closed, or a Close called, before this point
  // is not missed.
  shared->cv.wait(lock, [&] { return waiter->done || shared->closed; });
}

void BoxBroker::Close() {
  {
    std::lock_guard<std::mutex> g(m_shared->lock);
    if (m_shared->closed) return;
    // Set under the lock and before the boxes go, so workers wake and a call still queued opens
    // nothing.
    m_shared->closed = true;
    m_shared->cv.notify_all();
  }
  std::set<QPointer<QMessageBox>*> open;
  open.swap(m_shared->open);
  for (QPointer<QMessageBox>* box : open) {
    if (*box) {
      // The destroyed handler would delete the tracking pointer, which the loop deletes itself
      // below.
      QObject::disconnect(*box, &QObject::destroyed, nullptr, nullptr);
      delete box->data();
    }
    delete box;
  }
}

QEvent::Type DevInfoEvent::TypeId() {
  // Registered once, at the first call, so every event and every handler compares the same number.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

DevInfoEvent::DevInfoEvent(uint32_t msg, std::unique_ptr<DEV_INFO> info)
    : QEvent(TypeId()), message(msg), record(std::move(info)) {}

QString BuildStampCompact() {
  // __DATE__ pads a one-digit day with a space; simplified() turns "Aug  2 2022" into "Aug 2 2022"
  // to fit the pattern. The C locale reads the English month on any system.
  const QDateTime stamp = QLocale::c().toDateTime(QString(BuildStamp()).simplified(), "MMM d yyyy hh:mm:ss");
  return stamp.toString("yyyyMMdd_HHmm");
}

}  // namespace platform::qt
