// The choice of writes for the window's START and for a plug-and-burn printer.

#include "renova/engine/write_plan.h"

#include "model/model_groups.h"

namespace kovo {

namespace {

using Join = ViewMessage::Join;

// True only for a non-empty string whose first character is '2', so "2.10" passes and "" or "1.20"
// do not; it picks the second layout.
bool StartsWith2(const std::string& s) {
  return !s.empty() && s[0] == '2';
}

// The models the printers are opened as and come back as; the rules below change them.
struct Identity {
  uint32_t model, bin;
};

// A printer that still carries model 19's identity is written as model 19.
void Model19Rule(const PlanFacts& f, Identity& id) {
  // With the printer reporting 19 and an image identity of {7, 8}, the identity becomes {19, 7}:
  // the old model moves into the bin slot. An identity already at 19 is left as it is.
  if (f.dev.model == 19 && id.model != 19) id = {19, id.model};
}

WriteStep Write(FlashWrite w) {
  WriteStep s;
  s.write = std::move(w);
  return s;
}

WriteStep Plain(StepKind kind) {
  WriteStep s;
  s.kind = kind;
  return s;
}

WriteStep Pause(uint32_t ms) {
  WriteStep s = Plain(StepKind::kPause);
  s.pauseMs = ms;
  return s;
}

WriteStep CpuWrite(const PlanFacts& f, const Identity& id, uint16_t cpuWait) {
  // First-generation controllers take the CPU firmware file, the others the CPU code file. The
  // write type is fixed at 2 whatever the settings say, and the timeout is cpuWait plus delay1
  // narrowed to 16 bits.
  const std::string& file = IsFirstGenController(id.model) ? f.set.cpuFwFile : f.set.cpuFwCodeFile;
  return Write(
      {kKindCpu, id.model, id.model, file, "", 2, static_cast<uint16_t>(cpuWait + f.set.delay1)});
}

std::string ChosenTable(const PlanFacts& f) {
  // The window's table is sent only when table switching is enabled and a table was chosen;
  // otherwise the write carries "".
  return f.set.enableTableSwitch && !f.colorTable.empty() ? f.colorTable : "";
}

const std::vector<const char*> kWriting = {"WritingFlash1", "WritingFlash2"};

}  // namespace

bool ControllerFirst(const RenovaSettings& set, const PrinterFacts& dev) {
  return set.controller1st && dev.controllerUpdate;
}

bool CypressVersionsMatch(const ImageFacts& img, const PrinterFacts& dev) {
  // The printer's version is cut to four characters and compared without case, so "ab12x" matches
  // an image version of "AB12".
  return CompareNoCase(dev.cypressVer.substr(0, 4), img.cypressVer) == 0;
}

bool CypressUpdateDue(const RenovaSettings& set, const ImageFacts& img, const PrinterFacts& dev) {
  // A printer whose USB controller is silent never gets the USB-controller write, whatever the
  // versions say.
  return set.updateCypressFw && !dev.usbControllerSilent && !CypressVersionsMatch(img, dev);
}

std::vector<WriteStep> PlanNormalUpdate(const PlanFacts& f) {
  const RenovaSettings& set = f.set;
  std::vector<WriteStep> steps;
  Identity id{f.img.model, f.img.binModel};
  // A match on either the printer's model or the image's model zeroes both the main and the CPU
  // wait.
  const bool noWait =
      models::kNoWaitTime.Has(f.dev.model) || models::kNoWaitTimeImage.Has(f.img.model);
  const uint16_t wait = noWait ? 0 : f.img.waitTime;
  const uint16_t cpuWait = noWait ? 0 : f.img.cpuWaitTime;
  const bool cypress = CypressUpdateDue(set, f.img, f.dev);

  // Old printers of two models take an intermediate image first.
  if (models::kIntermediateImage.Has(id.model) && VersionNumber(f.dev.fwVer) < 1.05 &&
      f.intermediateImage) {
    WriteStep s = Write({kKindIntermediate, id.model, id.bin,
                         set.exeDir + "/" + kIntermediateImageFile, "", set.writeType, set.delay2});
    s.sayBefore = kWriting;
    s.sayAfter = StepText::kFlashFailed;
    steps.push_back(std::move(s));
  }

  // The controller board first, when the board takes it; the printer then answers as itself.
  bool controllerWritten = false;
  // Board type 0 skips the controller write even when the settings ask for it. After the write, a
  // 5 s pause runs and the identity becomes the printer's own model, so later writes open it as
  // itself.
  if (ControllerFirst(set, f.dev) && (f.boardType == 1 || f.boardType == 2)) {
    WriteStep s = Write({kKindController, f.dev.model, f.dev.model,
                         f.boardType == 1 ? set.controllerFile1 : set.controllerFile2, "",
                         set.writeType, set.delay1});
    s.sayBefore = kWriting;
    s.sayAfter = StepText::kControllerFailed;
    steps.push_back(std::move(s));
    steps.push_back(Pause(5000));
    id = {f.dev.model, id.model};
    controllerWritten = true;
  }

  // The OEE write comes instead of the CPU write, and its failure neither ends the plan nor sets
  // the result. The model-19 rule runs only when neither the OEE nor the CPU write is planned.
  if (f.model19Set) {
    WriteStep s = Write({kKindOee, f.dev.model, f.dev.model, set.oeeFwFile, "", set.writeType,
                         set.delay1, cypress});
    s.sayBefore = kWriting;
    s.decides = false;
    s.endsOnFailure = false;
    steps.push_back(std::move(s));
    id = {f.dev.model, id.model};
  } else if (set.cpu1st) {
    WriteStep s = CpuWrite(f, id, cpuWait);
    s.sayBefore = {"WritingFlashCpu1", "WritingFlashCpu2"};
    s.sayDone = {"WriteFlashCpuDone"};
    s.sayAfter = StepText::kCpuFailed;
    steps.push_back(std::move(s));
    WriteStep wait10 = Plain(StepKind::kCountdown);
    wait10.countdown = 10;
    steps.push_back(std::move(wait10));
  } else {
    Model19Rule(f, id);
  }

  // The NVRAM block and the update flag always precede the main write, and the flag is cleared
  // right after it.
  WriteStep nvram = Plain(StepKind::kNvram);
  nvram.sayAfter = StepText::kInvalidFile;
  steps.push_back(std::move(nvram));
  steps.push_back(Plain(StepKind::kUpdateFlagOn));

  if (models::kBinModelFollowsDevice.Has(id.model)) id.bin = id.model;
  // For example, delay2 30 and wait 90 give 120 seconds. The same value times the USB-controller
  // write.
  const uint16_t seconds = static_cast<uint16_t>(set.delay2 + wait);
  const bool secondLayout = models::kSecondLayout.Has(id.model) && StartsWith2(f.dev.fwVer);
  WriteStep main = Write({secondLayout ? kKind2M : kKindMain, id.model, id.bin,
                          secondLayout ? set.fw2MFile : set.fwFile, ChosenTable(f), set.writeType,
                          seconds, cypress});
  main.main = true;
  main.tellVersion = true;
  // The power warning is armed only when the controller board was written earlier in this plan.
  main.powerWarning = controllerWritten;
  main.sayBefore = {"WritingFlash1", "WritingFlash2", "DoNotPowerOff", "DoNotOpenCloseDoor"};
  main.joinBefore = Join::kSingleLine;
  main.sayAfter = StepText::kMainOutcome;
  steps.push_back(std::move(main));
  steps.push_back(Plain(StepKind::kUpdateFlagOff));

  // The USB-controller write keeps decides at its default, so in this plan its result, not the
  // main write's, becomes the plan's result.
  if (cypress) {
    WriteStep s =
        Write({kKindCypress, id.model, id.bin, set.cypressCodeFile, "", set.writeType, seconds});
    s.sayBefore = {"WritingCypress1", "WritingCypress2"};
    s.sayDone = {"WriteFlashDone"};
    s.sayAfter = StepText::kPlainFailed;
    steps.push_back(std::move(s));
  }
  return steps;
}

std::vector<WriteStep> PlanPlugAndBurn(const PlanFacts& f) {
  const RenovaSettings& set = f.set;
  std::vector<WriteStep> steps;
  Identity id{f.img.model, f.img.binModel};
  // Only the printer's model is checked here, against a separate list from the one the normal plan
  // uses.
  const bool noWait = models::kNoWaitTimePlugAndBurn.Has(f.dev.model);
  const uint16_t wait = noWait ? 0 : f.img.waitTime;
  const uint16_t cpuWait = noWait ? 0 : f.img.cpuWaitTime;
  const bool cypress = CypressUpdateDue(set, f.img, f.dev);

  // After the CPU write comes a silent 10 s pause rather than the normal plan's counted wait.
  if (set.cpu1st) {
    WriteStep s = CpuWrite(f, id, cpuWait);
    s.failure = WriteFailure::kCpuWrite;
    steps.push_back(std::move(s));
    steps.push_back(Pause(10000));
  } else {
    Model19Rule(f, id);
  }
  steps.push_back(Plain(StepKind::kNvram));
  steps.push_back(Plain(StepKind::kUpdateFlagOn));
  const uint16_t seconds = static_cast<uint16_t>(wait + set.delay2);
  WriteStep main = Write(
      {kKindMain, id.model, id.bin, set.fwFile, ChosenTable(f), set.writeType, seconds, cypress});
  main.main = true;
  main.mustComeBackNew = true;
  steps.push_back(std::move(main));
  steps.push_back(Plain(StepKind::kUpdateFlagOff));
  if (cypress) {
    WriteStep s =
        Write({kKindCypress, id.model, id.bin, set.cypressCodeFile, "", set.writeType, seconds});
    // The printer has its image: the USB controller's result does not change that.
    s.decides = false;
    s.endsOnFailure = false;
    steps.push_back(std::move(s));
  }
  return steps;
}

std::vector<WriteStep> PlanSilentUpdate(const PlanFacts& f) {
  const RenovaSettings& set = f.set;
  const uint32_t model = f.img.model;
  std::vector<WriteStep> steps;
  // The CPU write is skipped for listed models whose firmware is 1.07 or newer. The image model
  // fills both identity slots, and the CPU firmware file is used whatever the controller
  // generation.
  if (set.cpu1st &&
      !(models::kCpuCurrentFrom107.Has(model) && VersionNumber(f.dev.fwVer) >= 1.07)) {
    WriteStep s = Write({kKindCpu, model, model, set.cpuFwFile, "", 2,
                         static_cast<uint16_t>(f.img.cpuWaitTime + set.delay1)});
    s.failure = WriteFailure::kCpuWrite;
    steps.push_back(std::move(s));
  }
  WriteStep main = Write({kKindMain, model, model, set.fwFile, "", set.writeType,
                          static_cast<uint16_t>(f.img.waitTime + set.delay2)});
  main.main = true;
  steps.push_back(std::move(main));
  return steps;
}

bool DataSentNoticeDue(const CRenovaFn& fn, bool lastOk) {
  uint32_t dev = fn.m_dev.model;
  // The notice needs a successful last write, a printer that is neither a first-generation
  // controller nor one of the intermediate-image models, and the setting.
  return lastOk && !IsFirstGenController(dev) && !models::kIntermediateImage.Has(dev) &&
         fn.m_set.notWaitBurnOk;
}

bool RefusesDowngrade(const CRenovaFn& fn) {
  // The comparison is by string, without case, against the first four characters of the printer's
  // version: "1.05" against "1.07b" refuses.
  return fn.m_set.disableOverwriteNewer &&
         CompareNoCase(fn.m_img.fwVer, fn.m_dev.fwVer.substr(0, 4)) < 0;
}

std::string ShownNewVersion(const CRenovaFn& fn) {
  // An empty second-layout version falls back to the ordinary image version.
  if (models::kSecondLayout.Has(fn.m_img.model) && StartsWith2(fn.m_dev.fwVer) &&
      !fn.m_img.fwVer2M.empty())
    return fn.m_img.fwVer2M;
  return fn.m_img.fwVer;
}

std::string ShownModel(const CRenovaFn& fn) {
  // Every model in the Q2 list shows the one series name instead of its own model name.
  return models::kQ2Series.Has(fn.m_img.model) ? "Kovo Q2 Series" : fn.m_img.modelName;
}

}  // namespace kovo
