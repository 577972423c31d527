#pragma once
// A progress bar that paints itself with a colour gradient, off-screen first so it never flickers.

#include <QProgressBar>

#include "statusmon/engine/gradient_paint.h"

namespace kovo::smon {

class CGradientProgressCtrl : public QProgressBar {
  Q_OBJECT
 public:
  explicit CGradientProgressCtrl(QWidget* parent = nullptr);

  void SetRange(int lower, int upper);
  void SetPos(int position);
  int Lower() const { return m_lower; }
  int Upper() const { return m_upper; }
  int Pos() const { return m_pos; }

  // Set directly by the owner; repaint afterwards. The background starts as the button face.
  GradientStyle style;
  ColorRef textColor = 0xFFFFFF;
  bool showPosition = false;  // the position as a number over the bar

  // Draws the bar as a paint request would, into an image of the widget's size.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void PaintTo(QPainter& p) const;
  int m_lower = 0, m_upper = 100, m_pos = 0;
};

QColor ToQColor(ColorRef c);
ColorRef FromQColor(const QColor& c);

}  // namespace kovo::smon
