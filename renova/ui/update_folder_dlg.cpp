/*
 * Lets the user point at the folder of an update when none was found. The chooser opens at the
 * remembered folder, or else at the last folder searched. After each rejected folder it warns and
 * reopens at that folder, until the user cancels or picks one that HoldsUpdate accepts, which is
 * then remembered.
 */
#include "renova/ui/update_folder_dlg.h"

#include <QFileDialog>
#include <QMessageBox>

#include "localisation/multilang.h"
#include "renova/engine/update_folder.h"

namespace kovo {

namespace {

// Takes the text from the user's language section, and falls back to English when that section is
// missing or the text equals the key. %1 is replaced only when arg is not null, so a passed empty
// string still clears it.
QString Text(const char* key, const QString& arg = {}) {
  CMultiLang user, eng;
  user.LoadIniResource();
  eng.LoadIniResource();
  eng.SetSection("eng");
  std::string t = user.SetSection(CMultiLang::GetLanguageCode()) ? user.GetString(key) : key;
  if (t == key) t = eng.GetString(key);
  QString s = QString::fromStdString(t);
  return arg.isNull() ? s : s.replace("%1", arg);
}

}  // namespace

std::string ChooseUpdateFolder(const std::vector<std::string>& looked, QWidget* parent) {
  QString start = QString::fromStdString(RememberedUpdateFolder());
  if (start.isEmpty() && !looked.empty()) start = QString::fromStdString(looked.back());
  for (;;) {
    QFileDialog dlg(parent, Text("UpdateFolderTitle"), start);
    dlg.setObjectName("updateFolderChooser");
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    // Cancelling, or accepting with nothing selected, returns "".
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return "";
    std::string dir = dlg.selectedFiles().first().toStdString();
    if (HoldsUpdate(dir)) {
      RememberUpdateFolder(dir);
      return dir;
    }
    QMessageBox box(QMessageBox::Warning, Text("UpdateFolderTitle"),
                    Text("UpdateFolderEmpty", QString::fromStdString(dir)), QMessageBox::Ok,
                    parent);
    box.setObjectName("updateFolderEmpty");
    box.exec();
    start = QString::fromStdString(dir);
  }
}

}  // namespace kovo
