/*
 * Defines the four dialog entry points with bodies that open nothing: each bool one returns false,
 * and ShowMakeBinDialog returns at once.
 */
#include "renova/ui/dialogs/renova_dialogs.h"

namespace kovo {

bool ShowSettingDialog(const std::string&, int, QWidget*) {
  return false;
}

bool ShowAdvanceSettingDialog(const std::string&, int, QWidget*) {
  return false;
}

void ShowMakeBinDialog(const std::string&, QWidget*) {}

bool ShowColorModeDialog(const std::string&, uint32_t, int, const QString&, int*, QWidget*) {
  return false;
}

}  // namespace kovo
