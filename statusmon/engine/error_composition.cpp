/*
 * Decides how the error dialog presents a device error code, then which of its controls show.
 * ComposeError looks the code up in the error catalogue for the model and builds the message from
 * that row. The first matching row of a static rule table then sets the option count, flags,
 * labels, confirmations and the text that is added or replaced, and card printers get their
 * choices adjusted afterwards. LayOutDialog turns the resulting ErrorComposition and the printer
 * facts into hidden and disabled control ids, a starting selection and the countdown, jam-guide
 * and cut-question modes.
 */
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
#include "statusmon/engine/error_dialog_view.h"

namespace kovo::smon {
namespace {

// Our own formats only.
template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[1024];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  // snprintf returns the length it would have written, or a negative value on error. Clamping to
  // 0..1023 keeps only what the buffer holds, so a 2000-character result becomes 1023 characters.
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// What a rule may depend on besides the code and the model.
struct RuleContext {
  uint32_t model;
  uint32_t code;
  uint8_t ribbonColor;
};

using When = bool (*)(const RuleContext&);
bool Always(const RuleContext&) {
  return true;
}
// The ribbon broke inside a panel (or printing failed) rather than simply running out.
bool RibbonBroken(const RuleContext& c) {
  // With a printing failure the panel does not matter. Otherwise a recorded panel other than
  // yellow (4, the code device_error.cpp gives the 'y' letter) counts as broken, and 0, no panel
  // recorded, counts as simply run out.
  constexpr uint8_t kNoPanel = 0, kYellowPanel = 4;
  return c.code == kErrPrintFailed || (c.ribbonColor != kNoPanel && c.ribbonColor != kYellowPanel);
}
bool NewerSystem(const RuleContext&) {
  // Only a version code above 4 selects the advice row for a buffer underrun; otherwise the
  // question row after it applies.
  return GetWindowsVersionCode() > 4;
}

// One part of a message or a label.
struct TextPart {
  enum Kind : uint8_t {
    kNone,         // leaves a label as it is
    kResource,     // a string resource
    kLiteral,      // a text of our own
    kPrinterName,  // the record's printer name
    kCodeSuffix,   // " (%d)" of the code
    kJamRowText,   // message and solution of the paper jam's row
  };
  // A default-built part has kind kNone, so {} in a labels array leaves that label alone and adds
  // no text.
  Kind kind{};  // kNone
  uint32_t res = 0;
  const char* text = nullptr;
};
TextPart Res(uint32_t id) {
  return {TextPart::kResource, id, nullptr};
}
TextPart Lit(const char* text) {
  return {TextPart::kLiteral, 0, text};
}
const TextPart kPrinterNamePart{TextPart::kPrinterName};
const TextPart kCodeSuffixPart{TextPart::kCodeSuffix};
const TextPart kJamRowTextPart{TextPart::kJamRowText};
const TextPart kBlank = Lit("\n\n");
const TextPart kLine = Lit("\n");

// ComposeError copies each flag into an ErrorComposition field of the same meaning. kEnds and
// kReplaceText are the exceptions: they only steer the composition itself.
enum RuleFlag : uint16_t {
  kEnds = 1 << 0,  // the transport-error rule does not follow
  kRecheckJam = 1 << 1,
  kResetJob = 1 << 2,
  kResetAfter = 1 << 3,
  kDetails = 1 << 4,
  kReplaceText = 1 << 5,  // the parts replace the text instead of being appended
  kYesNo = 1 << 6,        // the two option buttons are only labels
  kNoCancel = 1 << 7,     // option 0 is left out; the dialog starts on option 2
};

// One row of the rule table. Rules() sets only what differs from the defaults: any model, always
// true, option count kept, no flags, labels left alone and no added text.
struct Rule {
  CodeSet codes;
  ModelGroup models = ModelGroup::kAny;
  When when = Always;
  int options = -1;  // -1 leaves the count
  uint16_t flags = 0;
  std::vector<TextPart> extra = {};
  TextPart labels[3] = {};  // kNone leaves the label
  uint32_t confirm[3] = {0, 0, 0};
  // 0 hides both the support link and help; kSupplies or kQuestions show the link. LayOutDialog
  // only tests whether it is zero.
  int supportLink = 0;
  // The option the dialog starts on. CardPrinterChoices may raise 0 to 1, and noCancel forces 2.
  int selection = 0;
};

constexpr int kSupplies = 1, kQuestions = 2;
// The option that resets a card job.
constexpr int kResetJobOption = 3;

const std::vector<TextPart> kRestartText = {kBlank, Res(kStrRestartNeeded), kBlank,
                                            Res(kStrRestartAdvice)};
const std::vector<TextPart> kRibbonBrokeText = {Res(kStrRibbonBroke), kCodeSuffixPart, kBlank,
                                                Res(kStrRibbonCheck)};
const std::vector<TextPart> kSuppliesText = {kBlank, Res(kStrSuppliesNotice)};
const std::vector<TextPart> kJamNoticeText = {kBlank, Res(kStrJamNotice)};

// Rows are tried in order; the first whose codes and condition match is the code's rule.
const std::vector<Rule>& Rules() {
  // Built once, on the first call (C++ static initialisation). Order matters because RuleFor takes
  // the first match, so each model-specific row comes before the general row for the same codes,
  // e.g. card kFeedErrors before the plain kFeedErrors row.
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    r.push_back({.codes = kTwoOptionErrors, .options = 2});
    r.push_back({.codes = {kErrOffline},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, Res(kStrOfflineCheckPower), kBlank, Res(kStrOfflineCheckCable),
                           kBlank, Res(kStrOfflineCheckPanel)}});
    r.push_back({.codes = kFeedErrors,
                 .models = ModelGroup::kCard,
                 .options = 2,
                 .flags = kDetails,
                 .extra = {kBlank, Res(kStrFeedCheck), kLine, Res(kStrFeedCheckHopper), kLine,
                           Res(kStrFeedCheckCards), kLine, Res(kStrFeedCheckThickness)}});
    r.push_back({.codes = kFeedErrors, .options = 2});
    // Card printers get a third option and a jam re-check. Other models must tick the open-door
    // and then the remove-jam confirmation before OK.
    r.push_back({.codes = kConfirmedJams,
                 .models = ModelGroup::kCard,
                 .options = 3,
                 .flags = kRecheckJam,
                 .extra = kJamNoticeText});
    r.push_back({.codes = kConfirmedJams, .options = 2, .confirm = {kStrOpenDoor, kStrRemoveJam}});
    r.push_back(
        {.codes = kRecheckedCardJams, .options = 3, .flags = kRecheckJam, .extra = kJamNoticeText});
    r.push_back({.codes = kJobResetErrors,
                 .models = ModelGroup::kCard,
                 .options = 2,
                 .flags = kResetJob,
                 .labels = {{}, Res(kStrContinue)},
                 .selection = kResetJobOption});
    r.push_back({.codes = kJobResetErrors, .options = 2, .flags = kResetJob});
    r.push_back(
        {.codes = kRestartErrors, .options = 2, .flags = kResetAfter, .extra = kRestartText});
    r.push_back({.codes = {kErrCommandSequence},
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartText});
    // A jam after relink gives card printers a single option with restart advice. Other models
    // have their text replaced by the model's general paper-jam row, or keep the current text when
    // there is no such row, and they also get two confirmations.
    r.push_back({.codes = {kErrPaperJamAfterRelink},
                 .models = ModelGroup::kCard,
                 .options = 1,
                 .flags = kEnds,
                 .extra = kRestartText});
    r.push_back({.codes = {kErrPaperJamAfterRelink},
                 .options = 2,
                 .flags = kEnds | kReplaceText,
                 .extra = {kJamRowTextPart},
                 .confirm = {kStrOpenDoor, kStrRemoveJam}});
    r.push_back({.codes = {kErrBufferUnderrun},
                 .when = NewerSystem,
                 .options = 1,
                 .flags = kEnds,
                 .extra = {kBlank, Res(kStrUnderrunAdviceStart), Lit(" "), kPrinterNamePart,
                           Lit(" "), Res(kStrUnderrunAdviceEnd)}});
    // The two kBlank parts put four line breaks before the question. Options 0 and 1 are
    // relabelled as cancel and direct print.
    r.push_back({.codes = {kErrBufferUnderrun},
                 .options = 2,
                 .flags = kEnds,
                 .extra = {kBlank, kBlank, Res(kStrUnderrunQuestion)},
                 .labels = {Res(kStrUnderrunCancel), Res(kStrUnderrunDirectPrint)}});
    // Yes/No models show the answer as two disabled option buttons carrying labels, with two
    // confirmations to tick.
    r.push_back({.codes = {kErrAdfCam},
                 .models = ModelGroup::kYesNo,
                 .options = 2,
                 .flags = kEnds | kYesNo,
                 .labels = {Lit("Yes."), Lit("No.")},
                 .confirm = {kStrYesNoStep1, kStrYesNoStep2}});
    r.push_back({.codes = {kErrAdfCam},
                 .models = ModelGroup::kRollNotSpc,
                 .options = 2,
                 .flags = kResetAfter | kEnds,
                 .extra = kRestartText});
    // For any other model only kEnds is set: the option count stays as it was and the
    // transport-error override is off.
    r.push_back({.codes = {kErrAdfCam}, .flags = kEnds});
    // These three rows cover ribbon breaks. When RibbonBroken holds, card and other printers
    // differ only in the first confirmation (cover or door). When it does not hold, the third row
    // treats the code as supplies running out.
    r.push_back({.codes = kRibbonBreakErrors,
                 .models = ModelGroup::kCard,
                 .when = RibbonBroken,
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
                 .labels = {{}, Res(kStrContinue)}});
    // Card and SPC models keep two options here, so the label set for option 2 is never seen;
    // other models get three options.
    r.push_back({.codes = kRibbonMismatchErrors,
                 .models = ModelGroup::kCardOrSpc,
                 .options = 2,
                 .labels = {{}, Res(kStrContinue), Res(kStrIgnoreWarning)}});
    r.push_back({.codes = kRibbonMismatchErrors,
                 .options = 3,
                 .labels = {{}, Res(kStrContinue), Res(kStrIgnoreWarning)}});
    r.push_back({.codes = kPrinterModeErrors, .options = 2, .labels = {{}, Res(kStrContinue)}});
    r.push_back(
        {.codes = {kErrFirmware}, .options = 2, .flags = kEnds, .labels = {{}, Res(kStrContinue)}});
    r.push_back(
        {.codes = kTrayMismatchErrors, .options = 3, .labels = {{}, {}, Res(kStrIgnoreWarning)}});
    // Models in kPaperOutVariant keep two options, so LayOutDialog hides option 2 even though its
    // label is set.
    r.push_back({.codes = {kErrTrayMismatchVariant},
                 .models = ModelGroup::kPaperOutVariant,
                 .options = 2,
                 .labels = {{}, {}, Res(kStrIgnoreWarning)}});
    r.push_back({.codes = {kErrTrayMismatchVariant},
                 .options = 3,
                 .labels = {{}, {}, Res(kStrIgnoreWarning)}});
    r.push_back({.codes = kMediaMismatchErrors, .options = 2, .flags = kEnds});
    r.push_back({.codes = {kErrHeatTableIncompatible},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, Res(kStrIgnoreWarning)}});
    // With zero options LayOutDialog hides every option button and both option labels.
    r.push_back({.codes = {kErrBatteryLow}, .options = 0, .flags = kEnds});
    r.push_back({.codes = {kErrNoSystemResources}, .options = 1, .flags = kEnds | kNoCancel});
    r.push_back({.codes = {kErrFlipperMissing}, .options = 1, .flags = kEnds});
    r.push_back({.codes = {kErrLaminatorMissing},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, Res(kStrContinue)}});
    // Option 0 is hidden, and the dialog starts on option 2 whatever the rule's selection.
    r.push_back({.codes = {kErrBlankPage}, .options = 3, .flags = kEnds | kNoCancel});
    r.push_back({.codes = {kErrTableTooOld},
                 .options = 2,
                 .flags = kEnds,
                 .labels = {{}, Res(kStrIgnoreWarning)}});
    return r;
  }();
  return rules;
}

