// QueryFwVersion with its region suffixes and QueryPrintedCount with its decoding, against the
// emulator; plus the kovoctl commands that expose them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/printer_constants.h"
#include "tests/status/status_fixture.h"
#include "tools/kovoctl/cmd_status.h"

namespace kovo::test {
namespace {

// One row of the version table: the emulated printer is set up from model, fw and region, and text
// is the exact string QueryFwVersion must leave in the caller's buffer.
struct VersionCase {
  uint32_t model;
  std::string fw;
  uint8_t region;
  std::string text;
  bool asksRegion;  // the model is one whose version carries a region suffix
};
// Short names in test listings.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << "model " << c.model << " region " << int(c.region);
}

// Each VersionCase row runs on a fresh StatusTest fixture with a printer of its own, so the frame
// counts checked below start from zero.
class VersionTable : public StatusTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTable, TextWithRegionSuffix) {
  const VersionCase& c = GetParam();
  sim::PrinterConfig cfg;
  cfg.model = c.model;
  cfg.fwVersion = c.fw;
  cfg.regionCode = c.region;
  sim::Printer* p = Open(cfg);
  char text[64];
  // The buffer is filled with 'x' first, so EXPECT_STREQ passes only if QueryFwVersion writes its
  // own terminating zero at the right place.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
  EXPECT_STREQ(text, c.text.c_str());
  // Command 0x8009 is sent exactly once for the models marked asksRegion and never for the others.
  EXPECT_EQ(p->CountOf(0x8009), c.asksRegion ? 1u : 0u);
}

// The rows cover models that append a suffix, models where the region adds none (model 65 with
// region 2 stays "1.00"), and models with asksRegion false whose version text of any form passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Regions, VersionTable,
    ::testing::Values(
        VersionCase{41, "1.05", 7, "1.05 UI", true},
        VersionCase{57, "2.10", 212, "2.10 ME/DB", true}, VersionCase{65, "1.00", 2, "1.00", true},
        VersionCase{27, "1.01", 1, "1.01 AP/ME", true},
        VersionCase{29, "1.01", 1, "1.01 AP/TW", true},
        VersionCase{31, "1.01", 1, "1.01 AP/TW", true}, VersionCase{26, "1.01", 1, "1.01 ME", true},
        VersionCase{40, "3.00", 66, "3.00 CN5", true}, VersionCase{30, "3.00", 210, "3.00", true},
        VersionCase{35, "1.20", 17, "1.20 GB", true}, VersionCase{64, "1.20", 34, "1.20 CN2", true},
        VersionCase{48, "1.20", 1, "1.20", true}, VersionCase{3, "1.30", 17, "1.30", false},
        VersionCase{86, "V1.2.3", 17, "V1.2.3", false}, VersionCase{39, "12.AB", 0, "12.AB", false},
        VersionCase{71, "01.02", 0, "01.02", false}));

TEST_F(StatusTest, VersionStaysWhenTheRegionAnswerIsShort) {
  sim::PrinterConfig cfg;
  cfg.model = 41;
  cfg.fwVersion = "1.07";
  cfg.regionCode = 7;
  sim::Printer* p = Open(cfg);
  // A two-byte answer to 0x8009 is not used as a region, yet the call still returns kRcRead with
  // the bare version.
  p->SetAnswer(0x8009, std::vector<uint8_t>{0x00, 0x00});
  char text[32];
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
  EXPECT_STREQ(text, "1.07");
}

TEST_F(StatusTest, VersionTextIsCutToTheCallersBuffer) {
  sim::PrinterConfig cfg;
  cfg.model = 41;
  cfg.fwVersion = "1.05";
  cfg.regionCode = 212;
  Open(cfg);
  // Seven bytes hold six characters plus the terminator, so the suffixed text is cut to "1.05 M".
  char text[7];
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
  EXPECT_STREQ(text, "1.05 M");
  // With no buffer the call returns 0 instead of one of the query codes.
  EXPECT_EQ(cmd->QueryFwVersion(nullptr, 0), 0);
}

