// WaitBusy, IsBusy, IsBusySpc and WaitRelinkUsb against the emulator on a virtual clock.

#include <atomic>
#include <cstdint>
#include <string>

#include "tests/status/status_fixture.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

// --- WaitBusy ---

TEST_F(StatusTest, WaitBusyFollowsABusyPeriodInProtocolTime) {
  sim::Printer* p = Open(3);
  p->SetBusyForMs(5000);
  // The printer goes idle 5000 ms in, and with a 1000 ms pause between polls the wait can see that
  // only on the first poll at or after that point, so the slept time lands between 5000 and 6000
  // ms rather than on the wall clock.
  EXPECT_EQ(cmd->WaitBusy(1000, false, true), 1u);
  EXPECT_GE(m_clock.SleptMs(), 5000u);
  EXPECT_LE(m_clock.SleptMs(), 6000u);
}

// Model 3 and model 39 reach WaitBusy by different query paths, yet both must stop at the limit
// set by SetBusyLimit and not earlier.
TEST_F(StatusTest, WaitBusyGivesUpAtTheOwnersLimitOnly) {
  for (uint32_t model : {3u, 39u}) {  // framed and alternative command set
    SCOPED_TRACE(model);
    sim::Printer* p = Open(model);
    p->SetBusyForMs(10 * 60 * 1000);
    cmd->SetBusyLimit(60000);
    // The virtual clock keeps counting across loop passes, so each model measures from its own
    // starting point.
    const uint64_t t0 = m_clock.SleptMs();
    EXPECT_EQ(cmd->WaitBusy(1000, false, true), kWaitBusyTimedOut);
    EXPECT_GE(m_clock.SleptMs() - t0, 60000u);
    EXPECT_LE(m_clock.SleptMs() - t0, 61000u);
    cmd->SetBusyLimit(0);  // without a limit the wait lasts as long as the printer is busy
    EXPECT_EQ(cmd->WaitBusy(1000, false, true), 1u);
    // t0 was taken before the limited wait, so this spans both waits: about 60 s spent giving up,
    // then the rest of the ten-minute busy period.
    EXPECT_GE(m_clock.SleptMs() - t0, 10 * 60 * 1000u);
  }
}

// One row per status pattern: the three status bytes the emulator reports, the two flags handed to
// WaitBusy, and how many status queries the wait should make.
struct BusyCase {
  const char* name;
  uint8_t b0, b1, b2;
  bool stopOnError, strict;
  uint32_t polls;  // before WaitBusy returns 1 (the printer is made idle after 4)
};
// Short names in test listings.
void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

class WaitBusyTable : public StatusTest, public ::testing::WithParamInterface<BusyCase> {};

// A row that keeps polling makes four queries and sees idle on the fifth, for 4 × 250 = 1000 ms
// slept. A row that stops ends on the first query, with nothing slept, and still returns 1.
TEST_P(WaitBusyTable, StopsAtTheRightPoll) {
  const BusyCase& c = GetParam();
  sim::Printer* p = Open(3);
  p->SetStatusBytes(c.b0, c.b1, c.b2);
  // Queries made while opening the link are cleared, so the counts below hold only the queries the
  // wait makes.
  p->ClearFrames();
  m_hook.onSleep = [&](uint32_t) {
    // The hook runs in every pause. Once four queries are counted it clears every status byte, so
    // the next poll reads idle.
    if (p->CountOf(RDS_RSS) >= 4) p->SetStatusBytes(0, 0, 0);
  };
  EXPECT_EQ(cmd->WaitBusy(250, c.stopOnError, c.strict), 1u);
  EXPECT_EQ(p->CountOf(RDS_RSS), c.polls);
  EXPECT_EQ(m_clock.SleptMs(), (c.polls - 1) * 250u);  // one pause between polls
}