const Rule& RuleFor(const RuleContext& ctx) {
  // A code that matches no row gets one option and no flags. The transport-error test in
  // ComposeError may still raise this to two.
  static const Rule kOther{.codes = {}, .options = 1};
  for (const Rule& rule : Rules())
    if (rule.codes.Has(ctx.code) && InModelGroup(rule.models, ctx.model) && rule.when(ctx))
      return rule;
  return kOther;
}

// The translated message and, when the row has one, the solution.
std::string RowText(const ErrorText& row, uint32_t code, const CMultiLang& lang) {
  std::string text = lang.GetString(row.message);
  // For kErrNoSystemResources the solution is left out even when the row has one.
  if (row.solution && code != kErrNoSystemResources) text += "\n\n" + lang.GetString(*row.solution);
  return text;
}

std::string PartText(const TextPart& p, const RuleContext& ctx, const ErrorFacts& facts,
                     const CMultiLang& lang, const std::string& current) {
  switch (p.kind) {
    case TextPart::kNone:
      return "";
    case TextPart::kResource:
      return lang.GetString(p.res);
    case TextPart::kLiteral:
      return p.text;
    case TextPart::kPrinterName:
      return facts.printerName;
    case TextPart::kCodeSuffix:
      return Format(" (%d)", int32_t(ctx.code));
    case TextPart::kJamRowText: {
      // Always the paper-jam row for the model, whatever code the rule matched.
      std::optional<ErrorText> row = LookupError(Program::kMonitor, facts.model, kErrPaperJam);
      // Without that row the text composed so far is returned, so a kReplaceText rule cannot empty
      // the message.
      return row ? RowText(*row, kErrPaperJam, lang) : current;
    }
  }
  return "";
}

