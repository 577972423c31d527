// The update plans and the window logic that prepares them.

#include "renova/engine/update_plan.h"

#include <strings.h>

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

using Join = ViewMessage::Join;

// How long a plug-and-burn worker waits for an arrived printer to open and answer.
constexpr uint32_t kReadyTries = 30;

// Each key becomes one part of the message, and join tells the view how to set the parts apart.
void Say(RenovaView& v, std::initializer_list<const char*> keys, Join join = Join::kEmptyLine) {
  ViewMessage m;
  for (const char* k : keys) m.keys.emplace_back(k);
  m.join = join;
  v.SetMessage(m);
}

void SayFailure(RenovaView& v, const CRenovaFn& fn, const char* otherwise) {
  // The fatal 501FE error code replaces the second line the caller gave.
  Say(v, {"WriteFlashFail1", fn.m_dwErrCode == kErrFatal501FE ? "WriteFlashFail3" : otherwise});
}

bool StartsWith2(const std::string& s) {
  // A device version that starts with '2' selects the second-layout file and version in the plans
  // and the window.
  return !s.empty() && s[0] == '2';
}

// The CPU firmware write of both plans.
bool WriteCpu(CRenovaFn& fn) {
  // First-generation controllers take cpuFwFile and later ones cpuFwCodeFile. The wait in seconds
  // is cut to 16 bits.
  const std::string& file =
      IsFirstGenController(fn.m_img.model) ? fn.m_set.cpuFwFile : fn.m_set.cpuFwCodeFile;
  return fn.DoWriteFlash(fn.m_img.model, fn.m_img.model, file, "", 2,
                         static_cast<uint16_t>(fn.m_img.cpuWaitTime + fn.m_set.delay1), kKindCpu);
}

void Model19Rule(CRenovaFn& fn) {
  // Applies only when the device is model 19 and the image is not. The image is then written as
  // model 19, and its own model is kept in binModel.
  if (fn.m_dev.model == 19 && fn.m_img.model != 19) {
    fn.m_img.binModel = fn.m_img.model;
    fn.m_img.model = 19;
  }
}

std::string ChosenTable(const CRenovaFn& fn) {
  // Gives an empty table name when switching is off or no table was chosen.
  return fn.m_set.enableTableSwitch && !fn.m_szColorTableFile.empty() ? fn.m_szColorTableFile : "";
}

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
      // Computed in 64 bits because value times 100 can pass 32 bits. A value of 50 out of 200
      // gives 25, and a total of 0 counts as 100.
      int pct = total ? static_cast<int>(uint64_t{value} * 100 / total) : 100;
      // An unchanged percent in the sending phase is not posted again, so a write sent in many
      // small pieces does not flood the window.
      if (pct == m_rep.percentSent && m_rep.phase == P::kSending) return;
      m_rep.percentSent = pct;
      m_rep.phase = P::kSending;
    } else if (phase == kPhaseBurning) {
      // Every count-down value is posted, even a repeated one.
      m_rep.secondsLeft = value;
      m_rep.phase = P::kBurning;
    } else if (phase == kPhaseWaitingBack) {
      if (m_rep.phase == P::kWaitingBack) return;
      m_rep.phase = P::kWaitingBack;
    } else {
      // Other phases reach the window but leave the row as it is.
      return;
    }
    m_view.PostPrinterReport(m_rep);
  }

 private:
  RenovaView& m_view;
  PrinterReport& m_rep;
};

}  // namespace

bool DataSentNoticeDue(const CRenovaFn& fn, bool lastOk) {
  uint32_t dev = fn.m_dev.model;
  // True only after a successful write, only for a printer that is neither first generation nor
  // one of the intermediate-image models, and only when the settings say not to wait for the burn.
  return lastOk && !IsFirstGenController(dev) && !models::kIntermediateImage.Has(dev) &&
         fn.m_set.notWaitBurnOk;
}

bool RefusesDowngrade(const CRenovaFn& fn) {
  // Only the first four characters of the device version take part, so a printer at "1.12b" is
  // compared as "1.12". The image is refused when CompareNoCase orders its version before those
  // characters.
  return fn.m_set.disableOverwriteNewer &&
         CompareNoCase(fn.m_img.fwVer, fn.m_dev.fwVer.substr(0, 4)) < 0;
}

bool CypressVersionsMatch(const CRenovaFn& fn) {
  // The device's Cypress version is cut to four characters, as in RefusesDowngrade.
  std::string dev = fn.m_dev.cypressVer.substr(0, 4);
  return CompareNoCase(dev, fn.m_img.cypressVer) == 0;
}

