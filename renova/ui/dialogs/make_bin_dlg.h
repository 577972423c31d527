#pragma once
// Make BIN: joins the CVD, heating table and colour table files into one image.

#include <QDialog>
#include <memory>
#include <string>

#include "localisation/multilang.h"

class QLineEdit;

namespace kovo {

class CMakeBinDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMakeBinDlg(std::string exeDir, QWidget* parent = nullptr);
  ~CMakeBinDlg() override;

  // Combines the files named in the four fields and reports the outcome in a message box.
  void Combine();

 private:
  void Browse(int row);
  std::string PathOf(int row) const;

  std::string m_exeDir;
  QString m_folder;  // where the next file dialog starts
  std::unique_ptr<CMultiLang> m_lang;
  QLineEdit* m_path[4] = {};
};

}  // namespace kovo
