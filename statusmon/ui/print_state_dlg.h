#pragma once
// The status monitor's one window: a view of CPrintStateModel. Requests of the driver side reach
// it on the window's thread (see HandleRequest); the OK command ends the program.

#include <QDialog>
#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "statusmon/engine/status_model.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace kovo::smon {

class CPrintStateDlg : public QDialog, public StatusView {
  Q_OBJECT
 public:
  CPrintStateDlg(const std::string& printerName, const std::string& portName,
                 const std::string& modelExt, bool hideDlg, DeviceDialogs* dialogs = nullptr);
  ~CPrintStateDlg() override;

  CPrintStateModel& Model() { return *m_model; }
  // The control with that number (nullptr for none).
  QWidget* Control(int id) const { return m_controls.value(id, nullptr); }

  // StatusView
  void SetControlText(int id, const std::string& text) override;
  void ShowControl(int id) override;
  void SetProgressRange(int lower, int upper) override;
  void SetProgressPos(int pos) override;
  void ShowWindow(bool visible) override;
  void TranslateItems(const CMultiLang& lang) override;
  void BringToFront() override;
  void EndDialog(int result) override;

 public slots:
  // One request of the driver side; the result goes back to its sender. Call on the window's
  // thread (from another thread through a blocking queued call).
  qint64 HandleRequest(quint32 message, quint32 wparam, qint64 lparam, const QByteArray& payload);
  void ShowAbout();

 public:
  // HandleRequest for the channel: a text field changed within a frame of the last paint takes
  // its new text with the next paint, so that a burst of requests lays each text out once a
  // frame instead of once a request.
  qint64 ServeRequest(quint32 message, quint32 wparam, qint64 lparam, const QByteArray& payload);
  // An error event of the driver side (1000, 1006, 1100), answered later through `answer` on
  // this thread; returns the number for AbortError (0: answered already).
  uint64_t BeginError(quint32 code, qint64 value, std::function<void(qint64)> answer);
  // Its sender went away.
  void AbortError(uint64_t number);
  // The monitor ends: every error is aborted; `then` follows once all are answered, or after
  // kEndGraceMs at most.
  void EndErrors(std::function<void()> then);
  static constexpr int kEndGraceMs = 3000;

 signals:
  void Ended(int result);

 public:
  void reject() override {}  // Esc does nothing
  void accept() override {}  // only the OK command of the driver side ends the monitor

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void Build();
  qint64 Dispatch(quint32 message, quint32 wparam, qint64 lparam, const QByteArray& payload);
  // With KOVO_STATUSMON_TRACE set, one line per request with the window's state, for tests and
  // integrators who debug their driver side without a display.
  void Trace(quint32 message, quint32 wparam, qint64 lparam, qint64 result);
  // With KOVO_STATUSMON_SNAPSHOTS naming a folder, a picture of the visible window after each
  // request (the demo's screenshots of a running job).
  void Snapshot(quint32 message, quint32 wparam);
  int m_snapshots = 0;
  void AddControl(int id, QWidget* w, const char* role);

  NoDeviceDialogs m_noDialogs;
  std::unique_ptr<CPrintStateModel> m_model;
  QMap<int, QWidget*> m_controls;
  QProgressBar* m_progress = nullptr;
  QTimer m_timer;
  bool m_ended = false;
  // Paints at most once per display frame (see event()).
  void PaintNow();
  static constexpr qint64 kFrameMs = 16;
  bool PaintedWithinFrame() const;
  // Paints at the end of the frame of the last paint, unless that is arranged already.
  void PaintAtFrameEnd();
  QTimer m_paintTimer;
  QElapsedTimer m_sincePaint;
  // Texts of edit controls waiting for the next paint (ServeRequest), applied by FlushTexts.
  void FlushTexts();
  bool m_coalesceTexts = false;
  std::vector<std::pair<int, QString>> m_pendingTexts;
};

// The program's icon, drawn once.
QIcon StatusMonIcon();

// The About box (dialog 100): name, version, and a button to close it.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(const CMultiLang& lang, QWidget* parent = nullptr);
};

}  // namespace kovo::smon
