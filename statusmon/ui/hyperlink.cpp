/*
 * Draws a label as a link and opens its address on click. Every change to the text, font,
 * underline or address goes through PositionWindow, which can resize the label to fit its text.
 * Paint uses CurrentColor, which depends on the hover flag that the enter and leave events set,
 * and on the visited flag that a successful click sets.
 */
#include "statusmon/ui/hyperlink.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "statusmon/ui/gradient_progress.h"  // ToQColor

namespace kovo::smon {

CHyperLink::CHyperLink(QWidget* parent) : QLabel(parent) {
  // The hover colour is a QColor taken from the palette, while the link and visited colours are
  // ColorRef values converted at paint time.
  m_crHoverColour = palette().color(QPalette::Highlight);
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
}

void CHyperLink::Attach() {
  // The order matters: the address is filled from the text before the text is checked, so a label
  // that has only text ends up with both.
  if (m_strURL.isEmpty()) m_strURL = text();
  if (text().isEmpty()) setText(m_strURL);
  SetUnderline(m_bUnderline);
  PositionWindow();
  setCursor(Qt::PointingHandCursor);
  setToolTip(m_strURL);
}

void CHyperLink::SetURL(const QString& url) {
  m_strURL = url;
  if (text().isEmpty()) setText(url);
  setToolTip(url);
  PositionWindow();
}

void CHyperLink::SetUnderline(bool underline) {
  m_bUnderline = underline;
  QFont f = font();
  f.setUnderline(underline);
  setFont(f);
  PositionWindow();
}

void CHyperLink::SetVisited(bool visited) {
  m_bVisited = visited;
  update();
}

void CHyperLink::SetAutoSize(bool adjust) {
  m_bAdjustToFit = adjust;
  PositionWindow();
}

// Hovering wins over the visited state, so a visited link still shows the highlight colour while
// the pointer is over it.
QColor CHyperLink::CurrentColor() const {
  if (m_bOverControl) return m_crHoverColour;
  return ToQColor(m_bVisited ? m_crVisitedColour : m_crLinkColour);
}

// Shrinks or grows the label to its text while keeping the edge that the alignment anchors. For
// example, old left 10, right 109 and text width 41: centred gives x = 59 - 20 = 39, and
// right-aligned gives x = 110 - 41 = 69.
void CHyperLink::PositionWindow() {
  if (!m_bAdjustToFit) return;
  const QFontMetrics fm(font());
  // The extra pixel keeps the last glyph from being clipped at the right edge.
  const QSize extent(fm.horizontalAdvance(text()) + 1, fm.height());
  const QRect old = geometry();
  const Qt::Alignment a = alignment();
  int x = old.left();
  if (a & Qt::AlignHCenter)
    x = old.center().x() - extent.width() / 2;
  else if (a & Qt::AlignRight)
    x = old.right() + 1 - extent.width();
  int y = old.top();
  if (a & Qt::AlignVCenter) y = old.center().y() - extent.height() / 2;
  setGeometry(QRect(QPoint(x, y), extent));
}

void CHyperLink::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(CurrentColor());
  p.drawText(rect(), int(alignment()) | Qt::TextSingleLine, text());
}

void CHyperLink::enterEvent(QEnterEvent*) {
  m_bOverControl = true;
  update();
}

void CHyperLink::leaveEvent(QEvent*) {
  m_bOverControl = false;
  update();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
  // A release outside the label, for example after dragging off it, does not open the link.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  QDesktopServices::openUrl(QUrl::fromUserInput(m_strURL));
  emit Opened(m_strURL);
  // The link is marked visited after the open request, whatever that request returned.
  SetVisited(true);
}

void CHyperLink::changeEvent(QEvent* e) {
  QLabel::changeEvent(e);
  // A font set from outside, such as by translation, resizes the label just as SetUnderline does.
  if (e->type() == QEvent::FontChange) PositionWindow();
}

}  // namespace kovo::smon