// A label as the language's resources give it, before translation.
std::string LabelText(const TextPart& p, const CMultiLang& lang) {
  // Labels are loaded untranslated here. At the end of ComposeError every label, literals like
  // "Yes." included, goes through GetString.
  return p.kind == TextPart::kLiteral ? p.text : lang.LoadString(p.res);
}

// A card printer's choices name the whole job in option 0 and start on the next try; with
// another job waiting in the printer, the card may be skipped instead.
void CardPrinterChoices(const ErrorFacts& facts, ErrorComposition& comp, std::string (&labels)[3],
                        const CMultiLang& lang) {
  // Applies only when no reset-job rule applied and there are 2 or 3 options. For example, a
  // two-option card error with another job waiting becomes three options: print the card again, or
  // skip it.
  if (!comp.resetJob && (comp.options == 2 || comp.options == 3) && facts.otherJobQueued) {
    comp.options = 3;
    labels[1] = lang.LoadString(kStrPrintCardAgain);
    labels[2] = lang.LoadString(kStrSkipCard);
  }
  // A card dialog with a choice never starts on option 0, which cancels every card of the job.
  if (comp.options > 1 && comp.selection == 0) comp.selection = 1;
}

// Walking a jam through follows the model, whatever the catalogue's row for the code says.
JamGuide JamGuideFor(uint32_t model, uint32_t code) {
  // Only the code's membership in kGuideJams and the model's group decide. A model in both groups
  // gets pictures, since kJamGuide is tested first.
  if (!kGuideJams.Has(code)) return JamGuide::kNone;
  if (InModelGroup(ModelGroup::kJamGuide, model)) return JamGuide::kPictures;
  if (InModelGroup(ModelGroup::kJamWithoutGuide, model)) return JamGuide::kWithoutPictures;
  return JamGuide::kNone;
}

}  // namespace

