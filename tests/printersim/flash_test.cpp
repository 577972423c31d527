// The flash write as the emulated printer receives it: images kept, burning off the bus,
// the version (and identity) afterwards, protocol-order faults and injected failures.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <unistd.h>

#include "model/model_table.h"
#include "protocol/velcmd.h"
#include "tests/printersim/raw_client.h"
#include "tests/support/sim_fixture.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo::test {
namespace {

// Block size for flash data, 64512 = 63 × 1024. SendG2 uses it as the default chunk.
constexpr uint32_t kBlock = 64512;

// The low 16 bits of the model's USB id from the updater table.
uint16_t Pid(uint32_t model) {
  return static_cast<uint16_t>(ModelTable::Updater().UsbId(model) & 0xFFFF);
}

// Fills the image with the pattern i*7+1 (mod 256) and places a header at `at`, by default 0x1040.
// The header carries the model's product id, waitB and the version, and waitB 30 later means 30000
// ms of clock.
Bytes MakeImage(size_t size, uint32_t model, uint16_t waitB, const std::string& version,
                size_t at = 0x1040) {
  Bytes img(size);
  for (size_t i = 0; i < size; ++i) img[i] = static_cast<uint8_t>(i * 7 + 1);
  Bytes h = sim::MakeKvHeader(Pid(model), 5, waitB, version);
  std::copy(h.begin(), h.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
  return img;
}

// m_clock must be declared before m_use and m_bus, which both take its address. Members are built
// in declaration order and destroyed in reverse.
class PrinterSimFlash : public ::testing::Test {
 public:  // the case tables below drive the fixture
  void SetUp() override {
    // The stepped clock is attached to the bus server here and detached in TearDown only after
    // Close.
    m_clock.Attach(&m_bus.Server());
    m_backend = MakeSimBusBackend(m_bus.Dir());
  }
  void TearDown() override {
    Close();
    m_clock.Detach(&m_bus.Server());
  }
  bool Connect(sim::Printer* p) {
    Close();
    m_connected = p;
    link = std::make_unique<CUsbLink>(m_backend.get());
    link->SetTimeOut(500, 500);
    if (link->OpenUsbByLink(p->DevicePath()) != kOpenOk) return false;
    cmd = std::make_unique<CVelCmd>();
    cmd->SetLink(link.get());
    // Unlike the command tests, alignment follows the model number the link reports.
    cmd->m_bAlign64 = link->m_dwModelSN < 19;
    return true;
  }
  // Closes the link and waits (real time) until the printer has seen it go.
  void Close() {
    cmd.reset();
    link.reset();
    // Waits up to 2000 × 1 ms for the printer's connection count to reach 0, so the next step sees
    // the writer gone.
    for (int i = 0; m_connected && i < 2000 && m_connected->Stats().connections > 0; ++i)
      usleep(1000);
    m_connected = nullptr;
  }
  // Announce, blocks, end of data, as the second-generation write sends one image.
  uint8_t SendG2(uint8_t kind, const Bytes& data, uint32_t chunk = kBlock) {
    // Returns the first result that is not kRcRead. Example: 150000 bytes go as 64512, 64512 and
    // 20976.
    uint8_t rc = cmd->DoCommand1(ESD_SDS, kind);
    if (rc != kRcRead) return rc;
    for (size_t off = 0; off < data.size(); off += chunk) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - off));
      rc = cmd->DoCmdSendData(0x8308, data.data() + off, n, true);
      if (rc != kRcRead) return rc;
    }
    return cmd->DoCommand0(0x8307);
  }

  sim::SteppedClock m_clock;
  ScopedClock m_use{&m_clock};
  SimBus m_bus{&m_clock};
  std::unique_ptr<Backend> m_backend;
  std::unique_ptr<CUsbLink> link;
  std::unique_ptr<CVelCmd> cmd;
  sim::Printer* m_connected = nullptr;
};

