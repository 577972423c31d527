#include "statusmon/engine/error_composition.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "platform/osversion.h"
#include "protocol/catalogue/error_catalogue.h"
#include "statusmon/engine/error_dialog_codes.h"
#include "statusmon/engine/error_dialog_strings.h"

namespace kovo::smon {
namespace {

// Our own formats only.
template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[1024];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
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
  return c.family == kFamilyCard;
}
bool CardOrSpc(const RuleContext& c) {
  return c.family == kFamilyCard || IsSpcModel(c.model);
}
bool PaperOutVariantModels(const RuleContext& c) {
  return models::kErrorPaperOutVariant.Has(c.model);
}
bool YesNoModels(const RuleContext& c) {
  return models::kErrDlgYesNo.Has(c.model);
}
bool RollNotSpc(const RuleContext& c) {
  return c.family == kFamilyRoll && !IsSpcModel(c.model);
}
// The ribbon broke inside a panel (or printing failed) rather than simply running out.
bool RibbonBroken(const RuleContext& c) {
  constexpr uint8_t kNoPanel = 0, kYellowPanel = 4;
  return c.code == kErrPrintFailed || (c.ribbonColor != kNoPanel && c.ribbonColor != kYellowPanel);
}
bool RibbonBrokenCard(const RuleContext& c) {
  return RibbonBroken(c) && Card(c);
}
bool NewerSystem(const RuleContext&) {
  return GetWindowsVersionCode() > 4;
}

// A piece of text: a literal, a string resource, or one of the values below.
struct Piece {
  uint32_t res = 0;
  const char* text = nullptr;
};
constexpr uint32_t kPrinterName = 1;  // the record's printer name
constexpr uint32_t kCodeSuffix = 2;   // " (%d)" of the code
constexpr uint32_t kJamRowText = 3;   // message and solution of the paper jam's row
Piece S(uint32_t res) {
  return {res, nullptr};
}
Piece L(const char* text) {
  return {0, text};
}
const Piece kBlank = L("\n\n");
const Piece kLine = L("\n");

enum RuleFlag : uint16_t {
  kEnds = 1 << 0,  // the transport-error rule does not follow
  kRecheckJam = 1 << 1,
  kResetJob = 1 << 2,
  kResetAfter = 1 << 3,
  kDetails = 1 << 4,
  kReplaceText = 1 << 5,  // the pieces replace the text instead of being appended
  kYesNo = 1 << 6,        // the two option buttons are only labels
};

struct Rule {
  CodeSet codes;
  When when = Always;
  int options = -1;  // -1 leaves the count
  uint16_t flags = 0;
  std::vector<Piece> extra = {};
  Piece labels[3] = {};  // an empty piece leaves the label
  uint32_t confirm[3] = {0, 0, 0};
  int supportLink = 0;
};

constexpr int kSupplies = 1, kQuestions = 2;

const std::vector<Piece> kRestartText = {kBlank, S(kStrRestartNeeded), kBlank,
                                         S(kStrRestartAdvice)};
const std::vector<Piece> kRibbonBrokeText = {S(kStrRibbonBroke), S(kCodeSuffix), kBlank,
                                             S(kStrRibbonCheck)};
const std::vector<Piece> kSuppliesText = {kBlank, S(kStrSuppliesNotice)};
const std::vector<Piece> kJamNoticeText = {kBlank, S(kStrJamNotice)};

// Rows are tried in order; the first whose codes and condition match is the code's rule.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    r.push_back({.codes = kTwoOptionErrors, .options = 2});
    r.push_back({.codes = {kErrOffline},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, S(kStrOfflineCheckPower), kBlank, S(kStrOfflineCheckCable),
                           kBlank, S(kStrOfflineCheckPanel)}});
    r.push_back({.codes = kFeedErrors,
                 .when = Card,
                 .options = 2,
                 .flags = kDetails,
                 .extra = {kBlank, S(kStrFeedCheck), kLine, S(kStrFeedCheckHopper), kLine,
                           S(kStrFeedCheckCards), kLine, S(kStrFeedCheckThickness)}});
    r.push_back({.codes = kFeedErrors, .options = 2});
    r.push_back({.codes = kConfirmedJams,
                 .when = Card,
                 .options = 3,
                 .flags = kRecheckJam,
                 .extra = kJamNoticeText});
    r.push_back({.codes = kConfirmedJams, .options = 2, .confirm = {kStrOpenDoor, kStrRemoveJam}});
    r.push_back(
        {.codes = kRecheckedCardJams, .options = 3, .flags = kRecheckJam, .extra = kJamNoticeText});
    r.push_back({.codes = kJobResetErrors, .options = 2, .flags = kResetJob});
    r.push_back(
        {.codes = kRestartErrors, .options = 2, .flags = kResetAfter, .extra = kRestartText});
    r.push_back({.codes = {kErrCommandSequence},
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartText});
    r.push_back({.codes = {kErrPaperJamAfterRelink},
                 .when = Card,
                 .options = 1,
                 .flags = kEnds,
                 .extra = kRestartText});
    r.push_back({.codes = {kErrPaperJamAfterRelink},
                 .options = 2,
                 .flags = kEnds | kReplaceText,
                 .extra = {S(kJamRowText)},
                 .confirm = {kStrOpenDoor, kStrRemoveJam}});
    r.push_back({.codes = {kErrBufferUnderrun},
                 .when = NewerSystem,
                 .options = 1,
                 .flags = kEnds,
                 .extra = {kBlank, S(kStrUnderrunAdviceStart), L(" "), S(kPrinterName), L(" "),
                           S(kStrUnderrunAdviceEnd)}});
    r.push_back({.codes = {kErrBufferUnderrun},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, kBlank, S(kStrUnderrunQuestion)},
                 .labels = {S(kStrUnderrunCancel), S(kStrUnderrunDirectPrint)}});
    r.push_back({.codes = {kErrAdfCam},
                 .when = YesNoModels,
                 .options = 2,
                 .flags = kEnds | kYesNo,
                 .labels = {L("Yes."), L("No.")},
                 .confirm = {kStrYesNoStep1, kStrYesNoStep2}});
    r.push_back({.codes = {kErrAdfCam},
                 .when = RollNotSpc,
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartText});
    r.push_back({.codes = {kErrAdfCam}, .flags = kEnds});
    r.push_back({.codes = kRibbonBreakErrors,
                 .when = RibbonBrokenCard,
                 .options = 2,
                 .flags = kReplaceText,
                 .extra = kRibbonBrokeText,
                 .confirm = {kStrOpenCover, kStrWindRibbon, kStrRibbonBack},
                 .supportLink = kQuestions});
    r.push_back({.codes = kRibbonBreakErrors,
                 .when = RibbonBroken,
                 .options = 2,
                 .flags = kReplaceText,
                 .extra = kRibbonBrokeText,
                 .confirm = {kStrOpenDoor, kStrWindRibbon, kStrRibbonBack},
                 .supportLink = kQuestions});
    r.push_back({.codes = kRibbonBreakErrors,
                 .options = 2,
                 .flags = kEnds,
                 .extra = kSuppliesText,
                 .supportLink = kSupplies});
    r.push_back({.codes = kRibbonSupplyErrors,
                 .options = 2,
                 .extra = kSuppliesText,
                 .supportLink = kSupplies});
    r.push_back({.codes = {kErrRibbonTypeMismatch},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, S(kStrContinue)}});
    r.push_back({.codes = kRibbonMismatchErrors,
                 .when = CardOrSpc,
                 .options = 2,
                 .labels = {{}, S(kStrContinue), S(kStrIgnoreWarning)}});
    r.push_back({.codes = kRibbonMismatchErrors,
                 .options = 3,
                 .labels = {{}, S(kStrContinue), S(kStrIgnoreWarning)}});
    r.push_back({.codes = kPrinterModeErrors, .options = 2, .labels = {{}, S(kStrContinue)}});
    r.push_back(
        {.codes = {kErrFirmware}, .options = 2, .flags = kEnds, .labels = {{}, S(kStrContinue)}});
    r.push_back(
        {.codes = kTrayMismatchErrors, .options = 3, .labels = {{}, {}, S(kStrIgnoreWarning)}});
    r.push_back({.codes = {kErrTrayMismatchVariant},
                 .when = PaperOutVariantModels,
                 .options = 2,
                 .labels = {{}, {}, S(kStrIgnoreWarning)}});
    r.push_back({.codes = {kErrTrayMismatchVariant},
                 .options = 3,
                 .labels = {{}, {}, S(kStrIgnoreWarning)}});
    r.push_back({.codes = kMediaMismatchErrors, .options = 2, .flags = kEnds});
    r.push_back({.codes = {kErrHeatTableIncompatible},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, S(kStrIgnoreWarning)}});
    r.push_back({.codes = {kErrBatteryLow}, .options = 0, .flags = kEnds});
    r.push_back({.codes = kOneOptionHostErrors, .options = 1, .flags = kEnds});
    r.push_back({.codes = {kErrLaminatorMissing},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, S(kStrContinue)}});
    r.push_back({.codes = {kErrBlankPage}, .options = 3, .flags = kEnds});
    r.push_back({.codes = {kErrTableTooOld},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, S(kStrIgnoreWarning)}});
    return r;
  }();
  return rules;
}

