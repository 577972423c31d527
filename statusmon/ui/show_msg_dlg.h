#pragma once
// The error dialog on Qt: shows what CShowMsgDlgModel decides and forwards the user's input to
// it. Every control carries its number (property "controlId") and a role name (objectName).

#include <QDialog>
#include <QImage>
#include <QMap>
#include <QTimer>

#include "statusmon/engine/error_dialog.h"

class QButtonGroup;
class QEventLoop;
class QLabel;

namespace kovo::smon {

class CShowMsgDlg : public QDialog, public ErrorDialogView {
  Q_OBJECT
 public:
  explicit CShowMsgDlg(CShowMsgDlgModel& model, QWidget* parent = nullptr);
  ~CShowMsgDlg() override;

  // Attaches itself to the model, lets it initialise the controls and runs modally until the
  // model ends the dialog; returns 1 (OK) or 2 (Cancel). Hiding the window while the model talks
  // to the printer does not end the run.
  int exec() override;

  // The control with that number (nullptr for none).
  QWidget* Control(int id) const { return m_controls.value(id, nullptr); }
  // The guide picture as drawn (null when none) and its place in the picture area.
  const QImage& Picture() const { return m_picture; }
  QRect PictureRect() const;
  bool CountdownRunning() const { return m_countdown.isActive(); }

  // ErrorDialogView
  void SetControlText(int id, const std::string& text) override;
  void ShowControl(int id, bool visible) override;
  void EnableControl(int id, bool enabled) override;
  void SetChecked(int id, bool checked) override;
  void SetSelection(int index) override;
  void SetCutChoice(int index) override;
  void SetLink(const std::string& url) override;
  void TranslateItems(const std::string& langFile) override;
  int ControlHeight(int id) override;
  void SetPicture(const std::string& bmpPath, int x, int y, int maxWidth) override;
  void ShowWindow(bool visible) override;
  void BringToFront() override;
  void StartCountdown(uint32_t periodMs) override;
  void StopCountdown() override;
  void OpenWithDesktop(const std::string& target) override;
  MsgBoxAnswer MessageBox(const std::string& title, const std::string& text,
                          MsgBoxKind kind) override;
  void Pump() override;
  void EndDialog(int result) override;

 public slots:
  // Esc and the close box: the model's Cancel.
  void reject() override;
  void accept() override {}  // only the model ends the dialog

 private:
  void Build();
  void AddControl(int id, QWidget* w, const char* role);
  void Refit();

  CShowMsgDlgModel& m_model;
  QMap<int, QWidget*> m_controls;
  QButtonGroup* m_options = nullptr;
  QButtonGroup* m_cut = nullptr;
  QWidget* m_pictureArea = nullptr;
  QImage m_picture;
  QPoint m_picturePos;
  QTimer m_countdown;
  QEventLoop* m_loop = nullptr;
  bool m_ended = false;
  int m_result = 2;
  friend class PictureArea;
};

}  // namespace kovo::smon
