#pragma once
// The device dialogs of the status window on Qt: the error dialog, the cleaning dialog and the
// temperature dialog. Each request arrives on the window's thread; the modal ones run a nested
// loop, so the window keeps serving the driver side while the user answers.

#include <QPointer>
#include <memory>
#include <string>

#include "statusmon/engine/status_view.h"

namespace kovo::smon {

class CPrintStateDlg;
class CWaitTempDlg;

class QtDeviceDialogs : public DeviceDialogs {
 public:
  // The command line's values; the window is attached once it exists.
  QtDeviceDialogs(std::string printerName, std::string portName, std::string modelExt);
  ~QtDeviceDialogs() override;
  void SetWindow(CPrintStateDlg* window) { m_window = window; }

  int64_t ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode, bool showDialog,
                          uint32_t eventCode) override;
  void ShowCleanDialog(const StateInfoBytes& record) override;
  void ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) override;
  void TempReading(int32_t value) override;
  void CloseTempDialog() override;

 private:
  // The language file the window loaded ("" when there is none).
  std::string LangFile() const;

  std::string m_printerName, m_portName, m_modelExt;
  CPrintStateDlg* m_window = nullptr;
  QPointer<CWaitTempDlg> m_tempDlg;
};

}  // namespace kovo::smon
