// The emulated printer's answers as the command layer reads them, through a real link on the
// virtual bus.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "model/printer_constants.h"
#include "protocol/velcmd.h"
#include "tests/support/sim_fixture.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Each Open adds a printer to the simulated bus, opens a CUsbLink to it through the bus backend,
// and binds a fresh CVelCmd to that link.
class PrinterSimCommands : public ::testing::Test {
 protected:
  void SetUp() override { m_backend = MakeSimBusBackend(m_bus.Dir()); }

  sim::Printer* Open(const sim::PrinterConfig& cfg) {
    // The command object is dropped before the link it points to, and the old link closes before
    // the next printer is added.
    cmd.reset();
    link.reset();
    sim::Printer* p = m_bus.Add(cfg);
    if (!p) return nullptr;
    link = std::make_unique<CUsbLink>(m_backend.get());
    link->SetTimeOut(500, 500);
    EXPECT_EQ(link->OpenUsbByLink(p->DevicePath()), kOpenOk);
    cmd = std::make_unique<CVelCmd>();
    cmd->SetLink(link.get());
    // Models numbered below 19 get m_bAlign64.
    cmd->m_bAlign64 = cfg.model < 19;
    return p;
  }
  sim::Printer* Open(uint32_t model, const std::string& fw = "1.00") {
    sim::PrinterConfig cfg;
    cfg.model = model;
    // Serials C1, C2 and so on stay unique, so repeated Opens in one test add distinct printers.
    cfg.serial = "C" + std::to_string(++m_n);
    cfg.fwVersion = fw;
    return Open(cfg);
  }
  Bytes Payload() {
    uint32_t n = 0;
    const uint8_t* d = cmd->GetResponseData(&n);
    // A null response pointer gives an empty payload.
    return d ? Bytes(d, d + n) : Bytes();
  }
  void TearDown() override {
    // Teardown uses the same order as Open: the command object goes before the link.
    cmd.reset();
    link.reset();
  }

  SimBus m_bus;
  std::unique_ptr<Backend> m_backend;
  std::unique_ptr<CUsbLink> link;
  std::unique_ptr<CVelCmd> cmd;
  int m_n = 0;
};

TEST_F(PrinterSimCommands, ProductInformationCarriesNameAndRevision) {
  sim::PrinterConfig cfg;
  cfg.model = 41;
  cfg.fwVersion = "1.23";
  cfg.regionCode = 7;
  ASSERT_NE(Open(cfg), nullptr);
  uint8_t rec[kProductInfoSize];
  ASSERT_EQ(cmd->DoCmdGetData(0x0100, rec, sizeof rec), kRcRead);
  // The byte at kProductRevAt is 4 here, the length of "1.23", and the text itself follows it.
  EXPECT_EQ(rec[kProductRevAt], 4);
  EXPECT_STREQ(reinterpret_cast<char*>(rec + kProductRevAt + 1), "1.23");
  EXPECT_STREQ(reinterpret_cast<char*>(rec + kProductNameAt + 1),
               ModelTable::Updater().ShortName(41));
  char text[64] = {0};
  // For this model the expected answer has " UI" after the version.
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
  EXPECT_STREQ(text, "1.23 UI");
}

TEST_F(PrinterSimCommands, CapabilityBitsLandOnRecordBytes22And23InBothLayouts) {
  // The four models cover both record layouts, and bytes 22 and 23 must match in each.
  for (uint32_t model : {20u, 85u, 3u, 40u}) {
    SCOPED_TRACE(model);
    sim::Printer* p = Open(model);
    p->SetErdcBits(0x12, 0x28);
    uint8_t rec[kErdcRsSize];
    ASSERT_EQ(cmd->DoCmdGetData(ERDC_RS, rec, sizeof rec), kRcRead);
    EXPECT_EQ(rec[22], 0x12);
    EXPECT_EQ(rec[23], 0x28);
  }
}