TEST_F(StatusTest, ProductInformationWithLengthsBeyondThePayloadIsShort) {
  sim::Printer* p = Open(3);
  std::vector<uint8_t> info(40, 0);
  info[33] = 2;    // name length
  // Byte 33 gives a name length of 2 and byte 36 a revision length of 200, far beyond the 40-byte
  // answer, so the call gives kRcShortResponse.
  info[36] = 200;  // revision length far beyond the payload
  p->SetAnswer(0x0100, info);
  char text[32] = "old";
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcShortResponse);
  // On that failure the caller's buffer is emptied rather than left holding "old".
  EXPECT_STREQ(text, "");
}

TEST_F(StatusTest, FailedVersionQueryPassesItsCode) {
  sim::Printer* p = Open(3);
  // One garbled answer makes QueryFwVersion return the link's own code, kRcBadStart.
  p->GarbleNextAnswers(1);
  char text[32];
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcBadStart);
}

// One row of the printed-count table: stored is what the emulator holds, reported is what
// QueryPrintedCount must return.
struct CountCase {
  const char* name;
  uint32_t model;
  uint32_t stored;  // as the printer keeps it
  uint32_t reported;
};
// Short names in test listings.
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class CountTable : public StatusTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTable, Decoding) {
  const CountCase& c = GetParam();
  sim::PrinterConfig cfg;
  cfg.model = c.model;
  cfg.printedCount = c.stored;
  Open(cfg);
  // All-ones as a start value, so a call that never writes count fails the comparison.
  uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  EXPECT_EQ(count, c.reported);
}

