// CheckDeviceStatus and CheckDeviceAlert against the emulator: every rule that changes the
// outcome, as a table of cases, plus answers that are garbled, short or missing.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fakes/scripted_pipe.h"
#include "tests/status/status_fixture.h"

namespace kovo::test {
namespace {

// The judgement switches a table row turns on. They match the StatusCheck fields of the same names
// and default to off.
struct Flags {
  bool minor = false, waitBusy = false, extended = false, relink = false, alert40A = false;
};

// b0 to b2, group, state and detail set up the emulated printer. result is what CheckDeviceStatus
// returns, and out is the error it writes.
struct StatusCase {
  const char* name;
  uint32_t model;
  Program program;
  uint8_t b0, b1, b2;  // raw status bytes besides the alert's own bit
  uint16_t group;      // 0: no alert
  uint32_t state;
  std::vector<uint8_t> detail;
  Flags flags;
  uint32_t result;
  uint32_t out;
  // goOnResets is how many "go on" resets reach the printer, and alertQueried is whether any alert
  // group was queried.
  uint32_t goOnResets;
  bool alertQueried;
};
// Short names in test listings.
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr Program U = Program::kUpdater;
constexpr Program M = Program::kMonitor;
// Every judgement on, reporting nothing: the monitor's fullest quiet check.
constexpr StatusCheck kEveryCheckQuiet{.quiet = true,
                                       .minor = true,
                                       .waitBusy = true,
                                       .extended = true,
                                       .relink = true,
                                       .alert40A = true};

// These helpers build Flags with exactly one judgement turned on, to keep the table rows short.
Flags Ext() {
  Flags f;
  f.extended = true;
  return f;
}
Flags Minor() {
  Flags f;
  f.minor = true;
  return f;
}
Flags A40() {
  Flags f;
  f.alert40A = true;
  return f;
}

// group 0 means the printer raises no alert. Each row with a group sets that alert's state and
// detail bytes before the check runs.
std::vector<StatusCase> Cases() {
  using sim::HexCodeDetail;
  using sim::PrintFailDetail;
  using sim::RibbonDetail;
  // Model 3 reports state 0x058105 as 0x8005, while model 49 keeps it whole. On models 49, 75 and
  // 86 for the updater, four hex characters after a leading 0 byte replace the state. A zero
  // value, a non-hex character or a separator keeps the state. Ribbon letters 'c' or 'O', or a
  // print-fail detail, turn 0x80103 into 0x80105.
  return {
      {"AllZeroAsksNoAlert", 3, U, 0, 0, 0, 0, 0, {}, Ext(), 0, 0, 0, false},
      {"Alert0407SequenceErrorGoesOn",
       3,
       U,
       0,
       0,
       0,
       0x0407,
       0x301FE,
       {},
       {},
       3113,
       0x301FE,
       1,
       true},
      {"Byte0Bit04WithExtendedGives3115", 3, U, 0x04, 0, 0, 0, 0, {}, Ext(), 3115, 0, 0, false},
      {"Byte0Bit08WithExtendedIsLocked", 3, U, 0x08, 0, 0, 0, 0, {}, Ext(), 63, 30016, 0, false},
      {"Byte0Bit08WithoutExtendedIsIgnored", 3, U, 0x08, 0, 0, 0, 0, {}, {}, 0, 0, 0, false},
      {"Alert0405Reported", 3, U, 0, 0, 0, 0x0405, 0x30000, {}, {}, 63, 0x30000, 0, true},
      {"Alert0406Reported", 3, U, 0, 0, 0, 0x0406, 0x40100, {}, {}, 63, 0x40100, 0, true},
      {"Alert0408ErrorStops", 3, U, 0, 0, 0, 0x0408, 0x50001, {}, {}, 63, 0x50001, 0, true},
      {"Alert0403MinorIgnored", 3, U, 0, 0, 0, 0x0403, 0x008001, {}, {}, 0, 0, 0, true},
      {"Alert0403MinorReported", 3, U, 0, 0, 0, 0x0403, 0x008001, {}, Minor(), 63, 0x8001, 0, true},
      // The passing states: 0x8007 always, 8 and 0x8008 unless minor states are asked for.
      {"Alert8007Passes", 3, U, 0, 0, 0, 0x0403, 0x8007, {}, Minor(), 0, 0, 0, true},
      {"Alert8IgnoredUnlessMinor", 3, U, 0, 0, 0, 0x0403, 8, {}, {}, 0, 0, 0, true},
      {"Alert8ReportedWhenMinor", 3, U, 0, 0, 0, 0x0403, 8, {}, Minor(), 63, 8, 0, true},
      {"Alert8008IgnoredUnlessMinor", 3, U, 0, 0, 0, 0x0403, 0x8008, {}, {}, 0, 0, 0, true},
      {"Alert8008ReportedWhenMinor",
       3,
       U,
       0,
       0,
       0,
       0x0403,
       0x8008,
       {},
       Minor(),
       63,
       0x8008,
       0,
       true},
      {"Alert0403Masked", 3, U, 0, 0, 0, 0x0403, 0x058105, {}, {}, 63, 0x8005, 0, true},
      {"Alert0403UnmaskedOnHexTextModel",
       49,
       U,
       0,
       0,
       0,
       0x0403,
       0x058105,
       {},
       {},
       63,
       0x58105,
       0,
       true},
      {"HexTextReplacesState",
       49,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       HexCodeDetail(0x1234),
       {},
       63,
       0x1234,
       0,
       true},
      {"HexTextZeroKeepsState",
       49,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       HexCodeDetail(0),
       {},
       63,
       0x30000,
       0,
       true},
      {"HexTextLowerCase",
       75,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       {0, 'a', 'b', 'c', 'd'},
       {},
       63,
       0xABCD,
       0,
       true},
      {"HexTextWithSeparatorIsNotTwoBytes",
       75,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       {0, '1', '2', ':', '3'},
       {},
       63,
       0x30000,
       0,
       true},
      {"HexTextNotHexKeepsState",
       75,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       {0, '1', '2', 'G', '3'},
       {},
       63,
       0x30000,
       0,
       true},
      {"HexTextIgnoredOnOtherModels",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       HexCodeDetail(0x1234),
       {},
       63,
       0x30000,
       0,
       true},
      {"HexTextUnknownToMonitorAbove80",
       86,
       M,
       0,
       0,
       0,
       0x0405,
       0x30000,
       HexCodeDetail(0x1234),
       {},
       63,
       0x30000,
       0,
       true},
      {"HexTextKnownToUpdaterAt86",
       86,
       U,
       0,
       0,
       0,
       0x0405,
       0x30000,
       HexCodeDetail(0x1234),
       {},
       63,
       0x1234,
       0,
       true},
      {"RibbonLetterCIsWrongColour",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x80103,
       RibbonDetail('c'),
       {},
       63,
       0x80105,
       0,
       true},
      {"RibbonLetterOIsWrongColour",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x80103,
       RibbonDetail('O'),
       {},
       63,
       0x80105,
       0,
       true},
      {"RibbonLetterKStays",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x80103,
       RibbonDetail('k'),
       {},
       63,
       0x80103,
       0,
       true},
      {"RibbonPrintFailIsWrongColour",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x80103,
       PrintFailDetail(),
       {},
       63,
       0x80105,
       0,
       true},
      {"RibbonOtherLetterStays",
       3,
       U,
       0,
       0,
       0,
       0x0405,
       0x80103,
       RibbonDetail('x'),
       {},
       63,
       0x80103,
       0,
       true},
      {"LaterCardPrinterIgnores500FE", 50, U, 0, 0, 0, 0x0405, 0x500FE, {}, {}, 0, 0, 0, true},
      {"LaterCardPrinterIgnores501FE", 79, M, 0, 0, 0, 0x0405, 0x501FE, {}, {}, 0, 0, 0, true},
      {"OtherModelsReport500FE", 3, U, 0, 0, 0, 0x0405, 0x500FE, {}, {}, 63, 0x500FE, 0, true},
      {"MonitorDoesNotKnowModel81", 81, M, 0, 0, 0, 0x0405, 0x501FE, {}, {}, 63, 0x501FE, 0, true},
      {"Alert040ARibbonJustInserted",
       3,
       U,
       0,
       0,
       0,
       0x040A,
       0x80207,
       {},
       A40(),
       0,
       0x80007,
       0,
       true},
      {"Alert040AOffIsNotAsked", 3, U, 0, 0, 0, 0x040A, 0x30000, {}, {}, 0, 0, 0, false},
      {"Alert040AError", 3, U, 0, 0, 0, 0x040A, 0x30000, {}, A40(), 63, 0x30000, 0, true},
      {"Alert0408RibbonJustInsertedThen040AClear",
       3,
       U,
       0,
       0x01,
       0,
       0x0408,
       0x80007,
       {},
       A40(),
       0,
       0,
       0,
       true},
  };
}

class CheckStatusTable : public StatusTest, public ::testing::WithParamInterface<StatusCase> {};

// Each row opens the printer and sets its status bytes and alert. It then runs one check with show
// on and the row's judgements, and compares all four outcomes.
TEST_P(CheckStatusTable, ResultErrorAndFollowUp) {
  const StatusCase& c = GetParam();
  sim::PrinterConfig cfg;
  cfg.model = c.model;
  sim::Printer* p = Open(cfg, c.program);
  ASSERT_NE(p, nullptr);
  p->SetStatusBytes(c.b0, c.b1, c.b2);
  if (c.group) p->SetAlert(c.group, c.state, c.detail);
  p->ClearFrames();

  // out starts as a value no row expects, so every row proves that the check writes out, including
  // rows that expect 0.
  uint32_t out = 0xDEADBEEF;
  const Flags& f = c.flags;
  const uint32_t r = cmd->CheckDeviceStatus(&out, {.show = true,
                                                   .minor = f.minor,
                                                   .waitBusy = f.waitBusy,
                                                   .extended = f.extended,
                                                   .relink = f.relink,
                                                   .alert40A = f.alert40A});
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(GoOnResets(*p), c.goOnResets);
  EXPECT_EQ(AlertQueries(*p) > 0, c.alertQueried);
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckStatusTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "Ribbon just inserted" on 0x0407 passes and the status is read again after a pause: until the
// alert clears, or for five seconds of protocol time when it never does.
TEST_F(StatusTest, RibbonJustInsertedOn0407PollsAgainUntilClearOrTheBound) {
  // If the alert clears, there are two reads and one 100 ms pause. If it persists, there are 51
  // reads and fifty 100 ms pauses, reaching the 5000 ms bound.
  const struct {
    bool persist;
    uint32_t reads;
    uint64_t sleptMs;
  } cases[] = {{false, 2, 100}, {true, 51, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.persist);
    sim::Printer* p = Open(3);
    p->SetAlert(0x0407, 0x80007, {}, c.persist);
    p->ClearFrames();
    const uint64_t before = m_clock.SleptMs();
    uint32_t out = 0;
    EXPECT_EQ(cmd->CheckDeviceStatus(&out, {.quiet = true}), 0u);
    EXPECT_EQ(out, 0x80007u);
    EXPECT_EQ(p->CountOf(RDS_RSS), c.reads);
    EXPECT_EQ(m_clock.SleptMs() - before, c.sleptMs);
  }
}

// With waitBusy on, the busy polls come before the status that gets judged, so the persistent
// 0x0405 jam is reported only once the printer is idle.
TEST_F(StatusTest, WaitBusyFirstThenJudgesTheAlert) {
  sim::Printer* p = Open(3);
  p->SetBusyPolls(3);
  p->SetAlert(0x0405, 0x30000, {}, true);
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatus(&out, kEveryCheckQuiet), 63u);
  EXPECT_EQ(out, 0x30000u);
  EXPECT_EQ(p->CountOf(RDS_RSS), 5u);  // busy, busy, busy, idle, then the judged status
  EXPECT_EQ(m_clock.SleptMs(), 500u);
}

// Alert answers without an error state to report: a clear pending flag passes; no payload, or
// a pending flag without the state's bytes, stops. The error stays 0 either way, whether the
// alert is reached through the status or asked directly.
TEST_F(StatusTest, AlertAnswersWithoutAStateToReport) {
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    uint32_t result;
  } cases[] = {
      {"pending flag clear", {0x00, 0x03, 0x00, 0x00}, 0},
      {"no payload", {}, 63},
      {"pending but too short to judge", {0x01, 0x03}, 63},
  };
  sim::Printer* p = Open(3);
  p->SetStatusBytes(0, 0x02, 0);  // 0x0405 has news
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p->SetAnswer(0x0405, c.payload);
    // Each pass checks the count against its own starting value, because the printer and its
    // counts are shared by all three rows.
    const uint32_t asked = p->CountOf(0x0405);
    uint32_t out = 1;
    EXPECT_EQ(cmd->CheckDeviceStatus(&out, {.quiet = true}), c.result);
    EXPECT_EQ(out, 0u);
    // A check through the status asks for 0x0405 exactly once, with no retry, whatever the payload
    // holds.
    EXPECT_EQ(p->CountOf(0x0405), asked + 1);
    out = 1;
    EXPECT_EQ(cmd->CheckDeviceAlert(0x0405, &out, {.quiet = true, .minor = true}), c.result);
    EXPECT_EQ(out, 0u);
  }
}

