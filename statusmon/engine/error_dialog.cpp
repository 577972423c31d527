#include "statusmon/engine/error_dialog.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "data/support/support_pages.h"
#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "platform/clock.h"
#include "platform/osversion.h"
#include "protocol/catalogue/error_catalogue.h"
#include "statusmon/engine/cut_paper.h"
#include "statusmon/engine/driver_files.h"
#include "statusmon/engine/printer_session.h"
#include "statusmon/engine/spooler.h"
#include "statusmon/engine/status_model.h"

namespace kovo::smon {
namespace {

constexpr int kCountdownSeconds = 60;
constexpr const char* kMonitorSection = "LANGUAGE_MONITOR";

// Our own formats only.
template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[1024];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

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

// --- The per-code rules ---

// Codes lo, lo + step, ... up to hi.
struct CodeSpan {
  uint32_t lo, hi, step = 1;
  bool Has(uint32_t c) const { return c >= lo && c <= hi && (c - lo) % step == 0; }
};
CodeSpan C(uint32_t c) {
  return {c, c};
}
CodeSpan R(uint32_t lo, uint32_t hi, uint32_t step = 1) {
  return {lo, hi, step};
}

// What a rule may depend on besides the code.
struct RuleContext {
  uint32_t model;
  int family;
  uint32_t code;
  uint8_t ribbonColor;
};

using When = bool (*)(const RuleContext&);
bool Always(const RuleContext&) {
  return true;
}
bool Card(const RuleContext& c) {
  return c.family == 1;
}
bool CardOrSpc(const RuleContext& c) {
  return c.family == 1 || IsSpcModel(c.model);
}
bool PaperOutVariantModels(const RuleContext& c) {
  return models::kErrorPaperOutVariant.Has(c.model);
}
bool YesNoModels(const RuleContext& c) {
  return models::kErrDlgYesNo.Has(c.model);
}
bool RollNotSpc(const RuleContext& c) {
  return c.family == 2 && !IsSpcModel(c.model);
}
// The ribbon broke inside a panel (or printing failed) rather than simply running out.
bool RibbonBroken(const RuleContext& c) {
  return c.code == 0x80105 || (c.ribbonColor != 0 && c.ribbonColor != 4);
}
bool RibbonBrokenCard(const RuleContext& c) {
  return RibbonBroken(c) && Card(c);
}
bool NewerSystem(const RuleContext&) {
  return GetWindowsVersionCode() > 4;
}

// A piece of text: a literal, a string resource, or one of the values below.
struct Piece {
  uint16_t res = 0;
  const char* text = nullptr;
};
constexpr uint16_t kPrinterName = 1;  // the record's printer name
constexpr uint16_t kCodeSuffix = 2;   // " (%d)" of the code
constexpr uint16_t kJamRowText = 3;   // message and solution of 0x30000's row
Piece S(uint16_t res) {
  return {res, nullptr};
}
Piece L(const char* text) {
  return {0, text};
}
const Piece kBlank = L("\n\n");
const Piece kLine = L("\n");

enum RuleFlag : uint16_t {
  kEnds = 1 << 0,  // the 19-to-97 rule does not follow
  kRecheckJam = 1 << 1,
  kResetJob = 1 << 2,
  kResetAfter = 1 << 3,
  kDetails = 1 << 4,
  kReplaceText = 1 << 5,  // the pieces replace the text instead of being appended
  kYesNo = 1 << 6,        // the two option buttons are only labels
};

struct Rule {
  std::vector<CodeSpan> codes = {};
  When when = Always;
  int options = -1;  // -1 leaves the count
  uint16_t flags = 0;
  std::vector<Piece> extra = {};
  Piece labels[3] = {};  // an empty piece leaves the label
  uint16_t confirm[3] = {0, 0, 0};
  int supportLink = 0;
};

// The restart advice of the mechanical errors.
const std::vector<Piece> kRestartAdvice = {kBlank, S(243), kBlank, S(244)};

// Rows are tried in order; the first whose codes and condition match is the code's rule.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    const std::vector<CodeSpan> jams = {R(1280, 1288), C(0x30000), C(0x30200),
                                        R(0x30300, 0x30600, 0x100), R(0x30700, 0x30A00, 0x100)};
    const std::vector<CodeSpan> ribbon = {C(0x80103), C(0x80105)};
    const std::vector<Piece> ribbonText = {S(218), S(kCodeSuffix), kBlank, S(219)};

