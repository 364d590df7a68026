/*
 * Builds the station's window from the layout table and carries events from other threads to its
 * widgets. DoModal runs OnInitDialog, which creates the controls, claims the station, then
 * attaches the log and starts watching, before the event loop begins. Slot events, log lines,
 * suspect marks and the end of a job are queued to the window's thread, because Qt widgets may be
 * touched only there. Closing goes through done, which ends the dialog at once or leaves it open
 * until OnJobEnded finds the close due.
 */
#include "quentadlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "aboutdlg.h"
#include "texts_qt.h"
#include "trace.h"
#include "window_bridge.h"

using platform::qt::DluRect;
using platform::qt::DluX;
using platform::qt::BuildStamp;
using platform::qt::DevInfoEvent;
using platform::qt::DluY;

namespace {

using layout::kTemplateHeight;
using layout::kTemplateWidth;
const char* const kCaption = kStationCaption;
// The spec's own Chinese, in every language.
const char kAboutMenuText[] = "关于 TK21 生产检测工具(&A)...";
using layout::Kind;

// A text of ours in the line's language, for a Qt control.
QString Shown(const char* source) { return QString::fromStdString(say::Find("Quenta", source)); }
QString Shown(const say::Text& text) { return QString::fromStdString(text.Shown()); }

// Drawn in code, so no image file is needed. QPixmap requires a running QApplication, so the
// dialog must be constructed after it.
QIcon MakeStationIcon() {
  QPixmap pm(32, 32);
  pm.fill(QColor(0, 0, 255));
  QPainter p(&pm);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, "Q");
  return QIcon(pm);
}

}  // namespace

