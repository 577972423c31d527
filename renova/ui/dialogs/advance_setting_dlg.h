#pragma once
// The advanced settings of one firmware set's section: switches, delays and extra firmware files.

#include <QDialog>
#include <QSpinBox>
#include <map>
#include <memory>
#include <string>

#include "localisation/multilang.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kovo {

class ShownValues;

// A delay field: its arrows stay within 0 to 1000, but a typed number outside is kept so that
// Apply can refuse it.
class CDelaySpin : public QSpinBox {
  Q_OBJECT
 public:
  using QSpinBox::QSpinBox;
  void stepBy(int steps) override;
};

class CAdvanceSettingDlg : public QDialog {
  Q_OBJECT
 public:
  CAdvanceSettingDlg(std::string exeDir, int section, QWidget* parent = nullptr);
  ~CAdvanceSettingDlg() override;

 public slots:
  void accept() override;

 private:
  enum FileRow {
    kNvram,
    kController1,
    kController2,
    kCpuFile,
    kCpuTable,
    kCpuFwCode,
    kCypress,
    kFileRows
  };
  QPushButton* AddFileRow(QGridLayout* grid, int row, FileRow which, const char* label, int editId,
                          int buttonId, const char* role);
  void Browse(FileRow which);
  void UpdateEnabled();

  std::string m_exeDir, m_iniFile, m_sectionName;
  uint32_t m_model = 0;
  std::unique_ptr<CMultiLang> m_lang;
  std::unique_ptr<ShownValues> m_shown;
  QString m_fileValue[kFileRows];  // as read or browsed
  std::map<std::string, bool> m_flagAtOpen;
  int m_delayAtOpen[2] = {};
  QLineEdit* m_fileEdit[kFileRows] = {};
  QPushButton* m_fileButton[kFileRows] = {};
  QLabel* m_fileLabel[kFileRows] = {};
  QCheckBox* m_updateNvram = nullptr;
  QLineEdit* m_nvramAddr = nullptr;
  QCheckBox* m_updateController = nullptr;
  QCheckBox* m_cpu1st = nullptr;
  QCheckBox* m_updateCypress = nullptr;
  QCheckBox* m_actInfo = nullptr;
  QCheckBox* m_noCheckPid = nullptr;
  QCheckBox* m_noWaitBusy = nullptr;
  QCheckBox* m_notCheckBusy = nullptr;
  QCheckBox* m_showSA = nullptr;
  QCheckBox* m_writeUsbLog = nullptr;
  QCheckBox* m_notReset = nullptr;
  QCheckBox* m_noCheckDriver = nullptr;
  CDelaySpin* m_delay[2] = {};
};

}  // namespace kovo