// Model 3 reports a quarter of the stored value by integer division, so 4003 gives 1000 just as
// 4000 does. The other models listed return the stored value unchanged, including a nonzero high
// byte on model 85.
INSTANTIATE_TEST_SUITE_P(
    Models, CountTable,
    ::testing::Values(CountCase{"QuarterOnModel3", 3, 4000, 1000},
                      CountCase{"QuarterDropsRemainder", 3, 4003, 1000},
                      CountCase{"LargeQuarter", 3, 0x00ABCDEF, 0x00ABCDEF / 4},
                      CountCase{"UnchangedOnCardPrinter", 20, 0x00123456, 0x00123456},
                      CountCase{"UnchangedOnModel35", 35, 777, 777},
                      CountCase{"HighByteOnLaterCard", 85, 0x017F0102, 0x017F0102},
                      CountCase{"Spc39", 39, 0x01020304, 0x01020304},
                      CountCase{"Spc71", 71, 123456, 123456}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, PrintedCountOffsetsAreRemovedAtOrAboveTheThreshold) {
  sim::Printer* p = Open(20);
  // A raw answer above the threshold in byte 1, as the printer encodes it.
  uint8_t b1 = 0;
  while (static_cast<uint8_t>(b1 + kPrintedCountOffsets[0]) < kPrintedCountThreshold) ++b1;
  // Byte 0 carries no offset. Bytes 1 to 3 each get their own offset, added modulo 256 by the
  // uint8_t casts. The loop above picks the smallest b1 whose encoded byte reaches the threshold,
  // so the test holds whatever the constants are.
  const uint8_t raw[4] = {0x00, static_cast<uint8_t>(b1 + kPrintedCountOffsets[0]),
                          static_cast<uint8_t>(0x20 + kPrintedCountOffsets[1]),
                          static_cast<uint8_t>(0xF0 + kPrintedCountOffsets[2])};
  // Guards the search above: if it had stopped short, the case below would not test the offset
  // path at all.
  ASSERT_GE(raw[1], kPrintedCountThreshold);
  p->SetAnswer(0x8005, std::vector<uint8_t>(raw, raw + 4));
  uint32_t count = 0;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  // Decoding removes the offsets again, giving b1 in bits 16 to 23 and 0x20F0 below it.
  EXPECT_EQ(count, (uint32_t{b1} << 16) | 0x20F0u);
  // Below the threshold the bytes are taken as they are.
  p->SetAnswer(0x8005, std::vector<uint8_t>{0x00, kPrintedCountThreshold - 1, 0x20, 0x30});
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  // For example, bytes 0x00, threshold-1, 0x20, 0x30 decode directly to (threshold-1) << 16 |
  // 0x2030.
  EXPECT_EQ(count, (uint32_t{kPrintedCountThreshold - 1u} << 16) | 0x2030u);
}

// Like CountCase, except the printer's answer is given as bytes instead of a value that the
// emulator encodes.
struct WireCountCase {
  const char* name;
  uint32_t model;
  std::vector<uint8_t> wire;  // the 0x8005 payload as the printer sends it
  uint32_t reported;
};
void PrintTo(const WireCountCase& c, std::ostream* os) {
  *os << c.name;
}

class WireCountTable : public StatusTest, public ::testing::WithParamInterface<WireCountCase> {};

// Literal bytes, so that the host's decoding is not judged by the emulator's encoding alone.
TEST_P(WireCountTable, Decoding) {
  const WireCountCase& c = GetParam();
  sim::Printer* p = Open(c.model);
  p->SetAnswer(0x8005, c.wire);
  uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  EXPECT_EQ(count, c.reported);
}

// The rows fix the edges. 0xBF in byte 1 is taken as sent, while 0xC0 is decoded with the offsets.
// Subtraction wraps modulo 256. Byte 0 is never altered. Model 3 quarters the decoded value: 0x00,
// 0xD0, 0x5B, 0x2D decodes to 0x00200000, and a quarter of that is 0x80000.
INSTANTIATE_TEST_SUITE_P(
    LiteralBytes, WireCountTable,
    ::testing::Values(WireCountCase{"PlainBigEndian", 20, {0x00, 0x10, 0x20, 0x30}, 0x00102030},
                      WireCountCase{"JustBelowThreshold", 20, {0x00, 0xBF, 0x20, 0x30}, 0x00BF2030},
                      WireCountCase{"AtThreshold", 20, {0x00, 0xC0, 0x5B, 0x2D}, 0x00100000},
                      WireCountCase{"OffsetsWrapAround", 20, {0x12, 0xFF, 0x00, 0x10}, 0x124FA5E3},
                      WireCountCase{"HighByteKeptAsSent", 85, {0x01, 0xC2, 0x8F, 0x83}, 0x01123456},
                      WireCountCase{"QuarterOfPlain", 3, {0x00, 0x00, 0x0F, 0xA3}, 1000},
                      WireCountCase{"QuarterOfOffsetForm", 3, {0x00, 0xD0, 0x5B, 0x2D}, 0x80000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, PrintedCountNeedsBothCapabilityBits) {
  sim::PrinterConfig cfg;
  cfg.model = 3;
  cfg.printedCount = 4000;
  // The ERDC_RS answer carries only one of the two bits the count needs. The call then reports 0
  // with kRcRead and never sends 0x8005.
  cfg.erdcByte22 = 0x02;
  cfg.erdcByte23 = 0x00;
  sim::Printer* p = Open(cfg);
  uint32_t count = 5;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(p->CountOf(0x8005), 0u);
  EXPECT_EQ(p->CountOf(ERDC_RS), 1u);
}

TEST_F(StatusTest, CardPrinterAsksTheCountDirectly) {
  sim::PrinterConfig cfg;
  cfg.model = 42;
  cfg.printedCount = 99;
  sim::Printer* p = Open(cfg);
  uint32_t count = 0;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  EXPECT_EQ(count, 99u);
  // Model 42 sends 0x8005 at once, with no ERDC_RS read first.
  EXPECT_EQ(p->CountOf(ERDC_RS), 0u);
}

TEST_F(StatusTest, ShortCountAnswerIsNotDecoded) {
  sim::Printer* p = Open(20);
  // Two bytes are too few for the four-byte count: the call returns kRcShortResponse and writes 0
  // to count instead of decoding.
  p->SetAnswer(0x8005, std::vector<uint8_t>{0x00, 0x10});
  uint32_t count = 5;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcShortResponse);
  EXPECT_EQ(count, 0u);
}

TEST_F(StatusTest, CountRelinksOnceAfterAFailure) {
  sim::PrinterConfig cfg;
  cfg.model = 20;
  cfg.printedCount = 31;
  sim::Printer* p = Open(cfg);
  // The printer is away for 11 seconds of stepped time. The count query fails, relinks once, and
  // the retried query succeeds, leaving m_bJustRelinkUsbOk set.
  p->UnplugFor(11000);
  uint32_t count = 0;
  EXPECT_EQ(cmd->QueryPrintedCount(&count), kRcRead);
  EXPECT_EQ(count, 31u);
  EXPECT_TRUE(cmd->m_bJustRelinkUsbOk);
}

// --- kovoctl ---

class KovoctlStatusTest : public StatusTest {
 protected:
  // Builds a zero-terminated argv whose entries point into args, which lives until the call
  // returns, then captures everything fn prints to stdout.
  int Run(int (*fn)(CVelCmd&, int, char**), std::vector<std::string> args, std::string* out) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    // The trailing null is not counted in argc, as main receives it.
    const int rc = fn(*cmd, static_cast<int>(args.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    return rc;
  }
};

TEST_F(KovoctlStatusTest, CommandsPrintTheirResults) {
  sim::PrinterConfig cfg;
  cfg.model = 41;
  cfg.fwVersion = "1.05";
  cfg.regionCode = 3;
  cfg.printedCount = 4000;
  sim::Printer* p = Open(cfg);
  std::string out;

  // With no alerts on the printer, the status command exits 0 and reports result 0.
  EXPECT_EQ(Run(KovoctlStatus, {}, &out), 0);
  EXPECT_EQ(out,
            "result 0 = ready, or only alerts that need no action\nerror 0x00000000\nstate "
            "ready\n");
  p->SetAlert(0x0405, 0x30000, {}, true);
  // With these flags the alert set on 0x0405 is read back. The command exits 1 and prints error
  // 0x00030000 with its message and solution.
  EXPECT_EQ(Run(KovoctlStatus, {"--minor", "--extended", "--alert40a"}, &out), 1);
  EXPECT_EQ(out,
            "result 63 = stop: the printer reports an error, or its status could not be read\n"
            "error 0x00030000\nstate error\nmessage Paper Jam!\n"
            "solution Please remove the jammed paper from the printer manually.\n");
  p->ClearAlerts();

  EXPECT_EQ(Run(KovoctlVersion, {}, &out), 0);
  // Region 3 on model 41 gives the suffix NA, and the stored count of 4000 is printed as 1000.
  EXPECT_EQ(out, "result 0x20\nversion 1.05 NA\n");
  EXPECT_EQ(Run(KovoctlCount, {}, &out), 0);
  EXPECT_EQ(out, "result 0x20\ncount 1000\n");

  p->SetBusyPolls(2);
  // After the two busy polls the printer stops being busy, so waitbusy with 0x10 ends with result
  // 1 and exit 0.
  EXPECT_EQ(Run(KovoctlWaitbusy, {"0x10"}, &out), 0);
  EXPECT_EQ(out, "result 1 = no longer busy (idle or in error)\n");
  // A printer that stays busy no longer holds the tool for ever.
  p->SetBusyPolls(100000);
  // With --timeout 2 the wait ends even though the printer stays busy, giving result 258 and exit
  // 1. The stepped clock means no real seconds pass.
  EXPECT_EQ(Run(KovoctlWaitbusy, {"--timeout", "2", "100"}, &out), 1);
  EXPECT_EQ(out, "result 258 = still busy at the time-out\n");
  p->SetBusyPolls(0);
  EXPECT_EQ(Run(KovoctlRelink, {"20"}, &out), 0);
  EXPECT_EQ(out, "result 1\n");
  p->NeverComeBack();
  // After NeverComeBack the relink fails, printing result 0 and exiting 1. The earlier relink
  // printed result 1 and exited 0.
  EXPECT_EQ(Run(KovoctlRelink, {"4"}, &out), 1);
  EXPECT_EQ(out, "result 0\n");
}

TEST_F(KovoctlStatusTest, UsageErrorsExitWithTwo) {
  Open(3);
  std::string out;
  // Each bad argument list exits 2. out is overwritten by every Run, so only the last call's empty
  // output is checked.
  EXPECT_EQ(Run(KovoctlStatus, {"--bogus"}, &out), 2);
  EXPECT_EQ(Run(KovoctlVersion, {"extra"}, &out), 2);
  EXPECT_EQ(Run(KovoctlCount, {"1"}, &out), 2);
  EXPECT_EQ(Run(KovoctlWaitbusy, {"12ms"}, &out), 2);
  EXPECT_EQ(Run(KovoctlWaitbusy, {"1", "2"}, &out), 2);
  EXPECT_EQ(Run(KovoctlWaitbusy, {"--timeout"}, &out), 2);
  EXPECT_EQ(Run(KovoctlWaitbusy, {"--timeout", "0"}, &out), 2);
  EXPECT_EQ(Run(KovoctlRelink, {"0x"}, &out), 2);
  EXPECT_EQ(Run(KovoctlRelink, {"99999999999"}, &out), 2);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kovo::test