TEST_F(PrinterSimFlash, SecondGenerationWriteBurnsOffTheBusAndComesBackWithTheNewVersion) {
  for (uint32_t model : {40u, 66u}) {  // 66 takes its blocks in two phases
    SCOPED_TRACE(model);
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = "G2M" + std::to_string(model);
    cfg.fwVersion = "1.00";
    sim::Printer* p = m_bus.Add(cfg);
    ASSERT_TRUE(Connect(p));
    Bytes code(5000, 0xC0), table(300, 0x7A);
    Bytes fw = MakeImage(150000, model, 30, "2.05");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(cmd->SendAsicRegisterPara(0xFC, 0x1A, 0x04), kRcRead);
    ASSERT_EQ(SendG2(sim::kKindBurnCode, code), kRcRead);
    ASSERT_EQ(SendG2(sim::kKindTable, table), kRcRead);
    ASSERT_EQ(SendG2(sim::kKindFirmware, fw), kRcRead);
    EXPECT_TRUE(p->Stats().present);  // waits for the writer to let go
    // Closing lets the printer leave the bus and start burning.
    Close();
    ASSERT_TRUE(p->WaitPresent(false, 2000));
    EXPECT_TRUE(p->Stats().burning);
    auto imgs = p->Images();
    ASSERT_EQ(imgs.size(), 3u);
    EXPECT_EQ(imgs[0].data, code);
    EXPECT_EQ(imgs[1].data, table);
    EXPECT_EQ(imgs[2].data, fw);
    EXPECT_TRUE(imgs[2].complete);
    m_clock.Advance(29000);  // waiting time B of the header: 30 s
    // At 29 s the printer is still off the bus. The next second completes the header's 30 s, and
    // WaitBurns then waits in real time.
    EXPECT_FALSE(p->Stats().present);
    m_clock.Advance(1000);
    ASSERT_TRUE(p->WaitBurns(1, 2000));
    ASSERT_TRUE(Connect(p));
    char text[32] = {0};
    EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
    EXPECT_STREQ(text, "2.05");
    // A correct write leaves no protocol errors and no io-right violations.
    EXPECT_TRUE(p->ProtocolErrors().empty());
    EXPECT_EQ(p->Stats().ioRightViolations, 0u);
    Close();
  }
}

TEST_F(PrinterSimFlash, ComesBackUnderTheIdentityTheImageNames) {
  // A model 19 printer burns an image made for model 40. It comes back as model 40 under the new
  // product id with the same serial.
  sim::Printer* p = m_bus.Add(19, "OLDID");
  ASSERT_TRUE(Connect(p));
  ASSERT_EQ(SendG2(sim::kKindFirmware, MakeImage(70000, 40, 0, "3.00")), kRcRead);
  Close();
  ASSERT_TRUE(p->WaitBurns(1, 2000));
  EXPECT_EQ(p->Model(), 40u);
  EXPECT_EQ(p->SocketName().rfind("vid_2e7a&pid_4128#OLDID", 0), 0u) << p->SocketName();
  ASSERT_TRUE(Connect(p));
  EXPECT_EQ(link->m_dwModelSN, 40u);
}

TEST_F(PrinterSimFlash, TwoPartImageAlsoSetsTheStandaloneVersion) {
  sim::Printer* p = m_bus.Add(48, "TWO");
  ASSERT_TRUE(Connect(p));
  // A 2 MiB image with a second header placed 0x100000 after the first. The main version comes
  // from the first header and the standalone text from the second.
  Bytes fw = MakeImage(0x200000, 48, 0, "2.10");
  Bytes second = sim::MakeKvHeader(Pid(48), 0, 0, "SA09");
  second.insert(second.end(), {'.', '0', '1', '7'});  // eight characters from offset 11
  std::copy(second.begin(), second.end(), fw.begin() + 0x1040 + 0x100000);
  ASSERT_EQ(SendG2(sim::kKindFirmware, fw), kRcRead);
  Close();
  ASSERT_TRUE(p->WaitBurns(1, 2000));
  ASSERT_TRUE(Connect(p));
  ASSERT_EQ(cmd->DoCommand0(0x800E), kRcRead);
  uint32_t n = 0;
  const uint8_t* d = cmd->GetResponseData(&n);
  std::string text(reinterpret_cast<const char*>(d), n);
  EXPECT_NE(text.find("Standalone ver:SA09.017"), std::string::npos) << text;
  EXPECT_EQ(p->FwVersion(), "2.10");
}

