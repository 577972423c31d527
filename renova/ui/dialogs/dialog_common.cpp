/*
 * Holds the helpers that the updater's dialogs share. LoadDialogLang and LangText give the
 * built-in text in the user's language, LimitTyping caps what can be typed into an edit without
 * cutting a longer value set by code, ShowFileDialog runs Qt's open-file dialog from a
 * FileDialogRequest, and MakeMessageBox and ShowMessage build message boxes with a translated OK
 * button.
 */
#include "renova/ui/dialogs/dialog_common.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace kovo {

std::unique_ptr<CMultiLang> LoadDialogLang() {
  auto lang = std::make_unique<CMultiLang>();
  lang->LoadIniResource();
  // The section is set after the resource is loaded and picks the current language's text.
  lang->SetSection(CMultiLang::GetLanguageCode());
  return lang;
}

QString LangText(const CMultiLang& lang, const char* key) {
  return QString::fromStdString(lang.GetString(key));
}

void LimitTyping(QLineEdit* edit, int maxChars) {
  struct Texts {
    QString before, now;
  };
  // The shared state lives as long as either connection and starts with the edit's current text,
  // so a value set before the limit counts as the previous text.
  auto texts = std::make_shared<Texts>(Texts{{}, edit->text()});
  QObject::connect(edit, &QLineEdit::textChanged, edit, [texts](const QString& text) {
    // On each change the previous text moves to before and the new one becomes now.
    texts->before = std::exchange(texts->now, text);
  });
  QObject::connect(edit, &QLineEdit::textEdited, edit,
                   [edit, texts, maxChars](const QString& text) {
                     // The text before this edit, whichever of the two signals came first.
                     const QString old = texts->now == text ? texts->before : texts->now;
                     // An edit within the limit, or one that does not lengthen the text, is
                     // allowed, so deleting from a too-long stored value works.
                     if (text.size() <= maxChars || text.size() <= old.size()) return;
                     // The cursor moves back by the number of inserted characters: typing one
                     // character at position 3 into a full four-character edit puts the cursor at
                     // 4 - 1 = 3 once the old text is restored.
                     const qsizetype cursor = edit->cursorPosition() - (text.size() - old.size());
                     edit->setText(old);
                     edit->setCursorPosition(static_cast<int>(std::max<qsizetype>(0, cursor)));
                   });
}

QString ShowFileDialog(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog dlg(parent, request.title, request.folder);
  dlg.setObjectName("fileDialog");
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setNameFilters(request.filters);
  if (!request.defaultSuffix.isEmpty()) dlg.setDefaultSuffix(request.defaultSuffix);
  if (!request.initialName.isEmpty()) dlg.selectFile(request.initialName);
  // A cancelled dialog, or one that returns no file, gives an empty path.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().front();
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const CMultiLang& lang,
                                            const QString& text, const QString& caption,
                                            bool warning) {
  auto box =
      std::make_unique<QMessageBox>(warning ? QMessageBox::Warning : QMessageBox::Information,
                                    caption, text, QMessageBox::Ok, parent);
  box->setObjectName("messageBox");
  // Only the OK button is translated here; the text and caption come from the caller as given.
  box->button(QMessageBox::Ok)->setText(LangText(lang, "OK"));
  return box;
}

void ShowMessage(QWidget* parent, const CMultiLang& lang, const QString& text,
                 const QString& caption, bool warning) {
  MakeMessageBox(parent, lang, text, caption, warning)->exec();
}

}  // namespace kovo
