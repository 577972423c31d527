// The error dialog's window rules: which controls it shows and enables, the confirmations in
// order, the countdown, the support link and help, the details box and the jam guide's steps.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "statusmon/engine/status_model.h"
#include "tests/smon_errdlg/dialog_helpers.h"
#include "tests/smon_errdlg/recording_view.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using namespace smon;

// Each test opens a dialog through Open and then reads the recorded view. Tests that open several
// dialogs first reset view to a fresh recorder.
class WindowRules : public ::testing::Test {
 protected:
  // SetView comes before OnInitDialog so the recorder captures the initial layout. Calling Open
  // again replaces dlg, and the old dialog is destroyed.
  CShowMsgDlgModel& Open(DialogSetup setup) {
    dlg = MakeDialog(setup);
    dlg->SetView(&view);
    dlg->OnInitDialog();
    return *dlg;
  }

  // Sets LANG to C and clears LC_ALL and LC_MESSAGES. With no other locale variable left to
  // override LANG, texts are in English and the default support link uses "en".
  ScopedEnv lang{"LANG", "C"};
  ScopedEnv lcAll{"LC_ALL", nullptr};
  ScopedEnv lcMessages{"LC_MESSAGES", nullptr};
  RecordingErrorView view;
  std::unique_ptr<CShowMsgDlgModel> dlg;
};

TEST_F(WindowRules, ConfirmationsAreTickedInOrderBeforeOk) {
  Open({.model = 1, .code = 0x80103, .ribbonColor = 2, .printerName = "Desk Printer"});
  EXPECT_EQ(view.texts[kIdPrinterPort], "Desk Printer :: USB001");
  // 0x80103 is 524547 in decimal (8 × 65536 + 259), the form in which the code is shown.
  EXPECT_EQ(view.texts[kIdErrorCode], "[ Error Code = 524547 ]");
  EXPECT_EQ(view.texts[kIdConfirm2],
            "2. Take out the ribbon cassette and wind the ribbon until it is tight.");
  for (int id : {kIdConfirm1, kIdConfirm2, kIdConfirm3}) EXPECT_TRUE(view.Visible(id)) << id;
  EXPECT_TRUE(view.Enabled(kIdConfirm1));
  EXPECT_FALSE(view.Enabled(kIdConfirm2));
  EXPECT_FALSE(view.Enabled(kIdConfirm3));
  EXPECT_FALSE(view.Enabled(kIdOk));

  // Only the next box in order is enabled, and a click on any other is ignored rather than ticking
  // it.
  dlg->OnConfirm(kIdConfirm2);  // out of order: nothing happens
  EXPECT_FALSE(view.Enabled(kIdConfirm2));
  const int order[] = {kIdConfirm1, kIdConfirm2, kIdConfirm3};
  // Each tick disables the box just ticked and enables the next one. OK stays disabled until the
  // third tick.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(view.Enabled(kIdOk)) << i;
    dlg->OnConfirm(order[i]);
    EXPECT_FALSE(view.Enabled(order[i]));
    if (i < 2) {
      EXPECT_TRUE(view.Enabled(order[i + 1]));
    }
  }
  EXPECT_TRUE(view.Enabled(kIdOk));
  EXPECT_EQ(view.link, "https://support.example.com/kovo/en/faq");
  EXPECT_TRUE(view.Visible(kIdSupportLink));
  EXPECT_TRUE(view.Visible(kIdHelp));
}

TEST_F(WindowRules, TwoConfirmationsEnableOkAfterTheSecond) {
  // This model and code give two confirmations, so the third box stays hidden and the second tick
  // enables OK.
  Open({.model = 35, .code = 0x3000F});
  EXPECT_FALSE(view.Visible(kIdConfirm3));
  dlg->OnConfirm(kIdConfirm1);
  EXPECT_FALSE(view.Enabled(kIdOk));
  dlg->OnConfirm(kIdConfirm2);
  EXPECT_TRUE(view.Enabled(kIdOk));
}

