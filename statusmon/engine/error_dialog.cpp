#include "statusmon/engine/error_dialog.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <string>

#include "data/support/support_pages.h"
#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "platform/clock.h"
#include "statusmon/engine/cut_paper.h"
#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/error_dialog_codes.h"
#include "statusmon/engine/error_dialog_strings.h"
#include "statusmon/engine/error_ok_actions.h"
#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/spooler.h"
#include "statusmon/engine/status_model.h"

namespace kovo::smon {
namespace {

constexpr int kCountdownSeconds = 60;
constexpr const char* kMonitorSection = "LANGUAGE_MONITOR";
// Where the jam guide's picture goes.
constexpr int kPictureX = 10, kPictureGap = 10, kPictureMaxWidth = 360;

// A translated text with one number: the language file is not ours, so its "%d" is replaced
// here instead of handing the text to printf ("%%" is a percent sign, anything else stays).
std::string WithNumber(const std::string& fmt, int n) {
  std::string out;
  bool done = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (fmt[i + 1] == 'd' && !done) {
        out += std::to_string(n);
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
  int ControlHeight(int) override { return 0; }
  void SetPicture(const std::string&, int, int, int) override {}
  void ShowWindow(bool) override {}
  void BringToFront() override {}
  void StartCountdown(uint32_t) override {}
  void StopCountdown() override {}
  void OpenWithDesktop(const std::string&) override {}
  MsgBoxAnswer MessageBox(const std::string&, const std::string&, MsgBoxKind) override {
    return MsgBoxAnswer::kCancel;
  }
  void Pump() override {}
  void EndDialog(int) override {}
};

}  // namespace

struct CShowMsgDlgModel::Impl {
  explicit Impl(const ErrorDialogArgs& a) : args(a) {
    if (a.devErrInfo) record = *a.devErrInfo;
    m_dwErrCode = ParseStateInfo(record).dwErrCode;
    family = ModelFamily(a.model);
    lang.SetIniFile(a.langFile);
    lang.SetSection(kMonitorSection);
  }

  ErrorDialogArgs args;
  StateInfoBytes record{};
  uint32_t m_dwErrCode = 0;
  int family = 0;
  CMultiLang lang{Program::kMonitor};
  ErrorComposition comp;
  int cutChoice = 0;
  bool noJobQueued = false;
  int retry = 0;
  int countdown = 0;
  bool countdownRunning = false;
  int guideStep = 0;
  int pictureTop = 0;
  int nextConfirm = 0;  // index of the check box to be ticked next
  NoView noView;
  ErrorDialogView* view = &noView;
  std::atomic<bool> aborted{false};

  std::string T(uint32_t res) const { return lang.GetString(res); }
  StateInfo Rec() const { return ParseStateInfo(record); }

  void Compose(uint32_t code, bool display, std::string* out) {
    const StateInfo rec = Rec();
    comp = ComposeError({.model = args.model,
                         .code = code,
                         .display = display,
                         .selection = comp.selection,
                         .printerName = rec.szPrinterName,
                         .ribbonColor = rec.byRibbonColor,
                         .otherJobQueued = rec.bOtherJobQueued != 0},
                        lang, out);
  }

  PrinterTarget Target(uint32_t writeLog) const { return TargetOf(Rec(), args.portName, writeLog); }

  std::string SupportAddress() const {
    const data::SupportPages& pages =
        comp.supportLink == 2 ? data::kQuestionsPage : data::kSuppliesPage;
    const std::string code = CMultiLang::GetLanguageCode();
    if (code == "cht") return pages.traditionalChinese;
    if (code == "chs") return pages.simplifiedChinese;
    return pages.international;
  }

  void ShowErrorCode() {
    view->SetControlText(kIdErrorCode, "[ " + T(kStrErrorCodeLabel) + " = " +
                                           std::to_string(int32_t(m_dwErrCode)) + " ]");
  }

  void EndCountdown() {
    view->StopCountdown();
    countdownRunning = false;
    countdown = 0;
    for (int id : {kIdOption1, kIdOption2, kIdOption2Label, kIdCountdownStop})
      view->ShowControl(id, false);
    comp.selection = 0;
    view->SetSelection(0);
    view->SetControlText(kIdCountdownText, T(kStrCountdownEnded));
  }