TEST_F(PrinterSimFlash, FirstGenerationWriteTakesRawPaddedFrames) {
  sim::Printer* p = m_bus.Add(5, "G1");
  ASSERT_TRUE(Connect(p));
  Bytes fw = MakeImage(100000, 5, 25, "0.99");
  // First-generation write: start, raw frames built by hand, then end. Each header is 0xA5
  // followed by n+3 split high and low. Example n=64512: 64515 = 0xFC03 gives 0xFC, 0x03.
  ASSERT_EQ(cmd->DoCommand1(ExtWriteFlashStart, 1), kRcRead);
  for (size_t off = 0; off < fw.size(); off += kBlock) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, fw.size() - off));
    uint8_t h[6] = {
        0xA5, static_cast<uint8_t>((n + 3) >> 8), static_cast<uint8_t>(n + 3), 0x40, 0x83, 0x01};
    // Each raw frame must return kRcWritten, not kRcRead.
    ASSERT_EQ(cmd->SendCommand(h, 6, fw.data() + off, n, true), kRcWritten);
  }
  ASSERT_EQ(cmd->DoCommand0(ExtWriteFlashEnd), kRcRead);
  Close();
  ASSERT_TRUE(p->WaitPresent(false, 2000));
  auto imgs = p->Images();
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_EQ(imgs[0].kind, sim::kKindFirstGen);
  EXPECT_EQ(imgs[0].writePath, 1);
  EXPECT_EQ(imgs[0].data, fw);
  // 25000 ms matches the waitB of 25 in this image's header.
  m_clock.Advance(25000);
  ASSERT_TRUE(p->WaitBurns(1, 2000));
  EXPECT_EQ(p->FwVersion(), "0.99");
  EXPECT_TRUE(p->ProtocolErrors().empty());
}

TEST_F(PrinterSimFlash, UsbControllerImageChangesTheControllerVersion) {
  sim::Printer* p = m_bus.Add(66, "CY");
  ASSERT_TRUE(Connect(p));
  // A 640-byte image carrying "C310" at offset 70, sent in ten 64-byte blocks. Only the controller
  // version changes.
  Bytes img(640, 0x11);
  std::copy_n("C310", 4, img.begin() + 70);
  ASSERT_EQ(SendG2(sim::kKindUsbController, img, 64), kRcRead);
  Close();
  ASSERT_TRUE(p->WaitBurns(1, 2000));
  EXPECT_EQ(p->UsbControllerVersion(), "C310");
  EXPECT_EQ(p->FwVersion(), "1.00");
}

