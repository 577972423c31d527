#pragma once
// The device dialogs of the status window on Qt: the error dialog, the cleaning dialog and the
// temperature dialog. Each request arrives on the window's thread. Errors are answered later,
// one dialog at a time in the order they came; their printer and spooler steps run on worker
// threads, so the window keeps painting and serving the driver side meanwhile.

#include <QPointer>
#include <deque>
#include <memory>
#include <string>

#include "statusmon/engine/status_view.h"

namespace kovo::smon {

class CPrintStateDlg;
class CShowMsgDlg;
class CWaitTempDlg;
class DeviceErrorRun;

class QtDeviceDialogs : public DeviceDialogs {
 public:
  // The command line's values; the window is attached once it exists.
  QtDeviceDialogs(std::string printerName, std::string portName, std::string modelExt);
  ~QtDeviceDialogs() override;
  void SetWindow(CPrintStateDlg* window) { m_window = window; }

  // Waits in a loop of its own for BeginDeviceError's answer.
  int64_t ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode, bool showDialog,
                          uint32_t eventCode) override;
  uint64_t BeginDeviceError(const StateInfoBytes& record, uint32_t errorCode, bool showDialog,
                            uint32_t eventCode, std::function<void(int64_t)> done) override;
  void AbortDeviceError(uint64_t number) override;
  void AbortAllDeviceErrors() override;
  size_t DeviceErrorsPending() const override;
  void ShowCleanDialog(const StateInfoBytes& record) override;
  void ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) override;
  void TempReading(int32_t value) override;
  void CloseTempDialog() override;

 private:
  // The language file the window loaded ("" when there is none).
  std::string LangFile() const;

  struct Pending {
    uint64_t number = 0;
    std::shared_ptr<DeviceErrorRun> run;
    std::function<void(int64_t)> done;
  };
  enum class Stage { kPreparing, kDialog, kFinishing };
  void StartNext();
  void Prepared(uint64_t number, bool show);
  void DialogClosed(uint64_t number);
  void Answer(uint64_t number, int64_t choice);
  void Abort(Pending& p);

  std::string m_printerName, m_portName, m_modelExt;
  CPrintStateDlg* m_window = nullptr;
  QPointer<CWaitTempDlg> m_tempDlg;
  std::deque<Pending> m_waiting;
  std::unique_ptr<Pending> m_active;
  Stage m_stage = Stage::kPreparing;
  QPointer<CShowMsgDlg> m_errorDlg;
  uint64_t m_nextNumber = 0;
  bool m_ending = false;
  // Work that comes back from a worker finds out through it whether we are still there.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace kovo::smon
