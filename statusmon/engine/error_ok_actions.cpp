#include "statusmon/engine/error_ok_actions.h"

#include <string>
#include <utility>

#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "statusmon/engine/error_composition.h"
#include "statusmon/engine/error_dialog_codes.h"
#include "statusmon/engine/error_dialog_strings.h"
#include "statusmon/engine/printer_session.h"

namespace kovo::smon {
namespace {

// Printer commands of the procedures.
constexpr uint16_t kCmdResetJob = 0x030F;
constexpr uint16_t kCmdCamRecoverE006 = 0xE006;
constexpr uint16_t kCmdCamRecoverE007 = 0xE007;
constexpr uint16_t kCmdAdfCamRecover = 0xE013;
constexpr uint16_t kAlertJam = kAlert0405;
constexpr uint16_t kAlertPaper = kAlert0403;
constexpr uint32_t kSettleMs = 2000;
constexpr uint32_t kRestartMs = 10000;
constexpr uint32_t kAdfRestartMs = 5000;

enum class Models : uint8_t { kAny, kCard, kRoll, kYesNo, kNotYesNo, kCutPaper, kCamE006 };
// The composition flag a row needs.
enum class Flag : uint8_t { kNone, kResetJob, kRecheckJam, kResetAfter };
enum class Choice : uint8_t { kAny, kOption0, kOption1, kOption3, kNotOption0, kCut };

struct CodeMatch {
  CodeSet codes = {};
  bool except = false;  // every code but these
  bool Has(uint32_t c) const { return codes.Has(c) != except; }
};
const CodeMatch kAnyCode{.except = true};
CodeMatch Only(CodeSet codes) {
  return {std::move(codes), false};
}
CodeMatch AllBut(CodeSet codes) {
  return {std::move(codes), true};
}

struct OkAction {
  CodeMatch codes = kAnyCode;
  Models models = Models::kAny;
  Flag flag = Flag::kNone;
  Choice choice = Choice::kAny;
  OkProcedure procedure;
};

// Every matching row runs, in order, until one ends the dialog's run.
const std::vector<OkAction>& OkActions() {
  using P = OkProcedure;
  static const std::vector<OkAction> table = {
      {.models = Models::kCard,
       .flag = Flag::kResetJob,
       .choice = Choice::kOption3,
       .procedure = P::kResetCardJob},
      {.models = Models::kCard,
       .flag = Flag::kRecheckJam,
       .choice = Choice::kNotOption0,
       .procedure = P::kRecheckJam},
      {.codes = AllBut({kErrCamPlaten, kErrAdfCam}),
       .models = Models::kYesNo,
       .procedure = P::kClose},
      {.models = Models::kNotYesNo,
       .flag = Flag::kResetAfter,
       .choice = Choice::kOption1,
       .procedure = P::kRestartPrinter},
      {.codes = Only(kFeedErrors),
       .models = Models::kCutPaper,
       .choice = Choice::kOption1,
       .procedure = P::kCutPaper},
      {.codes = AllBut({kErrCamPlaten, kErrPaperJam, kErrPaperJamAfterRelink}),
       .models = Models::kCutPaper,
       .choice = Choice::kCut,
       .procedure = P::kCutPaper},
      {.codes = AllBut({kErrCamPlaten}), .models = Models::kNotYesNo, .procedure = P::kClose},
      {.codes = Only({kErrCamPlaten}), .models = Models::kRoll, .procedure = P::kClose},
      {.codes = Only({kErrCamPlaten}), .models = Models::kCamE006, .procedure = P::kCamPlatenE006},
      {.codes = Only({kErrCamPlaten}), .models = Models::kYesNo, .procedure = P::kCamPlatenRestart},
      {.codes = Only({kErrCamPlaten}), .procedure = P::kCamPlatenE007},
      {.codes = Only({kErrAdfCam}),
       .models = Models::kYesNo,
       .choice = Choice::kOption0,
       .procedure = P::kAdfCamRetry},
      {.codes = Only({kErrAdfCam}), .models = Models::kYesNo, .procedure = P::kRecoveryFailed},
  };
  return table;
}

bool InGroup(Models g, uint32_t model) {
  switch (g) {
    case Models::kAny:
      return true;
    case Models::kCard:
      return ModelFamily(model) == kFamilyCard;
    case Models::kRoll:
      return ModelFamily(model) == kFamilyRoll;
    case Models::kYesNo:
      return models::kErrDlgYesNo.Has(model);
    case Models::kNotYesNo:
      return !models::kErrDlgYesNo.Has(model);
    case Models::kCutPaper:
      return models::kErrDlgCutPaper.Has(model);
    case Models::kCamE006:
      return models::kErrDlgCamE006.Has(model);
  }
  return false;
}

bool HasFlag(Flag flag, const OkFacts& f) {
  switch (flag) {
    case Flag::kNone:
      return true;
    case Flag::kResetJob:
      return f.resetJob;
    case Flag::kRecheckJam:
      return f.recheckJam;
    case Flag::kResetAfter:
      return f.resetAfter;
  }
  return false;
}

bool Chosen(Choice choice, const OkFacts& f) {
  switch (choice) {
    case Choice::kAny:
      return true;
    case Choice::kOption0:
      return f.selection == 0;
    case Choice::kOption1:
      return f.selection == 1;
    case Choice::kOption3:
      return f.selection == 3;
    case Choice::kNotOption0:
      return f.selection != 0;
    case Choice::kCut:
      return f.cutChoice == 1;
  }
  return false;
}

bool Ends(OkProcedure p) {
  switch (p) {
    case OkProcedure::kResetCardJob:
    case OkProcedure::kRecheckJam:
    case OkProcedure::kRestartPrinter:
    case OkProcedure::kAdfCamRetry:
      return false;
    default:
      return true;
  }
}

// --- The procedures ---

enum class Next : uint8_t { kGoOn, kClose, kStayOpen };

void Restart(OkScene& s, uint32_t waitMs) {
  if (!s.aborted) s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  s.wait(waitMs);
}

Next ResetCardJob(const OkFacts& f, OkScene& s) {
  s.view.EnableControl(kIdOk, false);
  if (!kClearedByPrinter.Has(f.code) && OpenUnlessAborted(s.session, s.aborted) == 0) {
    s.session.Cmd().DoCommand1(kCmdResetJob, 1);
    s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  }
  s.wait(kSettleMs);
  return Next::kGoOn;
}

Next RecheckJam(OkScene& s) {
  uint32_t state = 0;
  if (OpenUnlessAborted(s.session, s.aborted) == 0)
    s.session.Cmd().CheckDeviceAlert(kAlertJam, &state,
                                     {.quiet = true, .minor = true, .relink = true});
  if (!kJamStillThere.Has(state)) return Next::kGoOn;
  s.view.ShowWindow(true);
  return Next::kStayOpen;
}

Next RestartPrinter(OkScene& s) {
  if (OpenUnlessAborted(s.session, s.aborted) == 0) s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  s.wait(kRestartMs);
  return Next::kGoOn;
}

Next CutPaper(OkScene& s) {
  s.view.EnableControl(kIdOk, false);
  s.session.Close();
  s.cutPaper();
  return Next::kClose;
}

// command 0: a restart alone.
Next RecoverCamPlaten(OkScene& s, uint16_t command) {
  if (OpenUnlessAborted(s.session, s.aborted) == 0) {
    if (command) s.session.Cmd().DoCommand0(command);
    s.wait(kSettleMs);
    Restart(s, kRestartMs);
  }
  return Next::kClose;
}

Next AdfCamRetry(OkScene& s) {
  ++s.retry;
  s.view.EnableControl(kIdOk, false);
  uint32_t state = 0;
  if (OpenUnlessAborted(s.session, s.aborted) == 0) {
    CVelCmd& cmd = s.session.Cmd();
    cmd.CheckDeviceAlert(kAlertPaper, &state, {.quiet = true, .minor = true, .relink = true});
    if (state == kErrTrayMissingAlt || state == kErrTrayMissing) {
      cmd.DoCommand0(kCmdAdfCamRecover);
      s.wait(kSettleMs);
      Restart(s, kAdfRestartMs);
    }
    state = 0;
    if (!s.aborted)
      cmd.CheckDeviceStatus(&state, {.quiet = true,
                                     .minor = true,
                                     .waitBusy = true,
                                     .extended = true,
                                     .relink = true,
                                     .alert40A = true});
  }
  if (state != kErrAdfCam) return Next::kClose;
  if (s.retry >= 2) return Next::kGoOn;
  // Another try from the first confirmation.
  s.view.EnableControl(kIdConfirm1, true);
  s.view.SetChecked(kIdConfirm1, false);
  s.view.EnableControl(kIdConfirm2, false);
  s.view.SetChecked(kIdConfirm2, false);
  s.view.EnableControl(kIdOption0, false);
  s.view.EnableControl(kIdOption1, false);
  s.nextConfirm = 0;
  s.view.ShowWindow(true);
  return Next::kStayOpen;
}

Next RecoveryFailed(OkScene& s) {
  std::string text = s.lang.GetString(kStrRecoveryFailed);
  if (s.retry >= 2) text = s.lang.GetString(kStrRecoveryFailedTwice) + "\n\n" + text;
  s.view.MessageBox(s.lang.GetString(kStrRecoveryFailedTitle), text, MsgBoxKind::kInfo);
  s.selection = 0;
  return Next::kClose;
}

Next Run(OkProcedure p, const OkFacts& f, OkScene& s) {
  switch (p) {
    case OkProcedure::kResetCardJob:
      return ResetCardJob(f, s);
    case OkProcedure::kRecheckJam:
      return RecheckJam(s);
    case OkProcedure::kRestartPrinter:
      return RestartPrinter(s);
    case OkProcedure::kCutPaper:
      return CutPaper(s);
    case OkProcedure::kClose:
      return Next::kClose;
    case OkProcedure::kCamPlatenE006:
      return RecoverCamPlaten(s, kCmdCamRecoverE006);
    case OkProcedure::kCamPlatenE007:
      return RecoverCamPlaten(s, kCmdCamRecoverE007);
    case OkProcedure::kCamPlatenRestart:
      return RecoverCamPlaten(s, 0);
    case OkProcedure::kAdfCamRetry:
      return AdfCamRetry(s);
    case OkProcedure::kRecoveryFailed:
      return RecoveryFailed(s);
  }
  return Next::kClose;
}

}  // namespace

std::vector<OkProcedure> OkPlan(const OkFacts& facts) {
  std::vector<OkProcedure> plan;
  for (const OkAction& a : OkActions()) {
    if (!a.codes.Has(facts.code) || !InGroup(a.models, facts.model) || !HasFlag(a.flag, facts) ||
        !Chosen(a.choice, facts))
      continue;
    plan.push_back(a.procedure);
    if (Ends(a.procedure)) break;
  }
  return plan;
}

void RunOkActions(const OkFacts& facts, OkScene& scene) {
  for (OkProcedure p : OkPlan(facts)) {
    const Next next = Run(p, facts, scene);
    if (next == Next::kStayOpen) return;
    if (next == Next::kClose) break;
  }
  scene.view.EndDialog(kIdOk);
}

uint32_t OpenUnlessAborted(PrinterSession& session, const std::atomic<bool>& aborted) {
  return aborted ? 1u : session.Open();
}

}  // namespace kovo::smon
