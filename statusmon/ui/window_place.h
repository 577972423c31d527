#pragma once
// Where the monitor's windows appear when they ask for attention.

class QWidget;

namespace kovo::smon {

// Centres the window over `over` when that is given and visible, else on its screen, and
// brings it to the front.
void CentreAndRaise(QWidget* window, const QWidget* over = nullptr);

}  // namespace kovo::smon
