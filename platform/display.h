#pragma once
// Whether a window can be shown at all, asked before the toolkit starts: the toolkit aborts the
// process when the display it chose cannot be reached.

#include <string>

namespace kovo {

struct DisplayCheck {
  bool usable = false;
  // Without a usable display: why, as a phrase ("DISPLAY is not set", "the X display :99
  // cannot be reached").
  std::string why;
};

// Follows the toolkit's own choice of window system (QT_QPA_PLATFORM, else Wayland in a Wayland
// session, else X) and connects to that display's server once.
DisplayCheck CheckDisplay();

}  // namespace kovo
