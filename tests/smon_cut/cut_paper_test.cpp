// Paper cutting against a roll printer on the virtual bus. The protocol's waits (relinks, the
// pauses around the cut, the polling) run on a stepped virtual clock that also drives the
// emulator's timers, so no test waits for real.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "localisation/multilang.h"
#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/catalogue/error_catalogue.h"
#include "statusmon/engine/cut_paper.h"
#include "tests/status/status_fixture.h"  // HookClock
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

constexpr uint32_t kRollModel = 35;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

class CutPaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scoped = std::make_unique<ScopedClock>(&m_hook);
    m_bus = std::make_unique<SimBus>(&m_clock);
    m_clock.Attach(&m_bus->Server());
    m_printer = m_bus->Add(kRollModel, "cut0001");
    ASSERT_NE(m_printer, nullptr);
    m_args.target.model = kRollModel;
    m_args.target.symbolicLink = m_printer->DevicePath();
    m_args.target.printerName = "Roll";
    m_args.target.portNameW = "USB001";
    m_args.target.logName = "USB001";
  }
  void TearDown() override {
    m_clock.Detach(&m_bus->Server());
    m_bus.reset();
    m_scoped.reset();
  }

  // Runs the cut; each warning is recorded and answered by `answer` (true: OK).
  void Cut(const std::function<bool(int nth)>& answer) {
    smon::CutPaper(m_args, [&](const std::string& title, const std::string& text) {
      EXPECT_EQ(title, "Warning");
      m_warnings.push_back(text);
      return answer(static_cast<int>(m_warnings.size()));
    });
  }

  // The parameters of the resets received, and the requests of a command after the cut.
  std::vector<uint8_t> ResetParams() const {
    std::vector<uint8_t> v;
    for (const sim::ReceivedFrame& f : m_printer->FramesOf(RESET_PRINTER))
      v.push_back(f.params.empty() ? 0xFF : f.params[0]);
    return v;
  }
  int StatusPollsAfterCut() const {
    int n = -1;
    for (const sim::ReceivedFrame& f : m_printer->Frames()) {
      if (f.cmd == 0xE029) n = 0;
      if (f.cmd == RDS_RSS && n >= 0) ++n;
    }
    return n;
  }
  static std::string Expected(uint32_t status, uint32_t stringId) {
    CMultiLang lang(Program::kMonitor);
    std::string text;
    lang.GetDevErrorText(kRollModel, status, text);
    return text + "\n\n" + lang.GetString(stringId);
  }

  TempDir m_logDir{"cutlog"};
  ScopedEnv m_logEnv{"KOVO_LOG_DIR", m_logDir.Path()};
  TempDir m_driverDir{"cutdrv"};
  ScopedEnv m_driverEnv{"KOVO_DRIVER_DIR", m_driverDir.Path()};
  sim::SteppedClock m_clock;
  HookClock m_hook{m_clock};
  std::unique_ptr<ScopedClock> m_scoped;
  std::unique_ptr<SimBus> m_bus;
  sim::Printer* m_printer = nullptr;
  smon::CutPaperArgs m_args;
  std::vector<std::string> m_warnings;
};

TEST_F(CutPaperTest, CutsAndWaitsUntilThePrinterHasFinished) {
  m_printer->SetBusyAfter(0xE029, 3, 0);
  uint64_t before = m_clock.SleptMs();
  Cut([](int) { return true; });
  EXPECT_TRUE(m_warnings.empty());
  EXPECT_EQ(ResetParams(), std::vector<uint8_t>{2});
  ASSERT_EQ(m_printer->CountOf(0xE029), 1u);
  // The go-on comes before the cut; three busy answers, then the one that ends the polling.
  std::vector<sim::ReceivedFrame> all = m_printer->Frames();
  auto at = [&](uint16_t cmd) {
    return std::find_if(all.begin(), all.end(), [&](auto& f) { return f.cmd == cmd; });
  };
  EXPECT_LT(at(RESET_PRINTER), at(0xE029));
  EXPECT_EQ(StatusPollsAfterCut(), 4);
  EXPECT_GE(m_clock.SleptMs() - before, 2000u + 2000u + 3 * 1000u);
}

TEST_F(CutPaperTest, PollingStopsOnAnErrorOrWhenTheAnswersStop) {
  // Busy for good, but a jam during the cut ends the wait; so does a printer that is gone.
  m_printer->SetBusyAfter(0xE029, 1000000, 0);
  int sleeps = 0;
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms == 1000 && ++sleeps == 2) m_printer->SetAlert(sim::kAlert0405, 0x30000, {}, true);
  };
  Cut([](int) { return true; });
  EXPECT_EQ(StatusPollsAfterCut(), 3);

  m_printer->ClearAlerts();
  m_printer->ClearFrames();
  sleeps = 0;
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms == 1000 && ++sleeps == 2) m_printer->NeverComeBack();
  };
  Cut([](int) { return true; });
  EXPECT_EQ(StatusPollsAfterCut(), 2);
  EXPECT_TRUE(m_warnings.empty());
}

TEST_F(CutPaperTest, APrinterThatNeverFinishesIsWaitedForFiveMinutesAtATime) {
  m_printer->SetBusyAfter(0xE029, 1000000000, 0);
  Cut([](int nth) { return nth < 2; });  // wait on once, then give up
  ASSERT_EQ(m_warnings.size(), 2u);
  CMultiLang lang(Program::kMonitor);
  EXPECT_EQ(m_warnings[0], lang.GetString(280u));
  // One poll a second: three hundred, the warning, three hundred more, the warning.
  EXPECT_EQ(StatusPollsAfterCut(), 601);
}

