#include "velbinddlg.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "aboutdlg.h"
#include "texts_qt.h"
#include "trace.h"
#include "window_bridge.h"

using platform::qt::DevInfoEvent;
using platform::qt::DluRect;
using platform::qt::DluX;
using platform::qt::DluY;

namespace {

constexpr const char* kCaption = kVelbindCaption;
constexpr char kAboutText[] = SAY_NOOP("Velbind", "About Velbind(&A)...");
const char* const kHeadings[kBindColumns] = {SAY_NOOP("Velbind", "Binding serial number"), SAY_NOOP("Velbind", "U2S port"),
                                             SAY_NOOP("Velbind", "Port0 port"), SAY_NOOP("Velbind", "Zel port")};
const char* const kRadioTexts[3] = {SAY_NOOP("Velbind", "Bind Bottom bag port"),
                                    SAY_NOOP("Velbind", "Bind application port"), SAY_NOOP("Velbind", "Bind Zel port")};
constexpr char kSaveText[] = SAY_NOOP("Velbind", "Save");
constexpr char kCloseText[] = SAY_NOOP("Velbind", "Close");

// A text of ours in the line's language, for a Qt control.
QString Shown(const char* source) { return QString::fromStdString(say::Find("Velbind", source)); }

// A USB device change on Qt's queue.
class DeviceChangeEvent : public QEvent {
 public:
  // registerEventType gives out a new number on each call, so the static keeps the one that
  // event() compares with.
  static QEvent::Type TypeId() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  DeviceChangeEvent(bool a, std::string n) : QEvent(TypeId()), arrival(a), name(std::move(n)) {}
  bool arrival;
  std::string name;
};

// A QPixmap needs a QApplication, so the dialog can be constructed only after one exists.
QIcon MakeIcon() {
  QPixmap pm(32, 32);
  pm.fill(QColor(0, 128, 0));
  QPainter p(&pm);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, "V");
  return QIcon(pm);
}

}  // namespace

CVelbindDlg::CVelbindDlg(QWidget* parent) : QDialog(parent), m_icon(MakeIcon()) {
  setFont(platform::qt::DialogFont());
  setWindowTitle(Shown(kCaption));
  setFixedSize(DluX(441), DluY(178));
}

// ShutDown may already have run in done(), so it must accept a second call. Both calls belong in
// this body, while the overrides that BindingWindow uses still exist.
CVelbindDlg::~CVelbindDlg() {
  m_usbMonitor.Stop();
  ShutDown();
}

void CVelbindDlg::CreateControls() {
  struct Radio {
    int id;
    int x, y, w, h;
  };
  const Radio radios[] = {{velbind_ids::kDiag, 62, 15, 89, 10},
                          {velbind_ids::kAt, 201, 14, 83, 10},
                          {velbind_ids::kZel, 325, 14, 55, 10}};
  for (size_t i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(Shown(kRadioTexts[i]), this);
    r->setObjectName(QString::number(radios[i].id));
    r->setGeometry(DluRect(radios[i].x, radios[i].y, radios[i].w, radios[i].h));
    connect(r, &QRadioButton::toggled, this, [this] { SyncMode(); });
    m_radios[i] = r;
  }
  m_list = new QTableWidget(kBindRows, kBindColumns, this);
  m_list->setObjectName(QString::number(velbind_ids::kList));
  m_list->setGeometry(DluRect(7, 32, 427, 113));
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setShowGrid(true);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->verticalHeader()->hide();
  m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);  // a report view's row height
  for (int c = 0; c < kBindColumns; ++c) {
    m_list->setHorizontalHeaderItem(c, new QTableWidgetItem(Shown(kHeadings[c])));
    m_list->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->setColumnWidth(c, 220);
  }
  auto* save = new QPushButton(Shown(kSaveText), this);
  m_save = save;
  save->setObjectName(QString::number(velbind_ids::kSave));
  save->setGeometry(DluRect(157, 150, 56, 17));
  save->setAutoDefault(false);
  connect(save, &QPushButton::clicked, this, [this] {
    if (OnSave()) QDialog::done(QDialog::Accepted);
  });
  auto* close = new QPushButton(Shown(kCloseText), this);
  m_close = close;
  close->setObjectName(QString::number(velbind_ids::kClose));
  close->setGeometry(DluRect(232, 150, 56, 17));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CVelbindDlg::SyncMode() {
  if (m_radios[0]->isChecked()) SetMode(Mode::kDiag);
  else if (m_radios[1]->isChecked()) SetMode(Mode::kAt);
  else if (m_radios[2]->isChecked()) SetMode(Mode::kZel);
}

