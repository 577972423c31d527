#pragma once
// Where the main window opens the settings and colour-mode dialogs.

#include <cstdint>
#include <string>

class QWidget;

namespace kovo {

enum class SettingsKind;

// True when the dialog was confirmed.
bool RunSettingsDialog(QWidget* parent, SettingsKind kind, const std::string& exeDir, int section);
// The chosen colour mode, or -1 when cancelled.
int RunColorModeDialog(QWidget* parent, const std::string& exeDir, uint32_t model, int section,
                       const std::string& current);

}  // namespace kovo
