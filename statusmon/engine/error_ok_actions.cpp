/*
 * Chooses and runs the procedures behind the error dialog's OK button. OkPlan walks the OkActions
 * rows in order and keeps each row whose code match, model group, composition flag and choice all
 * fit the OkFacts. It stops after the first procedure whose ProcedureRow marks it as ending.
 * ErrorDialogPrinter::RunOk opens one PrinterSession and runs the planned procedures through a
 * shared Scene; the first result other than kGoOn becomes the OkOutcome. CheckQueue and CutPaper
 * each build their printer target from the record on their own, and once the abort flag is set,
 * OpenUnlessAborted stops every procedure from opening the printer.
 */
#include "statusmon/engine/error_ok_actions.h"

#include <string>
#include <utility>
#include <vector>

#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "statusmon/engine/cut_paper.h"
#include "statusmon/engine/error_composition.h"
#include "statusmon/engine/error_dialog_codes.h"
#include "statusmon/engine/error_dialog_strings.h"
#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/spooler.h"

namespace kovo::smon {
namespace {

// Alert numbers that RecheckJam and AdfCamRetry pass to CheckDeviceAlert.
constexpr uint16_t kAlertJam = kAlert0405;
constexpr uint16_t kAlertPaper = kAlert0403;
// Waits go through hooks.wait: kSettleMs after a command, kRestartMs after a restart, and the
// shorter kAdfRestartMs inside the ADF retry.
constexpr uint32_t kSettleMs = 2000;
constexpr uint32_t kRestartMs = 10000;
constexpr uint32_t kAdfRestartMs = 5000;

// The composition flag a row needs.
enum class Flag : uint8_t { kNone, kResetJob, kRecheckJam, kResetAfter };
// kOption0, kOption1 and kOption3 compare f.selection; kNotOption0 accepts every selection but 0;
// kCut needs cutChoice 1.
enum class Choice : uint8_t { kAny, kOption0, kOption1, kOption3, kNotOption0, kCut };

struct CodeMatch {
  CodeSet codes = {};
  bool except = false;  // every code but these
  // Has inverts the set when except is set: AllBut({kErrCamPlaten}) gives codes.Has(0x30501) true,
  // and true != true yields false.
  bool Has(uint32_t c) const { return codes.Has(c) != except; }
};
// An empty set never matches, so inverting it matches every code.
const CodeMatch kAnyCode{.except = true};
CodeMatch Only(CodeSet codes) {
  return {std::move(codes), false};
}
CodeMatch AllBut(CodeSet codes) {
  return {std::move(codes), true};
}

// Every field defaults to "match anything", so a row names only what narrows it.
struct OkAction {
  CodeMatch codes = kAnyCode;
  ModelGroup models = ModelGroup::kAny;
  Flag flag = Flag::kNone;
  Choice choice = Choice::kAny;
  OkProcedure procedure;
};

// Every matching row runs, in order, until one ends the dialog's run.
const std::vector<OkAction>& OkActions() {
  using P = OkProcedure;
  // Order decides the plan: rows that do not end (reset, recheck, restart, ADF retry) are followed
  // by later matching rows, and the first ending row found closes the plan. For an ADF cam error
  // on a yes/no model with option 0, the plan is {kAdfCamRetry, kRecoveryFailed}; with any other
  // option it is only kRecoveryFailed.
  static const std::vector<OkAction> table = {
      {.models = ModelGroup::kCard,
       .flag = Flag::kResetJob,
       .choice = Choice::kOption3,
       .procedure = P::kResetCardJob},
      {.models = ModelGroup::kCard,
       .flag = Flag::kRecheckJam,
       .choice = Choice::kNotOption0,
       .procedure = P::kRecheckJam},
      {.codes = AllBut({kErrCamPlaten, kErrAdfCam}),
       .models = ModelGroup::kYesNo,
       .procedure = P::kClose},
      {.models = ModelGroup::kNotYesNo,
       .flag = Flag::kResetAfter,
       .choice = Choice::kOption1,
       .procedure = P::kRestartPrinter},
      {.codes = Only(kFeedErrors),
       .models = ModelGroup::kCutPaper,
       .choice = Choice::kOption1,
       .procedure = P::kCutPaper},
      {.codes = AllBut({kErrCamPlaten, kErrPaperJam, kErrPaperJamAfterRelink}),
       .models = ModelGroup::kCutPaper,
       .choice = Choice::kCut,
       .procedure = P::kCutPaper},
      {.codes = AllBut({kErrCamPlaten}), .models = ModelGroup::kNotYesNo, .procedure = P::kClose},
      {.codes = Only({kErrCamPlaten}), .models = ModelGroup::kRoll, .procedure = P::kClose},
      {.codes = Only({kErrCamPlaten}),
       .models = ModelGroup::kCamE006,
       .procedure = P::kCamPlatenE006},
      {.codes = Only({kErrCamPlaten}),
       .models = ModelGroup::kYesNo,
       .procedure = P::kCamPlatenRestart},
      {.codes = Only({kErrCamPlaten}), .procedure = P::kCamPlatenE007},
      {.codes = Only({kErrAdfCam}),
       .models = ModelGroup::kYesNo,
       .choice = Choice::kOption0,
       .procedure = P::kAdfCamRetry},
      {.codes = Only({kErrAdfCam}), .models = ModelGroup::kYesNo, .procedure = P::kRecoveryFailed},
  };
  return table;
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

// --- The procedures ---

enum class Next : uint8_t { kGoOn, kClose, kCloseCancel, kStayOpen, kConfirmAgain };

// What the procedures act on during one run.
struct Scene {
  // Held by reference, so every procedure of a run shares one session. tries starts from
  // facts.tries, is raised by AdfCamRetry, and goes back in the OkOutcome.
  PrinterSession& session;
  const std::atomic<bool>& aborted;
  const CMultiLang& lang;
  const DialogHooks& hooks;
  std::function<void()> cutPaper;  // the cutting procedure with its warning
  int tries;
};

// Opens the printer unless the dialog has been aborted (that counts as a failed open).
uint32_t OpenUnlessAborted(PrinterSession& session, const std::atomic<bool>& aborted) {
  // Callers treat 0 as a successful open, so the 1 returned on abort reads as a failed open.
  return aborted ? 1u : session.Open();
}

// The caller must have opened the session. The wait happens even when the abort suppresses the
// reset.
void Restart(Scene& s, uint32_t waitMs) {
  if (!s.aborted) s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  s.hooks.wait(waitMs);
}

Next ResetCardJob(const OkFacts& f, Scene& s) {
  // Codes the printer clears itself get no commands, and a failed open skips them too; the
  // settling wait follows in both cases.
  if (!kClearedByPrinter.Has(f.code) && OpenUnlessAborted(s.session, s.aborted) == 0) {
    s.session.Cmd().DoCommand1(kCmdResetJob, 1);
    s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  }
  s.hooks.wait(kSettleMs);
  return Next::kGoOn;
}

Next RecheckJam(const OkFacts&, Scene& s) {
  uint32_t state = 0;
  // state stays 0 when the open fails. Otherwise it holds the reported alert code, and a code in
  // kJamStillThere keeps the dialog open.
  if (OpenUnlessAborted(s.session, s.aborted) == 0)
    s.session.Cmd().CheckDeviceAlert(kAlertJam, &state,
                                     {.quiet = true, .minor = true, .relink = true});
  return kJamStillThere.Has(state) ? Next::kStayOpen : Next::kGoOn;
}

Next RestartPrinter(const OkFacts&, Scene& s) {
  // The 10-second wait runs even if the printer could not be opened.
  if (OpenUnlessAborted(s.session, s.aborted) == 0) s.session.Cmd().DoCommand1(RESET_PRINTER, 1);
  s.hooks.wait(kRestartMs);
  return Next::kGoOn;
}

Next CutPaper(const OkFacts&, Scene& s) {
  // Releases this run's session before the cutting procedure. The dialog then ends with OK,
  // whatever the cut did.
  s.session.Close();
  s.cutPaper();
  return Next::kClose;
}

Next Close(const OkFacts&, Scene&) {
  return Next::kClose;
}

// command 0: a restart alone.
Next RecoverCamPlaten(Scene& s, uint16_t command) {
  if (OpenUnlessAborted(s.session, s.aborted) == 0) {
    if (command) s.session.Cmd().DoCommand0(command);
    s.hooks.wait(kSettleMs);
    Restart(s, kRestartMs);
  }
  return Next::kClose;
}
Next CamPlatenE006(const OkFacts&, Scene& s) {
  return RecoverCamPlaten(s, kCmdCamRecoverE006);
}
Next CamPlatenE007(const OkFacts&, Scene& s) {
  return RecoverCamPlaten(s, kCmdCamRecoverE007);
}
Next CamPlatenRestart(const OkFacts&, Scene& s) {
  return RecoverCamPlaten(s, 0);
}

Next AdfCamRetry(const OkFacts&, Scene& s) {
  // Trace from tries 0: this pass makes it 1, and if the printer still reports kErrAdfCam the
  // result is kConfirmAgain. On the next OK, tries becomes 2 and the result is kGoOn, so the
  // plan's kRecoveryFailed runs next.
  ++s.tries;
  uint32_t state = 0;
  if (OpenUnlessAborted(s.session, s.aborted) == 0) {
    CVelCmd& cmd = s.session.Cmd();
    cmd.CheckDeviceAlert(kAlertPaper, &state, {.quiet = true, .minor = true, .relink = true});
    // The recovery command and restart are sent only when the paper alert reports one of the two
    // tray-missing codes.
    if (state == kErrTrayMissingAlt || state == kErrTrayMissing) {
      cmd.DoCommand0(kCmdAdfCamRecover);
      s.hooks.wait(kSettleMs);
      Restart(s, kAdfRestartMs);
    }
    // Cleared so that the alert value is not read as the status. If the abort stops the status
    // query, state stays 0 and the dialog closes.
    state = 0;
    if (!s.aborted)
      cmd.CheckDeviceStatus(&state, {.quiet = true,
                                     .minor = true,
                                     .waitBusy = true,
                                     .extended = true,
                                     .relink = true,
                                     .alert40A = true});
  }
  // A failed open also lands here with state 0 and closes.
  if (state != kErrAdfCam) return Next::kClose;
  if (s.tries >= 2) return Next::kGoOn;
  return Next::kConfirmAgain;  // another try from the first confirmation
}

Next RecoveryFailed(const OkFacts&, Scene& s) {
  std::string text = s.lang.GetString(kStrRecoveryFailed);
  // From the second try on, the "twice" text comes before the plain failure text.
  if (s.tries >= 2) text = s.lang.GetString(kStrRecoveryFailedTwice) + "\n\n" + text;
  s.hooks.tell(s.lang.GetString(kStrRecoveryFailedTitle), text);
  return Next::kCloseCancel;
}

// Each procedure once: whether OK's run stops after it whatever it finds, whether OK stays
// disabled while it runs, and what it does.
struct ProcedureRow {
  // ends is read by OkPlan to stop the plan, holdsOk by PlanHoldsOk, and run by RunOk.
  OkProcedure procedure;
  bool ends;
  bool holdsOk;
  Next (*run)(const OkFacts&, Scene&);
};
constexpr ProcedureRow kProcedures[] = {
    {OkProcedure::kResetCardJob, false, true, ResetCardJob},
    {OkProcedure::kRecheckJam, false, false, RecheckJam},
    {OkProcedure::kRestartPrinter, false, false, RestartPrinter},
    {OkProcedure::kCutPaper, true, true, CutPaper},
    {OkProcedure::kClose, true, false, Close},
    {OkProcedure::kCamPlatenE006, true, false, CamPlatenE006},
    {OkProcedure::kCamPlatenE007, true, false, CamPlatenE007},
    {OkProcedure::kCamPlatenRestart, true, false, CamPlatenRestart},
    {OkProcedure::kAdfCamRetry, false, true, AdfCamRetry},
    {OkProcedure::kRecoveryFailed, true, false, RecoveryFailed},
};

const ProcedureRow& RowOf(OkProcedure p) {
  for (const ProcedureRow& row : kProcedures)
    if (row.procedure == p) return row;
  // A procedure missing from kProcedures falls back to the kClose row, so index 4 must stay
  // kClose.
  return kProcedures[4];  // kClose
}

}  // namespace

std::vector<OkProcedure> OkPlan(const OkFacts& facts) {
  std::vector<OkProcedure> plan;
  for (const OkAction& a : OkActions()) {
    if (!a.codes.Has(facts.code) || !InModelGroup(a.models, facts.model) ||
        !HasFlag(a.flag, facts) || !Chosen(a.choice, facts))
      continue;
    plan.push_back(a.procedure);
    // Rows after an ending procedure are never looked at, even if they match.
    if (RowOf(a.procedure).ends) break;
  }
  return plan;
}

bool PlanHoldsOk(const std::vector<OkProcedure>& plan) {
  // True when the plan contains kResetCardJob, kCutPaper or kAdfCamRetry.
  for (OkProcedure p : plan)
    if (RowOf(p).holdsOk) return true;
  return false;
}

ErrorDialogPrinter::ErrorDialogPrinter(const StateInfoBytes& record, std::string portName,
                                       std::string langFile, const CMultiLang& lang,
                                       const std::atomic<bool>& aborted, DialogHooks hooks)
    : m_record(record),
      m_portName(std::move(portName)),
      m_langFile(std::move(langFile)),
      m_lang(lang),
      m_aborted(aborted),
      m_hooks(std::move(hooks)) {}

PrinterTarget ErrorDialogPrinter::Target() const {
  // Parses the record afresh on every call, so each step picks up the log level as it starts.
  const StateInfo rec = ParseStateInfo(m_record);
  return TargetOf(rec, m_portName, GetWriteLogLevel(rec.szPrinterName));
}

QueueCheck ErrorDialogPrinter::CheckQueue() {
  const PrinterTarget target = Target();
  PrinterSession session(target, IsFirstGenController(target.model));
  session.StartLog();
  // A failed or aborted open returns both flags false.
  if (OpenUnlessAborted(session, m_aborted) != 0) return {};
  CVelCmd& cmd = session.Cmd();
  uint8_t rc = cmd.QueryJobQueuedActive(0, nullptr, true);
  // A failed query gets one USB relink and one more query. An abort or a failed relink reports the
  // printer as gone.
  if (rc != kRcRead) {
    if (m_aborted || !cmd.WaitRelinkUsb(true, 0)) return {.printerGone = true};
    rc = cmd.QueryJobQueuedActive(0, nullptr, true);
  }
  QueueCheck out;
  if (rc == kRcRead) {
    uint32_t len = 0;
    const uint8_t* data = cmd.GetResponseData(&len);
    // A missing or empty response, or a first byte of 0, counts as no job queued.
    out.noJobQueued = !data || len == 0 || data[0] == 0;
  }
  return out;
}

void ErrorDialogPrinter::CutPaper() {
  Cut(Target());
}

void ErrorDialogPrinter::Cut(const PrinterTarget& target) {
  // The cut asks its OK/Cancel question through the dialog's warn hook.
  smon::CutPaper({target, m_langFile, &m_aborted}, m_hooks.warn);
}

OkOutcome ErrorDialogPrinter::RunOk(const OkFacts& facts, const std::vector<OkProcedure>& plan) {
  const PrinterTarget target = Target();
  PrinterSession session(target, IsFirstGenController(target.model));
  session.StartLog();
  Scene scene{.session = session,
              .aborted = m_aborted,
              .lang = m_lang,
              .hooks = m_hooks,
              .cutPaper = [this, &target] { Cut(target); },
              .tries = facts.tries};
  for (OkProcedure p : plan) {
    const Next next = RowOf(p).run(facts, scene);
    switch (next) {
      case Next::kGoOn:
        continue;
      case Next::kClose:
        return {OkEnd::kClose, scene.tries};
      case Next::kCloseCancel:
        return {OkEnd::kCloseCancel, scene.tries};
      case Next::kStayOpen:
        return {OkEnd::kStayOpen, scene.tries};
      case Next::kConfirmAgain:
        return {OkEnd::kConfirmAgain, scene.tries};
    }
  }
  // Reached when every procedure returned kGoOn, or when the plan was empty.
  return {OkEnd::kClose, scene.tries};
}

}  // namespace kovo::smon
