#include "statusmon/engine/device_error.h"

#include <optional>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "statusmon/engine/error_dialog_codes.h"
#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/queue_hold.h"
#include "statusmon/engine/spooler.h"

namespace kovo::smon {

namespace {

constexpr uint16_t kRibbonPanelQuery = kAlert040A;
constexpr uint32_t kRelinkMessage = 1100;
constexpr uint8_t kJobStateQueuedActive = 3;
// The third option of a card printer with another job waiting.
constexpr int32_t kChoiceResetForOtherJob = 2;
// Longest wait for a restarted card printer to be ready.
constexpr uint32_t kBusyLimitMs = 5 * 60 * 1000;

void PutField(StateInfoBytes& record, const char* name, uint64_t value) {
  const StateField* f = FindStateField(name);
  if (!f) return;
  for (size_t i = 0; i < f->width; ++i)
    record[f->offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsCardPrinter(uint32_t model) {
  return models::kCardPrinter.Has(model, ModelTable::Monitor());
}

// The ribbon panel letter at payload byte 5, or nothing for any other byte.
std::optional<uint8_t> RibbonPanelCode(uint8_t letter) {
  switch (letter | 0x20) {
    case 'c':
      return 0x01;
    case 'm':
      return 0x02;
    case 'y':
      return 0x04;
    case 'k':
      return 0x08;
    case 'o':
      return 0x80;
    default:
      return std::nullopt;
  }
}

// Reads the panel of the loaded ribbon; nothing when the printer does not say.
std::optional<uint8_t> ReadRibbonPanel(const PrinterTarget& target) {
  PrinterSession s(target, IsFirstGenController(target.model));
  if (s.Open() != 0) return std::nullopt;
  std::optional<uint8_t> code;
  if (s.Cmd().DoCommand0(kRibbonPanelQuery) == kRcRead) {
    uint32_t n = 0;
    const uint8_t* p = s.Cmd().GetResponseData(&n);
    if (p && n > 5) code = RibbonPanelCode(p[5]);
  }
  s.Close();
  return code;
}

// Whether the printer holds another job than `ownJob` that is queued and active; nothing when
// the printer could not be asked.
std::optional<bool> OtherJobQueued(PrinterSession& s, uint16_t ownJob) {
  if (s.Cmd().QueryJobQueuedActive(0, nullptr, true) != kRcRead) return std::nullopt;
  uint32_t n = 0;
  const uint8_t* p = s.Cmd().GetResponseData(&n);
  if (!p || n == 0) return std::nullopt;
  bool other = false;
  // Jobs the count announces beyond the bytes received are not there to judge.
  for (uint32_t i = 0; i < p[0] && 4 + 4 * i < n; ++i) {
    const uint8_t* job = p + 1 + 4 * i;
    const uint16_t number = static_cast<uint16_t>(job[1] << 8 | job[2]);
    if (number != ownJob && job[3] == kJobStateQueuedActive) other = true;
  }
  return other;
}

}  // namespace

DeviceErrorRun::DeviceErrorRun(const DeviceErrorArgs& args) : m_args(args) {
  // The working copy with the error filled in.
  m_record = args.record;
  PutField(m_record, "dwErrCode", args.errorCode);
  PutField(m_record, "bShowDlg", args.showDialog ? 1 : 0);
  if (args.messageCode == kRelinkMessage) PutField(m_record, "bJustRelinkUsbOk", 1);
  m_queue = ParseStateInfo(m_record).szPrinterName;
}

DeviceErrorRun::~DeviceErrorRun() = default;

void DeviceErrorRun::Abort() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_abort = true;
  if (m_dialog) m_dialog->Abort();
}

void DeviceErrorRun::ReleaseQueue() {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_held) smon::ReleaseQueue(m_queue);
  m_held = false;
}

bool DeviceErrorRun::Prepare() {
  const StateInfo info = ParseStateInfo(m_record);
  const uint32_t model = info.dwDevModelSN;
  const PrinterTarget target = TargetOf(info, m_args.portName, 0);

  // The ribbon panel, which the driver cannot know.
  if (m_args.errorCode == kErrRibbonOut && !IsSpcModel(model)) {
    if (std::optional<uint8_t> panel = ReadRibbonPanel(target))
      PutField(m_record, "byRibbonColor", *panel);
  }

  // No parent window: the application's window handle means nothing to this desktop. The
  // dialog keeps its own copy of the record.
  ErrorDialogArgs dlgArgs;
  dlgArgs.model = model;
  dlgArgs.langFile = m_args.langFile;
  dlgArgs.modelExt = m_args.modelExt;
  dlgArgs.devErrInfo = &m_record;
  dlgArgs.symbolicLink = info.szSymbolicLink;
  dlgArgs.portName = m_args.portName;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_dialog = std::make_unique<CShowMsgDlgModel>(dlgArgs);
    if (m_abort) m_dialog->Abort();
  }

  // Nothing to show: the texts are composed and the driver goes on.
  if (!m_args.showDialog) {
    m_dialog->GetErrorString(m_args.errorCode, false);
    return false;
  }

  // Whether a card printer holds another job that waits: the dialog's options depend on it,
  // and so does the restart in Finish.
  if (IsCardPrinter(model)) {
    PrinterSession session(target, false);
    if (session.Open() == 0 && !IsTransportError(m_args.errorCode)) {
      if (std::optional<bool> other = OtherJobQueued(session, info.wFwJobId)) {
        m_otherJobQueued = *other;
        PutField(m_dialog->Record(), "bOtherJobQueued", m_otherJobQueued ? 1 : 0);
      }
    }
    session.Close();
  }

  // The queue takes no new job while the user decides, and the job that waits for the answer
  // keeps printing; its status is cleared in any case. A hold left by a monitor that died goes.
  if (!info.szPrinterName.empty()) FreeOrphanedHolds(info.szPrinterName);
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_held = !m_abort && !info.szPrinterName.empty() && info.byErrorMode != 0;
    if (m_held) HoldQueue(info.szPrinterName);
  }
  m_prepared = true;
  return true;
}

int32_t DeviceErrorRun::Finish(int32_t selection) {
  if (!m_prepared) return 0;
  m_prepared = false;
  const StateInfo info = ParseStateInfo(m_record);
  // The queue's status is cleared in any case.
  ReleaseQueue();
  SetJobStatus(info.szPrinterName, info.dwSplJobId, kJobStatusClear, "");

  // The printer restarts so that the waiting job can go on, and the driver is told the
  // first option's answer whether or not the printer could be reached. Nobody chose a restart
  // for an aborted dialog.
  int32_t nSelection = selection;
  if (m_otherJobQueued && nSelection == kChoiceResetForOtherJob) {
    if (!Aborted()) {
      PrinterSession session(TargetOf(info, m_args.portName, 0), false);
      // A printer stuck busy must not keep the next error waiting for ever.
      session.Cmd().SetBusyLimit(kBusyLimitMs);
      session.Cmd().m_DeviceInfo.lpbCancelJob = &m_abort;
      if (session.Open() == 0) {
        session.Cmd().DoCommand1(RESET_PRINTER, 1);
        TheClock().SleepMs(2000);
        session.Cmd().WaitBusy(250, false, true);
        session.Close();
      }
    }
    nSelection = 1;
  }
  return nSelection;
}

int32_t ShowDeviceError(const DeviceErrorArgs& args, ErrorDialogHost& host) {
  DeviceErrorRun run(args);
  if (!run.Prepare()) return 0;
  host.RaiseStatusWindow();
  host.RunDialog(run.Dialog());
  return run.Finish(run.Dialog().Selection());
}

}  // namespace kovo::smon