// The printer never went away, but WaitRelinkUsb still succeeds and sets m_bJustRelinkUsbOk. With
// relink on, a 0x30000 jam then comes out as 0x3000F.
TEST_F(StatusTest, JamRightAfterRelinkIsReportedAs3000F) {
  sim::Printer* p = Open(3);
  ASSERT_TRUE(cmd->WaitRelinkUsb(true, 0));
  ASSERT_TRUE(cmd->m_bJustRelinkUsbOk);
  p->SetAlert(0x0405, 0x30000, {}, true);
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceAlert(0x0405, &out, {.quiet = true, .minor = true, .relink = true}),
            63u);
  EXPECT_EQ(out, 0x3000Fu);
}

// With no link, every check returns 0x61. WaitBusy returns 1 and IsBusy false, so a caller does
// not spin. QueryPrintedCount clears its output, and WaitRelinkUsb reports success.
TEST_F(StatusTest, NoLinkGives61) {
  CVelCmd bare;
  uint32_t out = 5;
  EXPECT_EQ(bare.CheckDeviceStatus(&out, kEveryCheckQuiet), 0x61u);
  EXPECT_EQ(bare.CheckDeviceAlert(0x0405, &out, {.quiet = true, .minor = true, .relink = true}),
            0x61u);
  EXPECT_EQ(bare.CheckDeviceStatusSpc(&out, {.quiet = true}), 0x61u);
  EXPECT_EQ(bare.WaitBusy(250, false, true), 1u);
  EXPECT_FALSE(bare.IsBusy(false));
  char text[32];
  EXPECT_EQ(bare.QueryFwVersion(text, sizeof text), 0x61);
  uint32_t count = 9;
  EXPECT_EQ(bare.QueryPrintedCount(&count), 0x61);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(bare.WaitRelinkUsb(true, 0));
  // Without a link the error report has no log to go to and must not reach for one.
  bare.ShowErrorMsg(0x30000, true);
}

