// A slot bar: a progress bar that paints every pixel itself through one
// off-screen buffer and draws one centred line of text, in one colour over the
// filled part and in another over the rest.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <atomic>
#include <mutex>
#include <string>

#include "slotbar.h"

// Off-screen surface for one paint: drawing lands in an image of the clip
// box, which reaches the screen as one copy when the object goes.
class CProgressMemDC {
 public:
  CProgressMemDC(QPainter& target, const QRect& clipBox);
  ~CProgressMemDC();
  CProgressMemDC(const CProgressMemDC&) = delete;
  CProgressMemDC& operator=(const CProgressMemDC&) = delete;
  QPainter& painter() { return m_painter; }

 private:
  QPainter& m_target;
  QRect m_clipBox;
  QImage m_bitmap;
  QPainter m_painter;
};

class CTextProgressCtrl : public QProgressBar, public ISlotBar {
 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);
  ~CTextProgressCtrl() override;

  void SetText(std::string text) override;
  void SetBackgroundColor(Rgb colour) override;
  void SetBackgroundTextColor(Rgb colour) override;
  void SetNextStep(std::string words, shift::NextStep step = shift::NextStep::kNone) override;

  // For tests and the launchers: what the bar holds now.
  std::string Text() const;
  std::string NextStep() const;
  shift::NextStep Step() const;
  QColor BackgroundColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void RequestRepaint();

  std::atomic<bool> m_repaintQueued{false};  // one queued repaint per bar at a time
  mutable std::mutex m_lock;  // guards the texts and the four colours
  std::string m_text;
  std::string m_next;  // the second line; "" none
  shift::NextStep m_step = shift::NextStep::kNone;  // its badge
  int m_position = 0;
  int m_upper = 100;
  int m_lower = 0;
  QColor m_barColor;
  QColor m_backgroundColor;
  QColor m_backgroundTextColor;
  QColor m_barTextColor;
};
