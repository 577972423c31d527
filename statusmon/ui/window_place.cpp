/*
 * Moves a window's frame so its centre lands on a visible, non-minimised `over` or on its screen's
 * available area, then raises and activates it.
 */
#include "statusmon/ui/window_place.h"

#include <QScreen>
#include <QWidget>

namespace kovo::smon {

void CentreAndRaise(QWidget* window, const QWidget* over) {
  QRect r = window->frameGeometry();
  if (over && over->isVisible() && !over->isMinimized())
    r.moveCenter(over->frameGeometry().center());
  else if (QScreen* s = window->screen())
    r.moveCenter(s->availableGeometry().center());
  window->move(r.topLeft());
  window->raise();
  window->activateWindow();
}

}  // namespace kovo::smon
