/*
 * Paints a small printer with a status light and three chevrons, animated by a 90 ms timer that
 * advances the frame modulo kFrames. Play and Stop start and stop the timer and reset the frame to
 * 0. Whenever the timer is not running, painting shows the still picture. The click label emits
 * clicked on a left-button release inside itself.
 */
#include "renova/ui/widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kovo {

CUpdateAnimation::CUpdateAnimation(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
  m_timer->setInterval(90);
  connect(m_timer, &QTimer::timeout, this, [this] { SetFrame((m_frame + 1) % kFrames); });
  setFixedSize(64, 64);
}

void CUpdateAnimation::Play() {
  m_frame = 0;
  m_timer->start();
  update();
}

void CUpdateAnimation::Stop() {
  m_timer->stop();
  m_frame = 0;
  update();
}

bool CUpdateAnimation::IsPlaying() const {
  return m_timer->isActive();
}

void CUpdateAnimation::SetFrame(int frame) {
  m_frame = frame;
  update();
}

void CUpdateAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool playing = IsPlaying();
  const QColor body(0x3a, 0x5f, 0x8f), light(0xdd, 0xe6, 0xf0);
  // Printer body with a paper slot.
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(8, 30, 48, 22), 4, 4);
  p.setBrush(light);
  p.drawRect(QRectF(16, 36, 32, 4));
  // Status light: blinks while playing.
  p.setBrush(playing && (m_frame % 4) < 2 ? QColor(0x4c, 0xc2, 0x4c) : QColor(0x9a, 0xa5, 0xb1));
  p.drawEllipse(QPointF(48, 46), 2.5, 2.5);
  // Data flowing down into the printer: three chevrons, the lit one moving.
  for (int i = 0; i < 3; ++i) {
    // The lit chevron moves every two frames: frames 0-1 light the top one, 2-3 the middle, 4-5
    // the bottom. Twelve frames make two full rounds, so the wrap to frame 0 continues the cycle
    // without a jump.
    const bool lit = playing && (m_frame / 2) % 3 == i;
    QPen pen(lit ? QColor(0xf0, 0x8c, 0x1a) : QColor(0xb8, 0xc4, 0xd2), 3, Qt::SolidLine,
             Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const qreal y = 6 + i * 7;
    QPainterPath chevron;
    chevron.moveTo(24, y);
    chevron.lineTo(32, y + 5);
    chevron.lineTo(40, y);
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
  }
}

void CClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  // A press released outside the label emits nothing; the base handler runs in every case.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

}  // namespace kovo
