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
  int Lower() const { return m_nLower; }
  int Upper() const { return m_nUpper; }
  int Pos() const { return m_nPos; }

  // Set directly by the owner, as the colour and flag fields are; repaint afterwards.
  ColorRef m_clrStart = 0x64FFFF;
  ColorRef m_clrEnd = 0x0000FF;
  ColorRef m_clrBkGround;  // the button face colour
  ColorRef m_clrText = 0xFFFFFF;
  bool m_bShowPercent = false;
  bool m_bGradient = true;
  bool m_bHorizontal = true;
  bool m_bReverse = false;

  // Draws the bar as a paint request would, into an image of the widget's size.
  QImage Render() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void PaintTo(QPainter& p) const;
  int m_nLower = 0, m_nUpper = 100, m_nPos = 0;
};

QColor ToQColor(ColorRef c);
ColorRef FromQColor(const QColor& c);

}  // namespace kovo::smon
