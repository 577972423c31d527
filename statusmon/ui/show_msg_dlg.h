#pragma once
// The error dialog on Qt: shows what CShowMsgDlgModel decides and forwards the user's input to
// it. Every control is tagged with its number and role (TagControl).

#include <QDialog>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "statusmon/engine/error_dialog.h"

class QButtonGroup;
class QEventLoop;
class QLabel;
class QMessageBox;

namespace kovo::smon {

class DialogThreadView;

// Worker threads of the error path still talking to a printer or the spooler (a program that
// ends leaves them behind).
int ErrorDialogWorkers();
// Runs job on a worker thread of its own (counted above), then `then` on the application's
// thread.
void RunOnWorkerThread(std::function<void()> job, std::function<void()> then);

class CShowMsgDlg : public QDialog, public ErrorDialogView {
  Q_OBJECT
 public:
  explicit CShowMsgDlg(CShowMsgDlgModel& model, QWidget* parent = nullptr);
  ~CShowMsgDlg() override;

  // Attaches itself to the model, lets it initialise the controls and runs modally until the
  // model ends the dialog; returns 1 (OK) or 2 (Cancel). Hiding the window while the model talks
  // to the printer does not end the run.
  int exec() override;
  // The same without a loop of its own: the model's steps that talk to the printer
  // (initialisation, OK, the guide's cut) run on a worker thread while this window keeps its
  // controls; onClosed(result) follows once the dialog has ended and the worker is done.
  // keepAlive is held by the workers (it keeps the model alive).
  void Open(std::function<void(int result)> onClosed, std::shared_ptr<void> keepAlive = {});
  // Closes the dialog as Cancel closes it, at once, without waiting for a worker: the model is
  // told to abort, so that no printer action follows. onClosed follows at once.
  void AbortClose();
  // The selection to answer with: the model's, or the one it had when a worker began.
  int Selection() const;
  // A worker of this dialog is running.
  bool Busy() const { return m_busy; }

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
  // Input of the user reaches the model only while no worker uses it.
  void Forward(const std::function<void(CShowMsgDlgModel&)>& input);
  // Runs a model step on a worker; then() follows on this thread unless the dialog has ended.
  void RunOnWorker(std::function<void(CShowMsgDlgModel&)> step, std::function<void()> then);
  void WorkerDone(const std::function<void()>& then);
  void Closed();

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
  bool m_busy = false;
  int m_selectionAtStart = 0;
  int m_missedTicks = 0;
  std::function<void(int)> m_onClosed;
  std::shared_ptr<void> m_keepAlive;
  std::shared_ptr<DialogThreadView> m_threadView;
  QPointer<QMessageBox> m_box;
  friend class PictureArea;
};

}  // namespace kovo::smon