  // A protocol wait in short slices, so that the windows stay painted meanwhile.
  void Wait(uint32_t ms) {
    constexpr uint32_t kSlice = 250;
    for (uint32_t left = ms; left > 0 && !aborted;) {
      const uint32_t step = std::min(left, kSlice);
      TheClock().SleepMs(step);
      left -= step;
      view->Pump();
    }
  }

  void InitDialog();
  bool CheckQueue();
  void NextStep();
  void Ok();
  void RunCutPaper(uint32_t writeLog);
};

void CShowMsgDlgModel::Impl::InitDialog() {
  view->TranslateItems(args.langFile);
  Compose(m_dwErrCode, true, nullptr);
  const StateInfo rec = Rec();

  // Controls that only some errors use start hidden.
  for (int id : {kIdDetails, kIdOption3, kIdOption4, kIdCountdownText, kIdCountdownStop,
                 kIdNextStep, kIdStepText, kIdCutNo, kIdCutYes})
    view->ShowControl(id, false);

  view->SetControlText(kIdPrinterPort, rec.szPrinterName + " :: " + rec.szPortName);
  view->SetControlText(kIdMessage, comp.message);
  const int labelIds[3][2] = {{kIdOption0Label, 0}, {kIdOption1, kIdOption3}, {kIdOption2Label, 0}};
  for (int i = 0; i < 3; ++i)
    if (!comp.labels[i].empty())
      for (int id : labelIds[i])
        if (id) view->SetControlText(id, comp.labels[i]);

  const int confirmIds[3] = {kIdConfirm1, kIdConfirm2, kIdConfirm3};
  for (int i = 0; i < 3; ++i) {
    if (comp.confirm[i]) view->SetControlText(confirmIds[i], comp.confirmText[i]);
    view->ShowControl(confirmIds[i], comp.confirm[i]);
    if (i > 0 && comp.confirm[i]) view->EnableControl(confirmIds[i], false);
  }
  nextConfirm = 0;
  if (comp.confirm[0] || comp.confirm[1] || comp.confirm[2]) view->EnableControl(kIdOk, false);
  view->ShowControl(kIdDetails, comp.details);

  auto hide = [this](std::initializer_list<int> ids) {
    for (int id : ids) view->ShowControl(id, false);
  };
  if (comp.options == 0) {
    hide({kIdOption0, kIdOption1, kIdOption2, kIdOption0Label, kIdOption2Label});
  } else if (comp.options == 1) {
    hide({kIdOption1, kIdOption2, kIdOption2Label});
    if (comp.resetJob) {
      hide({kIdOption0, kIdOption0Label});
      view->ShowControl(kIdOption3, true);
    }
  } else if (comp.options == 2) {
    hide({kIdOption2, kIdOption2Label});
    if (comp.resetJob) {
      hide({kIdOption1});
      view->ShowControl(kIdOption3, true);
    }
  }
  if (kNoCancelOption.Has(m_dwErrCode)) {
    comp.selection = 2;
    hide({kIdOption0, kIdOption0Label});
  }
  if (comp.yesNo) {
    view->EnableControl(kIdOption0, false);
    view->EnableControl(kIdOption1, false);
  }

  if (comp.supportLink) {
    view->SetLink(SupportAddress());
    view->ShowControl(kIdSupportLink, true);
    view->ShowControl(kIdHelp, !models::kErrDlgNoHelp.Has(args.model));
  } else {
    hide({kIdSupportLink, kIdHelp});
  }

  view->BringToFront();
  view->SetSelection(comp.selection);
  view->SetCutChoice(cutChoice);

  if (rec.byErrorMode == 1) {
    if (comp.options == 1) {
      hide({kIdOption1, kIdOption2, kIdOption2Label});
      view->SetControlText(kIdCountdownText, T(kStrCountdownEnded));
      view->ShowControl(kIdCountdownText, true);
    } else {
      countdown = kCountdownSeconds;
      countdownRunning = true;
      view->StartCountdown(CPrintStateModel::TimerPeriodMs());
      view->SetControlText(kIdCountdownText, WithNumber(T(kStrCountdown), countdown));
      view->ShowControl(kIdCountdownText, true);
      view->ShowControl(kIdCountdownStop, true);
    }
  }
  if (rec.byErrorMode == 2 && comp.options < 3) view->ShowControl(kIdOption4, true);

  if (!CheckQueue()) {
    // The printer went away for good: the guide is not started, but the code is still shown.
    ShowErrorCode();
    return;
  }

  bool skipCutChoice = false;
  if (kGuideJams.Has(m_dwErrCode)) {
    if (models::kErrDlgJamGuide.Has(args.model)) {
      hide({kIdOk, kIdConfirm1, kIdConfirm2, kIdOption0, kIdOption1, kIdOption4, kIdOption0Label});
      view->ShowControl(kIdNextStep, true);
      view->ShowControl(kIdStepText, true);
      pictureTop = view->ControlHeight(kIdErrorCode) + kPictureGap;
      NextStep();
      skipCutChoice = true;
    } else if (models::kErrDlgJamNoGuide.Has(args.model)) {
      hide({kIdConfirm1, kIdConfirm2});
      view->EnableControl(kIdOk, true);
      skipCutChoice = true;
    }
  }
  if (!skipCutChoice && family == kFamilyRoll && !IsSpcModel(args.model) && noJobQueued) {
    view->SetControlText(kIdStepText, "  " + T(kStrNoJobCutQuestion));
    for (int id : {kIdStepText, kIdCutNo, kIdCutYes}) view->ShowControl(id, true);
  }
  ShowErrorCode();
}

// Asks a printer that has just been relinked whether it still holds jobs. False when the printer
// did not come back.
bool CShowMsgDlgModel::Impl::CheckQueue() {
  const StateInfo rec = Rec();
  if (!(m_dwErrCode > kErrOffline && m_dwErrCode < kHostErrorsFrom && !comp.resetAfter &&
        rec.bJustRelinkUsbOk))
    return true;
  PrinterSession session(Target(GetWriteLogLevel(rec.szPrinterName)),
                         IsFirstGenController(args.model));
  session.StartLog();
  if (OpenUnlessAborted(session, aborted) != 0) return true;
  CVelCmd& cmd = session.Cmd();
  uint8_t rc = cmd.QueryJobQueuedActive(0, nullptr, true);
  if (rc != kRcRead) {
    if (aborted || !cmd.WaitRelinkUsb(true, 0)) return false;
    rc = cmd.QueryJobQueuedActive(0, nullptr, true);
  }
  if (rc == kRcRead) {
    uint32_t len = 0;
    const uint8_t* data = cmd.GetResponseData(&len);
    if (!data || len == 0 || data[0] == 0) noJobQueued = true;
  }
  return true;
}

void CShowMsgDlgModel::Impl::NextStep() {
  if (guideStep >= 7) return;  // the guide has ended; a late click must not cut again
  ++guideStep;
  if (guideStep <= 6) {
    view->SetControlText(kIdStepText, T(kStrGuideStep1 + guideStep - 1));
    if (guideStep == 6) {
      view->ShowControl(kIdCutNo, true);
      view->ShowControl(kIdCutYes, true);
    }
    std::string picture;
    if (guideStep <= 5) picture = PicturePath("Vmmjam" + std::to_string(guideStep) + ".bmp");
    view->SetPicture(picture, kPictureX, pictureTop, kPictureMaxWidth);
    return;
  }
  for (int id : {kIdNextStep, kIdStepText, kIdCutNo, kIdCutYes}) view->EnableControl(id, false);
  if (cutChoice != 0) RunCutPaper(GetWriteLogLevel(Rec().szPrinterName));
  for (int id : {kIdNextStep, kIdCutNo, kIdCutYes}) view->ShowControl(id, false);
  std::string text = T(kStrGuideDone);
  if (noJobQueued && models::kErrDlgNoJobNote.Has(args.model)) text += "\n\n" + T(kStrNoJobWaiting);
  view->SetControlText(kIdStepText, text);
  view->ShowControl(kIdStepText, true);
  view->EnableControl(kIdStepText, true);
  view->ShowControl(kIdOk, true);
  view->EnableControl(kIdOk, true);
  for (int id : {kIdOption0, kIdOption1, kIdOption0Label}) view->ShowControl(id, true);
}

void CShowMsgDlgModel::Impl::RunCutPaper(uint32_t writeLog) {
  CutPaperArgs cut{Target(writeLog), args.langFile, &aborted};
  CutPaper(cut, [this](const std::string& title, const std::string& text) {
    return view->MessageBox(title, text, MsgBoxKind::kWarningOkCancel) == MsgBoxAnswer::kOk;
  });
}

void CShowMsgDlgModel::Impl::Ok() {
  view->ShowWindow(false);
  view->StopCountdown();
  countdownRunning = false;
  const StateInfo rec = Rec();
  const uint32_t writeLog = GetWriteLogLevel(rec.szPrinterName);
  view->SetPicture("", kPictureX, pictureTop, kPictureMaxWidth);

  PrinterSession session(Target(writeLog), IsFirstGenController(args.model));
  session.StartLog();
  OkScene scene{.view = *view,
                .session = session,
                .aborted = aborted,
                .lang = lang,
                .wait = [this](uint32_t ms) { Wait(ms); },
                .cutPaper = [this, writeLog] { RunCutPaper(writeLog); },
                .retry = retry,
                .nextConfirm = nextConfirm,
                .selection = comp.selection};
  RunOkActions({.model = args.model,
                .code = m_dwErrCode,
                .selection = comp.selection,
                .cutChoice = cutChoice,
                .resetJob = comp.resetJob,
                .recheckJam = comp.recheckJam,
                .resetAfter = comp.resetAfter},
               scene);
}

// --- The public face ---

CShowMsgDlgModel::CShowMsgDlgModel(const ErrorDialogArgs& args) : m(std::make_unique<Impl>(args)) {}
CShowMsgDlgModel::~CShowMsgDlgModel() = default;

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
  m->view = view ? view : &m->noView;
}

void CShowMsgDlgModel::OnInitDialog() {
  m->InitDialog();
}

void CShowMsgDlgModel::OnSelect(int index) {
  if (index >= 0 && index <= 4) m->comp.selection = index;
}

void CShowMsgDlgModel::OnCutChoice(int index) {
  if (index == 0 || index == 1) m->cutChoice = index;
}

void CShowMsgDlgModel::OnConfirm(int id) {
  const int index = id - kIdConfirm1;
  // Only the next box in the order counts.
  if (index < 0 || index > 2 || index != m->nextConfirm || !m->comp.confirm[index]) return;
  m->view->EnableControl(id, false);
  m->nextConfirm = index + 1;
  if (index < 2 && m->comp.confirm[index + 1])
    m->view->EnableControl(id + 1, true);
  else
    m->view->EnableControl(kIdOk, true);
}

void CShowMsgDlgModel::OnLabelClicked(int id) {
  if (id != kIdOption0Label && id != kIdOption2Label) return;
  m->comp.selection = id == kIdOption0Label ? 0 : 2;
  m->view->SetSelection(m->comp.selection);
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
  if (!path.empty() && access(path.c_str(), R_OK) == 0) m->view->OpenWithDesktop(path);
}

void CShowMsgDlgModel::OnCountdownTick() {
  if (!m->countdownRunning) return;
  if (--m->countdown > 0) {
    m->view->SetControlText(kIdCountdownText, WithNumber(m->T(kStrCountdown), m->countdown));
    return;
  }
  m->EndCountdown();
}

void CShowMsgDlgModel::OnStopCountdown() {
  if (m->countdownRunning) m->EndCountdown();
}

void CShowMsgDlgModel::OnNextStep() {
  m->NextStep();
}

void CShowMsgDlgModel::OnOk() {
  m->Ok();
}

void CShowMsgDlgModel::Abort() {
  m->aborted = true;
}

bool CShowMsgDlgModel::Aborted() const {
  return m->aborted;
}

void CShowMsgDlgModel::OnCancel() {
  m->view->StopCountdown();
  m->countdownRunning = false;
  m->view->EndDialog(kIdCancel);
}

int CShowMsgDlgModel::Selection() const {
  return m->comp.selection;
}
int CShowMsgDlgModel::CutChoice() const {
  return m->cutChoice;
}
bool CShowMsgDlgModel::NoJobQueued() const {
  return m->noJobQueued;
}
int CShowMsgDlgModel::GuideStep() const {
  return m->guideStep;
}

}  // namespace kovo::smon
