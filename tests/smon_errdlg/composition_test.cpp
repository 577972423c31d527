// What the error dialog composes for an error: message, options, preselection, check boxes,
// support link and the flags that drive its OK actions, over the per-code rules.

#include <gtest/gtest.h>

#include <string>

#include "tests/smon_errdlg/dialog_helpers.h"

namespace kovo::test {
namespace {

using smon::ErrorComposition;

// Bits of ComposeCase::flags, one per ErrorComposition boolean: kRecheck for recheckJam, kResetJob
// for resetJob, kResetAfter for resetAfter, kDetails for details; e.g. flags 4 expects only
// resetAfter true.
enum : uint8_t { kRecheck = 1, kResetJob = 2, kResetAfter = 4, kDetails = 8 };

// One expected composition per error: the record inputs (model, code, ribbon colour, queued job)
// and what Composition() must hold after GetErrorString with display on.
struct ComposeCase {
  const char* name;
  // The model also decides, through ModelFamily, which label option 0 must carry.
  uint32_t model, code;
  uint8_t ribbon;
  bool otherJob;
  // options is how many choices the dialog offers; selection is the index it preselects.
  int options, selection;
  // Compared exactly, so an unused box must leave its text empty.
  const char* confirm1;  // text of check box 1022, "" when it is not used
  int confirms;          // check boxes in use
  // Expected supportLink value; 0 for errors without a link.
  int link;
  // OR of the enum bits; 0 expects all four flags false.
  uint8_t flags;
  // Only this prefix of the message is compared, so long texts need just their opening words.
  const char* messageStart;
  // nullptr leaves that label unchecked.
  const char* label1 = nullptr;  // when given, option 1's label
  const char* label2 = nullptr;
};

// Option 0's label on card printers that offer more than one option.
const char* const kCancelAll = "Cancel printing (all cards of this job)";

// Messages embed the code in decimal, e.g. 0x12345 becomes "Error Code = 74565" and 0x80103
// becomes 524547, while transport errors show it in hex, e.g. 50 as (0x32).
const ComposeCase kCases[] = {
    {"CodeZero", 1, 0, 0, false, 1, 0, "", 0, 0, 0, "Error Code = 0"},
    {"UnknownCode", 19, 0x12345, 0, false, 1, 0, "", 0, 0, 0, "Error Code = 74565"},
    {"TransportErrorNotInTable", 1, 50, 0, false, 2, 0, "", 0, 0, 0,
     "Communication error between the computer and the printer (0x32)"},
    {"TransportErrorInTable", 1, 0x13, 0, false, 2, 0, "", 0, 0, 0,
     "Communication error between the computer and the printer (0x13)"},
    {"CrcErrorKeepsItsText", 1, 25, 0, false, 2, 0, "", 0, 0, 0, "Output data CRC error."},
    {"ResponseCrcKeepsItsText", 1, 41, 0, false, 2, 0, "", 0, 0, 0,
     "Printer response data CRC error."},
    {"TwoOptions", 19, 0x50001, 0, false, 2, 0, "", 0, 0, 0,
     "Cover open/Ribbon cassette door open!\n\nPlease close the door before continue."},
    {"OfflineLines", 19, 128, 0, false, 2, 0, "", 0, 0, 0,
     "Printer is off-line!!\n\nPlease check that the printer is turned on.\n\nCheck that the USB"},
    {"CardJam", 20, 0x30000, 0, false, 3, 1, "", 0, 0, kRecheck,
     "Card jam in card path.\n\nPlease remove the card by following",
     "Try again after solving the problem", "Ignore this error and continue printing"},
    {"CardJamWithQueuedJob", 20, 0x30000, 0, true, 3, 1, "", 0, 0, kRecheck,
     "Card jam in card path.", "Print this card again", "Skip this card and print the next job"},
    {"CardOutWithQueuedJobGetsThree", 20, 0x8000, 0, true, 3, 1, "", 0, 0, kDetails,
     "Card out or feeding error.\n\nPlease check the following:\n- There are cards",
     "Print this card again"},
    {"CardOutAlone", 20, 0x8000, 0, false, 2, 1, "", 0, 0, kDetails, "Card out or feeding error."},
    {"CardJamNumberedStepsOf100", 20, 0x30500, 0, false, 3, 1, "", 0, 0, kRecheck,
     "Card jam in card path (05)."},
    {"RollJamConfirmations", 35, 0x30000, 0, false, 2, 0, "1. Open the printer door.", 2, 0, 0,
     "Paper Jam!"},
    {"RibbonOutBuysSupplies", 1, 0x80103, 0, false, 2, 0, "", 0, 1, 0,
     "Out of ribbon!\n\nPlease reload a new ribbon cartridge.\n\nGenuine Kovo ribbons"},
    {"RibbonOutOnYellow", 1, 0x80103, 4, false, 2, 0, "", 0, 1, 0, "Out of ribbon!"},
    {"RibbonBrokeInMagenta", 1, 0x80103, 2, false, 2, 0, "1. Open the printer door.", 3, 2, 0,
     "The ribbon ran out or broke in the middle of a colour panel (524547)\n\nPlease check the "
     "ribbon"},
    {"CardRibbonBroke", 20, 0x80103, 1, false, 2, 1, "1. Open the printer cover.", 3, 2, 0,
     "The ribbon ran out or broke"},
    {"PrintingFails", 19, 0x80105, 0, false, 2, 0, "1. Open the printer door.", 3, 2, 0,
     "The ribbon ran out or broke in the middle of a colour panel (524549)"},
    {"RibbonMissingLink", 19, 0x80104, 0, false, 2, 0, "", 0, 1, 0, "Out of ribbon!"},
    {"Model41JamVariant", 41, 0x30400, 0, false, 1, 0, "", 0, 0, 0,
     "Paper Jam!\n\nPlease remove the jammed paper from the printer manually."},
    {"Model41Jam30000Variant", 41, 0x30000, 0, false, 2, 0, "", 0, 0, 0,
     "Paper Jam!\n\nPlease remove"},
    {"PaperOutVariant", 28, 0x8000, 0, false, 2, 0, "", 0, 0, 0, "Paper out or paper low."},
    {"CardResetJob", 20, 0x30100, 0, false, 2, 3, "", 0, 0, kResetJob,
     "Card jam in card path of slave printer.", "Continue printing"},
    {"ResetAfter", 19, 0x30501, 0, false, 2, 0, "", 0, 0, kResetAfter,
     "Cam Platen error!\n\nThe printer has to restart to recover from this error.\n\nChoose"},
    {"CommandSequenceResetAfter", 19, 0x301FE, 0, false, 2, 0, "", 0, 0, kResetAfter,
     "Command sequence error.\n\nThe printer has to restart"},
    {"CardJamAfterRelink", 20, 0x3000F, 0, false, 1, 0, "", 0, 0, 0,
     "Card jam in card path.\n\nPrinter has no response.\n\nThe printer has to restart"},
    {"RollJamAfterRelinkTakesJamText", 35, 0x3000F, 0, false, 2, 0, "1. Open the printer door.", 2,
     0, 0, "Paper Jam!"},
    {"YesNoProcedure", 3, 0x30601, 0, false, 2, 0,
     "Step 1: Remove the paper from the paper feeder and close all covers.", 2, 0, 0,
     "Adf Cam error!\n\nPlease follow the procedure.", "No."},
    {"CamErrorRollResetAfter", 35, 0x30601, 0, false, 2, 0, "", 0, 0, kResetAfter,
     "Cam pinch error!"},
    {"CamErrorOtherModelsOneOption", 19, 0x30601, 0, false, 1, 0, "", 0, 0, 0, "Adf Cam error!"},
    {"BufferUnderrunNamesThePrinter", 19, 0x300FE, 0, false, 1, 0, "", 0, 0, 0,
     "Printing system encountered buffer under run.\n\nIt is recommended to use Direct Printing "
     "mode "
     "printing your photo.\n\nTo avoid this error, open the printing preferences of the printer "
     "Desk Printer and turn on"},
    {"RibbonMismatchContinue", 19, 0x80200, 0, false, 2, 0, "", 0, 0, 0, "Ribbon type mismatch!",
     "Continue printing"},
    {"CardRibbonMismatchTwoOptions", 20, 0x80203, 0, false, 2, 1, "", 0, 0, 0,
     "Ribbon type mismatch!", "Continue printing", "Ignore this warning and continue printing"},
    {"RibbonMismatchIgnore", 19, 0x80201, 0, false, 3, 0, "", 0, 0, 0, "Ribbon type mismatch!",
     "Continue printing", "Ignore this warning and continue printing"},
    {"TrayMismatchPaperOutModels", 28, 0x8014, 0, false, 2, 0, "", 0, 0, 0, "Paper tray mismatch!"},
    {"TrayMismatch", 19, 0x8014, 0, false, 3, 0, "", 0, 0, 0, "Paper tray mismatch!", nullptr,
     "Ignore this warning and continue printing"},
    {"NoOption", 19, 0x501FE, 0, false, 0, 0, "", 0, 0, 0, "Battery low."},
    {"BlankPageThreeOptions", 19, 0x1100000C, 0, false, 3, 0, "", 0, 0, 0, "Print data is blank."},
    {"NoSolutionForResourceShortage", 19, 0x11000008, 0, false, 1, 0, "", 0, 0, 0,
     "System resource is insufficient to print this page."},
};

// Each kCases row runs as its own test.
class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, OptionsFlagsAndMessage) {
  const ComposeCase& c = GetParam();
  // The printer name is set because the buffer underrun text names the printer.
  auto dlg = MakeDialog({.model = c.model,
                         .code = c.code,
                         .ribbonColor = c.ribbon,
                         .otherJobQueued = c.otherJob,
                         .printerName = "Desk Printer"});
  // The second argument is the display flag; with it on, the dialog composes options and flags,
  // not only the text.
  dlg->GetErrorString(c.code, true);
  const ErrorComposition& k = dlg->Composition();
  EXPECT_EQ(k.options, c.options);
  EXPECT_EQ(k.selection, c.selection);
  // On a mismatch the full message is streamed to show what was composed.
  EXPECT_EQ(k.message.substr(0, std::string(c.messageStart).size()), c.messageStart) << k.message;
  // The check boxes in use are counted by summing the three confirm entries, each counting as 0 or
  // 1.
  EXPECT_EQ(k.confirm[0] + k.confirm[1] + k.confirm[2], c.confirms);
  EXPECT_EQ(k.confirmText[0], c.confirm1);
  EXPECT_EQ(k.supportLink, c.link);
  EXPECT_EQ(k.recheckJam, (c.flags & kRecheck) != 0);
  EXPECT_EQ(k.resetJob, (c.flags & kResetJob) != 0);
  EXPECT_EQ(k.resetAfter, (c.flags & kResetAfter) != 0);
  EXPECT_EQ(k.details, (c.flags & kDetails) != 0);
  // Card printers offering a choice name the whole job in option 0.
  const bool cardChoice = smon::ModelFamily(c.model) == 1 && c.options > 1;
  // Model 3 with the cam error 0x30601 turns option 0 into the Yes of a yes/no procedure.
  const bool yesNo = c.code == 0x30601 && c.model == 3;
  // Every other case, including NoOption with zero options, still expects "Cancel printing" in
  // option 0.
  EXPECT_EQ(k.labels[0], cardChoice ? kCancelAll : yesNo ? "Yes." : "Cancel printing");
  if (c.label1) {
    EXPECT_EQ(k.labels[1], c.label1);
  }
  if (c.label2) {
    EXPECT_EQ(k.labels[2], c.label2);
  }
}

// The case name becomes the test name, so each name must be unique and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Rules, Compose, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With display off, the output string gets only the first line of the text, and the composition
// reports one option where OfflineLines with display on has two.
TEST(ComposeText, WithoutDisplayOnlyTheTextCounts) {
  auto dlg = MakeDialog({.model = 19, .code = 128});
  // Prefilled so the test shows the output is overwritten, not appended to.
  std::string out = "untouched";
  dlg->GetErrorString(128, false, &out);
  EXPECT_EQ(out, "Printer is off-line!!");
  EXPECT_EQ(dlg->Composition().options, 1);
  // The output receives the catalogue text; the transport text is the dialog's own.
  dlg->GetErrorString(0x1A, false, &out);
  EXPECT_EQ(out, "Printer has no response.");
  // rfind at position 0 returns 0 only when the message begins with the given text.
  EXPECT_EQ(dlg->Composition().message.rfind("Communication error", 0), 0u);
}

// Labels and the whole message come from the language file, so option 0 of a card jam shows the
// translated all-cards text.
TEST(ComposeText, TranslatedThroughTheLanguageFile) {
  auto dlg = MakeDialog({.model = 20,
                         .code = 0x30000,
                         .langFile = std::string(KOVO_SAMPLE_DRIVER_DIR) + "/Kvchtk40.ini"});
  dlg->GetErrorString(0x30000, true);
  const ErrorComposition& k = dlg->Composition();
  EXPECT_EQ(k.labels[0], "取消列印 (此工作的所有卡片)");
  EXPECT_EQ(k.labels[1], "排除問題後再試一次");
  EXPECT_EQ(k.message,
            "卡片在卡片通道中卡住。\n\n請依印表機 LCD 螢幕的指示取出卡片，再繼續列印工作。\n\n"
            "請依印表機螢幕的指示取出卡住的卡片，然後選擇如何繼續。印表機會先確認卡片通道已清空，"
            "再繼續列印。");
}

// ModelFamily returns 1 for card printers, 2 for roll printers and 0 for every other model,
// including an unlisted card model.
TEST(ModelFamilies, CardRollAndOthers) {
  for (uint32_t m : {20u, 50u, 80u}) EXPECT_EQ(smon::ModelFamily(m), 1) << m;
  for (uint32_t m : {35u, 39u, 71u, 75u}) EXPECT_EQ(smon::ModelFamily(m), 2) << m;
  // 81 is a card printer the monitor does not know.
  for (uint32_t m : {0u, 1u, 41u, 81u}) EXPECT_EQ(smon::ModelFamily(m), 0) << m;
}

}  // namespace
}  // namespace kovo::test
