/*
 * Converts between ColorRef and QColor and draws a progress bar from a gradient plan. SetRange and
 * SetPos store the bounds and position and schedule a repaint. PaintTo asks PlanGradient for
 * rectangles that fit the widget's size and fills them. The on-screen paint and Render both go
 * through PaintTo, so an image from Render matches what the window shows.
 */
#include "statusmon/ui/gradient_progress.h"

#include <QPainter>
#include <QPixmap>

namespace kovo::smon {

QColor ToQColor(ColorRef c) {
  return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}
ColorRef FromQColor(const QColor& c) {
  return Rgb(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  // The background follows the palette's button colour at construction time; later palette changes
  // do not update it.
  style.backgroundColor = FromQColor(palette().color(QPalette::Button));
  setTextVisible(false);
  // Every pixel is painted each time: no erase, no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGradientProgressCtrl::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  // The native control took the bounds as 16-bit values.
  QProgressBar::setRange(int16_t(lower), int16_t(upper));
  update();
}

void CGradientProgressCtrl::SetPos(int position) {
  m_pos = position;
  update();
}

// All of the layout comes from PlanGradient, which uses the full-width stored bounds rather than
// the base class's 16-bit ones.
void CGradientProgressCtrl::PaintTo(QPainter& p) const {
  const QColor face = palette().color(QPalette::Button);
  const QRect area = rect();
  const GradientPlan plan =
      PlanGradient(m_lower, m_upper, m_pos, area.width(), area.height(), style);
  // An out-of-range plan shows only the button face, without the position text.
  if (plan.outOfRange) {
    p.fillRect(area, face);
    return;
  }
  // Without the gradient flag, the whole area gets the button face and no bar is drawn.
  if (style.gradient) {
    for (const GradientFill& f : plan.fills)
      p.fillRect(QRect(f.x, f.y, f.w, f.h), ToQColor(f.color));
  } else {
    p.fillRect(area, face);
  }
  if (showPosition) {
    p.setPen(ToQColor(textColor));
    p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, QString::number(m_pos));
  }
}

void CGradientProgressCtrl::paintEvent(QPaintEvent*) {
  // Painted off-screen first, then copied in one piece.
  QPixmap buffer(size() * devicePixelRatioF());
  // The pixmap is sized in device pixels and tagged with the ratio, so PaintTo can draw in widget
  // coordinates and the copy stays sharp on scaled screens.
  buffer.setDevicePixelRatio(devicePixelRatioF());
  {
    QPainter mem(&buffer);
    PaintTo(mem);
  }
  QPainter screen(this);
  screen.drawPixmap(0, 0, buffer);
}

QImage CGradientProgressCtrl::Render() const {
  // Unlike paintEvent, the image carries no device ratio, so its size equals the widget's logical
  // size on any screen.
  QImage image(size(), QImage::Format_RGB32);
  QPainter p(&image);
  PaintTo(p);
  return image;
}

}  // namespace kovo::smon
