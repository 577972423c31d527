#pragma once
// The updater's settings dialogs, as the main window opens them. Every dialog is modal, works on
// Renova.ini in the program's folder and translates itself into the user's language.

#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace kovo {

// Each edits firmware set `section` in the section the updater reads it from (FwSection).

// The firmware settings of the set; true when OK wrote the section.
bool ShowSettingDialog(const std::string& exeDir, int section, QWidget* parent);

// The advanced settings of the set; true when Apply wrote the section.
bool ShowAdvanceSettingDialog(const std::string& exeDir, int section, QWidget* parent);

// The Make BIN dialog, which stays open for several combines until "Exit".
void ShowMakeBinDialog(const std::string& exeDir, QWidget* parent);

// The colour mode choice among the section's table files. On OK returns true and sets *mode to
// the chosen mode number (1 for the first entry); on Cancel returns false and leaves *mode.
bool ShowColorModeDialog(const std::string& exeDir, uint32_t model, int section,
                         const QString& currentMode, int* mode, QWidget* parent);

}  // namespace kovo