// --- answers that cannot be read as a status ---

TEST_F(StatusTest, GarbledStatusAnswersGive21) {
  sim::Printer* p = Open(3);
  p->SetStatusBytes(0, 0, 0);
  p->GarbleNextAnswers(2);
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatus(
                &out, {.quiet = true, .minor = true, .extended = true, .alert40A = true}),
            63u);
  EXPECT_EQ(out, 0x21u);
  EXPECT_EQ(AlertQueries(*p), 0u);
}

TEST_F(StatusTest, CutStatusAnswersStopWithTheReadCode) {
  sim::Printer* p = Open(3);
  p->CutNextAnswers(2, 3);
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatus(
                &out, {.quiet = true, .minor = true, .extended = true, .alert40A = true}),
            63u);
  // Three bytes of the six-byte header come, then nothing: the read times out part-way.
  EXPECT_EQ(out, kRcReadFailed);
  EXPECT_EQ(AlertQueries(*p), 0u);
}

// An empty answer, or one of one or two bytes, ends the check with 63 and error 0. The byte 0x02
// inside these answers is never read as a status.
TEST_F(StatusTest, StatusWithoutEnoughBytesIsNotMisread) {
  sim::Printer* p = Open(3);
  for (const std::vector<uint8_t>& answer :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0x02}, std::vector<uint8_t>{0x00, 0x02}}) {
    p->SetAnswer(RDS_RSS, answer);
    uint32_t out = 7;
    EXPECT_EQ(cmd->CheckDeviceStatus(
                  &out, {.quiet = true, .minor = true, .extended = true, .alert40A = true}),
              63u)
        << answer.size();
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(AlertQueries(*p), 0u);
  }
}