std::string ShownNewVersion(const CRenovaFn& fn) {
  // The second-layout version is shown only when the image has one.
  if (models::kSecondLayout.Has(fn.m_img.model) && StartsWith2(fn.m_dev.fwVer) &&
      !fn.m_img.fwVer2M.empty())
    return fn.m_img.fwVer2M;
  return fn.m_img.fwVer;
}

std::string ShownModel(const CRenovaFn& fn) {
  return models::kQ2Series.Has(fn.m_img.model) ? "Kovo Q2 Series" : fn.m_img.modelName;
}

bool RunNormalPlan(CRenovaFn& fn, RenovaView& view, const NormalPlanOptions& opt) {
  Clock& clock = TheClock();
  fn.m_bUpdatingFlash = true;
  view.WorkerStarted();
  bool lastOk = false;
  bool controllerWritten = false;

  // Every path out of the plan goes through finish. That way the updating flag is cleared, the
  // window is told, and the data-sent notice and the auto exit happen exactly once.
  auto finish = [&]() {
    fn.m_bUpdatingFlash = false;
    uint32_t dev = fn.m_dev.model;
    view.WorkerFinished(!models::kCheckAfterData.Has(dev));
    if (DataSentNoticeDue(fn, lastOk)) view.PostProgress(kProgressDataSent, 0);
    if (opt.autoExit) view.PostExit();
    return lastOk;
  };

  // Intermediate image for old printers of two models.
  std::string inter = fn.m_set.exeDir + "/105_64k.bin";
  // Written only for those models, for a printer version below 1.05, and when the intermediate
  // image is present; otherwise the step is skipped without a message.
  if (models::kIntermediateImage.Has(fn.m_img.model) && VersionNumber(fn.m_dev.fwVer) < 1.05 &&
      IsReadableFile(inter)) {
    Say(view, {"WritingFlash1", "WritingFlash2"});
    // The table file is swapped for this write only and restored before the result is checked, so
    // later writes use the configured table even after a failure.
    std::string saved = fn.m_set.tableFile;
    fn.m_set.tableFile = fn.m_set.exeDir + "/pgm_tbl64kb.bin";
    lastOk = fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, inter, "", fn.m_set.writeType,
                             fn.m_set.delay2, kKindIntermediate);
    fn.m_set.tableFile = saved;
    if (!lastOk) {
      SayFailure(view, fn, "WriteFlashFail2");
      return finish();
    }
  }

  // Controller board first, when the board takes it.
  if (fn.m_set.controller1st) {
    // Board types other than 1 and 2 skip the controller write.
    int board = fn.CheckCardBoardType();
    if (board == 1 || board == 2) {
      Say(view, {"WritingFlash1", "WritingFlash2"});
      const std::string& file = board == 1 ? fn.m_set.controllerFile1 : fn.m_set.controllerFile2;
      lastOk = fn.DoWriteFlash(fn.m_dev.model, fn.m_dev.model, file, "", fn.m_set.writeType,
                               fn.m_set.delay1, kKindController);
      // From here the image model follows the device, and the image's own model is kept in
      // binModel for the later writes.
      fn.m_img.binModel = fn.m_img.model;
      fn.m_img.model = fn.m_dev.model;
      controllerWritten = true;
      if (!lastOk) {
        if (fn.m_dwErrCode == kErrControllerSlow)
          Say(view, {"WriteCBFail1", "WriteCBFail2", "WriteCBFail3", "WriteCBFail4"},
              Join::kEachLine);
        else
          SayFailure(view, fn, "WriteFlashFail2");
        return finish();
      }
      // Five seconds pass before the next write to the printer.
      clock.SleepMs(5000);
    }
  }

  if (opt.model19Set) {
    Say(view, {"WritingFlash1", "WritingFlash2"});
    // This write's result is not kept in lastOk, and the plan continues either way.
    fn.DoWriteFlash(fn.m_dev.model, fn.m_dev.model, fn.m_set.oeeFwFile, "", fn.m_set.writeType,
                    fn.m_set.delay1, kKindOee);
    fn.m_img.binModel = fn.m_img.model;
    fn.m_img.model = fn.m_dev.model;
  } else if (fn.m_set.cpu1st) {
    Say(view, {"WritingFlashCpu1", "WritingFlashCpu2"});
    lastOk = WriteCpu(fn);
    if (!lastOk) {
      Say(view, {"WriteFlashCpuFail1",
                 fn.m_dwErrCode == kErrFatal501FE ? "WriteFlashFail3" : "WriteFlashCpuFail2"});
      return finish();
    }
    Say(view, {"WriteFlashCpuDone"});
    // A ten-second count-down, one message per second, runs before the NVRAM and main writes.
    for (int n = 10; n >= 1; --n) {
      ViewMessage m{{"WaitBeforeWriteFlash"}, Join::kEmptyLine, std::to_string(n)};
      view.SetMessage(m);
      clock.SleepMs(1000);
    }
  } else {
    Model19Rule(fn);
  }

  fn.SetNvramVariantFlag();
  // A failed NVRAM write ends the plan before the update flag is set.
  if (!fn.WriteNvramBlock()) {
    Say(view, {"NotValidFwFile1", "NotValidFwFile2"});
    return finish();
  }
  // The flag is set before the main write and cleared only after that write succeeded.
  fn.SetUpdateFlag(true);
  Say(view, {"WritingFlash1", "WritingFlash2", "DoNotPowerOff", "DoNotOpenCloseDoor"},
      Join::kSingleLine);
  std::string table = ChosenTable(fn);
  // The power warning is shown during the main write when a controller write happened and the
  // board type now reads 0. It is cleared afterwards.
  bool warned = controllerWritten && fn.CheckCardBoardType() == 0;
  if (warned) view.SetWarning(kPowerWarning);

  if (models::kBinModelFollowsDevice.Has(fn.m_img.model)) fn.m_img.binModel = fn.m_img.model;
  // The sum is cut to 16 bits, the width the write takes.
  uint16_t seconds = static_cast<uint16_t>(fn.m_set.delay2 + fn.m_img.waitTime);
  if (models::kSecondLayout.Has(fn.m_img.model) && StartsWith2(fn.m_dev.fwVer))
    lastOk = fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, fn.m_set.fw2MFile, table,
                             fn.m_set.writeType, seconds, kKind2M);
  else
    lastOk = fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, fn.m_set.fwFile, table,
                             fn.m_set.writeType, seconds, kKindMain);
  if (warned) view.SetWarning("");
  // What the printer reported after its burn, not what it ran before.
  for (const PrinterOutcome& o : fn.m_printerOutcomes)
    if (lastOk && o.verified && !o.versionAfter.empty()) {
      fn.m_dev.fwVer = o.versionAfter;
      view.ShowDeviceVersions(fn.m_dev.fwVer, fn.m_dev.fwVerSa);
    }

  uint32_t e = fn.m_dwErrCode;
  // For these image models the done message is chosen unless one of the three fatal codes was set,
  // even when lastOk is false.
  if (models::kCheckAfterData.Has(fn.m_img.model) && e != kErrFatal30302 && e != kErrFatal30402 &&
      e != kErrFatal501FE) {
    Say(view, {"WriteFlashDone3", "WriteFlashDone4"});
  } else if (lastOk) {
    Say(view, {"WriteFlashDone"});
  } else if (models::kCheckAfterData.Has(fn.m_dev.model)) {
    SayFailure(view, fn, "WriteFlashFail4");
  } else {
    Say(view, {"WriteFlashFail1", "WriteFlashFail2"});
  }

  if (lastOk) {
    // Cleared only here, so a failed main write leaves the flag set.
    fn.SetUpdateFlag(false);
    if (fn.m_set.updateCypressFw) {
      Say(view, {"WritingCypress1", "WritingCypress2"});
      // Runs only after a successful main write and uses the same wait. Its result becomes the
      // plan's result.
      lastOk = fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, fn.m_set.cypressCodeFile, "",
                               fn.m_set.writeType, seconds, kKindCypress);
      if (lastOk)
        Say(view, {"WriteFlashDone"});
      else
        Say(view, {"WriteFlashFail1", "WriteFlashFail2"});
    }
  }
  return finish();
}

