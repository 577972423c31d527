/*
 * Drives the print status window from the job state record and from printer messages. OnCopyData
 * takes a new record and refills texts, counters and the progress range. OnPrinterMessage updates
 * record fields, counters, status text and device dialogs per message. OnErrorEvent opens a device
 * error dialog that answers later. Init must run first: it sets the timer id and the time base
 * that PumpTimer needs. PumpTimer turns elapsed wall time into OnTimer ticks that advance the bar
 * and blink the status text, and OnOk stops them.
 */
#include "statusmon/engine/status_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "statusmon/engine/driver_files.h"

namespace kovo::smon {
namespace {

std::string Printf(const char* fmt, auto... args) {
  // snprintf returns the length it wanted, or a negative value on error. The clamp to 0..63 keeps
  // a cut output at the 63 characters the buffer holds.
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// A total the driver side does not know is 0: the counter then shows the number alone, never
// "1 / 0".
std::string Counter(int current, int32_t total) {
  // Current 2 of 5 gives " 2 / 5"; with total 0 it gives " 2".
  return total > 0 ? Printf(" %d / %d", current, total) : Printf(" %d", current);
}

}  // namespace

CPrintStateModel::CPrintStateModel(StatusView& view, DeviceDialogs& dialogs,
                                   std::string printerName, std::string portName,
                                   std::string modelExt, bool hideDlg)
    : m_view(view),
      m_dialogs(dialogs),
      m_szPrinterName(std::move(printerName)),
      m_szPortName(std::move(portName)),
      m_szModelExt(std::move(modelExt)),
      m_bHideDlg(hideDlg) {}

void CPrintStateModel::Init(uint64_t nowMs) {
  m_view.ShowWindow(!m_bHideDlg);
  m_szIniFile = LanguageFilePath(m_szModelExt);
  // The language file and section are set before TranslateItems so the controls are translated
  // from them.
  m_Lang.SetIniFile(m_szIniFile);
  m_Lang.SetSection(kStatusSection);
  m_view.TranslateItems(m_Lang);
  // A non-zero id lets PumpTimer run, and nowMs is the time base its ticks are counted from.
  m_nTimerID = 1;
  m_lastTickMs = nowMs;
  m_view.BringToFront();
}

std::string CPrintStateModel::Title() const {
  return m_szPrinterName + " :: " + m_szPortName;
}

int32_t CPrintStateModel::Field32(StateFieldRef field) const {
  const uint8_t* p = m_StateInfo.data() + field.Offset();
  // Assembles the four bytes little-endian, the same order the record uses on the wire.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

void CPrintStateModel::SetField32(StateFieldRef field, int32_t v) {
  const size_t off = field.Offset();
  for (size_t i = 0; i < 4; ++i) m_StateInfo[off + i] = uint8_t(uint32_t(v) >> (8 * i));
}

uint8_t CPrintStateModel::Flag(StateFieldRef field) const {
  return m_StateInfo[field.Offset()];
}

std::string CPrintStateModel::FieldText(StateFieldRef field) const {
  return ReadNarrowText(std::span(m_StateInfo).subspan(field.Offset(), field.Width()));
}

void CPrintStateModel::ComputeStripTotal() {
  // Signed 32-bit arithmetic that wraps instead of overflowing, as the driver side computes it.
  const uint32_t product = uint32_t(Field32("nPlaneNeedTime")) * uint32_t(Field32("nTotalCopy")) *
                           uint32_t(Field32("nPlane")) * uint32_t(Field32("nTotalPage"));
  // Example: needTime 10, copies 2, planes 4, pages 3 give 240; prepare time 5 makes 245. Unsigned
  // multiplication wraps modulo 2^32 instead of being undefined.
  m_nStripTotal = int32_t(product + uint32_t(Field32("nPrepareTime")));
}

void CPrintStateModel::ShowPageCounter() {
  m_view.SetControlText(kIdPageCounter, Counter(m_nCurPage, Field32("nTotalPage")));
}

void CPrintStateModel::ShowCopyCounter() {
  m_view.SetControlText(kIdCopyCounter, Counter(m_nCurCopy, Field32("nTotalCopy")));
}

bool CPrintStateModel::OnCopyData(uint32_t id, std::span<const uint8_t> payload) {
  // Any other id returns false, telling the caller the data was not taken.
  if (id != kCopyDataStateInfo) return false;
  ApplyPayload(m_StateInfo, payload);

  // Visibility follows the record's bShowProgressbar each time, overriding the hideDlg given to
  // the constructor.
  if (Flag("bShowProgressbar")) {
    m_bHideDlg = false;
    m_view.ShowWindow(true);
  } else {
    m_bHideDlg = true;
    m_view.ShowWindow(false);
  }
  m_view.SetControlText(kIdInfoText, FieldText("szInfoText"));
  ShowPageCounter();
  ShowCopyCounter();
  m_view.SetControlText(kIdPrinterName, FieldText("szPrinterName"));
  m_view.SetControlText(kIdPortName, FieldText("szPortName"));
  m_view.SetControlText(kIdStatusText, "");

  ComputeStripTotal();
  // Each new record restarts the bar at zero over the newly computed total, and resets the rewind
  // mark with it.
  m_view.SetProgressRange(0, m_nStripTotal);
  m_view.SetProgressPos(0);
  m_nProgressPos = m_nProgressMark = 0;
  return true;
}

void CPrintStateModel::SetDeviceStatus(uint32_t state) {
  const char* text = nullptr;
  switch (state) {
    case 1:
      text = "Loading paper...";
      m_bProgressRunning = false;
      break;
    case 2:
      text = "Printing...";
      m_bProgressRunning = true;
      break;
    case 3:
      text = "Printing overcoating...";
      m_bProgressRunning = true;
      break;
    // State 4 only stops the bar and keeps the current text. An unknown state changes nothing
    // except that the current text passes through GetString again.
    case 4:
      m_bProgressRunning = false;
      break;
    case 5:
      text = "Processing data...";
      m_bProgressRunning = false;
      break;
    case 6:
      text = "Sending data...";
      m_bProgressRunning = false;
      break;
    case 0x400:
      text = "Printing...";
      m_bProgressRunning = true;
      break;
    case 0x2000000:
      text = "Ribbon out!";
      m_bProgressRunning = false;
      break;
    default:
      break;
  }
  if (text) m_strStatus = text;
  m_strStatus = m_Lang.GetString(m_strStatus);
  m_view.SetControlText(kIdStatusText, m_strStatus);
}

double CPrintStateModel::Degrees(uint32_t model, int32_t raw) {
  double offset = 13;
  switch (model) {
    case 41:
    case 57:
    case 65:
    case 69:
    case 72:
    case 73:
    case 78:
      offset = 30;
      break;
    case 49:
    case 52:
    case 53:
      offset = 25;
      break;
    default:
      break;
  }
  // Example: raw 100 gives 33.0 for an unlisted model and 50.0 for model 41.
  return double(raw) * 0.2 + offset;
}

int64_t CPrintStateModel::OnPrinterMessage(uint32_t code, int64_t value) {
  // v32 is the low 32 bits taken as signed, and low is the low 16 bits. For value 0x00030002, low
  // is 2 and value >> 16 is 3.
  const int32_t v32 = int32_t(uint32_t(uint64_t(value)));
  const uint16_t low = uint16_t(uint64_t(value));
  switch (code) {
    case MSG_SET_JOB_ID:
      SetField32("dwSplJobId", v32);
      break;
    case MSG_PRINT_ONE_PAGE:
      m_nCurPage = low;
      ShowPageCounter();
      // The mark is what MSG_RESTORE_PROGRESS rewinds to. The bar itself only moves again on the
      // next tick that advances it.
      m_nProgressMark = m_nProgressPos;
      break;
    case MSG_PRINT_ONE_COPY:
      m_nCurCopy = low;
      ShowCopyCounter();
      m_nProgressMark = m_nProgressPos;
      break;
    case MSG_RESTORE_PROGRESS:
      m_nProgressPos = m_nProgressMark;
      break;
    case MSG_JOB_FINISHED:
    case MSG_HIDE_DLG:
    case MSG_HIDE_DLG2:
      Hide();
      break;
    case MSG_DEVICE_STATUS:
      SetDeviceStatus(uint32_t(v32));
      break;
    case MSG_TEMPERATURE:
      // The dialogs receive every reading; the window shows it only when bShowTemperature is set.
      m_dialogs.TempReading(v32);
      if (Flag("bShowTemperature")) {
        m_nTemperature = v32;
        m_view.SetControlText(kIdTemperature,
                              Printf("%2.1f", Degrees(uint32_t(Field32("dwDevModelSN")), v32)));
        m_view.SetControlText(kIdTemperatureLabel, m_Lang.GetString("Temperature:"));
        m_view.ShowControl(kIdTemperatureLabel);
      }
      break;
    case MSG_CLOSE_TEMP_DLG:
      m_dialogs.CloseTempDialog();
      break;
    case MSG_RELINK_USB:
      // A non-zero value is appended to the reconnect text. Zero is handled as device status
      // 0x400, which shows printing and restarts the bar.
      if (v32 != 0) {
        m_strStatus = m_Lang.GetString("Trying to re-connect to device...") + Printf("%d", v32);
        m_view.SetControlText(kIdStatusText, m_strStatus);
        m_bProgressRunning = false;
      } else {
        SetDeviceStatus(0x400);
      }
      if (!Flag("bShowProgressbar")) Hide();
      break;
    case MSG_ADD_1_PAGE:
      SetField32("nTotalPage", low);
      ShowPageCounter();
      // A plane count of 0 is replaced with 4 so the strip total does not collapse to the prepare
      // time alone.
      if (Field32("nPlane") == 0) SetField32("nPlane", 4);
      ComputeStripTotal();
      m_view.SetProgressRange(0, m_nStripTotal);
      break;
    case MSG_RIBBON_COUNT:
      m_view.SetControlText(kIdRibbonCount, Printf("%d", v32));
      m_view.SetControlText(kIdRibbonLabel, m_Lang.GetString("Ribbon:"));
      m_view.ShowControl(kIdRibbonLabel);
      m_view.ShowControl(kIdRibbonCount);
      break;
    case MSG_SET_FLAG25:
      m_StateInfo[StateFieldRef("byFlag25").Offset()] = uint8_t(uint64_t(value));
      break;
    case MSG_SET_FW_JOB_ID:
      // Written low byte first, matching the record's little-endian wFwJobId.
      m_StateInfo[StateFieldRef("wFwJobId").Offset()] = uint8_t(low);
      m_StateInfo[StateFieldRef("wFwJobId").Offset() + 1] = uint8_t(low >> 8);
      break;
    case MSG_SHOW_ERROR_DLG:
    case MSG_SHOW_ERROR_DLG2:
    case MSG_SHOW_ERROR_DLG_RELINK: {
      // The bar pauses while the dialog is open. The dialog's choice is returned to the sender;
      // every other message returns 0.
      m_bProgressRunning = false;
      const int64_t choice = m_dialogs.ShowDeviceError(m_StateInfo, uint32_t(v32), true, code);
      if (!m_bHideDlg)
        m_bProgressRunning = true;
      else
        Hide();
      return choice;
    }
    case MSG_SHOW_CLEAN_DLG:
      m_dialogs.ShowCleanDialog(m_StateInfo);
      break;
    case MSG_SHOW_TEMP_DLG:
    case MSG_SHOW_TEMP_DLG2:
      m_dialogs.ShowTempDialog(code == MSG_SHOW_TEMP_DLG ? 1 : 2, low,
                               uint16_t(uint64_t(value) >> 16));
      break;
    default:
      break;
  }
  return 0;
}

uint64_t CPrintStateModel::OnErrorEvent(uint32_t code, int64_t value,
                                        std::function<void(int64_t)> answer) {
  m_bProgressRunning = false;
  // Counts open errors so that the window resumes only after the last one is answered.
  ++m_pendingErrors;
  const uint32_t errorCode = uint32_t(uint64_t(value));
  return m_dialogs.BeginDeviceError(m_StateInfo, errorCode, true, code,
                                    [this, answer = std::move(answer)](int64_t choice) {
                                      // The window goes on as after a dialog once no error waits
                                      // any more.
                                      if (--m_pendingErrors == 0) {
                                        if (!m_bHideDlg)
                                          m_bProgressRunning = true;
                                        else
                                          Hide();
                                      }
                                      answer(choice);
                                    });
}

void CPrintStateModel::OnTimer() {
  // Comparing in 64 bits keeps total minus 2 from overflowing. The bar stops two short of the
  // total: 243 of 245.
  if (m_bProgressRunning && int64_t(m_nProgressPos) < int64_t(m_nStripTotal) - 2) {
    ++m_nProgressPos;
    m_view.SetProgressPos(m_nProgressPos);
  }
  // Alternate ticks show and blank the status text, so it blinks at half the tick rate.
  m_view.SetControlText(kIdStatusText, m_bBlinkOn ? m_strStatus : std::string());
  m_bBlinkOn = !m_bBlinkOn;
}

uint32_t CPrintStateModel::TimerPeriodMs() {
  // A scale of 0 runs waits at once; a periodic timer still needs a floor so it never spins.
  return uint32_t(std::max(10.0, std::round(1000.0 * TimeScale())));
}

void CPrintStateModel::PumpTimer(uint64_t nowMs) {
  // Nothing runs after OnOk has cleared the id, or when the clock has not moved on.
  if (!m_nTimerID || nowMs <= m_lastTickMs) return;
  const uint64_t period = TimerPeriodMs();
  // After a long stall (a suspended machine) the estimate catches up at most an hour.
  const uint64_t due = std::min<uint64_t>((nowMs - m_lastTickMs) / period, 3600);
  if (due == 0) return;
  // The time base moves to the last whole period, keeping the remainder. Example: period 1000,
  // base 0, now 2500 gives 2 ticks and base 2000. Ticks beyond the cap of 3600 are dropped.
  m_lastTickMs = nowMs - (nowMs - m_lastTickMs) % period;
  for (uint64_t i = 0; i < due; ++i) OnTimer();
}

void CPrintStateModel::OnOk() {
  // Clearing the id stops PumpTimer before the dialog ends with result 1.
  m_nTimerID = 0;
  m_view.EndDialog(1);
}

}  // namespace kovo::smon