// A stop drops whatever transfer is still pending; a clean status does not. The answers come
// whole at once from a scripted pipe, so every cancel counted is the check's own.
TEST(CheckStatusStop, CancelsPendingTransfers) {
  const std::vector<uint8_t> clean = {0xA5, 0, 6, 0, 0x04, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> alert = {
      0xA5, 0, 6, 0,    0x04, 0x00, 0x00, 0x02, 0x00, 0xA5,
      0,    7, 0, 0x04, 0x05, 0x01, 0x03, 0x00, 0x00};  // status byte 1 0x02, then 0x0405 with
                                                        // 0x30000
  for (const auto& [answers, result, cancels] :
       {std::tuple{clean, 0u, 0}, std::tuple{alert, 63u, 1}}) {
    auto script = std::make_shared<Script>();
    script->answer = answers;
    ScriptedBackend backend(script);
    CUsbLink link(&backend);
    ASSERT_EQ(link.OpenUsbByLink(
                  "\\\\?\\usb#vid_2e7a&pid_4103#S3#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"),
              kOpenOk);
    CVelCmd cmd;
    cmd.SetLink(&link);
    uint32_t out = 0;
    EXPECT_EQ(cmd.CheckDeviceStatus(
                  &out, {.quiet = true, .minor = true, .extended = true, .alert40A = true}),
              result);
    // The pipe is reached through the link's m_hPipeR to count the cancels the check made on it.
    EXPECT_EQ(static_cast<ScriptedPipe*>(link.m_hPipeR.get())->cancels, cancels);
  }
}

// Without relink the lost printer ends the check with 63 and a nonzero error. Less than 10 s is
// slept, so the relink wait never began.
TEST_F(StatusTest, LostPrinterWithoutRelinkStopsAtOnce) {
  sim::Printer* p = Open(3);
  p->NeverComeBack();
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatus(
                &out, {.quiet = true, .minor = true, .extended = true, .alert40A = true}),
            63u);
  EXPECT_NE(out, 0u);
  EXPECT_LT(m_clock.SleptMs(), 10000u);  // no relink was tried
}

