// What OK does to the printer, against the emulator on the virtual bus: the card printer's reset,
// the jam recheck, the reset after option 1, the cam error procedures, and the queue check of
// a relinked printer. Waits run on a stepped virtual clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "tests/smon_errdlg/dialog_helpers.h"
#include "tests/smon_errdlg/recording_view.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using namespace smon;

// Forwards to the stepped clock and lets a test act on the first protocol sleep.
class HookClock final : public Clock {
 public:
  explicit HookClock(sim::SteppedClock& inner) : m_inner(inner) {}
  void SleepMs(uint32_t ms) override {
    m_inner.SleepMs(ms);
    if (onSleep) std::exchange(onSleep, nullptr)();
  }
  uint64_t NowMs() override { return m_inner.NowMs(); }
  void WallTime(int64_t* sec, int64_t* usec) override { m_inner.WallTime(sec, usec); }
  std::function<void()> onSleep;

 private:
  sim::SteppedClock& m_inner;
};

class OkActions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scoped = std::make_unique<ScopedClock>(&hook);
    m_bus = std::make_unique<SimBus>(&clock);
    clock.Attach(&m_bus->Server());
  }
  void TearDown() override {
    dlg.reset();
    clock.Detach(&m_bus->Server());
    m_bus.reset();
    m_scoped.reset();
  }

  sim::Printer* Add(uint32_t model) {
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = "e" + std::to_string(++m_serial);  // the monitor lowers the device path
    return m_bus->Add(cfg);
  }
  // Opens the dialog of an error on the printer; the view starts afresh.
  void Open(sim::Printer* p, DialogSetup setup) {
    setup.model = p->Model();
    setup.devicePath = p->DevicePath();
    view = RecordingErrorView();
    dlg = MakeDialog(setup);
    dlg->SetView(&view);
    dlg->OnInitDialog();
  }
  void TickAll() {
    for (int id : {kIdConfirm1, kIdConfirm2, kIdConfirm3}) dlg->OnConfirm(id);
  }
  // Commands the printer received, in order, leaving out the status reads.
  static std::vector<uint16_t> Commands(const sim::Printer& p) {
    std::vector<uint16_t> out;
    for (const sim::ReceivedFrame& f : p.Frames())
      if (f.cmd != RDS_RSS && (f.cmd < 0x0403 || f.cmd > 0x040A)) out.push_back(f.cmd);
    return out;
  }

  sim::SteppedClock clock;
  HookClock hook{clock};
  RecordingErrorView view;
  std::unique_ptr<CShowMsgDlgModel> dlg;
  ScopedEnv lang{"LANG", "C"};
  ScopedEnv lcAll{"LC_ALL", nullptr};

 private:
  std::unique_ptr<ScopedClock> m_scoped;
  std::unique_ptr<SimBus> m_bus;
  int m_serial = 0;
};

TEST_F(OkActions, CardResetOptionOnSelfClearingErrorsOnlyWaits) {
  // Every error that offers the reset option is one the printer clears by itself, so OK sends
  // nothing and only gives the printer its two seconds.
  for (uint32_t code : {0x30100u, 0x80204u, 0x805FEu}) {
    SCOPED_TRACE(code);
    sim::Printer* p = Add(20);
    Open(p, {.code = code});
    ASSERT_EQ(dlg->Selection(), 3);
    p->ClearFrames();
    const uint64_t before = clock.SleptMs();
    dlg->OnOk();
    EXPECT_EQ(p->CountOf(0x030F), 0u);
    EXPECT_EQ(p->CountOf(RESET_PRINTER), 0u);
    EXPECT_EQ(clock.SleptMs() - before, 2000u);
    EXPECT_FALSE(view.Enabled(kIdOk));
    EXPECT_EQ(view.endResult, kIdOk);
    EXPECT_EQ(dlg->Selection(), 3);
  }
}