// Card membership is checked against the monitor's model table. A model in neither group is family
// 0, which neither the kCard nor the kRoll test matches.
int ModelFamily(uint32_t model) {
  if (models::kCardPrinter.Has(model, ModelTable::Monitor())) return kFamilyCard;
  if (models::kErrDlgRollFamily.Has(model)) return kFamilyRoll;
  return 0;
}

bool InModelGroup(ModelGroup group, uint32_t model) {
  switch (group) {
    case ModelGroup::kAny:
      return true;
    case ModelGroup::kCard:
      return ModelFamily(model) == kFamilyCard;
    case ModelGroup::kRoll:
      return ModelFamily(model) == kFamilyRoll;
    case ModelGroup::kRollNotSpc:
      return ModelFamily(model) == kFamilyRoll && !IsSpcModel(model);
    case ModelGroup::kCardOrSpc:
      return ModelFamily(model) == kFamilyCard || IsSpcModel(model);
    case ModelGroup::kYesNo:
      return models::kErrDlgYesNo.Has(model);
    case ModelGroup::kNotYesNo:
      return !models::kErrDlgYesNo.Has(model);
    case ModelGroup::kCutPaper:
      return models::kErrDlgCutPaper.Has(model);
    case ModelGroup::kCamE006:
      return models::kErrDlgCamE006.Has(model);
    case ModelGroup::kPaperOutVariant:
      return models::kErrorPaperOutVariant.Has(model);
    case ModelGroup::kJamGuide:
      return models::kErrDlgJamGuide.Has(model);
    case ModelGroup::kJamWithoutGuide:
      return models::kErrDlgJamNoGuide.Has(model);
  }
  // Reached only for a value outside the enum.
  return false;
}