const Rule& RuleFor(const RuleContext& ctx) {
  static const Rule kOther{.codes = {}, .options = 1};
  for (const Rule& rule : Rules())
    if (rule.codes.Has(ctx.code) && rule.when(ctx)) return rule;
  return kOther;
}

// The translated message and, when the row has one, the solution.
std::string RowText(const ErrorText& row, uint32_t code, const CMultiLang& lang) {
  std::string text = lang.GetString(row.message);
  if (row.solution && code != kErrNoSystemResources) text += "\n\n" + lang.GetString(*row.solution);
  return text;
}

std::string PieceText(const Piece& p, const RuleContext& ctx, const ErrorFacts& facts,
                      const CMultiLang& lang, const std::string& current) {
  if (p.text) return p.text;
  switch (p.res) {
    case 0:
      return "";
    case kPrinterName:
      return facts.printerName;
    case kCodeSuffix:
      return Format(" (%d)", int32_t(ctx.code));
    case kJamRowText: {
      std::optional<ErrorText> row = LookupError(Program::kMonitor, facts.model, kErrPaperJam);
      return row ? RowText(*row, kErrPaperJam, lang) : current;
    }
    default:
      return lang.GetString(p.res);
  }
}

}  // namespace

int ModelFamily(uint32_t model) {
  if (models::kCardPrinter.Has(model, ModelTable::Monitor())) return kFamilyCard;
  if (models::kErrDlgRollFamily.Has(model)) return kFamilyRoll;
  return 0;
}