TEST_F(PrinterSimCommands, PrintedCountReadsBackThroughTheEncoding) {
  // Model 20 reports the count unchanged; the counts cover both wire forms.
  sim::Printer* p = Open(20);
  for (uint32_t count : {0u, 4000u, 0x00123456u, 0x00104F00u, 0x00ABCDEFu, 0x017F0102u}) {
    SCOPED_TRACE(count);
    p->SetPrintedCount(count);
    // got starts at 1, so a query that writes nothing fails even for the count 0.
    uint32_t got = 1;
    EXPECT_EQ(cmd->QueryPrintedCount(&got), kRcRead);
    EXPECT_EQ(got, count);
  }
  uint8_t wire[4];
  sim::EncodePrintedCount(0x00123456u, wire);
  EXPECT_GE(wire[1], kPrintedCountThreshold);  // the offset form is really exercised
  // The bytes themselves, written out, so the encoder and its constants cannot agree on a fault.
  EXPECT_EQ(Bytes(wire, wire + 4), (Bytes{0x00, 0xC2, 0x8F, 0x83}));
  sim::EncodePrintedCount(4000u, wire);
  // 4000 is 0x0FA0, which keeps byte 1 below the threshold, so it goes out as plain big-endian
  // bytes.
  EXPECT_EQ(Bytes(wire, wire + 4), (Bytes{0x00, 0x00, 0x0F, 0xA0}));
}

TEST_F(PrinterSimCommands, NvramKeepsBytesForBothAddressWidths) {
  sim::Printer* p = Open(66);
  // 0x8407 writes one byte at a one-byte address and 0x8405 reads it back. 0x8409 and 0x8408 take
  // two address bytes: 0x01 and 0x06 form 0x0106 = 262, which is why Nvram(262) holds 0x5E.
  ASSERT_EQ(cmd->DoCommand2(0x8407, 0xFA, 0xA1), kRcRead);
  ASSERT_EQ(cmd->DoCommand1(0x8405, 0xFA), kRcRead);
  EXPECT_EQ(Payload(), Bytes{0xA1});
  ASSERT_EQ(cmd->DoCommand3(0x8409, 0x01, 0x06, 0x5E), kRcRead);
  ASSERT_EQ(cmd->DoCommand2(0x8408, 0x01, 0x06), kRcRead);
  EXPECT_EQ(Payload(), Bytes{0x5E});
  EXPECT_EQ(p->Nvram(262), 0x5E);
  // A value placed on the printer side reads back through the one-byte form.
  p->SetNvram(0x9C, 0xA5);
  ASSERT_EQ(cmd->DoCommand1(0x8405, 0x9C), kRcRead);
  EXPECT_EQ(Payload(), Bytes{0xA5});
}

TEST_F(PrinterSimCommands, AlertsAnnounceThemselvesAndClearOnceRead) {
  sim::Printer* p = Open(50);
  // Two alerts are set, and only the second is persistent. The final summary differs from the
  // first once the one-shot alert has been read.
  p->SetAlert(sim::kAlert0405, 0x030000);
  p->SetAlert(sim::kAlert0407, 0x0301FE, {}, true);
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  EXPECT_EQ(Payload(), (Bytes{0x00, 0x02, 0x02}));
  ASSERT_EQ(cmd->DoCommand0(0x0405), kRcRead);
  Bytes a = Payload();
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ((Bytes{a[0], a[1], a[2], a[3]}), (Bytes{1, 0x03, 0x00, 0x00}));
  ASSERT_EQ(cmd->DoCommand0(0x0405), kRcRead);
  EXPECT_EQ(Payload()[0], 0);  // read once: gone
  ASSERT_EQ(cmd->DoCommand0(0x0407), kRcRead);
  ASSERT_EQ(cmd->DoCommand0(0x0407), kRcRead);
  EXPECT_EQ(Payload()[0], 1);  // persistent
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  EXPECT_EQ(Payload(), (Bytes{0x00, 0x00, 0x02}));
}