ErrorComposition ComposeError(const ErrorFacts& facts, const CMultiLang& lang, std::string* out) {
  const uint32_t code = facts.code;
  ErrorComposition comp;
  // Defaults for options 0 to 2 before any rule applies. The resource ids are loaded here and
  // translated at the end.
  std::string labels[3] = {lang.LoadString(kStrCancelPrinting), lang.LoadString(kStrTryAgain),
                           lang.LoadString(kStrIgnoreError)};

  std::optional<ErrorText> row = LookupError(Program::kMonitor, facts.model, code);
  // A catalogue row may carry its own code, and the rules and the transport test use that one. The
  // raw code still drives the row text, the jam guide, the queue check and the transport display.
  const uint32_t adjusted = row ? row->code : AdjustErrorCode(Program::kMonitor, facts.model, code);
  // A code without a row gets, e.g., "Error Code = 1234" and skips the rule table entirely.
  std::string text = row ? RowText(*row, code, lang) : Format("Error Code = %d", int32_t(code));

  // When display is false, only the message, the labels and the card-printer adjustments are
  // worked out; options and flags keep their defaults.
  if (facts.display) {
    bool ends = false;
    if (row) {
      const RuleContext ctx{facts.model, adjusted, facts.ribbonColor};
      const Rule& rule = RuleFor(ctx);
      // A rule's -1 keeps comp.options as it was.
      if (rule.options >= 0) comp.options = rule.options;
      ends = rule.flags & kEnds;
      comp.recheckJam = rule.flags & kRecheckJam;
      comp.resetJob = rule.flags & kResetJob;
      comp.resetAfter = rule.flags & kResetAfter;
      comp.details = rule.flags & kDetails;
      comp.yesNo = rule.flags & kYesNo;
      comp.noCancel = rule.flags & kNoCancel;
      comp.supportLink = rule.supportLink;
      comp.selection = rule.selection;
      for (int i = 0; i < 3; ++i) {
        if (rule.labels[i].kind != TextPart::kNone) labels[i] = LabelText(rule.labels[i], lang);
        if (rule.confirm[i]) {
          comp.confirm[i] = true;
          comp.confirmText[i] = lang.GetString(rule.confirm[i]);
        }
      }
      std::string extra;
      for (const TextPart& p : rule.extra) extra += PartText(p, ctx, facts, lang, text);
      // For example, kErrPaperJamAfterRelink on a non-card model replaces the catalogue text with
      // the paper-jam row alone.
      text = (rule.flags & kReplaceText) ? extra : text + extra;
    }
    // An unknown code skips the rules above but is still a transport error when it is one.
    if (!ends && IsTransportError(adjusted)) comp.options = 2;
    comp.jamGuide = JamGuideFor(facts.model, code);
    // The queue is checked only for codes strictly between kErrOffline and kHostErrorsFrom, and
    // never when the printer is restarted afterwards.
    comp.checkQueue = code > kErrOffline && code < kHostErrorsFrom && !comp.resetAfter;
  }

  const bool card = ModelFamily(facts.model) == kFamilyCard;
  if (card) CardPrinterChoices(facts, comp, labels, lang);
  for (int i = 0; i < 3; ++i) comp.labels[i] = lang.GetString(labels[i]);
  // Card dialogs with a choice spell out that option 0 cancels all cards of the job, and this text
  // replaces any rule label for option 0.
  if (card && comp.options > 1)
    comp.labels[0] =
        lang.GetString(kStrCancelPrinting) + " (" + lang.GetString(kStrAllCardsOfJob) + ")";
  comp.message = text;
  // out receives the composed text even when the message shown is replaced by the transport text
  // below.
  if (out) *out = text;
  if (ShowsAsTransportError(code))
    comp.message = lang.GetString(kStrTransportError) + Format(" (0x%02X)", code);
  return comp;
}

namespace {
// Every control of the dialog; each shows unless a rule leaves it out.
constexpr int kControls[] = {
    kIdOk,          kIdMessage,       kIdConfirm1,      kIdConfirm2,     kIdConfirm3,   kIdDetails,
    kIdSupportLink, kIdHelp,          kIdOption0,       kIdOption1,      kIdOption2,    kIdOption3,
    kIdOption4,     kIdCountdownText, kIdCountdownStop, kIdNextStep,     kIdStepText,   kIdCutNo,
    kIdCutYes,      kIdErrorCode,     kIdOption0Label,  kIdOption2Label, kIdPrinterPort};
}  // namespace

std::span<const int> LayoutControls() {
  // A span over a static array, so it stays valid for the life of the program.
  return kControls;
}