// The link varies on two axes: the locale picks the language part (zh_TW, zh_CN, otherwise en) and
// the ribbon colour picks the page (0 gives supplies, 2 gives faq).
TEST_F(WindowRules, SupportPageFollowsTheLanguage) {
  const struct {
    const char* locale;
    uint8_t ribbon;
    const char* link;
  } cases[] = {
      {"zh_TW.UTF-8", 0, "https://support.example.com/kovo/zh-tw/supplies"},
      {"zh_CN.UTF-8", 2, "https://support.example.com/kovo/zh-cn/faq"},
      {"de_DE.UTF-8", 0, "https://support.example.com/kovo/en/supplies"},
  };
  for (const auto& c : cases) {
    ScopedEnv l("LANG", c.locale);
    Open({.model = 1, .code = 0x80103, .ribbonColor = c.ribbon});
    EXPECT_EQ(view.link, c.link) << c.locale;
  }
}

// For each case, the listed controls must be hidden or shown, and the preselected index must agree
// between the view and the model's Selection().
TEST_F(WindowRules, OptionControlsFollowTheCount) {
  const struct {
    const char* name;
    uint32_t model, code;
    std::set<int> hidden, shown;
    int selection;
  } cases[] = {
      {"NoOption",
       19,
       0x501FE,
       {kIdOption0, kIdOption1, kIdOption2, kIdOption0Label, kIdOption2Label},
       {},
       0},
      {"OneOption",
       19,
       0,
       {kIdOption1, kIdOption2, kIdOption2Label, kIdSupportLink, kIdHelp},
       {kIdOption0, kIdOption0Label},
       0},
      {"TwoOptions",
       19,
       128,
       {kIdOption2, kIdOption2Label, kIdOption3},
       {kIdOption0, kIdOption1},
       0},
      {"ResetOptionReplacesOption1",
       20,
       0x30100,
       {kIdOption1, kIdOption2, kIdOption2Label},
       {kIdOption0, kIdOption3},
       3},
      {"ThreeOptions",
       20,
       0x30000,
       {kIdOption3, kIdOption4},
       {kIdOption0, kIdOption1, kIdOption2, kIdOption2Label},
       1},
      {"BlankPageGoesOn",
       19,
       0x1100000C,
       {kIdOption0, kIdOption0Label},
       {kIdOption1, kIdOption2},
       2},
      {"CardOutDetails", 20, 0x8000, {}, {kIdDetails}, 1},
      {"NoHelpOnModel11", 11, 0x80104, {kIdHelp}, {kIdSupportLink}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset is needed because Visible defaults to true for ids never mentioned. A leftover
    // entry from the previous case's dialog would otherwise decide the answer.
    view = RecordingErrorView();
    Open({.model = c.model, .code = c.code});
    for (int id : c.hidden) EXPECT_FALSE(view.Visible(id)) << id;
    for (int id : c.shown) EXPECT_TRUE(view.Visible(id)) << id;
    EXPECT_EQ(view.selection, c.selection);
    EXPECT_EQ(dlg->Selection(), c.selection);
  }
  // The reset option carries option 1's label; option 0's label is the clickable text.
  view = RecordingErrorView();
  Open({.model = 20, .code = 0x30100});
  // In the reset layout, kIdOption3 takes over option 1's text.
  EXPECT_EQ(view.texts[kIdOption3], "Continue printing");
  EXPECT_EQ(view.texts[kIdOption0Label], "Cancel printing (all cards of this job)");
}

TEST_F(WindowRules, YesNoOptionsAreOnlyLabels) {
  Open({.model = 3, .code = 0x30601});
  EXPECT_FALSE(view.Enabled(kIdOption0));
  EXPECT_FALSE(view.Enabled(kIdOption1));
  EXPECT_EQ(view.texts[kIdOption0Label], "Yes.");
  EXPECT_EQ(view.texts[kIdOption1], "No.");
}

TEST_F(WindowRules, ClickableLabelsSelectTheirOption) {
  Open({.model = 20, .code = 0x30000});
  dlg->OnLabelClicked(kIdOption2Label);
  EXPECT_EQ(view.selection, 2);
  EXPECT_EQ(dlg->Selection(), 2);
  dlg->OnLabelClicked(kIdOption0Label);
  EXPECT_EQ(view.selection, 0);
  EXPECT_EQ(dlg->Selection(), 0);
}

// With errorMode 1 the count starts at 60. Fifty-nine ticks bring it to 1, and the sixtieth stops
// the timer (period 0). That tick also hides every option but option 0 along with the stop button,
// and forces the selection back to 0 even though option 1 was chosen.
TEST_F(WindowRules, CountdownEndsWithOnlyOption0) {
  Open({.model = 19, .code = 128, .errorMode = 1});
  EXPECT_EQ(view.countdownPeriod, CPrintStateModel::TimerPeriodMs());
  EXPECT_EQ(view.texts[kIdCountdownText],
            "If you do nothing, printing will be cancelled in 60 seconds.");
  EXPECT_TRUE(view.Visible(kIdCountdownStop));
  dlg->OnSelect(1);
  for (int i = 0; i < 59; ++i) dlg->OnCountdownTick();
  EXPECT_EQ(view.texts[kIdCountdownText],
            "If you do nothing, printing will be cancelled in 1 seconds.");
  EXPECT_TRUE(view.Visible(kIdOption1));
  EXPECT_NE(view.countdownPeriod, 0u);
  dlg->OnCountdownTick();
  EXPECT_EQ(view.countdownPeriod, 0u);
  for (int id : {kIdOption1, kIdOption2, kIdOption2Label, kIdCountdownStop})
    EXPECT_FALSE(view.Visible(id)) << id;
  EXPECT_EQ(dlg->Selection(), 0);
  EXPECT_EQ(view.selection, 0);
  EXPECT_EQ(view.texts[kIdCountdownText],
            "The print job will be cancelled. Press OK to close this message.");
  // After the count ends, further ticks must not change the text again.
  dlg->OnCountdownTick();  // a late tick changes nothing
  EXPECT_EQ(view.texts[kIdCountdownText],
            "The print job will be cancelled. Press OK to close this message.");
}

// The translation contains %s, %n, %% and a second %d. Only the first %d is replaced with the
// count, %% comes out as a single %, and the rest stays literal. So the translated text is never
// used directly as a printf format.
TEST_F(WindowRules, CountdownTextFromAHostileLanguageFile) {
  TempDir dir;
  const std::string file = dir.Write(
      "Kvengk40.ini",
      "[LANGUAGE_MONITOR]\r\nIf you do nothing, printing will be cancelled in %d seconds.=%s%n "
      "100%% in %d s, not %d\r\n");
  Open({.model = 19, .code = 128, .errorMode = 1, .langFile = file});
  EXPECT_EQ(view.texts[kIdCountdownText], "%s%n 100% in 60 s, not %d");
  dlg->OnCountdownTick();
  EXPECT_EQ(view.texts[kIdCountdownText], "%s%n 100% in 59 s, not %d");
}

// With errorMode 1 and only one option there is nothing to count down to, so the end text shows at
// once. The stop button jumps straight to the end state. With errorMode 2, option 4 is added only
// where three options were shown and there is no countdown. Model 20 with code 0x30000 gets no
// option 4.
TEST_F(WindowRules, CountdownVariants) {
  // One option: no countdown, the end text at once.
  Open({.model = 19, .code = 0, .errorMode = 1});
  EXPECT_EQ(view.countdownPeriod, 0u);
  EXPECT_TRUE(view.Visible(kIdCountdownText));
  EXPECT_EQ(view.texts[kIdCountdownText],
            "The print job will be cancelled. Press OK to close this message.");
  // The stop button ends it at once.
  view = RecordingErrorView();
  Open({.model = 19, .code = 128, .errorMode = 1});
  dlg->OnSelect(1);
  dlg->OnStopCountdown();
  EXPECT_EQ(dlg->Selection(), 0);
  EXPECT_FALSE(view.Visible(kIdOption1));
  // Error mode 2 adds option 4 below three options.
  view = RecordingErrorView();
  Open({.model = 19, .code = 128, .errorMode = 2});
  EXPECT_TRUE(view.Visible(kIdOption4));
  EXPECT_EQ(view.countdownPeriod, 0u);
  view = RecordingErrorView();
  Open({.model = 20, .code = 0x30000, .errorMode = 2});
  EXPECT_FALSE(view.Visible(kIdOption4));
}

TEST_F(WindowRules, DetailsBox) {
  Open({.model = 20, .code = 0x8000});
  dlg->OnDetails();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, "Loading Cards");
  // rfind with position 0 checks for a prefix: it returns 0 only if the text starts with that
  // string.
  EXPECT_EQ(view.boxes[0].text.rfind("How to load cards:\n\n1. Fan the cards", 0), 0u);
  EXPECT_NE(view.boxes[0].text.find("cover.\n\nIf the cards still do not feed:\n- Set"),
            std::string::npos);
}

