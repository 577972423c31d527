#pragma once
// The status window's logic without a toolkit: the job record it holds, the driver side's events,
// the one-second timer, the counters, the progress estimate and the blinking status text. A
// window (StatusView) shows what it decides; DeviceDialogs opens the error, cleaning and
// temperature dialogs.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "localisation/multilang.h"
#include "statusmon/engine/messages.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/engine/status_view.h"

namespace kovo::smon {

inline constexpr const char* kStatusSection = "Printing_Status_Dialog";

class CPrintStateModel {
 public:
  CPrintStateModel(StatusView& view, DeviceDialogs& dialogs, std::string printerName,
                   std::string portName, std::string modelExt, bool hideDlg = true);

  // The window's initialisation: hidden start, language file, timer, title, foreground.
  void Init(uint64_t nowMs);
  // "printer :: port" of the command line.
  std::string Title() const;

  // A copy-data message; false when its identifier is not the job record's.
  bool OnCopyData(uint32_t id, std::span<const uint8_t> payload);
  // A printer event; the result goes back to the sender.
  int64_t OnPrinterMessage(uint32_t code, int64_t value);
  // An error event (1000, 1006, 1100) answered later through `answer`, after the errors before
  // it; returns the number for DeviceDialogs::AbortDeviceError (0: already answered).
  uint64_t OnErrorEvent(uint32_t code, int64_t value, std::function<void(int64_t)> answer);
  // One timer period.
  void OnTimer();
  // Runs every period that has passed since the last tick (the timer of the window calls this).
  void PumpTimer(uint64_t nowMs);
  // Timer period: one second through the time scale.
  static uint32_t TimerPeriodMs();
  // The OK command: the timer stops and the window closes.
  void OnOk();

  const CMultiLang& Lang() const { return m_Lang; }
  DeviceDialogs& Dialogs() { return m_dialogs; }
  const StateInfoBytes& Record() const { return m_StateInfo; }
  const std::string& IniFile() const { return m_szIniFile; }
  bool HideDlg() const { return m_bHideDlg; }
  bool TimerRunning() const { return m_nTimerID != 0; }
  int CurPage() const { return m_nCurPage; }
  int CurCopy() const { return m_nCurCopy; }
  int StripTotal() const { return m_nStripTotal; }
  int ProgressPos() const { return m_nProgressPos; }
  bool ProgressRunning() const { return m_bProgressRunning; }
  const std::string& StatusText() const { return m_strStatus; }
  int32_t Temperature() const { return m_nTemperature; }

  // The temperature shown for a raw reading of a model: value * 0.2 plus the model's offset.
  static double Degrees(uint32_t model, int32_t raw);

 private:
  int32_t Field32(StateFieldRef field) const;
  void SetField32(StateFieldRef field, int32_t v);
  uint8_t Flag(StateFieldRef field) const;
  std::string FieldText(StateFieldRef field) const;
  void ComputeStripTotal();
  void ShowPageCounter();
  void ShowCopyCounter();
  void SetDeviceStatus(uint32_t state);
  void Hide() { m_view.ShowWindow(false); }

  StatusView& m_view;
  DeviceDialogs& m_dialogs;
  std::string m_szPrinterName, m_szPortName, m_szModelExt, m_szIniFile;
  StateInfoBytes m_StateInfo{};
  bool m_bHideDlg;
  uint32_t m_nTimerID = 0;
  uint64_t m_lastTickMs = 0;
  int m_nCurPage = 1, m_nCurCopy = 1;
  int m_nStripTotal = 100;
  int m_nProgressPos = 0, m_nProgressMark = 0;
  int32_t m_nTemperature = 0;
  bool m_bBlinkOn = true;
  bool m_bProgressRunning = true;
  int m_pendingErrors = 0;
  CMultiLang m_Lang{Program::kMonitor};
  std::string m_strStatus;
};

}  // namespace kovo::smon