// Bits 0x01 and 0x80 of byte 0 keep the wait polling. Byte 2 bit 0x02 stops it only when
// stopOnError is set. Byte 0 0x40 with stopOnError stops it even in loose mode. Byte 1 bit 0x01
// stops it only when strict.
INSTANTIATE_TEST_SUITE_P(
    Masks, WaitBusyTable,
    ::testing::Values(BusyCase{"NotBusyAtOnce", 0x02, 0, 0, false, true, 1},
                      BusyCase{"Bit01KeepsPolling", 0x01, 0, 0, false, true, 5},
                      BusyCase{"Bit80KeepsPolling", 0x80, 0, 0, false, true, 5},
                      BusyCase{"ErrorIgnoredWithoutStop", 0x01, 0, 0x02, false, true, 5},
                      BusyCase{"ErrorStopsWhenAsked", 0x01, 0, 0x02, true, true, 1},
                      BusyCase{"Byte0MaskStops", 0x41, 0, 0, true, false, 1},
                      BusyCase{"StrictByte1Bit01Stops", 0x01, 0x01, 0, true, true, 1},
                      BusyCase{"LooseByte1Bit01Polls", 0x01, 0x01, 0, true, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag is set in the third pause, yet a fourth query goes out before the wait returns 0, so
// the wait notices the cancel only after the poll that follows the pause.
TEST_F(StatusTest, CancelDuringWaitBusyEndsWithZero) {
  sim::Printer* p = Open(3);
  p->SetStatusBytes(0x01, 0, 0);  // busy for good
  std::atomic<bool> cancel{false}, relinked{false};
  cmd->SetDeviceInfo(4, 5, &cancel, &relinked);
  uint32_t sleeps = 0;
  m_hook.onSleep = [&](uint32_t) {
    if (++sleeps == 3) cancel = true;
  };
  p->ClearFrames();
  EXPECT_EQ(cmd->WaitBusy(250, false, true), 0u);
  EXPECT_EQ(p->CountOf(RDS_RSS), 4u);
  // A cancel ends the wait without touching the relinked flag given to SetDeviceInfo.
  EXPECT_FALSE(relinked);
}

// One garbled answer ends the wait at once with 0x21, the code of the failed query, rather than 1
// or the timeout code.
TEST_F(StatusTest, WaitBusyReturnsTheCodeOfAFailedQuery) {
  sim::Printer* p = Open(3);
  p->SetStatusBytes(0x01, 0, 0);
  p->GarbleNextAnswers(1);
  EXPECT_EQ(cmd->WaitBusy(250, false, true), 0x21u);
}

TEST_F(StatusTest, WaitBusyOnShortStatusAnswers) {
  sim::Printer* p = Open(3);
  std::atomic<bool> cancel{false};
  cmd->SetDeviceInfo(4, 5, &cancel, nullptr);
  uint32_t sleeps = 0;
  m_hook.onSleep = [&](uint32_t) { cancel = ++sleeps == 2; };
  // Fewer than three bytes end the wait with the short-answer code at the first poll; the
  // cancel flag (set at the second sleep) only catches a wait that went on polling.
  const struct {
    std::vector<uint8_t> answer;
    uint32_t result;
    uint32_t polls;
  } cases[] = {{{0x01}, kRcShortResponse, 1},
               {{0x00, 0x00}, kRcShortResponse, 1},
               {{}, kRcShortResponse, 1}};
  // Every row expects a single query, so neither the hook nor the cancel flag comes into play for
  // any of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.size());
    p->SetAnswer(RDS_RSS, c.answer);
    p->ClearFrames();
    // The sleep count and the cancel flag are reset for each row, so a cancel left over from an
    // earlier row cannot end the next one.
    sleeps = 0;
    cancel = false;
    EXPECT_EQ(cmd->WaitBusy(250, false, true), c.result);
    EXPECT_EQ(p->CountOf(RDS_RSS), c.polls);
  }
}

// Only byte 0 decides here. 0x80 means busy, and 0x02 means idle even when bytes 1 and 2 are all
// ones.
TEST_F(StatusTest, IsBusyReadsByte0) {
  sim::Printer* p = Open(3);
  p->SetStatusBytes(0x80, 0, 0);
  EXPECT_TRUE(cmd->IsBusy(false));
  p->SetStatusBytes(0x02, 0xFF, 0xFF);
  EXPECT_FALSE(cmd->IsBusy(false));
}

// The printer is away for 11 s, so the first call relinks. It then reports busy and leaves
// m_bJustRelinkUsbOk set. The next call reads the printer that came back and reports idle.
TEST_F(StatusTest, IsBusyRightAfterARelinkIsTrue) {
  sim::Printer* p = Open(3);
  p->UnplugFor(11000);
  EXPECT_TRUE(cmd->IsBusy(false));
  EXPECT_TRUE(cmd->m_bJustRelinkUsbOk);
  EXPECT_FALSE(cmd->IsBusy(false));
}

// --- Spc models ---

struct SpcBusyCase {
  // status2 holds an ASCII digit character, while status1 and the two bank values are raw numbers.
  const char* name;
  uint32_t model;
  uint8_t status1, status2, bank1, bank2;
  bool busy;
};
// Short names in test listings.
void PrintTo(const SpcBusyCase& c, std::ostream* os) {
  *os << c.name;
}

class SpcBusyTable : public StatusTest, public ::testing::WithParamInterface<SpcBusyCase> {};

// IsBusySpc and IsBusy must give the same answer for models 39 and 71.
TEST_P(SpcBusyTable, BusyRule) {
  const SpcBusyCase& c = GetParam();
  sim::Printer* p = Open(c.model);
  p->SetSpcStatus(0, c.status1, c.status2, c.bank1, c.bank2);
  EXPECT_EQ(cmd->IsBusySpc(false), c.busy);
  EXPECT_EQ(cmd->IsBusy(false), c.busy);
}

// Status1 0x21 means busy. Status2 digits '1' and '7' mean busy and '8' means idle. Two nonzero
// banks mean busy, and a single zero bank is enough for idle.
INSTANTIATE_TEST_SUITE_P(Spc, SpcBusyTable,
                         ::testing::Values(SpcBusyCase{"Idle39", 39, 0, '0', 0, 0, false},
                                           SpcBusyCase{"Status1Busy39", 39, 0x21, '0', 0, 0, true},
                                           SpcBusyCase{"Status2Digit1", 71, 0, '1', 0, 0, true},
                                           SpcBusyCase{"Status2Digit7", 39, 0, '7', 0, 0, true},
                                           SpcBusyCase{"Status2Digit8IsIdle", 71, 0, '8', 0, 0,
                                                       false},
                                           SpcBusyCase{"BothBanks71", 71, 0, '0', 1, 2, true},
                                           SpcBusyCase{"BothBanks39", 39, 0, '0', 3, 3, true},
                                           SpcBusyCase{"OneBankIsIdle", 71, 0, '0', 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two busy answers mean two 500 ms pauses, 1000 ms in all. No RDS_RSS query is counted, so this
// model is polled with some other request.
TEST_F(StatusTest, SpcWaitBusyPollsUntilIdle) {
  sim::Printer* p = Open(39);
  p->SetBusyPolls(2);
  EXPECT_EQ(cmd->WaitBusy(500, true, true), 1u);
  EXPECT_EQ(m_clock.SleptMs(), 1000u);
  EXPECT_EQ(p->CountOf(RDS_RSS), 0u);
}

// The hook sets the cancel flag in the very first pause, so the wait ends with 0 and not with 1.
TEST_F(StatusTest, SpcWaitBusyHonoursTheCancelFlag) {
  sim::Printer* p = Open(71);
  p->SetSpcStatus(0, 0x21);
  std::atomic<bool> cancel{false};
  cmd->SetDeviceInfo(4, 5, &cancel, nullptr);
  m_hook.onSleep = [&](uint32_t) { cancel = true; };
  EXPECT_EQ(cmd->WaitBusy(250, false, true), 0u);
}

// --- WaitRelinkUsb ---

TEST_F(StatusTest, RelinkSucceedsAfterAPowerCycle) {
  sim::Printer* p = Open(3);
  std::atomic<bool> cancel{false}, relinked{false};
  cmd->SetDeviceInfo(0, 0, &cancel, &relinked);
  uint32_t attempts = 0;
  m_hook.onSleep = [&](uint32_t ms) { attempts += ms == 2000; };
  p->PowerCycle(15000);
  EXPECT_TRUE(cmd->WaitRelinkUsb(true, 0));
  EXPECT_EQ(attempts, 3u);  // at 12 s and 14 s it is still away, at 16 s it answers
  // There is a 10 s wait before the first attempt, then three 2 s pauses, plus 300 ms, for 16300
  // ms in all.
  EXPECT_EQ(m_clock.SleptMs(), 10000u + 3 * 2000u + 300u);
  // On success m_bJustRelinkUsbOk and the relinked flag are set, and the cancel flag is left
  // clear.
  EXPECT_TRUE(cmd->m_bJustRelinkUsbOk);
  EXPECT_TRUE(relinked);
  EXPECT_FALSE(cancel);
  // After the relink the same command object reads a status again.
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
}

// With 2 s between attempts, the 41 attempts reach from 0 to 80 s of the budget after the fixed 10
// s wait.
TEST_F(StatusTest, RelinkBudgetOfTheMonitorComesFromPageTimeAndCount) {
  sim::Printer* p = Open(3, Program::kMonitor);
  cmd->SetDeviceInfo(4, 5, nullptr, nullptr);  // 5 s x 4 pages + 60 = 80 s
  p->NeverComeBack();
  EXPECT_FALSE(cmd->WaitRelinkUsb(true, 0));
  EXPECT_EQ(m_clock.SleptMs(), 10000u + 41 * 2000u);
  m_clock.Advance(0);
  const uint64_t before = m_clock.SleptMs();
  // A budget of 7 allows attempts at 0, 2, 4 and 6 s. The 10 s wait before them stays the same.
  EXPECT_FALSE(cmd->WaitRelinkUsb(false, 7));  // an explicit budget: attempts at 0..6 s
  EXPECT_EQ(m_clock.SleptMs() - before, 10000u + 4 * 2000u);
}

// Relinks that fail, and what ends each: the printer never returns (the budget of attempts),
// the owner cancels, slow reopens (the clock), a clock that stands still (the count of sleeps),
// or a printer that would answer only after the clock jumped past the budget. Every failure
// leaves the link not just relinked and tells the owner to cancel.
struct RelinkFailCase {
  // neverBack keeps the emulated printer away for good. frozenWall makes the hook's wall time
  // stand still while sleeps still count.
  const char* name;
  bool neverBack;
  bool frozenWall;
  // Run at each 2 s attempt's sleep (numbered from 1).
  void (*onAttempt)(sim::SteppedClock& clock, std::atomic<bool>& cancel, uint32_t attempt);
  uint32_t attempts;
  // sleptMs is the total expected on the virtual clock.
  uint64_t sleptMs;  // 0: not checked
};
void PrintTo(const RelinkFailCase& c, std::ostream* os) {
  *os << c.name;
}

class RelinkFailTable : public StatusTest, public ::testing::WithParamInterface<RelinkFailCase> {};

TEST_P(RelinkFailTable, FailsAndSaysSo) {
  const RelinkFailCase& c = GetParam();
  sim::Printer* p = Open(3);
  std::atomic<bool> cancel{false}, relinked{false};
  cmd->SetDeviceInfo(0, 0, &cancel, &relinked);
  m_hook.frozenWall = c.frozenWall;
  uint32_t attempts = 0;
  uint64_t firstAttemptAt = 0;
  m_hook.onSleep = [&](uint32_t ms) {
    if (ms != 2000) return;
    // Counting back one pause from the first 2 s sleep gives when attempts begin. Every row
    // expects 10000, so the first wait is always 10 s.
    if (++attempts == 1) firstAttemptAt = m_clock.SleptMs() - 2000;
    if (c.onAttempt) c.onAttempt(m_clock, cancel, attempts);
  };
  if (c.neverBack) p->NeverComeBack();
  EXPECT_FALSE(cmd->WaitRelinkUsb(true, 0));
  EXPECT_EQ(attempts, c.attempts);
  EXPECT_EQ(firstAttemptAt, 10000u);
  if (c.sleptMs) {
    EXPECT_EQ(m_clock.SleptMs(), c.sleptMs);
  }
  // The relinked flag is true after a failed relink as well, so it cannot tell success apart from
  // failure. m_bJustRelinkUsbOk is what does.
  EXPECT_TRUE(cancel);
  EXPECT_TRUE(relinked);
  EXPECT_FALSE(cmd->m_bJustRelinkUsbOk);
}

// By default the budget allows 31 attempts, for 10000 + 31 × 2000 = 72000 ms. A frozen wall clock
// still stops at 31 because the sleeps are counted.
INSTANTIATE_TEST_SUITE_P(
    Ends, RelinkFailTable,
    ::testing::Values(RelinkFailCase{"NeverComesBack", true, false, nullptr, 31,
                                     10000u + 31 * 2000u},
                      RelinkFailCase{"OwnerCancels", true, false,
                                     [](sim::SteppedClock&, std::atomic<bool>& cancel, uint32_t n) {
                                       if (n == 3) cancel = true;
                                     },
                                     3, 0},
                      // Each reopen takes 3 s more than its sleep: 13 x 5 s > 60 s.
                      RelinkFailCase{"ClockBoundsSlowReopens", true, false,
                                     [](sim::SteppedClock& clock, std::atomic<bool>&, uint32_t) {
                                       clock.Advance(3000);
                                     },
                                     13, 0},
                      RelinkFailCase{"SleepCountBoundsAStandingClock", true, true, nullptr, 31, 0},
                      RelinkFailCase{"SucceedsOnlyAfterTheBudget", false, false,
                                     [](sim::SteppedClock& clock, std::atomic<bool>&, uint32_t) {
                                       // This row's printer never goes away. The 60 s jump in the
                                       // first pause uses up the whole budget, so the relink fails
                                       // after one attempt even though the printer would answer.
                                       clock.Advance(60000);
                                     },
                                     1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The log is written to a file named after the name given to SetLogEnable, in the directory set by
// KOVO_LOG_DIR.
TEST_F(StatusTest, RelinkWritesItsLogLines) {
  TempDir logDir("status-log");
  ScopedEnv logEnv("KOVO_LOG_DIR", logDir.Path());
  sim::Printer* p = Open(3);
  cmd->SetLogEnable(1, "RelinkTest", true);
  p->UnplugFor(11000);
  EXPECT_TRUE(cmd->WaitRelinkUsb(true, 0));
  cmd->SetLogEnable(0, "RelinkTest", false);
  std::string log;
  ASSERT_TRUE(ReadFileBytes(logDir.File("RelinkTest.log"), &log));
  EXPECT_NE(log.find("@@@@@@@@@@ Begin to try to relink USB ["), std::string::npos) << log;
  // Without SetDeviceInfo the budget logged is 60, and both counters are still 0 before the first
  // attempt.
  EXPECT_NE(log.find("CVelCmd::WaitRelinkUsb(), dwPageNeedTime = 60, dwSleepCount = 0, "
                     "dwRetryCount = 0,\n"),
            std::string::npos);
  // The printer is back after 11 s, so the first attempt, at 12 s, reopens the link, and the retry
  // count logged is 1.
  EXPECT_NE(log.find("@@@@@@@@@@ after ReOpenUsb, dwRetryCount = 1, ["), std::string::npos);
  EXPECT_NE(log.find("@@@@@@@@@@ End of relink USB ["), std::string::npos);
}

// The network variant: no 10 s wait, one second per attempt, the link closed before each.
class NetRelinkTest : public StatusTest {};

TEST_F(NetRelinkTest, RelinkOverTcpComesBackAfterAPowerCycle) {
  sim::PrinterConfig cfg;
  cfg.model = 67;
  cfg.serial = "NET1";
  std::string err;
  // Port 0 lets the emulator pick a free port, which TcpPort reports afterwards.
  sim::Printer* p = m_bus->Server().AddTcpPrinter(cfg, "127.0.0.1", 0, &err);
  ASSERT_NE(p, nullptr) << err;
  // Link and command are built by hand because Open in the fixture opens the printer over USB, not
  // over TCP.
  link = std::make_unique<CUsbLink>(m_backend.get());
  link->SetTimeOut(300, 300);
  link->m_dwModelSN = 67;
  ASSERT_EQ(link->OpenTcp("127.0.0.1", p->TcpPort()), kOpenOk);
  cmd = std::make_unique<CVelCmd>(Program::kMonitor);
  cmd->SetLink(link.get());
  uint32_t attempts = 0;
  m_hook.onSleep = [&](uint32_t ms) { attempts += ms == 1000; };
  // Attempts at 1, 2 and 3 s: the third is the first after the 2.5 s power cycle. There is no 10 s
  // wait first, so the total is 3000 + 300 ms.
  p->PowerCycle(2500);
  EXPECT_TRUE(cmd->WaitRelinkUsb(true, 0));
  EXPECT_EQ(attempts, 3u);
  EXPECT_EQ(m_clock.SleptMs(), 3 * 1000u + 300u);
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);

  p->NeverComeBack();
  attempts = 0;
  // A budget of 10 with one attempt per second gives attempts at 0 through 10 s.
  EXPECT_FALSE(cmd->WaitRelinkUsb(true, 10));
  EXPECT_EQ(attempts, 11u);  // T + 1 on a network link
}

}  // namespace
}  // namespace kovo::test