CQuentaDlg::CQuentaDlg(QWidget* parent) : QDialog(parent), m_icon(MakeStationIcon()) {
  setFont(platform::qt::DialogFont());
  setWindowTitle(Shown(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The full template for now; OnInitDialog narrows the window once the divider exists.
  setFixedSize(DluX(kTemplateWidth), DluY(kTemplateHeight));
  m_aboutText = QString::fromUtf8(kAboutMenuText);
}

CQuentaDlg::~CQuentaDlg() {
  DetachLog();
  m_boxes.Close();  // a job still waiting on a box goes on to its end
  StopWatching();
  // Cleared before the wait: the callback captures this and would otherwise queue calls to a
  // window on its way out.
  SetOnJobEnded(nullptr);
  // Waits up to 86,400,000 ms, one day. It has to happen in this body, because the bars given out
  // by AttachBar are child widgets and are destroyed after it.
  WaitForJobs(24 * 60 * 60 * 1000);
}

// The record travels inside the event, which Qt owns once posted and deletes after delivery.
// postEvent may be called from any thread and reports no failure, hence the constant true.
bool CQuentaDlg::PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) {
  QCoreApplication::postEvent(this, new DevInfoEvent(msg, std::move(info)));
  return true;
}

bool CQuentaDlg::event(QEvent* e) {
  if (e->type() == DevInfoEvent::TypeId()) {
    auto* ev = static_cast<DevInfoEvent*>(e);
    // release gives up ownership, so OnDevHound must take charge of the raw record. With any other
    // message the record stays in the event and the event still counts as handled.
    if (ev->message == WM_DEVHOUND) OnDevHound(0, reinterpret_cast<intptr_t>(ev->record.release()));
    return true;
  }
  return QDialog::event(e);
}

// QDialog's accept and reject both end here, so Enter, Escape, the Close button and the title bar
// share one path. While jobs run the base done is not called and the dialog stays open; a further
// close request changes nothing.
void CQuentaDlg::done(int result) {
  switch (RequestClose(result)) {
    case CloseStep::kEndNow:
      QDialog::done(result);
      break;
    case CloseStep::kWaiting:
      setWindowTitle(m_title + Shown(kClosingTitle));
      break;
    case CloseStep::kAlreadyWaiting:
      break;
  }
}

void CQuentaDlg::OnJobEnded() {
  int result = 0;
  // Calls the base class directly: this class's done would put the request to RequestClose again.
  // CloseDue supplies the result to end with.
  if (CloseDue(result)) QDialog::done(result);
}

void CQuentaDlg::CreateControls() {
  for (unsigned i = 0; i < kSlotCount; ++i) {
    auto* label = new QLabel(Shown(kSlotLabels[i]), this);
    label->setObjectName(QString("label%1").arg(i + 1));
    const layout::Rect l = layout::SlotLabel(i);
    label->setGeometry(DluRect(l.x, l.y, l.w, l.h));
    m_labels[i] = label;
    auto* bar = new CTextProgressCtrl(this);
    bar->setObjectName(QString::number(quenta_ids::kSlotBars[i]));
    const layout::Rect b = layout::SlotBar(i);
    bar->setGeometry(DluRect(b.x, b.y, b.w, b.h));
    m_bars[i] = bar;
    AttachBar(i, bar);
  }
  for (const layout::Control& c : layout::kControls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::kGroup: w = new QGroupBox(Shown(c.text), this); break;
      case Kind::kLabel: w = new QLabel(Shown(c.text), this); break;
      case Kind::kButton: {
        auto* b = new QPushButton(Shown(c.text), this);
        b->setAutoDefault(false);  // Enter ends the dialog unless a button has the focus
        w = b;
        break;
      }
      case Kind::kCheck: {
        auto* b = new QCheckBox(Shown(c.text), this);
        b->setChecked(c.checked);
        w = b;
        break;
      }
      case Kind::kRadio: w = new QRadioButton(Shown(c.text), this); break;
      case Kind::kCombo: {
        auto* combo = new QComboBox(this);
        combo->setEditable(false);
        m_portList = combo;
        w = combo;
        break;
      }
      case Kind::kRichEdit: {
        auto* edit = new QTextEdit(this);
        edit->setReadOnly(true);
        // Long lines (a failure's cause and next step) wrap at the pane's edge.
        edit->setLineWrapMode(QTextEdit::WidgetWidth);
        m_logPane = edit;
        w = edit;
        break;
      }
      case Kind::kFrame: {
        auto* f = new QFrame(this);
        f->setFrameShape(QFrame::Box);
        f->setLineWidth(1);
        f->setStyleSheet("background: black; border: none;");
        m_divider = f;
        w = f;
        break;
      }
    }
    // Group boxes lie beneath what they frame: one over the bars would tint
    // their colours.
    if (c.kind == Kind::kGroup) w->lower();
    // Controls with a negative id stay unnamed, so findChild cannot reach them by number.
    if (c.id >= 0) w->setObjectName(QString::number(c.id));
    // Remembers the source text, not its translation, so ShowTexts can look it up again after a
    // language change.
    if (*c.text) m_texts.emplace_back(w, c.text);
    // In a Windows dialog template a combo's height includes its dropped list, so the closed box
    // gets 12 units instead.
    QRect r = DluRect(c.at.x, c.at.y, c.at.w, c.kind == Kind::kCombo ? 12 : c.at.h);
    // A narrow divider could round to zero pixels and vanish; it keeps at least one.
    if (c.kind == Kind::kFrame) r.setWidth(std::max(1, DluX(c.at.w)));
    w->setGeometry(r);
    w->setEnabled(c.enabled);
    w->setVisible(c.visible);
    if (c.id == quenta_ids::kLogsToggle) m_logsToggle = static_cast<QPushButton*>(w);
    if (c.id == quenta_ids::kClose) connect(static_cast<QPushButton*>(w), &QPushButton::clicked, this, &QDialog::reject);
    if (c.id == quenta_ids::kRemove)
      connect(static_cast<QPushButton*>(w), &QPushButton::clicked, this, [this] { OnRemove(); });
    if (c.id == quenta_ids::kLogsToggle)
      connect(static_cast<QPushButton*>(w), &QPushButton::clicked, this, [this] { OnLogsToggle(); });
  }
}

QRect CQuentaDlg::ExpandedRect() const { return QRect(0, 0, DluX(kTemplateWidth), DluY(kTemplateHeight)); }

QRect CQuentaDlg::CollapsedRect() const {
  QRect r = ExpandedRect();
  // QRect's right edge is inclusive: a divider at x 300 and 2 wide has right 301, which makes the
  // window 302 wide with the divider fully visible. Before CreateControls there is no divider and
  // the full width stands.
  r.setRight(m_divider ? m_divider->geometry().right() : r.right());
  return r;
}