TEST_F(CutPaperTest, ACancelledCutStopsAtItsNextStep) {
  std::atomic<bool> cancel{false};
  m_args.cancel = &cancel;
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms == 2000) cancel = true;  // during the pause after the go-on
  };
  Cut([](int) { return true; });
  EXPECT_EQ(ResetParams(), std::vector<uint8_t>{2});
  EXPECT_EQ(m_printer->CountOf(0xE029), 0u);
}

TEST_F(CutPaperTest, WarningThenOkRetriesAndAnswersTheOpenDoorFirst) {
  m_printer->SetAlert(sim::kAlert0405, 0x50001, {}, true);
  uint64_t pauseFrom = 0;
  Cut([&](int) {
    m_printer->ClearAlerts();  // the user closed the door
    pauseFrom = m_clock.SleptMs();
    return true;
  });
  ASSERT_EQ(m_warnings.size(), 1u);
  EXPECT_EQ(m_warnings[0], Expected(0x50001, 280));
  EXPECT_NE(m_warnings[0].find("\n\n"), 0u) << "the catalogue has the door's text";
  // One go-on for the door on the second pass, one before the cut.
  EXPECT_EQ(ResetParams(), (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(m_printer->CountOf(0xE029), 1u);
  EXPECT_GE(m_clock.SleptMs() - pauseFrom, 1000u);
}

TEST_F(CutPaperTest, CancelAtTheWarningCutsNothing) {
  m_printer->SetAlert(sim::kAlert0405, 0x30000, {}, true);
  Cut([](int) { return false; });
  ASSERT_EQ(m_warnings.size(), 1u);
  EXPECT_EQ(m_warnings[0], Expected(0x30000, 280));
  EXPECT_EQ(m_printer->CountOf(0xE029), 0u);
  EXPECT_TRUE(ResetParams().empty());
}

TEST_F(CutPaperTest, RibbonConditionWithAFailedResultGivesUpSilently) {
  m_printer->SetAlert(sim::kAlert0405, 0x80103, sim::RibbonDetail('K'), true);
  Cut([](int) { return true; });
  EXPECT_TRUE(m_warnings.empty());
  EXPECT_EQ(m_printer->CountOf(0xE029), 0u);
}

TEST_F(CutPaperTest, UnreachablePrinterWarnsThatItCannotBeReached) {
  m_printer->NeverComeBack();
  Cut([](int nth) { return nth < 2; });  // OK once, then Cancel
  ASSERT_EQ(m_warnings.size(), 2u);
  EXPECT_EQ(m_warnings[0], Expected(26, 279));
  EXPECT_EQ(m_printer->Stats().requests, 0u);
}

TEST_F(CutPaperTest, PrinterVanishingDuringTheCutEndsIt) {
  // Gone in the pause after the go-on: the cut command fails and the printer does not return.
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms == 2000) m_printer->NeverComeBack();
  };
  Cut([](int) { return true; });
  EXPECT_TRUE(m_warnings.empty());
  EXPECT_EQ(ResetParams(), std::vector<uint8_t>{2});
  EXPECT_EQ(m_printer->CountOf(0xE029), 0u);
}

TEST_F(CutPaperTest, CutCommandIsSentAgainAfterAGarbledAnswer) {
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms == 2000 && m_printer->CountOf(0xE029) == 0) m_printer->GarbleNextAnswers(1);
  };
  Cut([](int) { return true; });
  EXPECT_EQ(m_printer->CountOf(0xE029), 2u);
  EXPECT_EQ(ResetParams(), std::vector<uint8_t>{2});
}

TEST_F(CutPaperTest, LogGoesUnderTheLogFolderWithTheEscapedPortName) {
  m_args.target.writeLog = 3;
  m_args.target.logName = "../x";
  ::testing::internal::CaptureStderr();
  Cut([](int) { return true; });
  Cut([](int) { return true; });
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> files = FilesIn(m_logDir.Path());
  ASSERT_EQ(files.size(), 1u);
  // Where the log goes is said once, however often it is written.
  EXPECT_EQ(said,
            "statusmon: the printer exchanges are logged in " + m_logDir.File(files[0]) + "\n");
  EXPECT_NE(files[0].find(".log"), std::string::npos);
  std::string log = TempDir::Read(m_logDir.File(files[0]));
  size_t begin = log.find("++++++++++ Begin cutting paper [");
  size_t end = log.find("++++++++++ End cutting paper [");
  ASSERT_NE(begin, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(begin, end);
  EXPECT_NE(log.find("] ++++++++++\n\n", end), std::string::npos);
  // Nothing next to the log folder.
  std::string parent = m_logDir.Path().substr(0, m_logDir.Path().rfind('/'));
  EXPECT_EQ(access((parent + "/x.log").c_str(), F_OK), -1);

  m_args.target.writeLog = 0;
  m_args.target.logName = "quiet";
  Cut([](int) { return true; });
  EXPECT_EQ(FilesIn(m_logDir.Path()).size(), 1u);
}

TEST(DevErrorText, CuttingWarningLooksUpAJamAsItIs) {
  TempDir dir;
  ScopedEnv driver("KOVO_DRIVER_DIR", dir.Path().c_str());
  CMultiLang lang(Program::kMonitor);
  // Model 41's table has only the model's variant 0x10030400, which the error dialog finds;
  // the cutting warning asks for 0x30400 itself and so finds nothing.
  ASSERT_TRUE(LookupError(Program::kMonitor, 41, 0x30400));
  std::string out = "unchanged";
  lang.GetDevErrorText(41, 0x30400, out);
  EXPECT_EQ(out, "unchanged");
  // The other jams are moved to the variant as in the dialog.
  lang.GetDevErrorText(41, 0x30000, out);
  EXPECT_EQ(out, LookupError(Program::kMonitor, 41, 0x10030000)->message);
}

}  // namespace
}  // namespace kovo::test