namespace {

// Opens the printer and asks for its status until it answers (the write's open tries).
bool WaitUntilReady(CRenovaFn& fn) {
  // Each wait uses its own link and command, not the window's persistent link.
  CUsbLink link(fn.m_pBackend);
  CVelCmd cmd(Program::kUpdater);
  cmd.SetLink(&link);
  for (uint32_t t = 0; t < kReadyTries; ++t) {
    // The printer is ready only when it opens and the status command returns kRcRead. Otherwise
    // the link is closed and the open is retried a second later, for about kReadyTries seconds in
    // all.
    if (fn.OpenDevice(link, cmd) == kOpenOk && cmd.DoCommand0(RDS_RSS) == kRcRead) return true;
    link.CloseUsb();
    TheClock().SleepMs(1000);
  }
  return false;
}

}  // namespace

bool RunPlugAndBurnPlan(const std::string& exeDir, const std::string& devicePath, RenovaView& view,
                        Backend* backend) {
  Clock& clock = TheClock();
  CRenovaFn fn;
  fn.m_pBackend = backend;
  PrinterReport rep;
  rep.devicePath = devicePath;
  // Each report posts the row as it stands, so fields set before the call are included.
  auto report = [&](PrinterReport::Phase phase) {
    rep.phase = phase;
    view.PostPrinterReport(rep);
  };
  // Every skip clears the updating flag, marks the row skipped with its reason and makes the plan
  // return false.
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
  fn.m_set.plugAndBurn = true;
  fn.m_dev.path = devicePath;
  // Waits three seconds after the arrival before the files are read.
  clock.SleepMs(3000);

  // The files may have changed since the window checked them: what the checks would refuse
  // is not written.
  if (!fn.ReadFwSection(1) || !fn.GetFwInfo() || !fn.CheckNvramBlock())
    return skip(SkipReason::kBadFiles);
  // The section may say otherwise; this worker always talks to its own printer by path.
  fn.m_set.plugAndBurn = true;
  fn.m_dev.path = devicePath;
  fn.m_dev.g2Asic = !IsFirstGenController(fn.m_img.model);
  // Only a printer that the checks would open for this image is written: another model's
  // printer would be turned into this model.
  const uint32_t dev = ModelForImage(devicePath, fn.m_img.model);
  rep.model = PrinterModelName(devicePath, fn.m_img.model);
  // ModelForImage gives 0 for a printer that the checks would not open for this image.
  if (dev == 0) return skip(SkipReason::kOtherModel);
  fn.m_dev.model = dev;
  fn.m_bUpdatingFlash = true;
  if (!WaitUntilReady(fn)) return skip(SkipReason::kNotReady);
  // A printer whose version cannot be read, or that runs newer firmware than the settings allow
  // to overwrite, is left alone; so is one that already runs the image's version (a printer
  // restarting after its burn comes back so and must not be written again).
  if (!fn.AskOldFwVersion()) return skip(SkipReason::kNoVersion);
  rep.versionBefore = fn.m_dev.fwVer;
  // The checks run in this order, so a current printer counts as up to date even when the settings
  // refuse downgrades.
  if (SameVersion(fn.m_dev.fwVer, fn.m_img.fwVer)) return skip(SkipReason::kUpToDate);
  if (RefusesDowngrade(fn)) return skip(SkipReason::kDowngradeRefused);
  // The same comparison as RefusesDowngrade, minus its setting. Reaching this line, it is true
  // only for a downgrade the settings allow.
  rep.downgrade = CompareNoCase(fn.m_img.fwVer, fn.m_dev.fwVer.substr(0, 4)) < 0;

  PrinterRelay relay(view, rep);
  // From here on, write phases reach the row through the relay. fn keeps a pointer to the relay,
  // which lives until the plan returns.
  fn.m_pPhaseView = &relay;
  report(PrinterReport::Phase::kChecking);
  view.SendProgress(kProgressWorkerStart, 0);

  // Both wait times are zeroed for these device models.
  if (models::kNoWaitTimePlugAndBurn.Has(fn.m_dev.model))
    fn.m_img.waitTime = fn.m_img.cpuWaitTime = 0;
  if (fn.m_set.updateCypressFw && CypressVersionsMatch(fn)) fn.m_set.updateCypressFw = false;

  bool ok = true;
  if (fn.m_set.cpu1st) {
    ok = WriteCpu(fn);
    if (!ok) rep.failure = WriteFailure::kCpuWrite;
    // Ten seconds pass after a CPU write before the NVRAM write.
    if (ok) clock.SleepMs(10000);
  } else {
    Model19Rule(fn);
  }
  if (ok) {
    fn.SetNvramVariantFlag();
    ok = fn.WriteNvramBlock();
  }
  if (ok) {
    fn.SetUpdateFlag(true);
    uint16_t seconds = static_cast<uint16_t>(fn.m_img.waitTime + fn.m_set.delay2);
    ok = fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, fn.m_set.fwFile, ChosenTable(fn),
                         fn.m_set.writeType, seconds, kKindMain);
    // The last outcome's version is reported and, on failure, its failure reason.
    for (const PrinterOutcome& o : fn.m_printerOutcomes) {
      rep.versionAfter = o.versionAfter;
      if (!ok) rep.failure = o.failure;
    }
    // An image-file error overrides the outcome's reason. When there is still no reason, error
    // codes above kRcNoLink count as a device error and all others as the printer not coming back.
    if (!ok && fn.m_dwErrCode == kErrImageFile) rep.failure = WriteFailure::kImageFile;
    if (!ok && rep.failure == WriteFailure::kNone)
      rep.failure =
          fn.m_dwErrCode > kRcNoLink ? WriteFailure::kDeviceError : WriteFailure::kNotBack;
    // A printer that came back running something else did not take the image.
    if (ok && !rep.versionAfter.empty() && !SameVersion(rep.versionAfter, fn.m_img.fwVer)) {
      ok = false;
      rep.failure = WriteFailure::kOldVersion;
    }
    if (ok) {
      fn.SetUpdateFlag(false);
      // The Cypress write's result does not change ok.
      if (fn.m_set.updateCypressFw)
        fn.DoWriteFlash(fn.m_img.model, fn.m_img.binModel, fn.m_set.cypressCodeFile, "",
                        fn.m_set.writeType, seconds, kKindCypress);
    }
  }
  fn.m_bUpdatingFlash = false;
  // The error code is reported whatever the outcome, including 0.
  rep.errorCode = fn.m_dwErrCode;
  report(ok ? PrinterReport::Phase::kDone : PrinterReport::Phase::kFailed);
  view.SendProgress(kProgressWorkerEnd, 0);
  return ok;
}

