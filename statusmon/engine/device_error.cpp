#include "statusmon/engine/device_error.h"

#include <optional>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/queue_hold.h"
#include "statusmon/engine/spooler.h"

namespace kovo::smon {

namespace {

constexpr uint32_t kRibbonError = 0x80103;
constexpr uint16_t kRibbonPanelQuery = 0x040A;
constexpr uint32_t kRelinkMessage = 1100;
constexpr uint8_t kJobStateQueuedActive = 3;
// The third option of a card printer with another job waiting.
constexpr int32_t kChoiceResetForOtherJob = 2;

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
  PrinterSession s(target, target.model < 19);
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

int32_t ShowDeviceError(const DeviceErrorArgs& args, ErrorDialogHost& host) {
  // The working copy with the error filled in.
  StateInfoBytes devErrInfo = args.record;
  PutField(devErrInfo, "dwErrCode", args.errorCode);
  PutField(devErrInfo, "bShowDlg", args.showDialog ? 1 : 0);
  if (args.messageCode == kRelinkMessage) PutField(devErrInfo, "bJustRelinkUsbOk", 1);
  const StateInfo info = ParseStateInfo(devErrInfo);
  const uint32_t model = info.dwDevModelSN;
  const PrinterTarget target = TargetOf(info, args.portName, 0);

  // The ribbon panel, which the driver cannot know.
  if (args.errorCode == kRibbonError && !IsSpcModel(model)) {
    if (std::optional<uint8_t> panel = ReadRibbonPanel(target))
      PutField(devErrInfo, "byRibbonColor", *panel);
  }

  // No parent window: the application's window handle means nothing to this desktop. The
  // dialog keeps its own copy of the record.
  ErrorDialogArgs dlgArgs;
  dlgArgs.model = model;
  dlgArgs.langFile = args.langFile;
  dlgArgs.modelExt = args.modelExt;
  dlgArgs.devErrInfo = &devErrInfo;
  dlgArgs.symbolicLink = info.szSymbolicLink;
  dlgArgs.portName = args.portName;
  CShowMsgDlgModel dialog(dlgArgs);

  // Nothing to show: the texts are composed and the driver goes on.
  if (!args.showDialog) {
    dialog.GetErrorString(args.errorCode, false);
    return 0;
  }

  // Whether a card printer holds another job that waits: the dialog's options depend on it,
  // and so does the restart below.
  const bool card = IsCardPrinter(model);
  bool otherJobQueued = false;
  std::optional<PrinterSession> session;
  if (card) {
    session.emplace(target, false);
    if (session->Open() == 0 && (args.errorCode < 19 || args.errorCode > 97)) {
      if (std::optional<bool> other = OtherJobQueued(*session, info.wFwJobId)) {
        otherJobQueued = *other;
        PutField(dialog.Record(), "bOtherJobQueued", otherJobQueued ? 1 : 0);
      }
    }
    session->Close();
  }

  // The queue takes no new job while the user decides, and the job that waits for the answer
  // keeps printing; its status is cleared in any case. A hold left by a monitor that died goes.
  if (!info.szPrinterName.empty()) FreeOrphanedHolds(info.szPrinterName);
  const bool holdQueue = !info.szPrinterName.empty() && info.byErrorMode != 0;
  if (holdQueue) HoldQueue(info.szPrinterName);
  host.RaiseStatusWindow();
  host.RunDialog(dialog);
  if (holdQueue) ReleaseQueue(info.szPrinterName);
  SetJobStatus(info.szPrinterName, info.dwSplJobId, kJobStatusClear, "");

  // The printer restarts so that the waiting job can go on, and the driver is told the
  // first option's answer whether or not the printer could be reached.
  int32_t nSelection = dialog.Selection();
  if (card && otherJobQueued && nSelection == kChoiceResetForOtherJob) {
    if (session->Open() == 0) {
      session->Cmd().DoCommand1(RESET_PRINTER, 1);
      TheClock().SleepMs(2000);
      session->Cmd().WaitBusy(250, false, true);
      session->Close();
    }
    nSelection = 1;
  }
  return nSelection;
}

}  // namespace kovo::smon
