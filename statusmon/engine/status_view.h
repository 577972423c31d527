#pragma once
// What the status window's logic needs from a window (the Qt dialog implements it; tests record
// it), and the seam for the device dialogs: error, cleaning and temperature.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "statusmon/engine/state_info.h"

namespace kovo {
class CMultiLang;
}

namespace kovo::smon {

// Control numbers of the status window.
enum StatusControl : int {
  kIdInfoText = 1002,
  kIdPageCounter = 1004,
  kIdCopyCounter = 1006,
  kIdRibbonLabel = 1009,
  kIdRibbonCount = 1010,
  kIdProgress = 1011,
  kIdPrinterName = 1014,
  kIdPortName = 1016,
  kIdStatusText = 1018,
  kIdTemperatureLabel = 1019,
  kIdTemperature = 1020,
};

class StatusView {
 public:
  virtual ~StatusView() = default;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual void ShowControl(int id) = 0;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int pos) = 0;
  virtual void ShowWindow(bool visible) = 0;
  // Puts the window's own texts through the language file.
  virtual void TranslateItems(const CMultiLang& lang) = 0;
  // Brings the window to the front, centred on the screen.
  virtual void BringToFront() = 0;
  // The OK command: the window closes and the program ends.
  virtual void EndDialog(int result) = 0;
};

// The device dialogs that the status window opens. Each call happens on the window's thread
// and may run a nested loop while the user answers.
class DeviceDialogs {
 public:
  virtual ~DeviceDialogs() = default;
  // The user's choice for an error event (1000, 1006, 1100); 0 when no dialog was shown.
  virtual int64_t ShowDeviceError(const StateInfoBytes& record, uint32_t errorCode, bool showDialog,
                                  uint32_t eventCode) = 0;
  // The same answered later: `done` receives the choice on the window's thread once the errors
  // before it have been answered (one error dialog at a time). Returns a number for
  // AbortDeviceError, or 0 when `done` has already been called (as the default does).
  virtual uint64_t BeginDeviceError(const StateInfoBytes& record, uint32_t errorCode,
                                    bool showDialog, uint32_t eventCode,
                                    std::function<void(int64_t)> done) {
    done(ShowDeviceError(record, errorCode, showDialog, eventCode));
    return 0;
  }
  // The sender of that error went away: its dialog closes as Cancel closes it, the queue is
  // freed and no printer action follows; `done` is still called.
  virtual void AbortDeviceError(uint64_t /*number*/) {}
  // The monitor ends: every error is handled as by AbortDeviceError, the ones never shown are
  // answered 0, and errors that come later are answered 0 at once.
  virtual void AbortAllDeviceErrors() {}
  // Errors whose `done` is still to come.
  virtual size_t DeviceErrorsPending() const { return 0; }
  virtual void ShowCleanDialog(const StateInfoBytes& record) = 0;
  // mode 1 or 2; a request while the temperature dialog is open is ignored by the dialog side.
  virtual void ShowTempDialog(int mode, uint16_t lowerBound, uint16_t upperBound) = 0;
  // A raw reading for an open temperature dialog; nothing when none is open.
  virtual void TempReading(int32_t value) = 0;
  virtual void CloseTempDialog() = 0;
};

// Until the device dialogs exist: every request is answered with 0 and nothing opens.
class NoDeviceDialogs : public DeviceDialogs {
 public:
  int64_t ShowDeviceError(const StateInfoBytes&, uint32_t, bool, uint32_t) override { return 0; }
  void ShowCleanDialog(const StateInfoBytes&) override {}
  void ShowTempDialog(int, uint16_t, uint16_t) override {}
  void TempReading(int32_t) override {}
  void CloseTempDialog() override {}
};

}  // namespace kovo::smon