TEST_F(PrinterSimFlash, ProtocolOrderFaultsAreReportedAndNothingIsBurnt) {
  struct Case {
    const char* name;
    std::function<void(PrinterSimFlash&)> steps;
    const char* error;
  };
  // Each case breaks the announce, blocks, end order. The first logged error must name the break,
  // and even 60 s later the printer has burnt nothing and stays present.
  const Case cases[] = {
      {"BlockWithoutAnnouncement",
       [](PrinterSimFlash& t) {
         Bytes b(100, 1);
         t.cmd->DoCmdSendData(0x8308, b.data(), 100, true);
       },
       "data block without announcement"},
      {"NextAnnouncementBeforeEnd",
       [](PrinterSimFlash& t) {
         Bytes b(100, 1);
         t.cmd->DoCommand1(ESD_SDS, 2);
         t.cmd->DoCmdSendData(0x8308, b.data(), 100, true);
         t.cmd->DoCommand1(ESD_SDS, 3);
       },
       "missing end of data"},
      {"WriterLeavesBeforeEnd",
       [](PrinterSimFlash& t) {
         Bytes b(100, 1);
         t.cmd->DoCommand1(ESD_SDS, 2);
         t.cmd->DoCmdSendData(0x8308, b.data(), 100, true);
         t.Close();
       },
       "missing end of data"},
      {"EndWithoutAnnouncement", [](PrinterSimFlash& t) { t.cmd->DoCommand0(0x8307); },
       "end of data without announcement"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Printer* p = m_bus.Add(40, "ORD" + std::to_string(++i));
    ASSERT_TRUE(Connect(p));
    c.steps(*this);
    Close();
    auto errs = p->ProtocolErrors();
    ASSERT_FALSE(errs.empty());
    EXPECT_NE(errs[0].find(c.error), std::string::npos) << errs[0];
    m_clock.Advance(60000);
    EXPECT_EQ(p->Stats().burns, 0u);
    EXPECT_TRUE(p->Stats().present);
  }
}

TEST_F(PrinterSimFlash, ABlockShorterThanAnnouncedIsAWrongLength) {
  sim::Printer* p = m_bus.Add(40, "SHORT");
  // RawClient writes bytes directly, bypassing CVelCmd.
  RawClient c(p->SocketPath());
  c.Write(Frame(ESD_SDS, {2}));
  c.ReadFramed();
  Bytes f = Frame(0x8308, Bytes(200, 9));
  // The frame header is 6 bytes, so resizing to 56 keeps 50 of the 200 data bytes.
  f.resize(6 + 50);  // 150 bytes never come
  c.Write(f);
  // No bytes may come back within 700, and exactly one "wrong length" error must be logged.
  EXPECT_TRUE(c.Quiet(700));  // no answer; the printer gives up on the block
  auto errs = p->ProtocolErrors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_NE(errs[0].find("wrong length"), std::string::npos) << errs[0];
  // The connection is usable again; a cut header is given up the same way.
  c.Write(Bytes{0xA5, 0x00});
  EXPECT_TRUE(c.Quiet(700));
  EXPECT_EQ(p->ProtocolErrors().size(), 2u);
  c.Write(Frame(RDS_RSS));
  // After both short writes, a status request still gets a full 9-byte framed answer.
  EXPECT_EQ(c.ReadFramed().size(), 9u);
}

TEST_F(PrinterSimFlash, FailingAFlashStepUnplugsAndLeavesTheImageUnfinished) {
  sim::Printer* p = m_bus.Add(40, "FAIL1");
  // The second data block unplugs the printer, so SendG2 fails. After 2000 ms it is back with no
  // burn, the old version and one unfinished image.
  p->FailFlashAt(sim::FlashStep::kDataBlock, 2, sim::FaultMode::kUnplug);
  ASSERT_TRUE(Connect(p));
  Bytes fw = MakeImage(3 * kBlock, 40, 10, "2.00");
  EXPECT_NE(SendG2(sim::kKindFirmware, fw), kRcRead);
  Close();
  EXPECT_FALSE(p->Stats().present);
  m_clock.Advance(2000);
  ASSERT_TRUE(p->WaitPresent(true, 2000));
  EXPECT_EQ(p->Stats().burns, 0u);
  EXPECT_EQ(p->FwVersion(), "1.00");
  ASSERT_EQ(p->Images().size(), 1u);
  EXPECT_FALSE(p->Images()[0].complete);
}

TEST_F(PrinterSimFlash, PowerCycleForgetsTransientStateAndComesBackOnTime) {
  sim::Printer* p = m_bus.Add(3, "PC");
  p->SetAlert(sim::kAlert0405, 0x030000, {}, true);
  p->SetBusyPolls(5);
  p->SetStalled(true);
  p->SetNvram(7, 9);
  // The printer stays absent until exactly 4000 ms of clock have passed. Afterwards alerts, busy
  // polls and stall are gone, but NVRAM is kept.
  p->PowerCycle(4000);
  EXPECT_FALSE(p->Stats().present);
  m_clock.Advance(3999);
  EXPECT_FALSE(p->Stats().present);
  m_clock.Advance(1);
  ASSERT_TRUE(p->Stats().present);
  ASSERT_TRUE(Connect(p));
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  uint32_t n = 0;
  const uint8_t* d = cmd->GetResponseData(&n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(d[0] | d[1] | d[2], 0);
  EXPECT_EQ(p->Nvram(7), 9);  // non-volatile
  Close();
  p->UnplugFor(1000);
  // NeverComeBack overrides the 1000 ms unplug, so the printer is still absent after 5000. Replug
  // brings it back at once.
  p->NeverComeBack();
  m_clock.Advance(5000);
  EXPECT_FALSE(p->Stats().present);
  p->Replug();
  EXPECT_TRUE(p->Stats().present);
}

TEST_F(PrinterSimFlash, RestartCanTakeThePrinterOffTheBus) {
  sim::PrinterConfig cfg;
  cfg.model = 70;
  cfg.serial = "RST";
  // After EDM_ASC is answered and the link closes, the printer is off the bus for 3000 ms.
  // RESET_PRINTER with 2 keeps it present.
  cfg.resetOffMs = 3000;
  sim::Printer* p = m_bus.Add(cfg);
  ASSERT_TRUE(Connect(p));
  EXPECT_EQ(cmd->DoCommand0(EDM_ASC), kRcRead);  // answered before it goes
  Close();
  EXPECT_FALSE(p->Stats().present);
  m_clock.Advance(3000);
  EXPECT_TRUE(p->Stats().present);
  ASSERT_TRUE(Connect(p));
  EXPECT_EQ(cmd->DoCommand1(RESET_PRINTER, 2), kRcRead);  // "go on" is no restart
  EXPECT_TRUE(p->Stats().present);
}

TEST_F(PrinterSimFlash, BurnOutcomesCanBeInjected) {
  // Never back.
  sim::Printer* gone = m_bus.Add(40, "GONE");
  gone->FailFlashAt(sim::FlashStep::kBurn, 1, sim::FaultMode::kNeverBack);
  ASSERT_TRUE(Connect(gone));
  ASSERT_EQ(SendG2(sim::kKindFirmware, MakeImage(70000, 40, 5, "2.00")), kRcRead);
  Close();
  ASSERT_TRUE(gone->WaitPresent(false, 2000));
  // Even an hour of clock does not bring it back.
  m_clock.Advance(3600 * 1000);
  EXPECT_FALSE(gone->Stats().present);
  // Back with a device error.
  sim::Printer* err = m_bus.Add(40, "ERRB");
  err->FailFlashAt(sim::FlashStep::kBurn, 1, sim::FaultMode::kErrorState, 0x030302);
  ASSERT_TRUE(Connect(err));
  ASSERT_EQ(SendG2(sim::kKindFirmware, MakeImage(70000, 40, 5, "2.00")), kRcRead);
  Close();
  ASSERT_TRUE(err->WaitPresent(false, 2000));
  m_clock.Advance(5000);
  ASSERT_TRUE(err->WaitBurns(1, 2000));
  ASSERT_TRUE(Connect(err));
  uint32_t out = 0;
  // The injected error state is what a status check reads after the burn.
  EXPECT_EQ(cmd->CheckDeviceStatus(&out, {.quiet = true}), kStatusStop);
  EXPECT_EQ(out, 0x030302u);
}

TEST_F(PrinterSimFlash, BackFromTheBurnWithTheVersionAndStateInjected) {
  struct {
    const char* serial;
    sim::FaultMode mode;
    const char* version;
    bool busy;
  } cases[] = {{"OLDV", sim::FaultMode::kOldVersion, "1.00", false},
               {"OTHV", sim::FaultMode::kOtherVersion, "2.01", false},
               {"BUSY", sim::FaultMode::kBusyForEver, "2.00", true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.serial);
    sim::Printer* p = m_bus.Add(40, c.serial);
    p->FailFlashAt(sim::FlashStep::kBurn, 1, c.mode);
    // Steps after a burn count only after one: this first read is answered.
    p->FailFlashAt(sim::FlashStep::kVersionRead, 1, sim::FaultMode::kNoAnswer);
    ASSERT_TRUE(Connect(p));
    char text[32] = {0};
    EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
    EXPECT_STREQ(text, "1.00");
    ASSERT_EQ(SendG2(sim::kKindFirmware, MakeImage(70000, 40, 5, "2.00")), kRcRead);
    Close();
    ASSERT_TRUE(p->WaitPresent(false, 2000));
    m_clock.Advance(5000);
    ASSERT_TRUE(p->WaitBurns(1, 2000));
    ASSERT_TRUE(Connect(p));
    // The first version read after the burn gets no answer and the second returns the injected
    // version. Busy mode then holds on every poll.
    EXPECT_NE(cmd->QueryFwVersion(text, sizeof text), kRcRead);
    EXPECT_EQ(cmd->QueryFwVersion(text, sizeof text), kRcRead);
    EXPECT_STREQ(text, c.version);
    EXPECT_EQ(cmd->IsBusy(false), c.busy);
    EXPECT_EQ(cmd->IsBusy(false), c.busy);  // for ever, not for one poll
    Close();
  }
}

}  // namespace
}  // namespace kovo::test