TEST_F(PrinterSimCommands, AlertDetailsAreJudgedAsTheStatusLogicReadsThem) {
  struct Case {
    uint32_t model;
    uint32_t state;
    Bytes detail;
    uint32_t expected;
  };
  // Each case pairs an injected state and detail with the code CheckDeviceAlert must report. For
  // model 50 the hex detail replaces the state. For model 3 some details change the state and 'K'
  // leaves it as set.
  const Case cases[] = {
      {50, 0x030000, sim::HexCodeDetail(0x1234), 0x1234},
      {3, 0x080103, sim::RibbonDetail('c'), 0x080105},
      {3, 0x080103, sim::RibbonDetail('K'), 0x080103},
      {3, 0x080103, sim::PrintFailDetail(), 0x080105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    sim::Printer* p = Open(c.model);
    p->SetAlert(sim::kAlert0405, c.state, c.detail);
    uint32_t out = 0;
    // With both options set, every case must end in kStatusStop.
    EXPECT_EQ(cmd->CheckDeviceAlert(0x0405, &out, {.quiet = true, .minor = true}), kStatusStop);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(PrinterSimCommands, BusyForAGivenNumberOfPolls) {
  sim::Printer* p = Open(3);
  // Busy for exactly two polls: the third IsBusy returns false.
  p->SetBusyPolls(2);
  EXPECT_TRUE(cmd->IsBusy(false));
  EXPECT_TRUE(cmd->IsBusy(false));
  EXPECT_FALSE(cmd->IsBusy(false));
}

TEST_F(PrinterSimCommands, PreUpdateQueriesAnswerTheirTexts) {
  sim::PrinterConfig cfg;
  cfg.model = 48;
  cfg.standaloneVersion = "SA12.3";
  cfg.usbControllerVersion = "C207";
  cfg.printerInfo0 = 0x01;
  cfg.colourTableText = "Vivid";
  ASSERT_NE(Open(cfg), nullptr);
  ASSERT_EQ(cmd->DoCommand0(0x800E), kRcRead);
  Bytes sa = Payload();
  std::string text(sa.begin(), sa.end());
  EXPECT_NE(text.find("Standalone ver:SA12.3"), std::string::npos);
  ASSERT_EQ(cmd->DoCommand0(0x800B), kRcRead);
  EXPECT_EQ(Payload(), (Bytes{'C', '2', '0', '7'}));
  ASSERT_EQ(cmd->DoCommand0(0x8008), kRcRead);
  // The info byte comes first, followed by the colour table text.
  EXPECT_EQ(Payload(), (Bytes{0x01, 'V', 'i', 'v', 'i', 'd'}));
}

TEST_F(PrinterSimCommands, CompensationTableComesInChunksThenEnds) {
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.compVersion = 'Q';
  // 250 bytes in chunks of 100 arrive as 100, 100 and 50, then an empty answer ends the loop. The
  // limit of 10 reads only bounds the loop.
  cfg.compChunk = 100;
  for (int i = 0; i < 250; ++i) cfg.compTable.push_back(static_cast<uint8_t>(i));
  ASSERT_NE(Open(cfg), nullptr);
  ASSERT_EQ(cmd->DoCommand0(ERD_RTCV), kRcRead);
  // The table version must appear both at header byte 3 and at payload byte 3.
  EXPECT_EQ(cmd->GetResponseHeader()[3], 'Q');
  EXPECT_EQ(Payload().at(3), 'Q');
  Bytes all;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(cmd->DoCommand0(0xE028), kRcRead);
    Bytes chunk = Payload();
    if (chunk.empty()) break;
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(all, cfg.compTable);
}

TEST_F(PrinterSimCommands, JobQueueAndMonitorCodesAnswerInTheirForm) {
  sim::Printer* p = Open(85);
  p->SetJobQueueAnswer(0x1234, Bytes{0x01, 0x00});
  // A monitor-program command object shares the same link. Job 0x1234 answers 1, and a job never
  // queued answers 0.
  CVelCmd mon(Program::kMonitor);
  mon.SetLink(link.get());
  uint8_t result = 0xEE;
  EXPECT_EQ(mon.QueryJobQueuedActive(0x1234, &result, true), kRcRead);
  EXPECT_EQ(result, 0x01);
  EXPECT_EQ(mon.QueryJobQueuedActive(0x0001, &result, true), kRcRead);
  EXPECT_EQ(result, 0x00);
  // Each of these codes must answer exactly two bytes.
  for (uint16_t code : {0xE006, 0xE007, 0xE013, 0xE029}) {
    EXPECT_EQ(cmd->DoCommand0(code), kRcRead);
    EXPECT_EQ(Payload().size(), 2u);
  }
  EXPECT_EQ(cmd->DoCommand1(0x030F, 1), kRcRead);
  EXPECT_EQ(Payload().size(), 2u);
}

// The monitor's error path drives these through the control channel: a queue of jobs, the
// ribbon panel, a jam that outlives resets, a cut that keeps the printer busy, and the read-back.
TEST_F(PrinterSimCommands, ErrorPathControlsThroughTheControlChannel) {
  sim::Printer* p = Open(85);
  std::string s = p->Serial();
  // Sends one text line to the bus server's control handler and returns its reply.
  auto ctl = [&](const std::string& line) { return sim::HandleControlLine(m_bus.Server(), line); };
  CVelCmd mon(Program::kMonitor);
  mon.SetLink(link.get());

  // Queues job 7 with 3 and job 0x1234 with 1. The result is the job count, and the raw payload
  // lists each entry after it.
  ASSERT_EQ(ctl("jobs " + s + " 7:3 0x1234:1"), "ok");
  uint8_t result = 0;
  ASSERT_EQ(mon.QueryJobQueuedActive(0, &result, true), kRcRead);
  EXPECT_EQ(result, 2);
  uint32_t n = 0;
  const uint8_t* d = mon.GetResponseData(&n);
  EXPECT_EQ(Bytes(d, d + n), (Bytes{2, 0, 0x00, 0x07, 3, 0, 0x12, 0x34, 1}));
  // A job given without its ":count" is rejected with the usage reply.
  EXPECT_EQ(ctl("jobs " + s + " 7"), "err usage: see --help (jobs)");

  ASSERT_EQ(ctl("panel " + s + " m"), "ok");
  ASSERT_EQ(cmd->DoCommand0(0x040A), kRcRead);
  EXPECT_EQ(Payload().at(0), 0);  // nothing pending: the status bit stays off
  EXPECT_EQ(Payload().at(5), 'm');

  // The reply only has to start with "ok".
  ASSERT_EQ(ctl("fault " + s + " jam persist").rfind("ok", 0), 0u);
  // Two resets, with arguments 1 and 2, must leave a persistent jam in place.
  ASSERT_EQ(cmd->DoCommand1(0x0301, 1), kRcRead);
  ASSERT_EQ(cmd->DoCommand1(0x0301, 2), kRcRead);
  ASSERT_EQ(cmd->DoCommand0(0x0405), kRcRead);
  EXPECT_EQ(Payload().at(1), 0x03);  // still jammed after the resets
  ASSERT_EQ(ctl("clear-alert " + s + " 0x0405"), "ok");
  ASSERT_EQ(cmd->DoCommand0(0x0405), kRcRead);
  EXPECT_EQ(Payload().at(0), 0);

  // The printer turns busy for two polls only after it receives 0xE029, so the first poll is not
  // busy.
  ASSERT_EQ(ctl("busy-after " + s + " 0xE029 polls 2"), "ok");
  EXPECT_FALSE(cmd->IsBusy(false));
  ASSERT_EQ(cmd->DoCommand0(0xE029), kRcRead);
  EXPECT_TRUE(cmd->IsBusy(false));
  EXPECT_TRUE(cmd->IsBusy(false));
  EXPECT_FALSE(cmd->IsBusy(false));

  // received counts the frames seen per code, and frames lists each with its argument bytes.
  EXPECT_EQ(ctl("received " + s + " 0xE029"), "ok 1");
  EXPECT_EQ(ctl("received " + s + " 0x030F"), "ok 0");
  std::string resets = ctl("frames " + s + " 0x0301");
  EXPECT_EQ(resets.substr(0, 5), "ok 2\n");
  EXPECT_NE(resets.find("0x0301 1 01\n"), std::string::npos) << resets;
  EXPECT_NE(resets.find("0x0301 1 02"), std::string::npos) << resets;
}

TEST_F(PrinterSimCommands, SpcStatusAndVersionThroughTheAlternativeSet) {
  // Model 71 answers through the SPC command set, and its version text has no suffix.
  sim::Printer* p = Open(71, "02.0A");
  char text[32] = {0};
  EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
  EXPECT_STREQ(text, "02.0A");
  p->SetSpcStatus(0x0102);
  uint32_t out = 0;
  EXPECT_EQ(cmd->CheckDeviceStatusSpc(&out, {.quiet = true}), kStatusStop);
  EXPECT_EQ(out, 0x0102u);
  p->SetSpcStatus(0, 0, '0', 1, 1);
  EXPECT_TRUE(cmd->IsBusySpc(false));
}

}  // namespace
}  // namespace kovo::test
