#pragma once
// The temperature dialog (104): shows, on a rising bar, that the printer is waiting for its
// temperature. Modeless; OK and Cancel only hide it, and the status window destroys it when the
// driver side closes it.

#include <QDialog>
#include <string>

#include "localisation/multilang.h"
#include "statusmon/engine/wait_temp.h"

class QLabel;

namespace kovo::smon {

class CGradientProgressCtrl;

class CWaitTempDlg : public QDialog {
  Q_OBJECT
 public:
  // langFile: the driver's language file ("" for none); parent: the status window.
  CWaitTempDlg(const std::string& langFile, QWidget* parent);

  // Set before Create().
  CWaitTempModel m_model;

  // Builds the window from the mode and bounds and brings it up; false when it cannot be made.
  bool Create();
  // A printer event the status window passes on: 8 is a reading, 9 closes the window.
  void OnPrinterMessage(uint32_t code, int64_t value);

  CGradientProgressCtrl* Bar() const { return m_bar; }
  QLabel* Text() const { return m_text; }

  void accept() override { hide(); }
  void reject() override { hide(); }

 private:
  CMultiLang m_Lang{Program::kMonitor};
  QLabel* m_text = nullptr;
  CGradientProgressCtrl* m_bar = nullptr;
};

}  // namespace kovo::smon
