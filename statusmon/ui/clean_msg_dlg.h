#pragma once
// The cleaning dialog (105): asks the user to clean the printer, with the model's cleaning
// picture when the driver has one. Run modally; it answers nothing to the driver side.

#include <QDialog>
#include <QImage>
#include <string>

#include "localisation/multilang.h"

class QLabel;

namespace kovo::smon {

class CCleanMsgDlg : public QDialog {
  Q_OBJECT
 public:
  // langFile: the driver's language file ("" for none). No parent: it is a window of its own.
  CCleanMsgDlg(uint32_t model, const std::string& printerName, const std::string& langFile,
               QWidget* parent = nullptr);

  bool HasPicture() const { return !m_image.isNull(); }
  QLabel* Message() const { return m_message; }

  void accept() override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void LoadPicture();

  uint32_t m_model;
  std::string m_displayName;
  QImage m_image;
  CMultiLang m_lang{Program::kMonitor};
  QLabel* m_message = nullptr;
};

}  // namespace kovo::smon