// With relink on, the check waits out the 13 s unplug and then judges the jam. It reports the jam
// as 0x3000F because the link was just relinked.
TEST_F(StatusTest, LostPrinterWithRelinkComesBackAndIsJudged) {
  sim::Printer* p = Open(3);
  p->SetAlert(0x0405, 0x30000, {}, true);
  p->UnplugFor(13000);
  uint32_t out = 0;
  EXPECT_EQ(
      cmd->CheckDeviceStatus(
          &out, {.quiet = true, .minor = true, .extended = true, .relink = true, .alert40A = true}),
      63u);
  EXPECT_EQ(out, 0x3000Fu);  // a jam right after the relink
  EXPECT_TRUE(cmd->m_bJustRelinkUsbOk);
}

// --- Spc models ---

struct SpcCase {
  // state is the error state the emulator puts in the answer header. result is the return value
  // expected from CheckDeviceStatus.
  uint32_t model;
  uint16_t state;
  uint32_t result;
};
// Short names in test listings.
void PrintTo(const SpcCase& c, std::ostream* os) {
  *os << "model " << c.model << " state " << c.state;
}

class SpcStatusTable : public StatusTest, public ::testing::WithParamInterface<SpcCase> {};

// On these models the header state is written to out as it stands, and no RDS_RSS query goes out.
TEST_P(SpcStatusTable, ErrorStateFromHeader) {
  const SpcCase& c = GetParam();
  sim::Printer* p = Open(c.model);
  p->SetSpcStatus(c.state);
  uint32_t out = 0xFFFF;
  EXPECT_EQ(cmd->CheckDeviceStatus(&out, kEveryCheckQuiet), c.result);
  EXPECT_EQ(out, c.state);
  EXPECT_EQ(p->CountOf(RDS_RSS), 0u);
}

// State 0 gives 0, and each nonzero state gives 63, on both models.
INSTANTIATE_TEST_SUITE_P(Spc, SpcStatusTable,
                         ::testing::Values(SpcCase{39, 0, 0}, SpcCase{39, 0x1205, 63},
                                           SpcCase{71, 0, 0}, SpcCase{71, 0x8001, 63}));

// CheckDeviceStatusSpc tries to relink even though relink is not set. It sleeps the full default
// budget: 10 s plus 31 × 2 s, 72 s in all.
TEST_F(StatusTest, SpcPrinterThatNeverComesBackStops) {
  sim::Printer* p = Open(71);
  p->NeverComeBack();
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatusSpc(&out, {.quiet = true}), 63u);
  EXPECT_EQ(m_clock.SleptMs(), 10000u + 31 * 2000u);
}

}  // namespace
}  // namespace kovo::test