    r.push_back({.codes = {C(8),        C(0x600),      C(0x8008),     C(0x8010),     C(0x8011),
                           C(256),      C(257),        C(0x50001),    C(0x50101),    R(512, 517),
                           R(768, 772), C(0x80004),    R(1537, 1542), R(1544, 1546), C(1548),
                           C(10061),    C(0x11000003), C(0x502FE),    C(0x50301),    C(0x50401),
                           C(0x804FE),  C(0x806FE),    C(0x808FE),    C(0x10030000), C(0x10030200)},
                 .options = 2});
    r.push_back({.codes = {C(128)},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, S(282), kBlank, S(283), kBlank, S(284)}});
    r.push_back({.codes = {R(1024, 1026), C(0x8000)},
                 .when = Card,
                 .options = 2,
                 .flags = kDetails,
                 .extra = {kBlank, S(248), kLine, S(249), kLine, S(250), kLine, S(251)}});
    r.push_back({.codes = {R(1024, 1026), C(0x8000)}, .options = 2});
    r.push_back({.codes = jams,
                 .when = Card,
                 .options = 3,
                 .flags = kRecheckJam,
                 .extra = {kBlank, S(246)}});
    r.push_back({.codes = jams, .options = 2, .confirm = {220, 223}});
    r.push_back({.codes = {C(0x40000), C(0x50000), C(0x60100), C(0x70100)},
                 .options = 3,
                 .flags = kRecheckJam,
                 .extra = {kBlank, S(246)}});
    r.push_back({.codes = {C(0x30100), C(0x40100), C(0x50100), C(0x50201), C(0x80204), C(0x80303),
                           C(0x805FE), C(0x807FE), C(0x809FE)},
                 .options = 2,
                 .flags = kResetJob});
    r.push_back({.codes = {C(1792),    C(2048),    C(2049),    C(2050),    C(2051),    C(2304),
                           C(4096),    C(4352),    C(4353),    C(4608),    C(4864),    C(4865),
                           C(5120),    C(5376),    C(0x30001), C(0x30101), C(0x30201), C(0x30301),
                           C(0x30302), C(0x30501), C(0x30502), C(0x30602), C(0x30701), C(0x30702),
                           C(0x30802), C(0x30901), C(0x30A01), C(0x30B01), C(0x30C01), C(0x30C02),
                           C(0x30D01), C(0x30D02), C(0x30E01), C(0x30E02), C(0x30F02), C(0x31001),
                           C(0x31002), C(0x31101), C(0x31102), C(0x31201), C(0x31202), C(0x31302),
                           C(0x31402), C(0x31502), C(0x31601), C(0x40001), C(0x40101)},
                 .options = 2,
                 .flags = kResetAfter,
                 .extra = kRestartAdvice});
    r.push_back({.codes = {C(0x301FE)},
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartAdvice});
    r.push_back({.codes = {C(0x3000F)},
                 .when = Card,
                 .options = 1,
                 .flags = kEnds,
                 .extra = kRestartAdvice});
    r.push_back({.codes = {C(0x3000F)},
                 .options = 2,
                 .flags = kEnds | kReplaceText,
                 .extra = {S(kJamRowText)},
                 .confirm = {220, 223}});
    r.push_back({.codes = {C(0x300FE)},
                 .when = NewerSystem,
                 .options = 1,
                 .flags = kEnds,
                 .extra = {kBlank, S(213), L(" "), S(kPrinterName), L(" "), S(214)}});
    r.push_back({.codes = {C(0x300FE)},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, kBlank, S(210)},
                 .labels = {S(211), S(212)}});
    r.push_back({.codes = {C(0x30601)},
                 .when = YesNoModels,
                 .options = 2,
                 .flags = kEnds | kYesNo,
                 .labels = {L("Yes."), L("No.")},
                 .confirm = {215, 216}});
    r.push_back({.codes = {C(0x30601)},
                 .when = RollNotSpc,
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartAdvice});
    r.push_back({.codes = {C(0x30601)}, .flags = kEnds});
    r.push_back({.codes = ribbon,
                 .when = RibbonBrokenCard,
                 .options = 2,
                 .flags = kReplaceText,
                 .extra = ribbonText,
                 .confirm = {235, 221, 222},
                 .supportLink = 2});
    r.push_back({.codes = ribbon,
                 .when = RibbonBroken,
                 .options = 2,
                 .flags = kReplaceText,
                 .extra = ribbonText,
                 .confirm = {220, 221, 222},
                 .supportLink = 2});
    r.push_back({.codes = ribbon,
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, S(217)},
                 .supportLink = 1});
    r.push_back({.codes = {C(0x80104), C(0x802FE)},
                 .options = 2,
                 .extra = {kBlank, S(217)},
                 .supportLink = 1});
    r.push_back({.codes = {C(0x80200)}, .options = 2, .flags = kEnds, .labels = {{}, S(225)}});
    r.push_back({.codes = {C(0x80201), C(0x80203)},
                 .when = CardOrSpc,
                 .options = 2,
                 .labels = {{}, S(225), S(224)}});
    r.push_back({.codes = {C(0x80201), C(0x80203)}, .options = 3, .labels = {{}, S(225), S(224)}});
    r.push_back({.codes = {C(30008), C(30009), C(30016)}, .options = 2, .labels = {{}, S(225)}});
    r.push_back({.codes = {C(30020)}, .options = 2, .flags = kEnds, .labels = {{}, S(225)}});
    r.push_back({.codes = {C(0x8012), C(0x8013)}, .options = 3, .labels = {{}, {}, S(224)}});
    r.push_back({.codes = {C(0x8014)},
                 .when = PaperOutVariantModels,
                 .options = 2,
                 .labels = {{}, {}, S(224)}});
    r.push_back({.codes = {C(0x8014)}, .options = 3, .labels = {{}, {}, S(224)}});
    r.push_back({.codes = {C(0x8015), C(0x100FE), C(0x10008000)}, .options = 2, .flags = kEnds});
    r.push_back({.codes = {C(0x304FE)}, .options = 2, .flags = kEnds, .labels = {{}, S(224)}});
    r.push_back({.codes = {C(0x501FE)}, .options = 0, .flags = kEnds});
    r.push_back({.codes = {C(0x11000008), C(0x1100000D)}, .options = 1, .flags = kEnds});
    r.push_back({.codes = {C(0x1100000B)}, .options = 2, .flags = kEnds, .labels = {{}, S(225)}});
    r.push_back({.codes = {C(0x1100000C)}, .options = 3, .flags = kEnds});
    r.push_back({.codes = {C(0x1100000F)}, .options = 2, .flags = kEnds, .labels = {{}, S(224)}});
    return r;
  }();
  return rules;
}