ErrorComposition ComposeError(const ErrorFacts& facts, const CMultiLang& lang, std::string* out) {
  const uint32_t code = facts.code;
  const int family = ModelFamily(facts.model);
  ErrorComposition comp;
  comp.selection = facts.selection;
  std::string labels[3] = {lang.LoadString(kStrCancelPrinting), lang.LoadString(kStrTryAgain),
                           lang.LoadString(kStrIgnoreError)};

  std::optional<ErrorText> row = LookupError(Program::kMonitor, facts.model, code);
  const uint32_t adjusted = row ? row->code : AdjustErrorCode(Program::kMonitor, facts.model, code);
  std::string text = row ? RowText(*row, code, lang) : Format("Error Code = %d", int32_t(code));

  if (facts.display) {
    bool ends = false;
    if (row) {
      const RuleContext ctx{facts.model, family, adjusted, facts.ribbonColor};
      const Rule& rule = RuleFor(ctx);
      if (rule.options >= 0) comp.options = rule.options;
      ends = rule.flags & kEnds;
      comp.recheckJam = rule.flags & kRecheckJam;
      comp.resetJob = rule.flags & kResetJob;
      comp.resetAfter = rule.flags & kResetAfter;
      comp.details = rule.flags & kDetails;
      comp.yesNo = rule.flags & kYesNo;
      comp.supportLink = rule.supportLink;
      for (int i = 0; i < 3; ++i) {
        if (rule.labels[i].res || rule.labels[i].text)
          labels[i] =
              rule.labels[i].text ? rule.labels[i].text : lang.LoadString(rule.labels[i].res);
        if (rule.confirm[i]) {
          comp.confirm[i] = true;
          comp.confirmText[i] = lang.GetString(rule.confirm[i]);
        }
      }
      std::string extra;
      for (const Piece& p : rule.extra) extra += PieceText(p, ctx, facts, lang, text);
      text = (rule.flags & kReplaceText) ? extra : text + extra;
    }
    // An unknown code skips the rules above but is still a transport error when it is one.
    if (!ends && IsTransportError(adjusted)) comp.options = 2;
  }

  if (family == kFamilyCard) {
    if (comp.resetJob) {
      labels[1] = lang.LoadString(kStrContinue);
      comp.selection = 3;
    } else {
      if (labels[1].empty()) labels[1] = lang.LoadString(kStrPrintCardAgain);
      if ((comp.options == 2 || comp.options == 3) && facts.otherJobQueued) {
        comp.options = 3;
        labels[1] = lang.LoadString(kStrPrintCardAgain);
        labels[2] = lang.LoadString(kStrSkipCard);
      }
    }
  }
  for (int i = 0; i < 3; ++i) comp.labels[i] = lang.GetString(labels[i]);
  if (family == kFamilyCard && comp.options > 1) {
    comp.labels[0] =
        lang.GetString(kStrCancelPrinting) + " (" + lang.GetString(kStrAllCardsOfJob) + ")";
    comp.selection = comp.resetJob ? 3 : 1;
  }
  comp.message = text;
  if (out) *out = text;
  if (ShowsAsTransportError(code))
    comp.message = lang.GetString(kStrTransportError) + Format(" (0x%02X)", code);
  return comp;
}

}  // namespace kovo::smon
