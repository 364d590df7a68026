#include "textprogressctrl.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QThread>

namespace {
QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }
}  // namespace

CProgressMemDC::CProgressMemDC(QPainter& target, const QRect& clipBox)
    : m_target(target),
      m_clipBox(clipBox),
      m_bitmap(clipBox.size().expandedTo(QSize(1, 1)), QImage::Format_RGB32),
      m_painter(&m_bitmap) {
  // Draw in target coordinates.
  m_painter.translate(-clipBox.topLeft());
}

CProgressMemDC::~CProgressMemDC() {
  m_painter.end();
  m_target.drawImage(m_clipBox.topLeft(), m_bitmap);
}

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  const QPalette& pal = palette();
  m_barColor = pal.color(QPalette::Highlight);
  m_backgroundColor = pal.color(QPalette::Base);
  m_backgroundTextColor = pal.color(QPalette::Highlight);
  m_barTextColor = pal.color(QPalette::Base);
  setRange(m_lower, m_upper);
  setValue(m_position);
  setTextVisible(false);
  // Every pixel is ours: no background erase, no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::RequestRepaint() {
  if (QThread::currentThread() == thread()) {
    update();
    return;
  }
  // Off the window's thread only mark the bar; the paint runs on its thread.
  // A job reporting faster than the window paints queues one request, not
  // one per report. A call still queued when the bar goes is dropped with it.
  if (m_repaintQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_repaintQueued = false;
        update();
      },
      Qt::QueuedConnection);
}

void CTextProgressCtrl::SetText(std::string text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = std::move(text);
  }
  RequestRepaint();
}

void CTextProgressCtrl::SetNextStep(std::string words, shift::NextStep step) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_next == words && m_step == step) return;
    m_next = std::move(words);
    m_step = step;
  }
  RequestRepaint();
}

std::string CTextProgressCtrl::NextStep() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_next;
}

shift::NextStep CTextProgressCtrl::Step() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_step;
}

void CTextProgressCtrl::SetBackgroundColor(Rgb colour) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_backgroundColor = ToQColor(colour);
}

void CTextProgressCtrl::SetBackgroundTextColor(Rgb colour) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_backgroundTextColor = ToQColor(colour);
}

std::string CTextProgressCtrl::Text() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_text;
}

QColor CTextProgressCtrl::BackgroundColor() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_backgroundColor;
}

void CTextProgressCtrl::paintEvent(QPaintEvent* event) {
  const QRect r = rect();
  QPainter screen(this);
  CProgressMemDC memDC(screen, event->rect());
  QPainter& dc = memDC.painter();

  std::lock_guard<std::mutex> guard(m_lock);
  const double f = static_cast<double>(m_position - m_lower) / static_cast<double>(m_upper - m_lower);
  const int x = r.left() + static_cast<int>(static_cast<double>(r.width()) * f);
  const QRect filled(QPoint(r.left(), r.top()), QPoint(x - 1, r.bottom()));
  const QRect rest(QPoint(x, r.top()), QPoint(r.right(), r.bottom()));

  if (filled.width() > 0) dc.fillRect(filled, m_barColor);
  dc.fillRect(rest, m_backgroundColor);
  // The next step's badge at the left end, as tall as the bar: its symbol on
  // its colour, read without reading; the texts beside it.
  const shift::Look* look = shift::LookOf(m_step);
  QRect texts = r;
  if (look) {
    const QRect badge(r.left(), r.top(), r.height(), r.height());
    dc.fillRect(badge, ToQColor(look->badge));
    const double unit = badge.height() / 16.0;
    QPen pen(ToQColor(look->symbol), shift::kStrokeWidth * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    dc.setPen(pen);
    dc.setRenderHint(QPainter::Antialiasing, true);
    for (const shift::Stroke& stroke : look->strokes) {
      QPolygonF line;
      for (const shift::Point& p : stroke.points) line << QPointF(badge.left() + p.x * unit, badge.top() + p.y * unit);
      if (stroke.closed) dc.drawPolygon(line);
      else dc.drawPolyline(line);
    }
    dc.setRenderHint(QPainter::Antialiasing, false);
    texts.setLeft(badge.right() + 1);
  }
  // The slot's own text, and under it the next step in bold: two halves of
  // the bar when there is a next step.
  const bool two = !m_next.empty();
  const QRect upper = two ? QRect(texts.left(), r.top(), texts.width(), r.height() / 2) : texts;
  const QRect lower(texts.left(), r.top() + r.height() / 2, texts.width(), r.height() - r.height() / 2);
  auto draw = [&](const QRect& where, const std::string& what, bool bold) {
    if (what.empty()) return;
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    QFont face = font();
    face.setBold(bold);
    dc.setFont(face);
    // A text wider than the bar keeps its start, where its words begin.
    const QString text = QFontMetrics(face).elidedText(QString::fromStdString(what), Qt::ElideRight, where.width() - 4);
    if (filled.width() > 0) {
      dc.setClipRect(filled);
      dc.setPen(m_barTextColor);
      dc.drawText(where, flags, text);
    }
    dc.setClipRect(rest);
    dc.setPen(m_backgroundTextColor);
    dc.drawText(where, flags, text);
    dc.setClipping(false);
  };
  draw(upper, m_text, false);
  if (two) draw(lower, m_next, true);
}
