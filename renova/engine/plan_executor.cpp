// One executor for every write plan.

#include "renova/engine/plan_executor.h"

#include "model/model_groups.h"
#include "platform/clock.h"
#include "protocol/velcmd.h"

namespace kovo {

namespace {

using Join = ViewMessage::Join;

// The fatal-error line when m_dwErrCode is kErrFatal501FE, else `otherwise`.
const char* FatalOr(const CRenovaFn& fn, const char* otherwise) {
  return fn.m_dwErrCode == kErrFatal501FE ? "WriteFlashFail3" : otherwise;
}

// kMainOutcome speaks for success and failure alike; every other text is shown only when the step
// failed.
void SayAfter(RenovaView& v, const CRenovaFn& fn, const WriteStep& s, bool ok) {
  switch (s.sayAfter) {
    case StepText::kNone:
      return;
    case StepText::kMainOutcome: {
      const uint32_t e = fn.m_dwErrCode;
      // A kCheckAfterData model without one of the three fatal codes gets the check-afterwards
      // texts even when ok is false; note the step's model here, the printer's model below.
      if (models::kCheckAfterData.Has(s.write.model) && e != kErrFatal30302 &&
          e != kErrFatal30402 && e != kErrFatal501FE)
        Say(v, {"WriteFlashDone3", "WriteFlashDone4"});
      else if (ok)
        Say(v, {"WriteFlashDone"});
      else if (models::kCheckAfterData.Has(fn.m_dev.model))
        Say(v, {"WriteFlashFail1", FatalOr(fn, "WriteFlashFail4")});
      else
        Say(v, {"WriteFlashFail1", "WriteFlashFail2"});
      return;
    }
    default:
      break;
  }
  if (ok) return;
  switch (s.sayAfter) {
    case StepText::kControllerFailed:
      // A slow controller gets its own four-line text; any other controller failure reads as a
      // flash failure.
      if (fn.m_dwErrCode == kErrControllerSlow) {
        Say(v, {"WriteCBFail1", "WriteCBFail2", "WriteCBFail3", "WriteCBFail4"}, Join::kEachLine);
        return;
      }
      [[fallthrough]];
    case StepText::kFlashFailed:
      Say(v, {"WriteFlashFail1", FatalOr(fn, "WriteFlashFail2")});
      return;
    case StepText::kCpuFailed:
      Say(v, {"WriteFlashCpuFail1", FatalOr(fn, "WriteFlashCpuFail2")});
      return;
    case StepText::kInvalidFile:
      Say(v, {"NotValidFwFile1", "NotValidFwFile2"});
      return;
    case StepText::kPlainFailed:
      Say(v, {"WriteFlashFail1", "WriteFlashFail2"});
      return;
    default:
      return;
  }
}

// The main image's write: what the printers reported after it, and how a failure shows.
bool AfterMain(CRenovaFn& fn, const WriteStep& s, RenovaView& view, bool ok, PlanResult& r) {
  // With several printers, r keeps the last one's version and failure.
  for (const PrinterOutcome& o : fn.m_printerOutcomes) {
    r.versionAfter = o.versionAfter;
    if (!ok) r.failure = o.failure;
    // What the printer reported after its burn, not what it ran before.
    if (ok && o.verified && !o.versionAfter.empty()) {
      fn.m_dev.fwVer = o.versionAfter;
      if (s.tellVersion) view.ShowDeviceVersions(fn.m_dev.fwVer, fn.m_dev.fwVerSa);
    }
  }
  // An image-file error overrides any printer's failure; an unexplained failure becomes
  // kDeviceError for codes above kRcNoLink, kNotBack otherwise.
  if (!ok && fn.m_dwErrCode == kErrImageFile) r.failure = WriteFailure::kImageFile;
  if (!ok && r.failure == WriteFailure::kNone)
    r.failure = fn.m_dwErrCode > kRcNoLink ? WriteFailure::kDeviceError : WriteFailure::kNotBack;
  // A successful write still fails when the printer came back with another version; an unread
  // version passes.
  if (ok && s.mustComeBackNew && !r.versionAfter.empty() &&
      !SameVersion(r.versionAfter, fn.m_img.fwVer)) {
    r.failure = WriteFailure::kOldVersion;
    return false;
  }
  return ok;
}

bool RunWrite(CRenovaFn& fn, const WriteStep& s, RenovaView& view, PlanResult& r) {
  // The board type is asked only for steps with a power warning, shown just while DoWriteFlash
  // runs.
  const bool warn = s.powerWarning && fn.CheckCardBoardType() == 0;
  if (warn) view.SetWarning(kPowerWarning);
  bool ok = fn.DoWriteFlash(s.write);
  if (warn) view.SetWarning("");
  if (s.main) ok = AfterMain(fn, s, view, ok, r);
  // A step's own failure kind replaces whatever AfterMain set.
  if (!ok && s.failure != WriteFailure::kNone) r.failure = s.failure;
  return ok;
}

}  // namespace

// Only deciding writes and refused NVRAM blocks change r.ok, so a plan without a deciding write
// ends with ok false.
PlanResult RunWriteSteps(CRenovaFn& fn, const std::vector<WriteStep>& steps, RenovaView& view) {
  Clock& clock = TheClock();
  PlanResult r;
  for (const WriteStep& s : steps) {
    Say(view, s.sayBefore, s.joinBefore);
    bool ok = true;
    switch (s.kind) {
      case StepKind::kWrite:
        ok = RunWrite(fn, s, view, r);
        if (s.decides) r.ok = ok;
        break;
      case StepKind::kPause:
        clock.SleepMs(s.pauseMs);
        break;
      case StepKind::kCountdown:
        // Countdown 3 shows 3, 2, 1 a second apart; zero or less shows nothing.
        for (int n = s.countdown; n >= 1; --n) {
          view.SetMessage({{"WaitBeforeWriteFlash"}, Join::kEmptyLine, std::to_string(n)});
          clock.SleepMs(1000);
        }
        break;
      case StepKind::kNvram:
        fn.SetNvramVariantFlag();
        ok = fn.WriteNvramBlock();
        // Nothing was written for a refused block: the update did not happen.
        if (!ok) r.ok = false;
        break;
      case StepKind::kUpdateFlagOn:
        fn.SetUpdateFlag(true);
        break;
      case StepKind::kUpdateFlagOff:
        fn.SetUpdateFlag(false);
        break;
    }
    SayAfter(view, fn, s, ok);
    if (ok) Say(view, s.sayDone);
    // Pause, countdown and flag steps never fail; other failures stop the plan only when
    // endsOnFailure is set.
    if (!ok && s.endsOnFailure) break;
  }
  return r;
}

}  // namespace kovo
