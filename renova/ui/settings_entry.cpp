#include "renova/ui/settings_entry.h"

#include "renova/ui/renova_dlg.h"

namespace kovo {

// The settings dialogs are not in this build yet: nothing is opened and nothing changes.
bool RunSettingsDialog(QWidget*, SettingsKind, const std::string&, int) {
  return false;
}

int RunColorModeDialog(QWidget*, const std::string&, uint32_t, int, const std::string&) {
  return -1;
}

}  // namespace kovo
