/*
 * Implements CShowMsgDlgModel through a hidden Impl that owns its own copy of the state record,
 * the language texts, the composition, the dialog state and the printer executor. Each public
 * On... call feeds one input into Impl's state machine. Its methods update the view and return a
 * PrinterStep, and Run carries that step out through ErrorDialogPrinter and feeds the result back
 * into QueueCheckDone, CutDone or OkDone until a step of kind kNone remains. Until SetView
 * attaches a window, view points at a NoView that discards everything, so the model can be driven
 * without one. OnInitDialog has to come first, because it composes the error, starts the countdown
 * and lays out the controls.
 */
#include "statusmon/engine/error_dialog.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "data/support/support_pages.h"
#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "platform/clock.h"
#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/error_dialog_strings.h"
#include "statusmon/engine/error_ok_actions.h"
#include "statusmon/engine/status_model.h"

namespace kovo::smon {
namespace {

// Value the countdown starts from; each OnCountdownTick takes one off, and reaching zero calls
// EndCountdown.
constexpr int kCountdownSeconds = 60;
// Section of the language file that every T lookup reads; the Impl constructor sets it once.
constexpr const char* kMonitorSection = "LANGUAGE_MONITOR";
// Where the jam guide's picture goes.
constexpr int kPictureX = 10, kPictureGap = 10, kPictureMaxWidth = 360;

// A translated text with one number: the language file is not ours, so its "%d" is replaced
// here instead of handing the text to printf ("%%" is a percent sign, anything else stays).
std::string WithNumber(const std::string& fmt, int n) {
  // For example, "%d%% in %d" with 7 gives "7% in %d": only the first %d takes the number, other
  // sequences stay, and a lone '%' at the end is copied.
  std::string out;
  bool done = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    // The bounds test keeps fmt[i + 1] inside the string.
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (fmt[i + 1] == 'd' && !done) {
        out += std::to_string(n);
        // Later %d sequences are copied literally.
        done = true;
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

// A view that shows nothing, for a model used before a window is attached.
class NoView final : public ErrorDialogView {
 public:
  void SetControlText(int, const std::string&) override {}
  void ShowControl(int, bool) override {}
  void EnableControl(int, bool) override {}
  void SetChecked(int, bool) override {}
  void SetSelection(int) override {}
  void SetCutChoice(int) override {}
  void SetLink(const std::string&) override {}
  void TranslateItems(const std::string&) override {}
  // Answering 0 makes the jam guide's picture start at kPictureGap.
  int ControlHeight(int) override { return 0; }
  void SetPicture(const std::string&, int, int, int) override {}
  void ShowWindow(bool) override {}
  void BringToFront() override {}
  void StartCountdown(uint32_t) override {}
  void StopCountdown() override {}
  void OpenWithDesktop(const std::string&) override {}
  // Answering kCancel makes the printer's warn callback return false while no window is attached.
  MsgBoxAnswer MessageBox(const std::string&, const std::string&, MsgBoxKind) override {
    return MsgBoxAnswer::kCancel;
  }
  void Pump() override {}
  void EndDialog(int) override {}
};

}  // namespace

// A printer step the state machine asks for; the executor carries it out and hands what it
// found back to the state machine.
struct PrinterStep {
  // kNone ends Run's loop; every other kind names one printer call.
  enum Kind : uint8_t { kNone, kCheckQueue, kCutPaper, kOk } kind = kNone;
  // ok and plan are read only for kOk.
  OkFacts ok = {};
  std::vector<OkProcedure> plan = {};
};

struct CShowMsgDlgModel::Impl {
  // printer is declared last, so every member handed to it, and the view its callbacks read,
  // already exists when it is built.
  explicit Impl(const ErrorDialogArgs& a)
      : args(a),
        printer(record, a.portName, a.langFile, lang, aborted,
                {.wait = [this](uint32_t ms) { Wait(ms); },
                 .warn =
                     [this](const std::string& title, const std::string& text) {
                       // The warning counts as accepted only when the user answers OK.
                       return view->MessageBox(title, text, MsgBoxKind::kWarningOkCancel) ==
                              MsgBoxAnswer::kOk;
                     },
                 .tell =
                     [this](const std::string& title, const std::string& text) {
                       view->MessageBox(title, text, MsgBoxKind::kInfo);
                     }}) {
    // Without devErrInfo the record stays value-initialised to all zero.
    if (a.devErrInfo) record = *a.devErrInfo;
    // The code is parsed once here; later writes through Record() change the composition's other
    // facts but not this code.
    code = ParseStateInfo(record).dwErrCode;
    lang.SetIniFile(a.langFile);
    lang.SetSection(kMonitorSection);
  }

  ErrorDialogArgs args;
  StateInfoBytes record{};
  uint32_t code = 0;
  CMultiLang lang{Program::kMonitor};
  std::atomic<bool> aborted{false};
  ErrorComposition comp;
  ErrorDialogState state;
  NoView noView;
  // Never null: SetView falls back to noView.
  ErrorDialogView* view = &noView;
  ErrorDialogPrinter printer;

  std::string T(uint32_t res) const { return lang.GetString(res); }
  StateInfo Rec() const { return ParseStateInfo(record); }

  // Recomputes comp from the current record, so a bOtherJobQueued written through Record()
  // beforehand is taken into account.
  void Compose(uint32_t errorCode, bool display, std::string* out) {
    const StateInfo rec = Rec();
    comp = ComposeError({.model = args.model,
                         .code = errorCode,
                         .display = display,
                         .printerName = rec.szPrinterName,
                         .ribbonColor = rec.byRibbonColor,
                         .otherJobQueued = rec.bOtherJobQueued != 0},
                        lang, out);
  }

  std::string SupportAddress() const {
    // supportLink 2 picks the questions page; any other value picks the supplies page.
    const data::SupportPages& pages =
        comp.supportLink == 2 ? data::kQuestionsPage : data::kSuppliesPage;
    const std::string language = CMultiLang::GetLanguageCode();
    // "cht" and "chs" get the Chinese pages; every other language code gets the international
    // page.
    if (language == "cht") return pages.traditionalChinese;
    if (language == "chs") return pages.simplifiedChinese;
    return pages.international;
  }

  // Keeps the state and the view in step, whereas OnSelect changes only the state.
  void Select(int index) {
    state.selection = index;
    view->SetSelection(index);
  }

  // A protocol wait in short slices, so that the windows stay painted meanwhile.
  void Wait(uint32_t ms) {
    constexpr uint32_t kSlice = 250;
    // For example, 600 ms sleeps 250, 250 and 100, pumping after each slice; once aborted is set,
    // the wait stops at the next slice.
    for (uint32_t left = ms; left > 0 && !aborted;) {
      const uint32_t step = std::min(left, kSlice);
      TheClock().SleepMs(step);
      left -= step;
      view->Pump();
    }
  }

  // The state machine: each input changes the state and the view, and may ask for a printer
  // step; what the step found comes back through the ...Done calls.
  PrinterStep Open();
  PrinterStep QueueCheckDone(const QueueCheck& found);
  PrinterStep NextStep();
  PrinterStep CutDone();
  PrinterStep Ok();
  PrinterStep OkDone(const OkOutcome& outcome);
  void ConfirmAgain();
  void EndCountdown();

  // The executor.
  void Run(PrinterStep step);
};

PrinterStep CShowMsgDlgModel::Impl::Open() {
  view->TranslateItems(args.langFile);
  Compose(code, true, nullptr);
  const StateInfo rec = Rec();
  // The count-down runs from the start, while a relinked printer is asked for its queue.
  if (CountsDown(comp, rec.byErrorMode)) {
    state.countdown = kCountdownSeconds;
    state.countdownRunning = true;
    view->StartCountdown(CPrintStateModel::TimerPeriodMs());
  }
  // The queue is checked only when the composition asks and the record says the USB link was just
  // relinked; otherwise an empty QueueCheck goes straight on.
  if (comp.checkQueue && rec.bJustRelinkUsbOk) return {PrinterStep::kCheckQueue};
  return QueueCheckDone({});
}

PrinterStep CShowMsgDlgModel::Impl::QueueCheckDone(const QueueCheck& found) {
  const StateInfo rec = Rec();
  // Kept for CutDone, which adds the no-job note.
  state.noJobQueued = found.noJobQueued;
  const DialogLayout layout = LayOutDialog(comp, {.model = args.model,
                                                  .errorMode = rec.byErrorMode,
                                                  .printerGone = found.printerGone,
                                                  .noJobQueued = found.noJobQueued});

  view->SetControlText(kIdPrinterPort, rec.szPrinterName + " :: " + rec.szPortName);
  view->SetControlText(kIdMessage, comp.message);
  // Label 1 goes to both kIdOption1 and kIdOption3; zero ids are skipped, and an empty label
  // leaves that control's text untouched.
  const int labelIds[3][2] = {{kIdOption0Label, 0}, {kIdOption1, kIdOption3}, {kIdOption2Label, 0}};
  for (int i = 0; i < 3; ++i)
    if (!comp.labels[i].empty())
      for (int id : labelIds[i])
        if (id) view->SetControlText(id, comp.labels[i]);
  const int confirmIds[3] = {kIdConfirm1, kIdConfirm2, kIdConfirm3};
  for (int i = 0; i < 3; ++i)
    if (comp.confirm[i]) view->SetControlText(confirmIds[i], comp.confirmText[i]);
  if (comp.supportLink) view->SetLink(SupportAddress());
  // state.countdown still holds its starting value here, because Open set it just before.
  if (layout.countdown)
    view->SetControlText(kIdCountdownText, WithNumber(T(kStrCountdown), state.countdown));
  else if (layout.countdownEnded)
    view->SetControlText(kIdCountdownText, T(kStrCountdownEnded));
  if (layout.cutQuestion) view->SetControlText(kIdStepText, "  " + T(kStrNoJobCutQuestion));

  // Each layout control is shown unless hidden and enabled unless disabled, so any earlier
  // visibility is overwritten.
  for (int id : LayoutControls()) {
    view->ShowControl(id, !layout.hidden.count(id));
    view->EnableControl(id, !layout.disabled.count(id));
  }
  // Ticking starts again from the first check box.
  state.nextConfirm = 0;
  view->BringToFront();
  Select(layout.selection);
  view->SetCutChoice(state.cutChoice);
  // The picture sits below the error code control. NextStep's result can be dropped, because step
  // 1 never asks for a printer step.
  if (layout.jamGuide) {
    state.pictureTop = view->ControlHeight(kIdErrorCode) + kPictureGap;
    NextStep();
  }
  // The code is shown as a signed number, so 0xFFFFFFFF reads -1.
  view->SetControlText(kIdErrorCode,
                       "[ " + T(kStrErrorCodeLabel) + " = " + std::to_string(int32_t(code)) + " ]");
  return {};
}

PrinterStep CShowMsgDlgModel::Impl::NextStep() {
  // A guideStep of 7 marks the end of the guide.
  if (state.guideStep >= 7) return {};  // the guide has ended; a late click must not cut again
  ++state.guideStep;
  // Steps 1 to 6 show kStrGuideStep1 to kStrGuideStep1 + 5, and step 6 adds the cut buttons. Steps
  // 1 to 5 show Vmmjam1.bmp to Vmmjam5.bmp, and step 6 passes an empty picture.
  if (state.guideStep <= 6) {
    view->SetControlText(kIdStepText, T(kStrGuideStep1 + state.guideStep - 1));
    if (state.guideStep == 6) {
      view->ShowControl(kIdCutNo, true);
      view->ShowControl(kIdCutYes, true);
    }
    std::string picture;
    if (state.guideStep <= 5)
      picture = PicturePath("Vmmjam" + std::to_string(state.guideStep) + ".bmp");
    view->SetPicture(picture, kPictureX, state.pictureTop, kPictureMaxWidth);
    return {};
  }
  // On the seventh click the guide's controls are disabled; a cut choice of 1 asks the printer to
  // cut, and CutDone follows through Run.
  for (int id : {kIdNextStep, kIdStepText, kIdCutNo, kIdCutYes}) view->EnableControl(id, false);
  if (state.cutChoice != 0) return {PrinterStep::kCutPaper};
  return CutDone();
}

PrinterStep CShowMsgDlgModel::Impl::CutDone() {
  for (int id : {kIdNextStep, kIdCutNo, kIdCutYes}) view->ShowControl(id, false);
  std::string text = T(kStrGuideDone);
  // The waiting note is added only when the queue check found no other job and the model belongs
  // to kErrDlgNoJobNote.
  if (state.noJobQueued && models::kErrDlgNoJobNote.Has(args.model))
    text += "\n\n" + T(kStrNoJobWaiting);
  view->SetControlText(kIdStepText, text);
  view->ShowControl(kIdStepText, true);
  view->EnableControl(kIdStepText, true);
  view->ShowControl(kIdOk, true);
  view->EnableControl(kIdOk, true);
  for (int id : {kIdOption0, kIdOption1, kIdOption0Label}) view->ShowControl(id, true);
  return {};
}

PrinterStep CShowMsgDlgModel::Impl::Ok() {
  // The window is hidden and the countdown stopped before the printer works, so the countdown
  // cannot fall to option 0 meanwhile.
  view->ShowWindow(false);
  view->StopCountdown();
  state.countdownRunning = false;
  view->SetPicture("", kPictureX, state.pictureTop, kPictureMaxWidth);
  // tries travels with the facts, so the yes/no procedure keeps counting over repeated OKs.
  PrinterStep step{PrinterStep::kOk,
                   {.model = args.model,
                    .code = code,
                    .selection = state.selection,
                    .cutChoice = state.cutChoice,
                    .resetJob = comp.resetJob,
                    .recheckJam = comp.recheckJam,
                    .resetAfter = comp.resetAfter,
                    .tries = state.tries}};
  step.plan = OkPlan(step.ok);
  // OK stays disabled while the plan holds it.
  if (PlanHoldsOk(step.plan)) view->EnableControl(kIdOk, false);
  return step;
}

PrinterStep CShowMsgDlgModel::Impl::OkDone(const OkOutcome& outcome) {
  // The count comes back from the printer and is kept for the next OK.
  state.tries = outcome.tries;
  switch (outcome.end) {
    case OkEnd::kClose:
      view->EndDialog(kIdOk);
      break;
    case OkEnd::kCloseCancel:
      // Selection is reset to 0 before closing, so the driver side reads option 0.
      state.selection = 0;
      view->EndDialog(kIdOk);
      break;
    case OkEnd::kStayOpen:
      view->ShowWindow(true);
      break;
    case OkEnd::kConfirmAgain:
      ConfirmAgain();
      view->ShowWindow(true);
      break;
  }
  return {};
}

// Only the first box is open again and options 0 and 1 wait for it; box 3 is left as it was.
void CShowMsgDlgModel::Impl::ConfirmAgain() {
  view->EnableControl(kIdConfirm1, true);
  view->SetChecked(kIdConfirm1, false);
  view->EnableControl(kIdConfirm2, false);
  view->SetChecked(kIdConfirm2, false);
  view->EnableControl(kIdOption0, false);
  view->EnableControl(kIdOption1, false);
  state.nextConfirm = 0;
}

// The count-down ran out (or was stopped): only option 0 is left.
void CShowMsgDlgModel::Impl::EndCountdown() {
  view->StopCountdown();
  state.countdownRunning = false;
  state.countdown = 0;
  for (int id : {kIdOption1, kIdOption2, kIdOption2Label, kIdCountdownStop})
    view->ShowControl(id, false);
  Select(0);
  view->SetControlText(kIdCountdownText, T(kStrCountdownEnded));
}

void CShowMsgDlgModel::Impl::Run(PrinterStep step) {
  // Each printer call's result is fed back into the state machine, and the loop ends when that
  // returns kNone.
  while (step.kind != PrinterStep::kNone) {
    switch (step.kind) {
      case PrinterStep::kCheckQueue:
        step = QueueCheckDone(printer.CheckQueue());
        break;
      case PrinterStep::kCutPaper:
        // CutPaper's result is not looked at; CutDone follows in every case.
        printer.CutPaper();
        step = CutDone();
        break;
      case PrinterStep::kOk:
        step = OkDone(printer.RunOk(step.ok, step.plan));
        break;
      case PrinterStep::kNone:
        break;
    }
  }
}

// --- The public face ---

CShowMsgDlgModel::CShowMsgDlgModel(const ErrorDialogArgs& args) : m(std::make_unique<Impl>(args)) {}
CShowMsgDlgModel::~CShowMsgDlgModel() = default;

// A reference into Impl; writes before GetErrorString or OnInitDialog reach the composition.
StateInfoBytes& CShowMsgDlgModel::Record() {
  return m->record;
}

void CShowMsgDlgModel::GetErrorString(uint32_t code, bool display, std::string* out) {
  m->Compose(code, display, out);
}

const ErrorComposition& CShowMsgDlgModel::Composition() const {
  return m->comp;
}

void CShowMsgDlgModel::SetView(ErrorDialogView* view) {
  // A null view restores the NoView.
  m->view = view ? view : &m->noView;
}

void CShowMsgDlgModel::OnInitDialog() {
  m->Run(m->Open());
}

void CShowMsgDlgModel::OnSelect(int index) {
  // Indexes outside 0 to 4 are ignored.
  if (index >= 0 && index <= 4) m->state.selection = index;
}

void CShowMsgDlgModel::OnCutChoice(int index) {
  if (index == 0 || index == 1) m->state.cutChoice = index;
}

void CShowMsgDlgModel::OnConfirm(int id) {
  const int index = id - kIdConfirm1;
  // Only the next box in the order counts.
  if (index < 0 || index > 2 || index != m->state.nextConfirm || !m->comp.confirm[index]) return;
  m->view->EnableControl(id, false);
  m->state.nextConfirm = index + 1;
  // index < 2 keeps confirm[index + 1] inside the array.
  if (index < 2 && m->comp.confirm[index + 1])
    m->view->EnableControl(id + 1, true);
  else
    m->view->EnableControl(kIdOk, true);
}

void CShowMsgDlgModel::OnLabelClicked(int id) {
  // Any other id is ignored.
  if (id != kIdOption0Label && id != kIdOption2Label) return;
  m->Select(id == kIdOption0Label ? 0 : 2);
}

void CShowMsgDlgModel::OnDetails() {
  const auto T = [this](uint32_t res) { return m->T(res); };
  m->view->MessageBox(T(kStrLoadingTitle),
                      T(kStrLoadingHow) + "\n\n" + T(kStrLoadingFan) + "\n" + T(kStrLoadingInsert) +
                          "\n\n" + T(kStrLoadingStillStuck) + "\n" + T(kStrLoadingThickness) +
                          "\n" + T(kStrLoadingCleanRollers),
                      MsgBoxKind::kInfo);
}

void CShowMsgDlgModel::OnHelp() {
  // The desktop opens the help file itself; it cannot be pointed at a topic inside it.
  const std::string path = HelpFilePath(m->args.modelExt);
  // The help file is opened only when it exists and is readable.
  if (!path.empty() && access(path.c_str(), R_OK) == 0) m->view->OpenWithDesktop(path);
}

void CShowMsgDlgModel::OnCountdownTick() {
  ErrorDialogState& state = m->state;
  if (!state.countdownRunning) return;
  // From 60, ticks 1 to 59 rewrite the text and tick 60 reaches zero and ends the countdown.
  if (--state.countdown > 0) {
    m->view->SetControlText(kIdCountdownText, WithNumber(m->T(kStrCountdown), state.countdown));
    return;
  }
  m->EndCountdown();
}

void CShowMsgDlgModel::OnStopCountdown() {
  if (m->state.countdownRunning) m->EndCountdown();
}

void CShowMsgDlgModel::OnNextStep() {
  m->Run(m->NextStep());
}

void CShowMsgDlgModel::OnOk() {
  m->Run(m->Ok());
}

void CShowMsgDlgModel::Abort() {
  // Only sets the flag; Wait and the printer stop once they see it.
  m->aborted = true;
}

bool CShowMsgDlgModel::Aborted() const {
  return m->aborted;
}

void CShowMsgDlgModel::OnCancel() {
  m->view->StopCountdown();
  m->state.countdownRunning = false;
  // Ends with kIdCancel and leaves selection as it was.
  m->view->EndDialog(kIdCancel);
}

const ErrorDialogState& CShowMsgDlgModel::State() const {
  return m->state;
}

}  // namespace kovo::smon