TEST_F(OkActions, CardJamStillThereKeepsTheDialogOpen) {
  sim::Printer* p = Add(20);
  p->SetAlert(0x0405, 0x30000, {}, true);
  Open(p, {.code = 0x30000});
  ASSERT_EQ(dlg->Selection(), 1);
  dlg->OnOk();
  EXPECT_GE(p->CountOf(0x0405), 1u);
  EXPECT_EQ(view.endResult, -1);
  ASSERT_FALSE(view.windowShown.empty());
  EXPECT_TRUE(view.windowShown.back());

  p->ClearAlert(0x0405);
  dlg->OnOk();
  EXPECT_EQ(view.endResult, kIdOk);
  EXPECT_EQ(dlg->Selection(), 1);

  // Cancelling the job (option 0) needs no recheck.
  p->SetAlert(0x0405, 0x30000, {}, true);
  Open(p, {.code = 0x30000});
  dlg->OnSelect(0);
  p->ClearFrames();
  dlg->OnOk();
  EXPECT_EQ(p->CountOf(0x0405), 0u);
  EXPECT_EQ(view.endResult, kIdOk);
}

TEST_F(OkActions, ResetAfterOption1RestartsThePrinter) {
  for (int selection : {0, 1}) {
    SCOPED_TRACE(selection);
    sim::Printer* p = Add(19);
    Open(p, {.code = 0x30001});
    dlg->OnSelect(selection);
    p->ClearFrames();
    const uint64_t before = clock.SleptMs();
    dlg->OnOk();
    EXPECT_EQ(Commands(*p),
              selection == 1 ? std::vector<uint16_t>{RESET_PRINTER} : std::vector<uint16_t>{});
    EXPECT_GE(clock.SleptMs() - before, selection == 1 ? 10000u : 0u);
    EXPECT_EQ(view.pumps > 0, selection == 1);  // the windows are painted while it waits
    EXPECT_EQ(view.endResult, kIdOk);
  }
}

TEST_F(OkActions, CamPlatenErrorCommandThenRestart) {
  const struct {
    uint32_t model;
    std::vector<uint16_t> sent;
  } cases[] = {
      {1, {0xE006, RESET_PRINTER}},
      {19, {0xE007, RESET_PRINTER}},
      {3, {RESET_PRINTER}},
      {20, {0xE007, RESET_PRINTER}},
      {35, {}},  // roll printers: nothing more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    sim::Printer* p = Add(c.model);
    Open(p, {.code = 0x30501});
    dlg->OnSelect(0);
    p->ClearFrames();
    const uint64_t before = clock.SleptMs();
    dlg->OnOk();
    EXPECT_EQ(Commands(*p), c.sent);
    if (!c.sent.empty()) {
      EXPECT_EQ(p->Frames().back().params, std::vector<uint8_t>{1});  // a full restart
      EXPECT_GE(clock.SleptMs() - before, 12000u);
    }
    EXPECT_EQ(view.endResult, kIdOk);
  }
}

TEST_F(OkActions, CamErrorYesNoProcedureRetriesOnceThenGivesUp) {
  sim::Printer* p = Add(3);
  p->SetAlert(0x0405, 0x30601, {}, true);
  p->SetAlert(0x0403, 8, {}, true);
  Open(p, {.code = 0x30601});
  ASSERT_EQ(dlg->Selection(), 0);
  TickAll();
  ASSERT_TRUE(view.Enabled(kIdOk));
  p->ClearFrames();
  dlg->OnOk();
  EXPECT_EQ(p->CountOf(0xE013), 1u);
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 1u);
  EXPECT_EQ(view.endResult, -1);
  EXPECT_TRUE(view.windowShown.back());
  EXPECT_TRUE(view.boxes.empty());
  // The procedure starts again: the check boxes are to be ticked anew.
  EXPECT_TRUE(view.Enabled(kIdConfirm1));
  EXPECT_FALSE(view.checked[kIdConfirm1]);
  EXPECT_FALSE(view.Enabled(kIdConfirm2));
  EXPECT_FALSE(view.checked[kIdConfirm2]);
  EXPECT_FALSE(view.Enabled(kIdOk));
  EXPECT_FALSE(view.Enabled(kIdOption0));

  TickAll();
  dlg->OnOk();
  EXPECT_EQ(p->CountOf(0xE013), 2u);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, "Printer Recovery Failed");
  EXPECT_EQ(view.boxes[0].text.rfind("The printer still reports this error after two recovery "
                                     "attempts.\n\nThe printer could not recover",
                                     0),
            0u);
  EXPECT_EQ(view.endResult, kIdOk);
  EXPECT_EQ(dlg->Selection(), 0);
}