bool CVelbindDlg::OnInitDialog() {
  CreateControls();
  setWindowIcon(m_icon);
  if (!InitBinding(this)) return false;
  m_radios[0]->setChecked(true);
  SyncMode();
  m_usbMonitor.Start([this](bool arrival, const std::string& name) {
    QCoreApplication::postEvent(this, new DeviceChangeEvent(arrival, name));
  });
  return true;
}

int CVelbindDlg::DoModal() {
  if (!OnInitDialog()) return QDialog::Rejected;
  return exec();
}

void CVelbindDlg::done(int result) {
  // Nothing reaches the window from here on.
  m_usbMonitor.Stop();
  ShutDown();
  QDialog::done(result);
}

bool CVelbindDlg::PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) {
  QCoreApplication::postEvent(this, new DevInfoEvent(msg, std::move(info)));
  return true;
}

// The call is queued even from the window's own thread, so fn runs in a later turn of the event
// loop, and not at all if the dialog is destroyed first.
void CVelbindDlg::PostToWindowThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool CVelbindDlg::event(QEvent* e) {
  if (e->type() == DevInfoEvent::TypeId()) {
    auto* ev = static_cast<DevInfoEvent*>(e);
    // release() hands the bare pointer to OnAddItem. A record under another message stays in the
    // event and is freed with it.
    if (ev->message == WM_ADDITEM) OnAddItem(0, reinterpret_cast<intptr_t>(ev->record.release()));
    return true;
  }
  if (e->type() == DeviceChangeEvent::TypeId()) {
    auto* ev = static_cast<DeviceChangeEvent*>(e);
    OnDeviceChange(ev->arrival, ev->name);
    return true;
  }
  return QDialog::event(e);
}

void CVelbindDlg::ShowBox(const std::string& text, const std::string& caption) {
  platform::qt::ShowMessageBox(this, caption.empty() ? Shown(kCaption) : QString::fromStdString(caption),
                               QString::fromStdString(text));
}

void CVelbindDlg::LanguageShown(say::Language language) {
  platform::qt::ShowQtTextsIn(language);
  setFont(platform::qt::DialogFont());
  for (size_t i = 0; i < m_radios.size(); ++i)
    if (m_radios[i]) m_radios[i]->setText(Shown(kRadioTexts[i]));
  if (m_list)
    for (int c = 0; c < kBindColumns; ++c)
      if (auto* h = m_list->horizontalHeaderItem(c)) h->setText(Shown(kHeadings[c]));
  if (m_save) m_save->setText(Shown(kSaveText));
  if (m_close) m_close->setText(Shown(kCloseText));
  setWindowTitle(Shown(kCaption) + " VER_" + platform::qt::BuildStampCompact());
}

void CVelbindDlg::OnCellChanged(int row, int column) {
  const std::string text = ShownCell(row, column);
  if (EventLines() && column > 0) platform::StdoutLine("row %d %d %s", row + 1, column, text.c_str());
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_list->setItem(row, column, item);
}

bool CVelbindDlg::Click(int id) {
  // Only buttons match, so kList (1000) gives false. click() runs the connected slots before it
  // returns.
  auto* button = findChild<QAbstractButton*>(QString::number(id));
  if (!button) return false;
  button->click();
  return true;
}

void CVelbindDlg::OnSysCommand(unsigned command) {
  if ((command & 0xFFF0u) != kSysCommandAbout || platform::qt::Headless()) return;
  CAboutDlg about(Shown(kCaption), platform::qt::BuildStampCompact(), this);
  about.exec();
}

void CVelbindDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // With the focus on a radio button, the table or nothing, the cast gives null and Enter makes
    // DoModal return Accepted.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();  // ends without writing
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

void CVelbindDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(Shown(kAboutText), this, [this] { OnSysCommand(kSysCommandAbout); });
  menu.exec(event->globalPos());
}