const Rule& RuleFor(const RuleContext& ctx) {
  static const Rule kOther{.options = 1};
  for (const Rule& rule : Rules())
    for (const CodeSpan& span : rule.codes)
      if (span.Has(ctx.code) && rule.when(ctx)) return rule;
  return kOther;
}

bool IsIn(uint32_t code, std::initializer_list<uint32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool IsGuideJam(uint32_t code) {
  return (code >= 1280 && code <= 1284) || IsIn(code, {0x30000, 0x3000F, 0x30200}) ||
         R(0x30300, 0x30A00, 0x100).Has(code);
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

int ModelFamily(uint32_t model) {
  if (models::kCardPrinter.Has(model, ModelTable::Monitor())) return 1;
  if (models::kErrDlgRollFamily.Has(model)) return 2;
  return 0;
}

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
  bool yesNo = false;  // options 0 and 1 are labels of the yes/no procedure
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

  // Opens the printer unless the dialog has been aborted (then as a failed open).
  uint32_t Open(PrinterSession& session) { return aborted ? 1u : session.Open(); }

  std::string T(uint32_t res) const { return lang.GetString(res); }
  StateInfo Rec() const { return ParseStateInfo(record); }

  std::string PieceText(const Piece& p, const RuleContext& ctx, const std::string& current) const {
    if (p.text) return p.text;
    switch (p.res) {
      case 0:
        return "";
      case kPrinterName:
        return Rec().szPrinterName;
      case kCodeSuffix:
        return Format(" (%d)", int32_t(ctx.code));
      case kJamRowText: {
        std::optional<ErrorText> row = LookupError(Program::kMonitor, args.model, 0x30000);
        return row ? RowText(*row, 0x30000) : current;
      }
      default:
        return T(p.res);
    }
  }

  // The translated message and, when the row has one, the solution.
  std::string RowText(const ErrorText& row, uint32_t code) const {
    std::string text = lang.GetString(row.message);
    if (row.solution && code != 0x11000008) text += "\n\n" + lang.GetString(*row.solution);
    return text;
  }

  void Compose(uint32_t code, bool display, std::string* out) {
    const int selection = comp.selection;
    comp = ErrorComposition{};
    comp.selection = selection;
    yesNo = false;
    std::string labels[3] = {lang.LoadString(227), lang.LoadString(228), lang.LoadString(229)};

    std::optional<ErrorText> row = LookupError(Program::kMonitor, args.model, code);
    const uint32_t adjusted =
        row ? row->code : AdjustErrorCode(Program::kMonitor, args.model, code);
    std::string text = row ? RowText(*row, code) : Format("Error Code = %d", int32_t(code));

    if (display) {
      bool ends = false;
      if (row) {
        const RuleContext ctx{args.model, family, adjusted, Rec().byRibbonColor};
        const Rule& rule = RuleFor(ctx);
        if (rule.options >= 0) comp.options = rule.options;
        ends = rule.flags & kEnds;
        comp.recheckJam = rule.flags & kRecheckJam;
        comp.resetJob = rule.flags & kResetJob;
        comp.resetAfter = rule.flags & kResetAfter;
        comp.details = rule.flags & kDetails;
        yesNo = rule.flags & kYesNo;
        comp.supportLink = rule.supportLink;
        for (int i = 0; i < 3; ++i) {
          if (rule.labels[i].res || rule.labels[i].text)
            labels[i] =
                rule.labels[i].text ? rule.labels[i].text : lang.LoadString(rule.labels[i].res);
          if (rule.confirm[i]) {
            comp.confirm[i] = true;
            comp.confirmText[i] = T(rule.confirm[i]);
          }
        }
        std::string extra;
        for (const Piece& p : rule.extra) extra += PieceText(p, ctx, text);
        text = (rule.flags & kReplaceText) ? extra : text + extra;
      }
      // An unknown code skips the rules above but is still a transport error when it is one.
      if (!ends && adjusted >= 19 && adjusted <= 97) comp.options = 2;
    }

    if (family == 1) {
      if (comp.resetJob) {
        labels[1] = lang.LoadString(225);
        comp.selection = 3;
      } else {
        if (labels[1].empty()) labels[1] = lang.LoadString(237);
        if ((comp.options == 2 || comp.options == 3) && Rec().bOtherJobQueued) {
          comp.options = 3;
          labels[1] = lang.LoadString(237);
          labels[2] = lang.LoadString(236);
        }
      }
    }
    for (int i = 0; i < 3; ++i) comp.labels[i] = lang.GetString(labels[i]);
    if (family == 1 && comp.options > 1) {
      comp.labels[0] = T(227) + " (" + T(245) + ")";
      comp.selection = comp.resetJob ? 3 : 1;
    }
    comp.message = text;
    if (out) *out = text;
    if (code >= 19 && code <= 97 && code != 25 && code != 41)
      comp.message = T(226) + Format(" (0x%02X)", code);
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
    view->SetControlText(kIdErrorCode, Format("[ %s = %d ]", T(278).c_str(), int32_t(m_dwErrCode)));
  }

  void EndCountdown() {
    view->StopCountdown();
    countdownRunning = false;
    countdown = 0;
    for (int id : {kIdOption1, kIdOption2, kIdOption2Label, kIdCountdownStop})
      view->ShowControl(id, false);
    comp.selection = 0;
    view->SetSelection(0);
    view->SetControlText(kIdCountdownText, T(268));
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
  void Close() { view->EndDialog(kIdOk); }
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
  if (m_dwErrCode == 0x11000008 || m_dwErrCode == 0x1100000C) {
    comp.selection = 2;
    hide({kIdOption0, kIdOption0Label});
  }
  if (yesNo) {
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
      view->SetControlText(kIdCountdownText, T(268));
      view->ShowControl(kIdCountdownText, true);
    } else {
      countdown = kCountdownSeconds;
      countdownRunning = true;
      view->StartCountdown(CPrintStateModel::TimerPeriodMs());
      view->SetControlText(kIdCountdownText, WithNumber(T(267), countdown));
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
  if (IsGuideJam(m_dwErrCode)) {
    if (models::kErrDlgJamGuide.Has(args.model)) {
      hide({kIdOk, kIdConfirm1, kIdConfirm2, kIdOption0, kIdOption1, kIdOption4, kIdOption0Label});
      view->ShowControl(kIdNextStep, true);
      view->ShowControl(kIdStepText, true);
      pictureTop = view->ControlHeight(kIdErrorCode) + 10;
      NextStep();
      skipCutChoice = true;
    } else if (models::kErrDlgJamNoGuide.Has(args.model)) {
      hide({kIdConfirm1, kIdConfirm2});
      view->EnableControl(kIdOk, true);
      skipCutChoice = true;
    }
  }
  if (!skipCutChoice && family == 2 && !IsSpcModel(args.model) && noJobQueued) {
    view->SetControlText(kIdStepText, "  " + T(277));
    for (int id : {kIdStepText, kIdCutNo, kIdCutYes}) view->ShowControl(id, true);
  }
  ShowErrorCode();
}

// Asks a printer that has just been relinked whether it still holds jobs. False when the printer
// did not come back.
bool CShowMsgDlgModel::Impl::CheckQueue() {
  const StateInfo rec = Rec();
  if (!(m_dwErrCode > 128 && m_dwErrCode < 0x11000000 && !comp.resetAfter && rec.bJustRelinkUsbOk))
    return true;
  PrinterSession session(Target(GetWriteLogLevel(rec.szPrinterName)), args.model < 19);
  session.StartLog();
  if (Open(session) != 0) return true;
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
    view->SetControlText(kIdStepText, T(268 + guideStep));
    if (guideStep == 6) {
      view->ShowControl(kIdCutNo, true);
      view->ShowControl(kIdCutYes, true);
    }
    std::string picture;
    if (guideStep <= 5) picture = PicturePath("Vmmjam" + std::to_string(guideStep) + ".bmp");
    view->SetPicture(picture, 10, pictureTop, 360);
    return;
  }
  for (int id : {kIdNextStep, kIdStepText, kIdCutNo, kIdCutYes}) view->EnableControl(id, false);
  if (cutChoice != 0) RunCutPaper(GetWriteLogLevel(Rec().szPrinterName));
  for (int id : {kIdNextStep, kIdCutNo, kIdCutYes}) view->ShowControl(id, false);
  std::string text = T(276);
  if (noJobQueued && models::kErrDlgNoJobNote.Has(args.model)) text += "\n\n" + T(281);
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
  view->SetPicture("", 10, pictureTop, 360);

  PrinterSession session(Target(writeLog), args.model < 19);
  session.StartLog();
  CVelCmd& cmd = session.Cmd();
  const uint32_t code = m_dwErrCode;
  const int sel = comp.selection;

  if (family == 1) {
    if (comp.resetJob && sel == 3) {
      view->EnableControl(kIdOk, false);
      // These errors are cleared by the printer itself once the user has acted.
      if (!IsIn(code, {0x80204, 0x80303, 0x80207, 0x805FE, 0x807FE, 0x809FE, 0x50201, 0x50301,
                       0x50401, 0x30100, 0x40100, 0x50100, 0x60100, 0x70100}) &&
          Open(session) == 0) {
        cmd.DoCommand1(0x030F, 1);
        cmd.DoCommand1(RESET_PRINTER, 1);
      }
      Wait(2000);
    } else if (comp.recheckJam && sel != 0) {
      uint32_t state = 0;
      if (Open(session) == 0)
        cmd.CheckDeviceAlert(0x0405, &state, {.quiet = true, .minor = true, .relink = true});
      if (IsIn(state, {0x30000, 0x40000, 0x50000, 0x30100, 0x40100, 0x50100, 0x60100, 0x70100})) {
        view->ShowWindow(true);
        return;
      }
    }
  }

  if (models::kErrDlgYesNo.Has(args.model)) {
    if (code != 0x30501 && code != 0x30601) return Close();
  } else {
    if (comp.resetAfter && sel == 1) {
      if (Open(session) == 0) cmd.DoCommand1(RESET_PRINTER, 1);
      Wait(10000);
    }
    if (code != 0x30501) {
      const bool cut = models::kErrDlgCutPaper.Has(args.model) &&
                       ((sel == 1 && IsIn(code, {0x8000, 0x400, 0x401, 0x402})) ||
                        (cutChoice == 1 && code != 0x30000 && code != 0x3000F));
      if (cut) {
        view->EnableControl(kIdOk, false);
        session.Close();
        RunCutPaper(writeLog);
      }
      return Close();
    }
  }

  if (code == 0x30501) {
    if (family == 2) return Close();
    if (Open(session) == 0) {
      if (models::kErrDlgCamE006.Has(args.model))
        cmd.DoCommand0(0xE006);
      else if (!models::kErrDlgYesNo.Has(args.model))
        cmd.DoCommand0(0xE007);
      Wait(2000);
      if (!aborted) cmd.DoCommand1(RESET_PRINTER, 1);
      Wait(10000);
    }
    return Close();
  }

  // 0x30601 on the yes/no models: the user has followed the procedure (option 0) or given up.
  if (sel == 0) {
    ++retry;
    view->EnableControl(kIdOk, false);
    uint32_t state = 0;
    if (Open(session) == 0) {
      cmd.CheckDeviceAlert(0x0403, &state, {.quiet = true, .minor = true, .relink = true});
      if (state == 0x8008 || state == 8) {
        cmd.DoCommand0(0xE013);
        Wait(2000);
        if (!aborted) cmd.DoCommand1(RESET_PRINTER, 1);
        Wait(5000);
      }
      state = 0;
      if (!aborted)
        cmd.CheckDeviceStatus(&state, {.quiet = true,
                                       .minor = true,
                                       .waitBusy = true,
                                       .extended = true,
                                       .relink = true,
                                       .alert40A = true});
    }
    if (state != 0x30601) return Close();
    if (retry < 2) {
      view->EnableControl(kIdConfirm1, true);
      view->SetChecked(kIdConfirm1, false);
      view->EnableControl(kIdConfirm2, false);
      view->SetChecked(kIdConfirm2, false);
      view->EnableControl(kIdOption0, false);
      view->EnableControl(kIdOption1, false);
      nextConfirm = 0;
      view->ShowWindow(true);
      return;
    }
  }
  std::string text = T(207);
  if (retry >= 2) text = T(209) + "\n\n" + text;
  view->MessageBox(T(206), text, MsgBoxKind::kInfo);
  comp.selection = 0;
  Close();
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
  m->view->MessageBox(
      T(247),
      T(252) + "\n\n" + T(253) + "\n" + T(254) + "\n\n" + T(255) + "\n" + T(256) + "\n" + T(257),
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
    m->view->SetControlText(kIdCountdownText, WithNumber(m->T(267), m->countdown));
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
