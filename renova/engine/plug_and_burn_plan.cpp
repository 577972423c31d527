// One plug-and-burn printer: the checks that decide whether it is written, then its writes.

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "renova/engine/plan_executor.h"
#include "renova/engine/update_plan.h"
#include "renova/engine/write_plan.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

// Passes a plug-and-burn worker's write phases on to the window and turns them into the
// printer's row (percent sent, burn count-down), posted so that the worker never waits for it.
class PrinterRelay final : public RenovaView {
 public:
  PrinterRelay(RenovaView& view, PrinterReport& rep) : m_view(view), m_rep(rep) {}
  void OnWritePhase(const std::string& path, uint32_t phase, uint32_t value,
                    uint32_t total) override {
    m_view.OnWritePhase(path, phase, value, total);
    using P = PrinterReport::Phase;
    if (phase == kPhaseSending) {
      int pct = total ? static_cast<int>(uint64_t{value} * 100 / total) : 100;
      if (pct == m_rep.percentSent && m_rep.phase == P::kSending) return;
      m_rep.percentSent = pct;
      m_rep.phase = P::kSending;
    } else if (phase == kPhaseBurning) {
      m_rep.secondsLeft = value;
      m_rep.phase = P::kBurning;
    } else if (phase == kPhaseWaitingBack) {
      if (m_rep.phase == P::kWaitingBack) return;
      m_rep.phase = P::kWaitingBack;
    } else {
      return;
    }
    m_view.PostPrinterReport(m_rep);
  }

 private:
  RenovaView& m_view;
  PrinterReport& m_rep;
};

// Opens the printer and asks for its status until it answers (the write's open tries).
bool WaitUntilReady(CRenovaFn& fn) {
  CUsbLink link(fn.m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  for (uint32_t t = 0; t < kReadyTries; ++t) {
    if (fn.OpenDevice(link, cmd) == kOpenOk && cmd.DoCommand0(RDS_RSS) == kRcRead) return true;
    link.CloseUsb();
    TheClock().SleepMs(1000);
  }
  return false;
}

}  // namespace

bool RunPlugAndBurnPlan(const std::string& exeDir, const std::string& devicePath, RenovaView& view,
                        Backend* backend) {
  CRenovaFn fn;
  fn.m_pBackend = backend;
  PrinterReport rep;
  rep.devicePath = devicePath;
  auto report = [&](PrinterReport::Phase phase) {
    rep.phase = phase;
    view.PostPrinterReport(rep);
  };
  auto skip = [&](SkipReason why) {
    fn.m_bUpdatingFlash = false;
    rep.skip = why;
    report(PrinterReport::Phase::kSkipped);
    return false;
  };
  fn.SetExePath(exeDir, nullptr);
  // The row is there from the arrival on, so that no printer goes unseen.
  rep.model = PrinterModelName(devicePath, 0);
  report(PrinterReport::Phase::kChecking);
  if (!fn.IniFileExists()) return skip(SkipReason::kBadFiles);
  fn.m_dev.path = devicePath;
  TheClock().SleepMs(3000);

  // The files may have changed since the window checked them: what the checks would refuse
  // is not written.
  if (!fn.ReadFwSection(1) || !fn.GetFwInfo() || !fn.CheckNvramBlock())
    return skip(SkipReason::kBadFiles);
  fn.m_dev.g2Asic = !IsFirstGenController(fn.m_img.model);
  // Only a printer that the checks would open for this image is written: another model's
  // printer would be turned into this model.
  const uint32_t dev = ModelForImage(devicePath, fn.m_img.model);
  rep.model = PrinterModelName(devicePath, fn.m_img.model);
  if (dev == 0) return skip(SkipReason::kOtherModel);
  fn.m_dev.model = dev;
  fn.m_bUpdatingFlash = true;
  if (!WaitUntilReady(fn)) return skip(SkipReason::kNotReady);
  // A printer whose version cannot be read, or that runs newer firmware than the settings allow
  // to overwrite, is left alone; so is one that already runs the image's version (a printer
  // restarting after its burn comes back so and must not be written again).
  if (!fn.AskOldFwVersion()) return skip(SkipReason::kNoVersion);
  rep.versionBefore = fn.m_dev.fwVer;
  if (SameVersion(fn.m_dev.fwVer, fn.m_img.fwVer)) return skip(SkipReason::kUpToDate);
  if (RefusesDowngrade(fn)) return skip(SkipReason::kDowngradeRefused);
  rep.downgrade = CompareNoCase(fn.m_img.fwVer, fn.m_dev.fwVer.substr(0, 4)) < 0;

  PrinterRelay relay(view, rep);
  fn.m_pPhaseView = &relay;
  report(PrinterReport::Phase::kChecking);
  view.SendProgress(kProgressWorkerStart, 0);

  const PlanFacts facts{
      .set = fn.m_set, .img = fn.m_img, .dev = fn.m_dev, .colorTable = fn.m_szColorTableFile};
  const PlanResult r = RunWriteSteps(fn, PlanPlugAndBurn(facts), relay);
  const bool ok = r.ok;
  rep.versionAfter = r.versionAfter;
  rep.failure = r.failure;
  fn.m_bUpdatingFlash = false;
  rep.errorCode = fn.m_dwErrCode;
  report(ok ? PrinterReport::Phase::kDone : PrinterReport::Phase::kFailed);
  view.SendProgress(kProgressWorkerEnd, 0);
  return ok;
}

}  // namespace kovo
