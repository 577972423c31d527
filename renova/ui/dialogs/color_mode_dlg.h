#pragma once
// The colour mode choice among the section's alternative colour tables.

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "localisation/multilang.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kovo {

class CColorModeDlg : public QDialog {
  Q_OBJECT
 public:
  CColorModeDlg(const std::string& exeDir, uint32_t model, int section, const QString& currentMode,
                QWidget* parent = nullptr);
  ~CColorModeDlg() override;

  // The chosen mode number: list position + 1.
  int Mode() const;

 private:
  void ShowDescription(int index);

  std::unique_ptr<CMultiLang> m_lang;
  std::vector<QString> m_descriptions;
  QComboBox* m_list = nullptr;
  QLabel* m_description = nullptr;
  QPushButton* m_ok = nullptr;
};

}  // namespace kovo
