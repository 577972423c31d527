#pragma once
// The firmware settings dialog of one firmware set's section, with its table file list.

#include <QDialog>
#include <QLineEdit>
#include <QTableWidget>
#include <array>
#include <memory>
#include <string>

#include "localisation/multilang.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace kovo {

class ShownValues;

class CEditListCtrl;

// The in-place editor of one list cell.
class CCellEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit CCellEdit(CEditListCtrl* list);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  CEditListCtrl* m_list;
};

// The table file list: a click in the description column edits the cell in place; Delete
// removes the selected row.
class CEditListCtrl : public QTableWidget {
  Q_OBJECT
 public:
  explicit CEditListCtrl(QWidget* parent = nullptr);

  // Opens the editor on a cell with its text selected.
  void EditCell(int row, int column);
  // Stores the editor's text in its cell (keep) or drops it, and closes the editor.
  void EndEdit(bool keep);
  // Stores the text and moves the editor to another cell (clamped to the list).
  void MoveEdit(int row, int column);
  bool IsEditing() const;
  int EditRow() const { return m_row; }
  int EditColumn() const { return m_column; }
  CCellEdit* Editor() const { return m_edit; }
  // Rows that fit in the visible part of the list (at least 1).
  int PageRows() const;
  // Widens the editor to its text (plus 5 pixels) without passing the list's right edge.
  void FitEditor();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  CCellEdit* m_edit;
  int m_row = -1, m_column = -1;
};

class CSettingDlg : public QDialog {
  Q_OBJECT
 public:
  CSettingDlg(std::string exeDir, int section, QWidget* parent = nullptr);
  ~CSettingDlg() override;

  int Section() const { return m_section; }
  CEditListCtrl* List() const { return m_list; }

 public slots:
  void accept() override;

 private:
  void BuildControls();
  void ReadSection();
  void ApplyLayout(uint32_t model, bool byComboIndex);
  void UpdateTableSwitch();
  void Browse(QLineEdit* edit);
  void AddTableFile();
  void AddRow(const QString& file, const std::string& version, const QString& description);
  // What the choices show, to tell at OK which of them the user changed.
  struct Controls {
    int model = 0, writeType = 0;
    std::array<bool, 5> flags{};
  };
  Controls ControlState() const;
  void OpenNextSection();

  std::string m_exeDir, m_iniFile, m_sectionName;
  int m_section;
  uint32_t m_openModel = 0;  // model matched at opening (0: none)
  std::unique_ptr<CMultiLang> m_lang;
  std::unique_ptr<ShownValues> m_shown;
  Controls m_openState;

  QComboBox* m_model = nullptr;
  QLabel* m_writeTypeLabel = nullptr;
  QComboBox* m_writeType = nullptr;
  QLabel* m_fileLabel[4] = {};
  QLineEdit* m_file[7] = {};
  QPushButton* m_browse[7] = {};
  QGroupBox* m_group2M = nullptr;
  QCheckBox* m_disableOverwrite = nullptr;
  QCheckBox* m_notWaitBurn = nullptr;
  QCheckBox* m_plugAndBurn = nullptr;
  QCheckBox* m_supportModel2 = nullptr;
  QCheckBox* m_tableSwitch = nullptr;
  QPushButton* m_addTable = nullptr;
  QPushButton* m_makeBin = nullptr;
  CEditListCtrl* m_list = nullptr;
  QGroupBox* m_offsetGroup = nullptr;
  QLineEdit* m_binVerOffset = nullptr;
};

}  // namespace kovo