// --- the window's logic ---

CRenovaSession::CRenovaSession(RenovaView* view, Backend* backend)
    : m_view(view), m_backend(backend) {
  m_fn.m_pBackend = backend;
  m_pLink = std::make_unique<CUsbLink>(backend);
}

CRenovaSession::~CRenovaSession() {
  // Joining here keeps a running worker, which uses this object, from outliving it, and keeps a
  // joinable thread from being destroyed.
  if (m_worker.joinable()) m_worker.join();
}

bool CRenovaSession::Open(const std::string& exeDir) {
  m_fn.SetExePath(exeDir, m_view);
  if (!m_fn.IniFileExists()) {
    Say(*View(), {"NoIniFile1", "NoIniFile2"});
    View()->EnableStart(false);
    return false;
  }
  return CheckWithSectionFallback();
}

bool CRenovaSession::CheckWithSectionFallback() {
  // Section 1 is tried first, and section 2 only when supportModel2 is set.
  m_nSection = 1;
  if (InitCheck(1)) return true;
  if (!m_fn.m_set.supportModel2) return false;
  m_nSection = 2;
  if (InitCheck(2)) return true;
  // When section 2 fails too, section 1 is checked again. The window then shows section 1's
  // messages and state, and m_nSection ends at 1.
  m_nSection = 1;
  return InitCheck(1);
}