bool CountsDown(const ErrorComposition& comp, uint8_t errorMode) {
  // Counts down only in error mode 1 and never with exactly one option; 0, 2 or 3 options do count
  // down.
  return errorMode == 1 && comp.options != 1;
}

DialogLayout LayOutDialog(const ErrorComposition& comp, const LayoutFacts& facts) {
  DialogLayout out;
  std::set<int>& hidden = out.hidden;
  auto hide = [&](std::initializer_list<int> ids) { hidden.insert(ids); };
  auto show = [&](std::initializer_list<int> ids) {
    for (int id : ids) hidden.erase(id);
  };
  // These controls start hidden and are shown only by the mode that needs them; all the others
  // start visible.
  hide({kIdOption3, kIdOption4, kIdCountdownText, kIdCountdownStop, kIdNextStep, kIdStepText,
        kIdCutNo, kIdCutYes});
  if (!comp.details) hide({kIdDetails});

  // The confirmations are ticked in order before OK.
  const int confirmIds[3] = {kIdConfirm1, kIdConfirm2, kIdConfirm3};
  for (int i = 0; i < 3; ++i) {
    if (!comp.confirm[i]) hidden.insert(confirmIds[i]);
    // Confirmations after the first start disabled, and OK is disabled while any confirmation
    // exists; a jam guide without pictures enables OK again below.
    if (i > 0 && comp.confirm[i]) out.disabled.insert(confirmIds[i]);
  }
  if (comp.confirm[0] || comp.confirm[1] || comp.confirm[2]) out.disabled.insert(kIdOk);

  out.selection = comp.selection;
  if (comp.options == 0) {
    hide({kIdOption0, kIdOption1, kIdOption2, kIdOption0Label, kIdOption2Label});
  } else if (comp.options == 1) {
    hide({kIdOption1, kIdOption2, kIdOption2Label});
    // The reset option takes the place of every other.
    if (comp.resetJob) {
      hide({kIdOption0, kIdOption0Label});
      // The reset option (3) takes the place of the single remaining option button.
      show({kIdOption3});
    }
  } else if (comp.options == 2) {
    hide({kIdOption2, kIdOption2Label});
    if (comp.resetJob) {
      hide({kIdOption1});
      // With two options and resetJob, option 1 gives way to the reset option, and option 0 stays.
      show({kIdOption3});
    }
  }
  if (comp.noCancel) {
    // This overrides both the rule's selection and the card adjustment.
    out.selection = 2;
    hide({kIdOption0, kIdOption0Label});
  }
  if (comp.yesNo) out.disabled.insert({kIdOption0, kIdOption1});
  if (!comp.supportLink)
    hide({kIdSupportLink, kIdHelp});
  else if (models::kErrDlgNoHelp.Has(facts.model))
    hide({kIdHelp});

  if (facts.errorMode == 1) {
    out.countdown = CountsDown(comp, facts.errorMode);
    // Without a countdown it is marked ended at once, and options 1 and 2 are hidden so that only
    // option 0 remains.
    out.countdownEnded = !out.countdown;
    if (out.countdownEnded) hide({kIdOption1, kIdOption2, kIdOption2Label});
    show({kIdCountdownText});
    if (out.countdown) show({kIdCountdownStop});
  }
  // Error mode 2 adds option 4 whenever there are fewer than three options.
  if (facts.errorMode == 2 && comp.options < 3) show({kIdOption4});

  // A printer that went away for good is not walked through the jam.
  if (facts.printerGone) return out;
  if (comp.jamGuide == JamGuide::kPictures) {
    // The picture guide replaces OK, the first two confirmations and options 0, 1 and 4 with step
    // controls. Option 2 and the third confirmation keep their earlier state.
    hide({kIdOk, kIdConfirm1, kIdConfirm2, kIdOption0, kIdOption1, kIdOption4, kIdOption0Label});
    show({kIdNextStep, kIdStepText});
    out.jamGuide = true;
  } else if (comp.jamGuide == JamGuide::kWithoutPictures) {
    hide({kIdConfirm1, kIdConfirm2});
    // Without pictures the first two confirmations go, and OK is enabled again.
    out.disabled.erase(kIdOk);
  } else if (InModelGroup(ModelGroup::kRollNotSpc, facts.model) && facts.noJobQueued) {
    // A roll model that is not SPC, with no job queued, is asked whether to cut paper; this
    // happens only when no jam guide applies.
    show({kIdStepText, kIdCutNo, kIdCutYes});
    out.cutQuestion = true;
  }
  return out;
}

}  // namespace kovo::smon