bool CQuentaDlg::OnInitDialog() {
  // Must come first: the steps below use the log pane, the divider, the port list and the buttons
  // found by object name.
  CreateControls();
  // The about item: a Linux window manager owns the system menu, so it sits
  // in the window's context menu (OnSysCommand keeps the command number).
  setWindowIcon(m_icon);

  QTextCharFormat fmt;
  // The window's own size: 5 pt cannot be read at arm's length on the line.
  fmt.setFontPointSize(font().pointSizeF());
  fmt.setFontWeight(QFont::Normal);
  fmt.setForeground(QColor(0x29, 0x24, 0x21));
  m_logPane->setCurrentCharFormat(fmt);
  m_logFormat = fmt;
  // The pane keeps the last lines of a long shift, not every line since start.
  m_logPane->document()->setMaximumBlockCount(20000);

  setFixedSize(CollapsedRect().size());

  findChild<QRadioButton*>(QString::number(quenta_ids::kConfigure))->setChecked(true);
  findChild<QCheckBox*>(QString::number(quenta_ids::kDownload))->setChecked(true);

  for (unsigned i = 0; i < kSlotCount; ++i) ResetSlot(i);

  // BindUtil runs only when the claim succeeded. Either failure makes DoModal return -1 before the
  // window is shown.
  if (!ClaimStation() || !BindUtil()) return false;

  for (int i = 0; i < 10; ++i) m_portList->addItem(QString("COM%1").arg(i));
  // Sorts as text, which equals number order here because COM0 to COM9 have one digit each.
  m_portList->model()->sort(0);
  m_portList->setCurrentIndex(0);

  AttachLog();
  LoadBindingsAndPublish();
  ShowTexts();
  // The callback may come from a job's thread, so it only queues OnJobEnded for the window's
  // thread.
  SetOnJobEnded([this] { QMetaObject::invokeMethod(this, [this] { OnJobEnded(); }, Qt::QueuedConnection); });
  // Last, so that the bars, the log and the job callback are in place before device events arrive.
  StartWatching(this);
  return true;
}

int CQuentaDlg::DoModal() {
  if (!OnInitDialog()) return -1;
  return exec();
}

void CQuentaDlg::OnSysCommand(unsigned command) {
  // The low four bits of a Windows system command are reserved for the system and masked off: 0x13
  // becomes 0x10, which is 16, the about command.
  if ((command & 0xFFF0u) == kSysCommandAbout) {
    CAboutDlg about(Shown(kCaption), BuildStamp(), this);
    // Without a display nobody could close a modal box, so it is not run.
    if (!platform::qt::Headless()) about.exec();
  }
}

void CQuentaDlg::OnLogsToggle() {
  m_expanded = !m_expanded;
  m_logsToggle->setText(Shown(m_expanded ? SAY_NOOP("Quenta", "Hide<<") : SAY_NOOP("Quenta", "Logs>>")));
  setFixedSize(m_expanded ? ExpandedRect().size() : CollapsedRect().size());
}

void CQuentaDlg::LanguageShown(say::Language language) {
  platform::qt::ShowQtTextsIn(language);
  // The font is set before the texts, because ApplySuspectMark copies the window's font into the
  // labels.
  setFont(platform::qt::DialogFont());
  ShowTexts();
}

void CQuentaDlg::ShowTexts() {
  for (const auto& [w, text] : m_texts) {
    // QAbstractButton covers push buttons, check boxes and radio buttons alike. A widget matching
    // none of the three casts is left alone.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Shown(text));
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(Shown(text));
    else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Shown(text));
  }
  // The loop may just have given the toggle its template text, so its wording is put back
  // according to m_expanded.
  if (m_logsToggle)
    m_logsToggle->setText(Shown(m_expanded ? SAY_NOOP("Quenta", "Hide<<") : SAY_NOOP("Quenta", "Logs>>")));
  // Slot labels are not in m_texts; their wording depends on the suspect state as well as the
  // language.
  for (unsigned i = 0; i < kSlotCount; ++i)
    if (m_labels[i]) ApplySuspectMark(i, SlotSuspect(i));
  // m_title never includes the closing suffix, so done and this method can append it without
  // doubling it.
  m_title = Shown(kCaption) + " VER_" + BuildStamp();
  setWindowTitle(Closing() ? m_title + Shown(kClosingTitle) : m_title);
}