bool CRenovaSession::InitCheck(int index) {
  RenovaView& v = *View();
  if (!m_fn.ReadFwSection(index)) {
    Say(v, {"NoFwFile1", "NoFwFile2"});
    v.EnableStart(false);
    return false;
  }
  // The button is shown before the image checks, and a failed check then disables it.
  v.ShowColorModeButton(m_fn.m_set.enableTableSwitch);
  if (!m_fn.GetFwInfo() || !m_fn.CheckNvramBlock()) {
    Say(v, {"NotValidFwFile1", "NotValidFwFile2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    return false;
  }
  v.ShowModel(ShownModel(m_fn));
  v.ShowNewVersion(m_fn.m_img.fwVer);
  m_fn.m_dev.g2Asic = !IsFirstGenController(m_fn.m_img.model);
  if (!OpenUsbConnection(m_fn.m_img.model)) {
    Say(v, {"Disconnected1", "Disconnected2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    // Printers of other models are still listed, each with why it is left alone.
    if (m_fn.m_set.plugAndBurn) HandAttachedPrinters();
    return false;
  }
  if (m_fn.m_set.plugAndBurn) {
    HandAttachedPrinters();
    // In plug-and-burn mode the window writes nothing itself; the workers do the writing.
    return true;
  }
  std::string text;
  if (!m_fn.CheckDeviceAtStartup(&text)) {
    // A device that fails the startup check loses the table switch for this session.
    m_fn.m_set.enableTableSwitch = false;
    v.ShowColorModeButton(false);
  }
  SayReady();
  v.EnableStart(true);
  ApplyDowngradeRule();
  // Cypress firmware that is already current is not written again, and its row is hidden.
  if (m_fn.m_set.updateCypressFw && CypressVersionsMatch(m_fn)) m_fn.m_set.updateCypressFw = false;
  if (m_fn.m_set.updateCypressFw)
    v.ShowCypressRow(true, m_fn.m_img.cypressVer, m_fn.m_dev.cypressVer);
  else
    v.ShowCypressRow(false, "", "");
  v.ShowStandaloneRow(m_fn.m_set.showSaVersion, m_fn.m_img.fwVerSa, m_fn.m_dev.fwVerSa);
  // Replaces the version just shown when the printer uses the second layout.
  if (models::kSecondLayout.Has(m_fn.m_img.model) && StartsWith2(m_fn.m_dev.fwVer) &&
      !m_fn.m_img.fwVer2M.empty())
    v.ShowNewVersion(m_fn.m_img.fwVer2M);
  return true;
}

void CRenovaSession::SayReady() {
  // START stays possible for a current printer, but not as if it brought anything new.
  if (SameVersion(m_fn.m_dev.fwVer, ShownNewVersion(m_fn)))
    Say(*View(), {"UpToDate1", "UpToDate2"});
  else
    Say(*View(), {"Ready", "Ready2"});
}

void CRenovaSession::ReconnectAfterWorker(bool ok) {
  RenovaView& v = *View();
  // After a failure the printer may still be burning or restarting: it gets the write's open
  // tries before it counts as gone. After a success its return runs the checks.
  const uint32_t tries = ok ? 1 : kReadyTries;
  // A device model of 0 means no printer was found, so nothing is tried.
  for (uint32_t t = 0; t < tries && m_fn.m_dev.model != 0; ++t) {
    m_pLink->CloseUsb();
    if (m_pLink->OpenUsb(m_fn.m_dev.model, 1, kEnumMode, kOpenMode) == kOpenOk) {
      v.WatchForRemoval(*m_pLink);
      return;
    }
    // There is no wait after the last try.
    if (t + 1 < tries) TheClock().SleepMs(1000);
  }
  // Nothing to write to: START waits for the printer's return, which runs the checks again.
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  v.WatchForArrival();
  if (ok) return;  // restarting after its burn
  v.ShowDeviceMissing();
  Say(v, {"WriteFlashFail1", "Disconnected1", "Disconnected2"});
}

void CRenovaSession::HandAttachedPrinters() {
  RenovaView& v = *View();
  // This link is used only to list the devices through the backend.
  CUsbLink link(m_backend);
  // Every printer attached now gets a worker, not only the one the checks found.
  for (const DeviceEntry& d : link.GetBackend().Enumerate()) v.StartPlugAndBurnWorker(d.path);
}

bool CRenovaSession::ApplyDowngradeRule() {
  // Returns true when nothing is refused, so callers carry on.
  if (!RefusesDowngrade(m_fn)) return true;
  RenovaView& v = *View();
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  Say(v, {"CanNotDowngrade"});
  return false;
}

bool CRenovaSession::OpenUsbConnection(uint32_t model) {
  RenovaView& v = *View();
  auto tryOpen = [&](uint32_t m) {
    {
      // The scratch link is opened, then closed at the end of this block, before the persistent
      // link opens the same model.
      CUsbLink scratch(m_backend);
      CVelCmd cmd(Program::kUpdater);
      cmd.SetLink(&scratch);
      scratch.OpenUsb(m, 1, kEnumMode, kOpenMode);
    }
    m_pLink->CloseUsb();
    // Set before the open, so later code sees the model that was tried. When both opens fail, it
    // is reset to 0.
    m_fn.m_dev.model = m;
    return m_pLink->OpenUsb(m, 1, kEnumMode, kOpenMode) == kOpenOk;
  };
  bool ok = tryOpen(model);
  // A later-generation image falls back to a printer of model 19.
  if (!ok && !IsFirstGenController(model)) ok = tryOpen(19);
  if (!ok) {
    m_fn.m_dev.model = 0;
    v.ShowDeviceMissing();
    v.WatchForArrival();
    return false;
  }
  if (m_fn.m_set.plugAndBurn) {
    // The persistent link's device path becomes the plug-and-burn path.
    m_szPlugPath = m_pLink->m_szSymbolicLink;
    m_fn.m_dev.path = m_szPlugPath;
  }
  // Versions are shown only when they could be read and the view is up.
  if (m_fn.AskOldFwVersion() && v.IsUp())
    v.ShowDeviceVersions(m_fn.m_dev.fwVer, m_fn.m_dev.fwVerSa);
  // In plug-and-burn mode the window waits for more printers; otherwise it watches for the removal
  // of this one.
  if (m_fn.m_set.plugAndBurn)
    v.WatchForArrival();
  else
    v.WatchForRemoval(*m_pLink);
  return true;
}

void CRenovaSession::ClosePersistentLink() {
  m_pLink->CloseUsb();
}

bool CRenovaSession::PrepareStart() {
  RenovaView& v = *View();
  ClosePersistentLink();
  // Cleared first, so any refusal below leaves StartNormalWorker unable to start.
  m_bStartAllowed = false;
  // The files may have changed since the checks: what they would refuse now is not written.
  if (!m_fn.ReadFwSection(m_nSection)) {
    Say(v, {"NoFwFile1", "NoFwFile2"});
    v.EnableStart(false);
    return false;
  }
  if (!m_fn.GetFwInfo() || !m_fn.CheckNvramBlock()) {
    Say(v, {"NotValidFwFile1", "NotValidFwFile2"});
    v.EnableStart(false);
    v.EnableColorModeButton(false);
    return false;
  }
  // Wait times are zeroed for device models in kNoWaitTime and for image models in
  // kNoWaitTimeImage.
  if (models::kNoWaitTime.Has(m_fn.m_dev.model) || models::kNoWaitTimeImage.Has(m_fn.m_img.model))
    m_fn.m_img.waitTime = m_fn.m_img.cpuWaitTime = 0;
  v.ShowModel(ShownModel(m_fn));
  v.ShowNewVersion(ShownNewVersion(m_fn));
  m_fn.AskOldFwVersion();
  // Taken after the version is asked again. When it is set, RunNormalPlan writes the OEE image
  // instead of taking the CPU step or Model19Rule.
  m_bModel19Set = m_fn.m_dev.model == 19;
  if (!ApplyDowngradeRule()) return false;
  m_fn.GetTphCompensationTable();
  if (m_fn.m_set.updateCypressFw && CypressVersionsMatch(m_fn)) m_fn.m_set.updateCypressFw = false;
  m_bStartAllowed = true;
  return true;
}

bool CRenovaSession::StartNormalWorker(bool autoExit) {
  // Assigning to a joinable std::thread would terminate the program, so an earlier worker is
  // joined first.
  if (m_worker.joinable()) m_worker.join();
  if (!m_bStartAllowed) return false;
  // Allows one START for each successful PrepareStart.
  m_bStartAllowed = false;
  NormalPlanOptions opt{m_bModel19Set, autoExit};
  m_bWorkerRunning = true;
  m_workerThreadActive = true;
  // The worker reaches m_fn and the view through this; the destructor and JoinWorker join it.
  m_worker = std::thread([this, opt] {
    bool ok = RunNormalPlan(m_fn, *View(), opt);
    m_workerResult = ok;
    // After the data-sent notice the printer is still burning and the window closes: device
    // notices stay ignored. Every other end lets them through again.
    if (!DataSentNoticeDue(m_fn, ok)) {
      ReconnectAfterWorker(ok);
      m_bWorkerRunning = false;
    }
    m_workerThreadActive = false;
  });
  return true;
}

void CRenovaSession::OnDeviceArrival() {
  // Ignored while a worker runs, in plug-and-burn mode, or when a printer is already open.
  if (m_bWorkerRunning || m_fn.m_set.plugAndBurn || m_pLink->IsOpen()) return;
  RenovaView& v = *View();
  // Its result is not checked here; OpenUsbConnection below decides whether the window becomes
  // ready.
  CheckWithSectionFallback();
  if (!OpenUsbConnection(m_fn.m_img.model)) return;
  SayReady();
  v.EnableStart(!m_bWorkerRunning);
  if (!ApplyDowngradeRule()) return;
  std::string text;
  if (!m_fn.CheckDeviceAtStartup(&text)) {
    m_fn.m_set.enableTableSwitch = false;
    v.ShowColorModeButton(false);
  } else if (m_fn.m_set.enableTableSwitch) {
    v.ShowColorModeButton(true);
    v.EnableColorModeButton(true);
  }
}

void CRenovaSession::OnDeviceRemoval(const std::string& devicePath) {
  // Only an open link is closed, and only when the removed device has the link's own path,
  // compared without regard to case.
  if (m_bWorkerRunning || m_fn.m_set.plugAndBurn || !m_pLink->IsOpen()) return;
  if (strcasecmp(devicePath.c_str(), m_pLink->m_szSymbolicLink.c_str()) != 0) return;
  RenovaView& v = *View();
  m_pLink->CloseUsb();
  Say(v, {"Disconnected1", "Disconnected2"});
  v.EnableStart(false);
  v.EnableColorModeButton(false);
  v.ShowDeviceMissing();
  v.WatchForArrival();
}

bool CRenovaSession::RunPreheatAction(bool checksOk) {
  // From version 1.15 on, or when the checks failed, TurnOffPreheat gets true and the method
  // returns true. Older versions get false, and the method returns false.
  if (!checksOk || VersionNumber(m_fn.m_dev.fwVer.substr(0, 4)) >= 1.15) {
    m_fn.TurnOffPreheat(true);
    return true;
  }
  m_fn.TurnOffPreheat(false);
  return false;
}

bool CRenovaSession::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
  return m_workerResult;
}

// --- plug-and-burn workers ---

bool PlugAndBurnPool::Arrive(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mu);
  Entry* free = nullptr;
  for (Entry& e : m_entries) {
    // Paths are compared without regard to case. A state of 0 means running, 1 success and 2
    // failure.
    if (strcasecmp(e.path.c_str(), path.c_str()) == 0) {
      // A second arrival for a printer that is still being written is ignored.
      if (*e.state == 0) return false;  // its worker still runs
      if (e.thread.joinable()) e.thread.join();
      // The ended worker's result is recorded before its entry is freed for reuse.
      m_results.push_back(*e.state == 1);
      e.path.clear();
    }
    // The first free entry is chosen, which may be the one just freed for this same path.
    if (e.path.empty() && !free) free = &e;
  }
  if (!free) {
    // The pool grows up to kMaxWorkers entries.
    if (m_entries.size() >= kMaxWorkers) {
      // Reuse an entry whose worker has ended; with every entry busy the arrival is ignored.
      for (Entry& e : m_entries)
        if (*e.state != 0) {
          if (e.thread.joinable()) e.thread.join();
          m_results.push_back(*e.state == 1);
          free = &e;
          break;
        }
      if (!free) return false;
    } else {
      m_entries.emplace_back();
      free = &m_entries.back();
    }
  }
  free->path = path;
  // Each worker gets a new shared state, so a thread from an earlier use of the entry cannot write
  // into this worker's state.
  free->state = std::make_shared<std::atomic<int>>(0);
  auto state = free->state;
  std::string dir = m_dir;
  RenovaView* view = &m_view;
  Backend* backend = m_backend;
  // The thread captures copies and the shared state, not the entry, so entries may move when the
  // vector grows.
  free->thread = std::thread([dir, path, view, backend, state] {
    *state = RunPlugAndBurnPlan(dir, path, *view, backend) ? 1 : 2;
  });
  return true;
}

void PlugAndBurnPool::JoinAll() {
  std::lock_guard<std::mutex> lock(m_mu);
  for (Entry& e : m_entries) {
    if (e.thread.joinable()) {
      e.thread.join();
      // Every ended worker's result is recorded, and every path is cleared, so Running then counts
      // none.
      m_results.push_back(*e.state == 1);
    }
    e.path.clear();
  }
}

size_t PlugAndBurnPool::Running() {
  std::lock_guard<std::mutex> lock(m_mu);
  size_t n = 0;
  // An entry counts as running when it holds a path and its state is still 0.
  for (const Entry& e : m_entries)
    if (!e.path.empty() && *e.state == 0) ++n;
  return n;
}

bool PlugAndBurnPool::RunningFor(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mu);
  for (const Entry& e : m_entries)
    if (*e.state == 0 && strcasecmp(e.path.c_str(), path.c_str()) == 0) return true;
  return false;
}

std::vector<bool> PlugAndBurnPool::Results() {
  std::lock_guard<std::mutex> lock(m_mu);
  // Returns a copy, with the results in the order they were recorded.
  return m_results;
}

}  // namespace kovo