// The help file is looked up in KOVO_DRIVER_DIR under a name built with modelExt "k40". When the
// file is absent OnHelp opens nothing, and once it is written the same call opens that path.
TEST_F(WindowRules, HelpOpensTheDriversHelpFile) {
  TempDir driver;
  ScopedEnv dir("KOVO_DRIVER_DIR", driver.Path());
  Open({.model = 1, .code = 0x80104, .modelExt = "k40"});
  dlg->OnHelp();
  EXPECT_TRUE(view.opened.empty());  // no help file installed
  const std::string file = driver.Write("KvEngK40.chm", "help");
  dlg->OnHelp();
  EXPECT_EQ(view.opened, std::vector<std::string>{file});
}

// The guide hides OK, the confirmations and the options, and shows one step at a time. Each
// picture is placed at x 10, at y = control height (24) + 10, and is at most 360 wide.
TEST_F(WindowRules, JamGuideWalksSixStepsThenEnds) {
  TempDir driver;
  ScopedEnv dir("KOVO_DRIVER_DIR", driver.Path());
  Open({.model = 35, .code = 0x30000});
  for (int id :
       {kIdOk, kIdConfirm1, kIdConfirm2, kIdOption0, kIdOption1, kIdOption4, kIdOption0Label})
    EXPECT_FALSE(view.Visible(id)) << id;
  EXPECT_TRUE(view.Visible(kIdNextStep));
  EXPECT_EQ(dlg->GuideStep(), 1);
  EXPECT_EQ(view.texts[kIdStepText], "Step 1: Turn the printer off and open the printer door.");
  ASSERT_EQ(view.pictures.size(), 1u);
  EXPECT_EQ(view.pictures[0].path, driver.File("Vmmjam1.bmp"));
  EXPECT_EQ(view.pictures[0].x, 10);
  EXPECT_EQ(view.pictures[0].y, 24 + 10);
  EXPECT_EQ(view.pictures[0].maxWidth, 360);

  // Four calls advance from step 1 to step 5.
  for (int step = 2; step <= 5; ++step) dlg->OnNextStep();
  EXPECT_EQ(view.pictures.back().path, driver.File("Vmmjam5.bmp"));
  EXPECT_FALSE(view.Visible(kIdCutYes));
  dlg->OnNextStep();
  EXPECT_EQ(view.texts[kIdStepText], "Step 6: Do you want the printer to cut the paper now?");
  // Step 6 has no picture. An empty path is recorded rather than the old picture being kept.
  EXPECT_EQ(view.pictures.back().path, "");
  EXPECT_TRUE(view.Visible(kIdCutNo));
  EXPECT_TRUE(view.Visible(kIdCutYes));

  // The call after step 6 ends the guide. OK and the options come back, and OK is enabled at once.
  dlg->OnNextStep();
  EXPECT_EQ(view.texts[kIdStepText], "The paper jam is cleared. Press OK to go on.");
  for (int id : {kIdNextStep, kIdCutNo, kIdCutYes}) EXPECT_FALSE(view.Visible(id)) << id;
  for (int id : {kIdOk, kIdOption0, kIdOption1, kIdOption0Label, kIdStepText})
    EXPECT_TRUE(view.Visible(id)) << id;
  EXPECT_TRUE(view.Enabled(kIdOk));
}

TEST_F(WindowRules, JamWithoutGuideDropsTheCheckBoxes) {
  // Model 49 has no guide for this code, so it neither shows the step button nor asks for
  // confirmations, and OK is usable at once.
  Open({.model = 49, .code = 0x30000});
  EXPECT_FALSE(view.Visible(kIdConfirm1));
  EXPECT_FALSE(view.Visible(kIdConfirm2));
  EXPECT_TRUE(view.Enabled(kIdOk));
  EXPECT_FALSE(view.Visible(kIdNextStep));
}

// Cancel ends the dialog with kIdCancel and stops the countdown, but leaves the selection at the
// one chosen, 2.
TEST_F(WindowRules, CancelKeepsTheSelection) {
  Open({.model = 20, .code = 0x30000, .errorMode = 1});
  dlg->OnSelect(2);
  dlg->OnCancel();
  EXPECT_EQ(view.endResult, kIdCancel);
  EXPECT_EQ(view.countdownPeriod, 0u);
  EXPECT_EQ(dlg->Selection(), 2);
}

}  // namespace
}  // namespace kovo::test
