#pragma once
// A text that behaves like a web link: underlined, coloured by state, a hand cursor, the address
// in a tool tip, and a click that opens the address with the desktop's default handler.

#include <QLabel>

#include "statusmon/engine/gradient_paint.h"  // ColorRef

namespace kovo::smon {

class CHyperLink : public QLabel {
  Q_OBJECT
 public:
  explicit CHyperLink(QWidget* parent = nullptr);
  // Takes over an existing label in place: an empty address takes its text, an empty text the
  // address.
  void Attach();

  void SetURL(const QString& url);
  QString GetURL() const { return m_strURL; }
  void SetUnderline(bool underline);
  bool GetUnderline() const { return m_bUnderline; }
  void SetVisited(bool visited);
  bool GetVisited() const { return m_bVisited; }
  void SetAutoSize(bool adjust);
  bool IsOver() const { return m_bOverControl; }
  // The colour the text is drawn in now.
  QColor CurrentColor() const;

  ColorRef m_crLinkColour = 0xEE0000;     // blue
  ColorRef m_crVisitedColour = 0x8B1A55;  // purple
  QColor m_crHoverColour;                 // the system's highlight colour

 signals:
  void Opened(const QString& url);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void PositionWindow();
  QString m_strURL;
  bool m_bOverControl = false;
  bool m_bVisited = false;
  bool m_bUnderline = true;
  bool m_bAdjustToFit = true;
};

}  // namespace kovo::smon