TEST_F(OkActions, CamErrorYesNoProcedureEndsWhenThePrinterRecovers) {
  sim::Printer* p = Add(12);  // the cam error is gone by the time OK is pressed
  Open(p, {.code = 0x30601});
  TickAll();
  p->ClearFrames();
  dlg->OnOk();
  EXPECT_EQ(p->CountOf(0xE013), 0u);  // the feeder alert did not ask for it
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_EQ(view.endResult, kIdOk);

  // Giving up at once (option 1) shows the box without the retry line.
  Open(p, {.code = 0x30601});
  dlg->OnSelect(1);
  p->ClearFrames();
  dlg->OnOk();
  EXPECT_TRUE(Commands(*p).empty());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text.rfind("The printer could not recover", 0), 0u);
  EXPECT_EQ(dlg->Selection(), 0);
}

TEST_F(OkActions, RelinkedRollPrinterWithEmptyQueueOffersTheCut) {
  const struct {
    std::vector<uint8_t> queue;
    bool offered;
  } cases[] = {{{0, 0}, true}, {{1, 0, 0, 7, 3}, false}};
  for (const auto& c : cases) {
    sim::Printer* p = Add(36);
    p->SetJobQueueAnswer(0, c.queue);
    Open(p, {.code = 0x8000, .justRelinked = true});
    EXPECT_EQ(p->CountOf(0x0503), 1u);
    EXPECT_EQ(dlg->NoJobQueued(), c.offered);
    EXPECT_EQ(view.Visible(kIdCutYes), c.offered);
    if (c.offered) {
      EXPECT_EQ(view.texts[kIdStepText],
                "  No other job is waiting in the printer. Do you want the printer to cut the "
                "paper?");
    }
  }
  // Without the relink flag the queue is not asked.
  sim::Printer* p = Add(36);
  Open(p, {.code = 0x8000});
  EXPECT_EQ(p->CountOf(0x0503), 0u);
  EXPECT_FALSE(view.Visible(kIdCutYes));
}

TEST_F(OkActions, PrinterGoneDuringTheQueueCheckLeavesTheGuideOut) {
  sim::Printer* p = Add(35);
  p->GarbleNextAnswers(1);
  hook.onSleep = [p] { p->NeverComeBack(); };  // gone while the monitor waits to relink
  Open(p, {.code = 0x30000, .justRelinked = true});
  EXPECT_EQ(p->CountOf(0x0503), 1u);
  EXPECT_FALSE(dlg->NoJobQueued());
  EXPECT_EQ(dlg->GuideStep(), 0);
  EXPECT_FALSE(view.Visible(kIdNextStep));
  EXPECT_EQ(view.texts[kIdErrorCode], "[ Error Code = 196608 ]");
  dlg->OnConfirm(kIdConfirm1);
  dlg->OnConfirm(kIdConfirm2);
  dlg->OnOk();
  EXPECT_EQ(view.endResult, kIdOk);
}

TEST_F(OkActions, JamGuideEndMentionsTheEmptyQueue) {
  TempDir driver;
  ScopedEnv dir("KOVO_DRIVER_DIR", driver.Path());
  sim::Printer* p = Add(35);
  Open(p, {.code = 0x30000, .justRelinked = true});
  ASSERT_TRUE(dlg->NoJobQueued());
  EXPECT_FALSE(view.Visible(kIdCutYes));  // the guide asks later
  for (int i = 0; i < 6; ++i) dlg->OnNextStep();
  EXPECT_EQ(view.texts[kIdStepText],
            "The paper jam is cleared. Press OK to go on.\n\nNo other print job is waiting in the "
            "printer.");
}

TEST_F(OkActions, RollPrinterCutsOnOkForPaperOut) {
  const struct {
    uint32_t code;
    int selection, cut;
    bool cuts;
  } cases[] = {
      {0x8000, 1, 0, true},    // paper out, try again
      {0x8000, 0, 0, false},   // paper out, cancel
      {0x50001, 0, 1, true},   // the user asked for the cut
      {0x30000, 1, 1, false},  // a jam is cut at the end of the guide instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    sim::Printer* p = Add(49);
    Open(p, {.code = c.code});
    dlg->OnSelect(c.selection);
    dlg->OnCutChoice(c.cut);
    dlg->OnOk();
    // OK is disabled while the paper is cut.
    EXPECT_EQ(view.Enabled(kIdOk), !c.cuts);
    EXPECT_EQ(view.endResult, kIdOk);
  }
}

}  // namespace
}  // namespace kovo::test
