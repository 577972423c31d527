#pragma once
// What the updater's dialogs share: the language text, message boxes and file dialogs.

#include <QString>
#include <QStringList>
#include <memory>

#include "localisation/control_tag.h"
#include "localisation/multilang.h"

class QLineEdit;
class QWidget;
class QMessageBox;

namespace kovo {

// The built-in language text in the user's language, as every updater window loads it.
std::unique_ptr<CMultiLang> LoadDialogLang();
QString LangText(const CMultiLang& lang, const char* key);

// Keeps typing from making the edit's text longer than maxChars, where a length limit of the
// edit itself would also cut a longer value that the file holds when it is shown.
void LimitTyping(QLineEdit* edit, int maxChars);

struct FileDialogRequest {
  QString title;
  QString folder;         // where the dialog starts
  QStringList filters;    // "BIN(*.bin)", ...
  QString initialName;    // preselected file name, may be empty
  QString defaultSuffix;  // added to a typed name without one, may be empty
};
// An open dialog for an existing file; the chosen full path, or empty when cancelled. The
// dialog is Qt's own (not the desktop's), object name "fileDialog", so that tests can drive it.
QString ShowFileDialog(QWidget* parent, const FileDialogRequest& request);

// A message box (object name "messageBox") with an OK button in the user's language.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const CMultiLang& lang,
                                            const QString& text, const QString& caption,
                                            bool warning);
// The same box, shown modally.
void ShowMessage(QWidget* parent, const CMultiLang& lang, const QString& text,
                 const QString& caption, bool warning);

}  // namespace kovo