void CQuentaDlg::OnRemove() { m_logPane->setPlainText(QString()); }

void CQuentaDlg::AppendLogLine(const std::string& line) {
  // The line is converted and captured by value, since the caller's string may be gone by the time
  // the queued call runs.
  QMetaObject::invokeMethod(
      this,
      [this, text = QString::fromStdString(line)] {
        QTextCursor end(m_logPane->document());
        end.movePosition(QTextCursor::End);
        // An empty document already has one block; inserting another for the first line would
        // leave a blank line on top.
        if (!m_logPane->document()->isEmpty()) end.insertBlock();
        end.insertText(text, m_logFormat);
        // The newest line in view, from its start: lines are not wrapped.
        m_logPane->verticalScrollBar()->setValue(m_logPane->verticalScrollBar()->maximum());
        m_logPane->horizontalScrollBar()->setValue(0);
      },
      Qt::QueuedConnection);
}

void CQuentaDlg::MarkSlotSuspect(unsigned slot, bool suspect) {
  QMetaObject::invokeMethod(this, [this, slot, suspect] { ApplySuspectMark(slot, suspect); }, Qt::QueuedConnection);
}

// A suspect slot's label: "! Seven" in bold black on an amber tab as tall
// as the bar, widened to the left into the group's margin.
void CQuentaDlg::ApplySuspectMark(unsigned slot, bool suspect) {
  // A slot out of range, or one whose label is not created yet, is ignored.
  QLabel* label = slot < kSlotCount ? m_labels[slot] : nullptr;
  if (!label) return;
  const layout::Rect l = layout::SlotLabel(slot);
  const layout::Rect bar = layout::SlotBar(slot);
  QFont f = font();
  f.setBold(suspect);
  label->setFont(f);
  label->setText(suspect ? QString(" ! ") + Shown(kSlotLabels[slot]) : Shown(kSlotLabels[slot]));
  // The mark takes the bar's y and height; clearing it restores the template's rectangle.
  label->setGeometry(suspect ? DluRect(kSuspectLabelX, bar.y, kSuspectLabelWidth, bar.h) : DluRect(l.x, l.y, l.w, l.h));
  label->setAutoFillBackground(suspect);
  // Starts from the window's own palette each time, so a cleared mark keeps no amber. The Window
  // colour shows only because autofill is on.
  QPalette p = palette();
  if (suspect) {
    p.setColor(QPalette::Window, QColor(kSuspectAmber.r, kSuspectAmber.g, kSuspectAmber.b));
    p.setColor(QPalette::WindowText, Qt::black);
  }
  label->setPalette(p);
}

QString CQuentaDlg::LogText() const { return m_logPane->toPlainText(); }

void CQuentaDlg::ShowModalBox(const std::string& text, const std::string& caption) {
  // The broker takes the caption first, the reverse of this method's order.
  m_boxes.Show(QString::fromStdString(caption), QString::fromStdString(text));
}

void CQuentaDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Only a focused push button is clicked. With the focus on a check box, or nowhere, the cast
    // gives null and Enter closes the dialog through accept.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      accept();
    }
    return;
  }
  QDialog::keyPressEvent(event);  // Escape rejects
}

void CQuentaDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // On a suspect slot's row: the line engineer's word that it is mended.
  for (unsigned i = 0; i < kSlotCount; ++i) {
    // The union also covers the gap between label and bar. A missing widget gives an empty
    // rectangle, which contains no point, so that slot is skipped.
    const QRect row = m_labels[i] && m_bars[i] ? m_labels[i]->geometry().united(m_bars[i]->geometry()) : QRect();
    if (!row.contains(event->pos()) || !SlotSuspect(i)) continue;
    menu.addAction(Shown(say::Tr("Quenta", "Slot %1 is mended (line engineer)").Arg(SlotName(i))), this,
                   [this, i] { SlotMended(i); });
    menu.addSeparator();
  }
  menu.addAction(m_aboutText, this, [this] { OnSysCommand(kSysCommandAbout); });
  // exec runs its own event loop, so queued log lines and slot events still arrive while the menu
  // is open.
  menu.exec(event->globalPos());
}
