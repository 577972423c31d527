// The flash write, the checks and the update plans against emulated printers on a virtual bus,
// with the virtual clock (no real protocol waits).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "renova/engine/builtin_data.h"
#include "renova/engine/command_line.h"
#include "renova/engine/plug_and_burn_pool.h"
#include "renova/engine/renova_fn.h"
#include "renova/engine/renova_session.h"
#include "renova/engine/sha256.h"
#include "renova/engine/update_plan.h"
#include "renova/engine/write_plan.h"
#include "tests/support/settled_bus.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using sim::FaultMode;
using sim::FlashStep;

// Low 16 bits of the model's USB id, the product id written into the image header.
uint16_t Pid(uint32_t model) {
  return ModelTable::Updater().UsbId(model) & 0xFFFF;
}

// A size-byte image whose filler varies with position ((i*31 + 7) mod 256), so a block sent out of
// place or cut short no longer compares equal. The emulator's header for the model's product id
// and version sits at 0x1040, so size must exceed 0x1040 plus the header. waitB, 5 unless given,
// sets the length of the tests' count-downs.
std::vector<uint8_t> Image(size_t size, uint32_t model, const char* ver, uint16_t waitB = 5) {
  std::vector<uint8_t> img(size);
  for (size_t i = 0; i < size; ++i) img[i] = static_cast<uint8_t>(i * 31 + 7);
  auto h = sim::MakeKvHeader(Pid(model), 2, waitB, ver);
  std::copy(h.begin(), h.end(), img.begin() + 0x1040);
  return img;
}

// Records what the engine reports.
class RecordingView : public RenovaView {
 public:
  // Records every progress report under the lock. When the engine reports the count-down's end,
  // the hook runs after the lock is released, at the moment of that report.
  void SendProgress(uint32_t w, uint32_t l) override {
    {
      std::lock_guard<std::mutex> lk(mu);
      progress.emplace_back(w, l);
    }
    if (w == kProgressCountDown && l == kCountDownEnd && onCountDownEnd) onCountDownEnd();
  }
  // Posted reports are kept apart from sent ones, so a test can check for a data-sent notice
  // alone.
  void PostProgress(uint32_t w, uint32_t l) override {
    std::lock_guard<std::mutex> lk(mu);
    posted.emplace_back(w, l);
  }
  // Joins the message keys with '+' and appends the tail. This is the form the expectations
  // compare against, e.g. "Disconnected1+Disconnected2".
  void SetMessage(const ViewMessage& m) override {
    std::lock_guard<std::mutex> lk(mu);
    std::string s;
    for (auto& k : m.keys) s += (s.empty() ? "" : "+") + k;
    messages.push_back(s + m.tail);
  }
  void PostExit() override { exitPosted = true; }
  void EnableStart(bool on) override { startEnabled = on; }
  // A finished worker also says whether START is enabled again.
  void WorkerFinished(bool enableStart) override { finished = true, startEnabled = enableStart; }
  // Count-down values only, in report order, with kCountDownEnd included.
  std::vector<uint32_t> CountDown() {
    std::vector<uint32_t> v;
    for (auto [w, l] : progress)
      if (w == kProgressCountDown) v.push_back(l);
    return v;
  }
  // True when any message so far equals s exactly.
  bool Said(const std::string& s) {
    return std::find(messages.begin(), messages.end(), s) != messages.end();
  }
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> progress, posted;
  std::vector<std::string> messages;
  bool startEnabled = false, finished = false, exitPosted = false;
  // Called from SendProgress on the count-down's end marker; used to take a snapshot of printer
  // state at that instant.
  std::function<void()> onCountDownEnd;
};

// The emulator's clock for the engine. Before time moves on, the emulator takes in what the
// engine did: it sees a closed connection (which starts a burn) on its own thread, and a
// virtual clock alone would let the engine run ahead of it.
class YieldingClock final : public Clock {
 public:
  // Holds the stepped clock by reference, so the stepped clock must outlive this object.
  explicit YieldingClock(sim::SteppedClock& inner) : m_inner(inner) {}
  void Follow(sim::Server* server) { m_server = server; }
  // Before each virtual sleep, waits in 1 ms real steps for the emulator to go quiet, at most 1000
  // steps (about a second of real time), then moves virtual time. With no server followed, virtual
  // time moves at once.
  void SleepMs(uint32_t ms) override {
    for (int i = 0; m_server && i < 1000 && !m_server->Quiet(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_inner.SleepMs(ms);
  }
  // Readings come straight from the stepped clock; only sleeping waits for the emulator.
  uint64_t NowMs() override { return m_inner.NowMs(); }
  void WallTime(int64_t* sec, int64_t* usec) override { m_inner.WallTime(sec, usec); }

 private:
  sim::SteppedClock& m_inner;
  sim::Server* m_server = nullptr;
};

class RenovaFlashTest : public ::testing::Test {
 protected:
  // The engine's clock is installed first. Then the bus is created on the stepped clock, the
  // stepped clock is attached to the bus's server, and the engine clock is told to wait for that
  // server.
  void SetUp() override {
    m_scoped = std::make_unique<ScopedClock>(&m_engineClock);
    bus = std::make_unique<test::SimBus>(&clock);
    clock.Attach(&bus->Server());
    m_engineClock.Follow(&bus->Server());
  }
  // Undoes SetUp in reverse. The settled backend goes first, since it was built on the bus and the
  // clock. The engine clock stops following the server before the bus and its server are
  // destroyed, and the engine clock is uninstalled last.
  void TearDown() override {
    m_settled.reset();
    m_engineClock.Follow(nullptr);
    clock.Detach(&bus->Server());
    bus.reset();
    m_scoped.reset();
  }
  // Adds an emulated printer, with serial "SIM0001" and version "1.00" unless given.
  sim::Printer* Add(uint32_t model, const std::string& serial = "SIM0001",
                    const std::string& fw = "1.00") {
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = serial;
    cfg.fwVersion = fw;
    return bus->Add(cfg);
  }
  // Renova.ini with FwName=fw.bin and Model=<short name>, plus `extra`; the image of `model`.
  void Config(uint32_t model, const std::string& extra, const char* ver = "2.00",
              size_t size = 150000) {
    // ActInfo=1 and Delay2=3 are written on every call; Delay2 3 plus the image's time B 5 gives
    // the count-down from 8 seen in these tests. Each call rewrites both files, so a test can call
    // it again to change the keys or the version between writes.
    dir.Write("Renova.ini", "[FW_INFO1]\nFwName=fw.bin\nModel=" +
                                std::string(ModelTable::Updater().ShortName(model)) +
                                "\nActInfo=1\nDelay2=3\n" + extra);
    image = Image(size, model, ver);
    dir.Write("fw.bin", image.data(), image.size());
  }
  // The engine as the window prepares it for START.
  bool Prepare(CRenovaFn& fn) {
    // Mirrors the window's preparation, in order: read section 1, read the image facts, set g2Asic
    // for models 19 and up and the device model from the image, then ask the printer for its
    // current version. Returns false at the first step that fails.
    fn.SetExePath(dir.Path(), &view);
    if (!fn.ReadFwSection(1) || !fn.GetFwInfo()) return false;
    fn.m_dev.g2Asic = fn.m_img.model >= 19;
    fn.m_dev.model = fn.m_img.model;
    return fn.AskOldFwVersion();
  }
  bool WriteMain(CRenovaFn& fn) {
    // Main-image write with the section's write type and a wait of the image's time plus Delay2 (5
    // + 3 = 8 here). The last field comes from CypressUpdateDue; when it is true,
    // UsbControllerWriteDoesTheWaiting sees this write return without a count-down.
    return fn.DoWriteFlash({kKindMain, fn.m_img.model, fn.m_img.binModel, fn.m_set.fwFile, "",
                            fn.m_set.writeType,
                            static_cast<uint16_t>(fn.m_img.waitTime + fn.m_set.delay2),
                            CypressUpdateDue(fn.m_set, fn.m_img, fn.m_dev)});
  }
  // The bus with read time-outs that pass on the virtual clock.
  Backend* SettledBus() {
    // Built on first use and kept until TearDown, so every row of a test shares it.
    if (!m_settled) m_settled = test::MakeSettledBusBackend(bus->Dir(), bus->Server(), clock);
    return m_settled.get();
  }
  // Lets virtual time pass until the printer has finished its nth burn.
  bool SettleBurns(sim::Printer* p, uint32_t n) {
    // Up to 400 rounds: check for the nth burn, otherwise move virtual time on by 1000 ms. This
    // gives up after about 400 virtual seconds.
    for (int i = 0; i < 400; ++i) {
      if (p->WaitBurns(n, 5)) return true;
      clock.Advance(1000);
    }
    return false;
  }
  // Lengths of the frames carrying the given command, 0x8308 unless told, in the order received.
  static std::vector<uint32_t> BlockLengths(sim::Printer* p, uint16_t cmd = 0x8308) {
    std::vector<uint32_t> v;
    for (auto& f : p->Frames())
      if (f.cmd == cmd) v.push_back(f.length);
    return v;
  }
  // The kind byte of each image the printer received, in order.
  static std::vector<uint8_t> Kinds(sim::Printer* p) {
    std::vector<uint8_t> v;
    for (auto& im : p->Images()) v.push_back(im.kind);
    return v;
  }

  // clock is declared before m_engineClock, which refers to it, so it is constructed first and
  // destroyed last.
  sim::SteppedClock clock;
  std::unique_ptr<test::SimBus> bus;
  test::TempDir dir{"renova"};
  RecordingView view;
  std::vector<uint8_t> image;

 private:
  std::unique_ptr<Backend> m_settled;
  YieldingClock m_engineClock{clock};
  std::unique_ptr<ScopedClock> m_scoped;
};

TEST_F(RenovaFlashTest, SecondGenerationSequence) {
  sim::Printer* p = Add(40);
  Config(40, "CodeName=code.bin\nTableName=table.bin\n");
  // Burn code and table with distinct fill values, so each received image can be matched to its
  // source.
  std::vector<uint8_t> code(70000, 0xC0), table(300, 0x7A);
  dir.Write("code.bin", code.data(), code.size());
  dir.Write("table.bin", table.data(), table.size());
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  EXPECT_EQ(fn.m_dev.fwVer, "1.00");
  // Drops the frames of the version query so that only the write's frames are counted.
  p->ClearFrames();
  ASSERT_TRUE(WriteMain(fn)) << fn.m_dwErrCode;

  auto images = p->Images();
  ASSERT_EQ(images.size(), 3u);
  // Kinds 0, 1, 2 are the burn code, the table and the main image, as the data comparisons below
  // confirm.
  EXPECT_EQ(Kinds(p), (std::vector<uint8_t>{0, 1, 2}));
  for (auto& im : images) EXPECT_TRUE(im.complete);
  EXPECT_EQ(images[0].data, code);
  EXPECT_EQ(images[1].data, table);
  EXPECT_EQ(images[2].data, image);
  // Blocks of at most 64512 bytes: the code as 64512 + 5488, the table as 300, and the image as
  // 64512 + 64512 + 20976 = 150000.
  EXPECT_EQ(BlockLengths(p),
            (std::vector<uint32_t>{64512, 70000 - 64512, 300, 64512, 64512, 150000 - 2 * 64512}));
  // SDRAM set-up: five register settings, in this order.
  std::vector<std::vector<uint8_t>> registers;
  for (const sim::ReceivedFrame& f : p->Frames())
    if (f.cmd == 0x8305) registers.push_back(f.params);
  EXPECT_EQ(registers, (std::vector<std::vector<uint8_t>>{{0xFC, 0x1A, 0x04},
                                                          {0xFC, 0x18, 0xA0},
                                                          {0xFC, 0x19, 0x50},
                                                          {0xFC, 0x1A, 0x02},
                                                          {0xFC, 0x1A, 0x01}}));
  EXPECT_EQ(p->CountOf(0x8307), 3u);
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 1u);
  EXPECT_TRUE(p->ProtocolErrors().empty());
  EXPECT_EQ(p->FwVersion(), "2.00");
  // Count-down of image time B (5) + Delay2 (3), once.
  auto cd = view.CountDown();
  // Ticks 8 down to 0 are nine values; with the end marker that makes ten.
  ASSERT_EQ(cd.size(), 10u);
  EXPECT_EQ(cd.front(), 8u);
  EXPECT_EQ(cd[8], 0u);
  EXPECT_EQ(cd.back(), kCountDownEnd);
}

TEST_F(RenovaFlashTest, BuiltInBurnCodeOnlyForItsModels) {
  sim::Printer* p68 = Add(68, "A68");
  // No CodeName key: for model 68 the engine sends its built-in 12176-byte burn code and a
  // 256-byte table before the main image.
  Config(68, "");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  ASSERT_TRUE(WriteMain(fn));
  auto im = p68->Images();
  ASSERT_EQ(im.size(), 3u);
  EXPECT_EQ(im[0].data.size(), 12176u);
  EXPECT_TRUE(std::equal(im[0].data.begin(), im[0].data.end(), BuiltInBurnCode(68).begin()));
  EXPECT_EQ(im[1].data.size(), 256u);
  EXPECT_EQ(im[2].kind, 2);
  // Taken off the bus before the model 40 printer is added.
  p68->Unplug();

  sim::Printer* p40 = Add(40, "A40");
  Config(40, "");
  CRenovaFn fn40;
  ASSERT_TRUE(Prepare(fn40));
  ASSERT_TRUE(WriteMain(fn40));
  // Model 40 has no built-in code, so only the main image is sent.
  EXPECT_EQ(Kinds(p40), (std::vector<uint8_t>{2}));
}

TEST_F(RenovaFlashTest, FirstGenerationFrames) {
  sim::Printer* p = Add(10);
  // Model 10 with WriteType=0 and a 100000-byte image at version 1.50.
  Config(10, "WriteType=0\n", "1.50", 100000);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  p->ClearFrames();
  ASSERT_TRUE(WriteMain(fn));
  auto images = p->Images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].kind, sim::kKindFirstGen);
  EXPECT_TRUE(images[0].complete);
  EXPECT_EQ(images[0].data, image);
  // First-generation data goes in 0x8301 frames: 64512 bytes, then 35488.
  EXPECT_EQ(BlockLengths(p, 0x8301), (std::vector<uint32_t>{64512, 100000 - 64512}));
  for (auto& f : p->Frames()) {
    if (f.cmd == 0x8301) {
      EXPECT_EQ(f.flags, 0x40);
    }
  }
  EXPECT_EQ(p->CountOf(ExtWriteFlashStart), 1u);
  EXPECT_EQ(p->CountOf(ExtWriteFlashEnd), 1u);
  EXPECT_EQ(images[0].writePath, 0);  // the configured write type
  EXPECT_TRUE(p->ProtocolErrors().empty());
  EXPECT_EQ(p->FwVersion(), "1.50");
  // CPU firmware goes by write path 2.
  ASSERT_TRUE(SettleBurns(p, 1));
  // Waits for the first burn to end, then writes a CPU image (fw.bin again) with write type 2 and
  // a wait of 2.
  ASSERT_TRUE(fn.DoWriteFlash({kKindCpu, 10, 10, fn.m_set.fwFile, "", 2, 2}));
  images = p->Images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].writePath, 2);
}

TEST_F(RenovaFlashTest, CompensationTableIsKeptThroughTheWrite) {
  // A 1000-byte table ending in the marker 0x65 and a byte derived from the sum of the bytes
  // before it, built the same way as CompTable below.
  std::vector<uint8_t> table(1000);
  for (size_t i = 0; i < 998; ++i) table[i] = static_cast<uint8_t>(i * 3);
  table[998] = 0x65;
  uint8_t sum = 0;
  for (size_t i = 0; i < 999; ++i) sum = static_cast<uint8_t>(sum + table[i]);
  table[999] = static_cast<uint8_t>(0xFF - sum - 0x65);
  sim::PrinterConfig cfg;
  cfg.model = 40;
  cfg.compTable = table;
  cfg.erdcByte22 = 0x12;  // keeps a compensation table
  sim::Printer* p = bus->Add(cfg);
  // A 1 MiB image, so the table's place, 0xF4C00 plus 1000 bytes, lies inside it.
  Config(40, "", "2.00", 0x100000);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // Returns 0 once the table is read; needTphComp then says the table must be put back into the
  // image.
  EXPECT_EQ(fn.GetTphCompensationTable(), 0u);
  ASSERT_TRUE(fn.m_img.needTphComp);
  ASSERT_TRUE(WriteMain(fn));
  auto im = p->Images();
  ASSERT_EQ(im.size(), 1u);
  // The printer received the image with its own table copied in at 0xF4C00.
  EXPECT_TRUE(std::equal(table.begin(), table.end(), im[0].data.begin() + 0xF4C00));

  // More than 12288 bytes is refused rather than overrunning the table.
  std::vector<uint8_t> big(kMaxTphCompLen + 512, 1);
  p->SetCompensationTable(big, 'P');
  // The read still returns 0, but the oversized table is dropped and no compensation is put into
  // the image.
  EXPECT_EQ(fn.GetTphCompensationTable(), 0u);
  EXPECT_FALSE(fn.m_img.needTphComp);
  EXPECT_TRUE(fn.m_dev.tphComp.empty());
}

TEST_F(RenovaFlashTest, Model5CountsDownFrom215) {
  Add(5);
  Config(5, "");
  // Waiting time B of 25 in the header, replacing the image Config wrote.
  image = Image(40000, 5, "2.00", 25);
  dir.Write("fw.bin", image.data(), image.size());
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // Delay2 is zero, so it adds nothing to the wait.
  fn.m_set.delay2 = 0;
  ASSERT_TRUE(WriteMain(fn));
  auto cd = view.CountDown();
  ASSERT_FALSE(cd.empty());
  // 215 down to 0 is 216 ticks; with the end marker, 217. The count-down does not follow the
  // header's 25.
  EXPECT_EQ(cd.front(), 215u);
  EXPECT_EQ(cd.size(), 217u);
}

TEST_F(RenovaFlashTest, NotWaitBurnOkAndNotResetPrinter) {
  sim::Printer* p = Add(40);
  Config(40, "NotWaitBurnOK=1\n");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  ASSERT_TRUE(WriteMain(fn));
  // With NotWaitBurnOK the main write returns without counting down and without a reset.
  EXPECT_TRUE(view.CountDown().empty());
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 0u);
  // A CPU write still counts down, then returns without the final check.
  ASSERT_TRUE(SettleBurns(p, 1));
  uint32_t statusAtEnd = 0;
  // Takes a snapshot of the status-read count at the end marker.
  view.onCountDownEnd = [&] { statusAtEnd = p->CountOf(RDS_RSS); };
  ASSERT_TRUE(fn.DoWriteFlash({kKindCpu, 40, 40, fn.m_set.fwFile, "", 2, 2}));
  view.onCountDownEnd = nullptr;
  // A wait of 2: ticks 2, 1 and 0, plus the end marker.
  EXPECT_EQ(view.CountDown().size(), 4u);
  EXPECT_GT(statusAtEnd, 0u);
  EXPECT_EQ(p->CountOf(RDS_RSS), statusAtEnd);  // no status read after the count-down
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 0u);

  ASSERT_TRUE(SettleBurns(p, 2));
  // NotResetPrinter alone: the printer still ends on 3.00, with no reset sent.
  Config(40, "NotResetPrinter=1\n", "3.00");
  CRenovaFn fn2;
  ASSERT_TRUE(Prepare(fn2));
  ASSERT_TRUE(WriteMain(fn2));
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 0u);
  EXPECT_EQ(p->FwVersion(), "3.00");
}

TEST_F(RenovaFlashTest, SomeModelsRestartWithTheirOwnCommand) {
  for (uint32_t model : {70u, 40u}) {
    sim::Printer* p = Add(model, "R" + std::to_string(model));
    Config(model, "");
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn)) << model;
    ASSERT_TRUE(WriteMain(fn)) << model;
    // Model 70 gets EDM_ASC instead of RESET_PRINTER; model 40 the reverse.
    bool own = model == 70;
    EXPECT_EQ(p->CountOf(EDM_ASC), own ? 1u : 0u) << model;
    EXPECT_EQ(p->CountOf(RESET_PRINTER), own ? 0u : 1u) << model;
    p->Unplug();
  }
}

TEST_F(RenovaFlashTest, UsbControllerWriteDoesTheWaiting) {
  sim::Printer* p = Add(40);
  Config(40, "UpdateCypressFw=1\nCypressFile=cy.bin\n");
  // 200 bytes with the version "C200" at offset 70, where the engine reads USB-controller
  // versions.
  std::string cy(200, 'c');
  std::memcpy(cy.data() + 70, "C200", 4);
  dir.Write("cy.bin", cy);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // The emulated printer starts with USB-controller version C100.
  EXPECT_EQ(fn.m_dev.cypressVer, "C100");
  ASSERT_TRUE(WriteMain(fn));
  EXPECT_TRUE(view.CountDown().empty());  // returned right after the data
  ASSERT_TRUE(SettleBurns(p, 1));
  // A wait of 4: ticks 4 to 0 plus the end marker, six in all. 200 bytes split as 64 + 64 + 64 +
  // 8.
  ASSERT_TRUE(fn.DoWriteFlash({kKindCypress, 40, 40, fn.m_set.cypressCodeFile, "", 0, 4}));
  EXPECT_EQ(view.CountDown().size(), 6u);
  EXPECT_EQ(Kinds(p).back(), sim::kKindUsbController);
  auto lens = BlockLengths(p);
  EXPECT_EQ(std::count(lens.end() - 4, lens.end(), 64u), 3);  // 200 bytes in 64-byte blocks
  EXPECT_EQ(p->UsbControllerVersion(), "C200");
  EXPECT_EQ(p->FwVersion(), "2.00");
}

TEST_F(RenovaFlashTest, TwoPrintersOneFailingDoesNotFailTheCall) {
  sim::Printer* a = Add(40, "A1");
  sim::Printer* b = Add(40, "B2");
  Config(40, "");
  // B stops answering at its first data block and never comes back.
  b->FailFlashAt(FlashStep::kDataBlock, 1, FaultMode::kNeverBack);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // The call succeeds because A took the image, even though B did not.
  EXPECT_TRUE(WriteMain(fn));
  EXPECT_EQ(a->FwVersion(), "2.00");
  EXPECT_EQ(b->FwVersion(), "1.00");
  auto cd = view.CountDown();
  EXPECT_EQ(std::count(cd.begin(), cd.end(), 0u), 1);  // counted down once

  // B is brought back with its faults cleared, for a second write that reaches both printers.
  b->Replug();
  ASSERT_TRUE(b->WaitPresent(true, 5000));
  b->ClearFaults();
  // Clears progress so the count below covers only the second write.
  view.progress.clear();
  Config(40, "", "2.10");
  CRenovaFn both;
  ASSERT_TRUE(Prepare(both));
  EXPECT_TRUE(WriteMain(both));
  EXPECT_EQ(a->FwVersion(), "2.10");
  EXPECT_EQ(b->FwVersion(), "2.10");
  // A was reset after both writes, B only after the second.
  EXPECT_EQ(a->CountOf(RESET_PRINTER), 2u);
  EXPECT_EQ(b->CountOf(RESET_PRINTER), 1u);
  cd = view.CountDown();
  EXPECT_EQ(std::count(cd.begin(), cd.end(), 0u), 1);
}

TEST_F(RenovaFlashTest, TwoPrintersNeitherTakingTheImageFailTheCall) {
  struct {
    FlashStep step;
    FaultMode mode;
  } cases[] = {{FlashStep::kAnnounce, FaultMode::kUnplug},  // no printer took the data
               {FlashStep::kBurn, FaultMode::kNeverBack}};  // none came back from the burn
  int i = 0;
  for (auto& c : cases) {
    std::string tag = std::to_string(i++);
    sim::Printer* a = Add(40, "A" + tag);
    sim::Printer* b = Add(40, "B" + tag);
    Config(40, "");
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn)) << tag;
    // The faults are armed after Prepare, so the preparation's own exchanges go through
    // undisturbed.
    a->FailFlashAt(c.step, 1, c.mode);
    b->FailFlashAt(c.step, 1, c.mode);
    EXPECT_FALSE(WriteMain(fn)) << tag;
    EXPECT_EQ(a->FwVersion(), "1.00") << tag;
    EXPECT_EQ(b->FwVersion(), "1.00") << tag;
    a->Unplug();
    b->Unplug();
  }
}

TEST_F(RenovaFlashTest, NvramBlockOnEveryPrinter) {
  sim::Printer* a = Add(40, "A1");
  sim::Printer* b = Add(40, "B2");
  Config(40, "UpdateNvram=1\nNvramAddr=01:00\nNvramFile=nv.bin\n");
  dir.Write("nv.bin", std::string("\x11\x22\x33\x44", 4));
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // 01:00 is address 256: the four bytes land at 256 to 259 on each printer, and 260 stays 0.
  fn.WriteNvramBlock();
  for (sim::Printer* p : {a, b}) {
    EXPECT_EQ(p->Nvram(256), 0x11);
    EXPECT_EQ(p->Nvram(259), 0x44);
    EXPECT_EQ(p->Nvram(260), 0);
  }
}

// A wrong address overwrites another setting in the printer's memory: every model's flag and
// counter, and models that keep no flag at all.
TEST_F(RenovaFlashTest, UpdateFlagAndCounter) {
  struct Case {
    uint32_t model;
    uint32_t flag, counter;  // 0: the model keeps none
  };
  const Case cases[] = {{69, 240, 241}, {77, 240, 241}, {78, 240, 241}, {86, 240, 261},
                        {50, 262, 261}, {55, 262, 261}, {66, 262, 261}, {79, 262, 261},
                        {80, 262, 261}, {81, 262, 261}, {83, 262, 261}, {85, 262, 261},
                        {40, 0, 0},     {68, 0, 0}};
  // Every flag and counter address used by any case. Each is preset to 0xFF, so a write to the
  // wrong one shows.
  const uint32_t watched[] = {240, 241, 261, 262};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    sim::Printer* p = Add(c.model, "U" + std::to_string(c.model));
    Config(c.model, "");
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn));
    for (uint32_t a : watched) p->SetNvram(a, 0xFF);
    auto othersUntouched = [&] {
      for (uint32_t a : watched)
        if (a != c.flag && a != c.counter) {
          EXPECT_EQ(p->Nvram(a), 0xFF) << a;
        }
    };
    fn.SetUpdateFlag(true);
    if (c.flag) {
      EXPECT_EQ(p->Nvram(c.flag), 1);
    }
    othersUntouched();
    fn.SetUpdateFlag(false);
    if (c.flag) {
      EXPECT_EQ(p->Nvram(c.flag), 0);
      // The counter held 0xFF, so one step up wraps to 0.
      EXPECT_EQ(p->Nvram(c.counter), 0);  // increased modulo 256
    } else {
      // Models with no flag send no 0x8407 frame at all.
      EXPECT_EQ(p->CountOf(0x8407), 0u);
    }
    othersUntouched();
    p->Unplug();
  }
}

// Byte 55 tells the printer which variant the image is, from the image's byte 62.
TEST_F(RenovaFlashTest, NvramVariantFlag) {
  struct Case {
    uint32_t model;
    char mark;
    uint8_t byte55;  // 0xEE: left alone
  };
  const Case cases[] = {{37, '1', 1}, {38, '7', 1}, {42, '8', 1}, {46, '9', 1},   {43, '2', 0},
                        {45, 'A', 0}, {59, '7', 1}, {62, '0', 0}, {40, '7', 0xEE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    sim::Printer* p = Add(c.model, "V" + std::to_string(c.model));
    Config(c.model, "");
    // The mark goes into byte 62 of the image, which is rewritten to fw.bin before Prepare reads
    // it.
    image[62] = static_cast<uint8_t>(c.mark);
    dir.Write("fw.bin", image.data(), image.size());
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn));
    // Preset to 0xEE, which stays only for model 40.
    p->SetNvram(55, 0xEE);
    fn.SetNvramVariantFlag();
    EXPECT_EQ(p->Nvram(55), c.byte55);
    p->Unplug();
  }
}

TEST_F(RenovaFlashTest, ControllerBoardChoice) {
  sim::Printer* p = Add(55);
  Config(55, "");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  struct {
    uint8_t fa, fb, f0;
    int want;
  } cases[] = {{0xA1, 0, 0xA0, 2}, {0xA1, 1, 0x00, 1}, {0x00, 1, 0, 0}, {0x00, 0, 0, 1}};
  // Each case sets NVRAM bytes 0xFA, 0xFB and 0xF0 and expects a file number: 2, 1, 0 and 1 in
  // turn.
  for (auto& c : cases) {
    p->SetNvram(0xFA, c.fa);
    p->SetNvram(0xFB, c.fb);
    p->SetNvram(0xF0, c.f0);
    EXPECT_EQ(fn.CheckCardBoardType(), c.want) << int(c.fa) << "/" << int(c.fb);
  }
  fn.m_dev.model = 50;  // always file 1, without asking
  EXPECT_EQ(fn.CheckCardBoardType(), 1);
}

TEST_F(RenovaFlashTest, InitCheckDowngradeRuleAndModel19Fallback) {
  Add(40, "SIM0001", "2.05");
  Config(40, "DisableOverwriteNewer=1\n", "2.04");
  {
    // Each session lives in its own block, so it is destroyed before the next one opens.
    CRenovaSession s(&view);
    // Open succeeds, but START stays off: the printer (2.05) is newer than the image (2.04) and
    // DisableOverwriteNewer is set.
    EXPECT_TRUE(s.Open(dir.Path()));
    EXPECT_FALSE(view.startEnabled);
    EXPECT_EQ(view.messages.back(), "CanNotDowngrade");
  }
  Config(40, "DisableOverwriteNewer=1\n", "2.05");
  {
    CRenovaSession s(&view);
    EXPECT_TRUE(s.Open(dir.Path()));
    // Equal versions: START may write the same version again, and the window says it would.
    EXPECT_TRUE(view.startEnabled);
    EXPECT_EQ(view.messages.back(), "UpToDate1+UpToDate2");
  }
  // The first printer leaves; the printer added next is model 19.
  bus->Server().Printers()[0]->Unplug();
  Add(19, "OLD19");
  CRenovaSession s(&view);
  EXPECT_TRUE(s.Open(dir.Path()));
  // The session takes the printer's model, 19, not the model 40 of the image.
  EXPECT_EQ(s.m_fn.m_dev.model, 19u);
  bus->Server().Printers()[1]->Unplug();
  CRenovaSession none(&view);
  // With no printer left, Open fails and says so.
  EXPECT_FALSE(none.Open(dir.Path()));
  EXPECT_EQ(view.messages.back(), "Disconnected1+Disconnected2");
}

TEST_F(RenovaFlashTest, NormalPlanReportsTheOutcome) {
  sim::Printer* p = Add(40);
  Config(40, "");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  // Open, then PrepareStart, then the worker, which is joined before anything is checked.
  s.PrepareStart();
  s.StartNormalWorker(true);
  EXPECT_TRUE(s.JoinWorker());
  EXPECT_TRUE(view.Said("WritingFlash1+WritingFlash2+DoNotPowerOff+DoNotOpenCloseDoor"));
  EXPECT_EQ(view.messages.back(), "WriteFlashDone");
  EXPECT_TRUE(view.finished);
  EXPECT_TRUE(view.exitPosted);
  EXPECT_TRUE(view.posted.empty());
  EXPECT_FALSE(s.m_fn.m_bUpdatingFlash);
  EXPECT_EQ(p->FwVersion(), "2.00");
  EXPECT_FALSE(s.WorkerRunning());

  // Without waiting for the burn, the window is told that the data went.
  ASSERT_TRUE(SettleBurns(p, 1));
  Config(40, "NotWaitBurnOK=1\n", "2.10");
  CRenovaSession quick(&view);
  ASSERT_TRUE(quick.Open(dir.Path()));
  quick.PrepareStart();
  quick.StartNormalWorker(false);
  EXPECT_TRUE(quick.JoinWorker());
  // With NotWaitBurnOK exactly one notice is posted: kProgressDataSent with 0.
  EXPECT_EQ(view.posted, (std::vector<std::pair<uint32_t, uint32_t>>{{kProgressDataSent, 0}}));
  EXPECT_TRUE(quick.WorkerRunning());  // device notices stay ignored while it burns
}

TEST_F(RenovaFlashTest, NormalPlanWithCpuFirmwareAndAFailure) {
  sim::Printer* p = Add(40);
  // For second-generation printers the CPU image is CpuFwCode, with CpuFile as its burn code.
  Config(40, "Cpu1st=1\nCpuFile=cpuburn.bin\nCpuFwCode=cpu.bin\nCpuTable=cputable.bin\n");
  // The CPU image is a 5000-byte image with version 0.90, compared below with what the printer
  // received.
  auto cpu = Image(5000, 40, "0.90");
  dir.Write("cpu.bin", cpu.data(), cpu.size());
  dir.Write("cpuburn.bin", "cpuburn");
  dir.Write("cputable.bin", "cputable");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  s.PrepareStart();
  // The second burn is the main image's; the CPU write's burn, the first, passes.
  p->FailFlashAt(FlashStep::kBurn, 2, FaultMode::kNeverBack);  // the main image's burn
  s.StartNormalWorker(false);
  EXPECT_FALSE(s.JoinWorker());
  EXPECT_TRUE(view.Said("WritingFlashCpu1+WritingFlashCpu2"));
  EXPECT_TRUE(view.Said("WriteFlashCpuDone"));
  EXPECT_TRUE(view.Said("WaitBeforeWriteFlash10"));
  EXPECT_TRUE(view.Said("WaitBeforeWriteFlash1"));
  // The printer never came back: nothing to START on.
  EXPECT_EQ(view.messages.back(), "WriteFlashFail1+Disconnected1+Disconnected2");
  EXPECT_FALSE(view.startEnabled);
  auto im = p->Images();
  ASSERT_EQ(im.size(), 4u);
  // cpuburn.bin, cputable.bin, the CPU image, then the main image.
  EXPECT_EQ(Kinds(p), (std::vector<uint8_t>{0, 1, 2, 2}));
  EXPECT_EQ(im[2].data, cpu);
}

TEST_F(RenovaFlashTest, SecondLayoutPrintersTakeThe2MSet) {
  sim::Printer* p = Add(41, "L1", "2.01");
  // A model 41 printer at 2.01 and a configured image at 1.90. The files named by the 2M keys are
  // what is sent, and fw2.bin carries 2.02.
  Config(41, "CodeName2M=c2.bin\nFwName2M=fw2.bin\nTableName2M=t2.bin\n", "1.90");
  dir.Write("t2.bin", "t2");
  auto fw2 = Image(90000, 41, "2.02");
  dir.Write("fw2.bin", fw2.data(), fw2.size());
  dir.Write("c2.bin", "burn");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  s.PrepareStart();
  s.StartNormalWorker(false);
  // The worker's result is not checked here; the images and the final message are.
  s.JoinWorker();
  auto im = p->Images();
  ASSERT_EQ(im.size(), 3u);
  EXPECT_EQ(im[0].data, std::vector<uint8_t>({'b', 'u', 'r', 'n'}));
  EXPECT_EQ(im.back().data, fw2);
  EXPECT_EQ(view.messages.back(), "WriteFlashDone3+WriteFlashDone4");
  EXPECT_FALSE(view.startEnabled);  // not for this model after an update
  EXPECT_EQ(p->FwVersion(), "2.02");
}

TEST_F(RenovaFlashTest, PrinterStillModel19TakesTheAlternativeSetThenTheMainImage) {
  sim::Printer* p = Add(19, "OLD19", "0.50");
  // The ini describes model 40 while the printer still reports model 19; the Oee keys name its set
  // of files.
  Config(40, "OeeCodeName=oeecode.bin\nOeeTableName=oeetable.bin\nOeeFwName=oeefw.bin\n");
  auto oee = Image(30000, 19, "0.60");  // keeps the identity of model 19
  dir.Write("oeefw.bin", oee.data(), oee.size());
  dir.Write("oeecode.bin", "oc");
  dir.Write("oeetable.bin", "ot");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  EXPECT_EQ(s.m_fn.m_dev.model, 19u);
  s.PrepareStart();
  // PrepareStart chose the model 19 set.
  EXPECT_TRUE(s.m_bModel19Set);
  s.StartNormalWorker(false);
  EXPECT_TRUE(s.JoinWorker());
  auto im = p->Images();
  // Four images: oeecode, oeetable, oeefw, then the main fw.bin.
  ASSERT_EQ(im.size(), 4u);
  EXPECT_EQ(im[2].data, oee);
  EXPECT_EQ(im[3].data, image);
  EXPECT_EQ(p->Model(), 40u);  // comes back as the model of the main image
  EXPECT_EQ(p->FwVersion(), "2.00");
  EXPECT_EQ(view.messages.back(), "WriteFlashDone");
}

TEST_F(RenovaFlashTest, OldPrintersTakeTheIntermediateImageFirst) {
  sim::Printer* p = Add(57, "I1", "1.04");
  Config(57, "", "1.20");
  auto inter = Image(70000, 57, "1.05");
  // The intermediate image and its table are found by these fixed names in the folder; the ini
  // names neither.
  dir.Write("105_64k.bin", inter.data(), inter.size());
  dir.Write("pgm_tbl64kb.bin", "pgmtable");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  s.PrepareStart();
  s.StartNormalWorker(false);
  s.JoinWorker();
  auto im = p->Images();
  ASSERT_EQ(im.size(), 3u);
  // Kinds 1, 2, 2: the table, the intermediate image, then the main image; no burn code is sent.
  EXPECT_EQ(Kinds(p), (std::vector<uint8_t>{1, 2, 2}));
  EXPECT_EQ(im[0].data, std::vector<uint8_t>({'p', 'g', 'm', 't', 'a', 'b', 'l', 'e'}));
  EXPECT_EQ(im[1].data, inter);
  EXPECT_EQ(im[2].data, image);
  EXPECT_EQ(s.m_fn.m_set.tableFile, "");  // restored after the intermediate write
  EXPECT_EQ(p->FwVersion(), "1.20");
}

TEST_F(RenovaFlashTest, FatalErrorRightAfterTheDataEndsTheWrite) {
  // Models 41, 57 and 65 are asked about their state as soon as the data is in.
  sim::Printer* p = Add(41, "E1", "1.90");
  Config(41, "", "1.95");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  s.PrepareStart();
  // At the end of the data the printer goes into an error state.
  p->FailFlashAt(FlashStep::kEndOfData, 1, FaultMode::kErrorState);
  // Clears progress so the count-down check sees only this write.
  view.progress.clear();
  s.StartNormalWorker(false);
  EXPECT_FALSE(s.JoinWorker());
  // The write ends with kErrFatal501FE before any count-down.
  EXPECT_EQ(s.m_fn.m_dwErrCode, kErrFatal501FE);
  EXPECT_TRUE(view.CountDown().empty());  // ended before the burn's count-down
  EXPECT_EQ(view.messages.back(), "WriteFlashFail1+WriteFlashFail3");
}

TEST_F(RenovaFlashTest, ControllerFirmwareSlowerThanAMinuteFails) {
  sim::Printer* p = Add(40);
  Config(40, "");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  // A wait of 20 passes, and the image arrives as the emulator's slave kind.
  EXPECT_TRUE(fn.DoWriteFlash({kKindController, 40, 40, fn.m_set.fwFile, "", 0, 20}));
  EXPECT_EQ(p->Images().back().kind, sim::kKindSlave);
  // A wait of 70 fails with kErrControllerSlow; the test name puts the limit at a minute.
  EXPECT_FALSE(fn.DoWriteFlash({kKindController, 40, 40, fn.m_set.fwFile, "", 0, 70}));
  EXPECT_EQ(fn.m_dwErrCode, kErrControllerSlow);
}

TEST_F(RenovaFlashTest, PlugAndBurnPlansReportStartAndEnd) {
  sim::Printer* a = Add(40, "A1");
  sim::Printer* b = Add(40, "B2");
  Config(40, "PlugAndBurn=1\n");
  {
    // The pool lives in its own block, so it is gone before the printers' versions are read.
    PlugAndBurnPool pool(dir.Path(), view);
    EXPECT_TRUE(pool.Arrive(a->DevicePath()));
    EXPECT_TRUE(pool.Arrive(b->DevicePath()));
    pool.JoinAll();
    EXPECT_EQ(pool.Results(), (std::vector<bool>{true, true}));
  }
  EXPECT_EQ(a->FwVersion(), "2.00");
  EXPECT_EQ(b->FwVersion(), "2.00");
  // Progress pairs (4, 0) and (5, 0) appear once per printer, twice each.
  EXPECT_EQ(std::count(view.progress.begin(), view.progress.end(), std::pair(4u, 0u)), 2);
  EXPECT_EQ(std::count(view.progress.begin(), view.progress.end(), std::pair(5u, 0u)), 2);
}

TEST_F(RenovaFlashTest, RemovalAndArrivalOfThePrinterFound) {
  sim::Printer* p = Add(40);
  Config(40, "");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  // A device path with another product id: ignored, START stays enabled.
  s.OnDeviceRemoval(R"(\\?\usb#vid_2e7a&pid_ffff#other#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})");
  EXPECT_TRUE(view.startEnabled);  // another printer: nothing happens
  p->Unplug();
  std::string path = p->DevicePath();
  for (char& c : path) c = static_cast<char>(toupper(c));  // compared without case
  s.OnDeviceRemoval(path);
  EXPECT_FALSE(view.startEnabled);
  EXPECT_EQ(view.messages.back(), "Disconnected1+Disconnected2");
  p->Replug();
  ASSERT_TRUE(p->WaitPresent(true, 5000));
  // Once the printer is back, the arrival notice makes the session find it again.
  s.OnDeviceArrival();
  EXPECT_TRUE(view.startEnabled);
  EXPECT_EQ(view.messages.back(), "Ready+Ready2");
}

TEST_F(RenovaFlashTest, PreheatSettingOnlyForNewPrinters) {
  struct {
    uint8_t mark;
    uint32_t count;
    bool written;
  } cases[] = {{0, 5, true}, {0xA5, 5, false}, {0, 20, false}};
  // Only mark 0 with a printed count of 5 gets the setting written (0xA5 at 156, 1 at 157). A mark
  // already at 0xA5, or a count of 20, leaves both bytes as they were.
  int i = 0;
  for (auto& c : cases) {
    sim::PrinterConfig cfg;
    cfg.model = 67;
    cfg.serial = "H" + std::to_string(i++);
    cfg.printedCount = c.count;
    sim::Printer* p = bus->Add(cfg);
    p->SetNvram(156, c.mark);
    Config(67, "");
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn));
    // TurnOffPreheat(false) sends no reset in any case.
    fn.TurnOffPreheat(false);
    EXPECT_EQ(p->Nvram(156), c.written ? 0xA5 : c.mark) << cfg.serial;
    EXPECT_EQ(p->Nvram(157), c.written ? 1 : 0) << cfg.serial;
    EXPECT_EQ(p->CountOf(RESET_PRINTER), 0u);
    p->Unplug();
  }
}

// ---------------------------------------------------------------- faults

TEST_F(RenovaFlashTest, UnpluggingAtAnyPhaseFailsHonestly) {
  struct {
    FlashStep step;
    FaultMode mode;
  } cases[] = {
      {FlashStep::kRegister, FaultMode::kUnplug},
      {FlashStep::kAnnounce, FaultMode::kUnplug},
      {FlashStep::kDataBlock, FaultMode::kUnplug},
      {FlashStep::kBurn, FaultMode::kNeverBack},
      {FlashStep::kBurn, FaultMode::kErrorState},
      {FlashStep::kDataBlock, FaultMode::kGarble},  // a lost answer ends the same way
  };
  int i = 0;
  for (auto& c : cases) {
    std::string serial = "F" + std::to_string(i++);
    sim::Printer* p = Add(40, serial);
    Config(40, "");
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn)) << serial;
    p->FailFlashAt(c.step, 1, c.mode);
    view.progress.clear();
    EXPECT_FALSE(WriteMain(fn)) << serial;
    // Apart from the error state, a failure shows as the printer not running 2.00.
    if (c.mode != FaultMode::kErrorState) {
      EXPECT_NE(p->FwVersion(), "2.00") << serial;
    } else {
      // In the error state the code 0x501FE is both stored and reported with kProgressError.
      EXPECT_EQ(fn.m_dwErrCode, 0x501FEu);
      EXPECT_TRUE(std::count(view.progress.begin(), view.progress.end(),
                             std::pair(uint32_t{kProgressError}, 0x501FEu)));
    }
    p->Unplug();
  }
}

TEST_F(RenovaFlashTest, BurnWithoutTakingTheImageIsNotReportedAsUpdated) {
  sim::Printer* p = Add(40);
  Config(40, "");
  // The printer drops at the burn and comes back with 1.00.
  p->FailFlashAt(FlashStep::kBurn, 1, FaultMode::kUnplug);  // comes back with the old version
  RenovaCommandLine cl;
  std::vector<std::pair<uint32_t, uint32_t>> results;
  uint32_t r =
      RunSilentMode(dir.Path(), cl, [&](uint32_t w, uint32_t l) { results.emplace_back(w, l); });
  // 12: the image went out, but the printer does not run it.
  EXPECT_EQ(r, 12u);
  // The reports in order, the last one carrying the result.
  EXPECT_EQ(results, (std::vector<std::pair<uint32_t, uint32_t>>{{101, 0}, {100, 1}, {110, 12}}));
}

TEST_F(RenovaFlashTest, SilentModeWaitsForTheBurnItselfWhenAControllerImageIsConfigured) {
  // The silent mode writes no USB-controller image, so nothing after the main write would wait.
  sim::Printer* p = Add(40);
  Config(40, "UpdateCypressFw=1\nCypressFile=cy.bin\n");
  std::string cy(200, 'c');
  std::memcpy(cy.data() + 70, "C200", 4);
  dir.Write("cy.bin", cy);
  RenovaCommandLine cl;
  std::vector<std::pair<uint32_t, uint32_t>> results;
  uint32_t r =
      RunSilentMode(dir.Path(), cl, [&](uint32_t w, uint32_t l) { results.emplace_back(w, l); });
  // 11 only after the burn ended and the printer reported 2.00, as the next lines confirm.
  EXPECT_EQ(r, 11u);
  EXPECT_EQ(results.back(), std::make_pair(110u, 11u));
  EXPECT_EQ(p->FwVersion(), "2.00");  // burned and checked before the result
  EXPECT_EQ(p->CountOf(RESET_PRINTER), 1u);
}

TEST_F(RenovaFlashTest, MissingFilesFailWithoutSending) {
  sim::Printer* p = Add(40);
  // CodeName names a file that does not exist.
  Config(40, "CodeName=nocode.bin\n");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  EXPECT_FALSE(WriteMain(fn));  // named burn code missing
  EXPECT_TRUE(p->Images().empty());
  Config(40, "CodeName=code.bin\nTableName=notable.bin\n");
  dir.Write("code.bin", "code");
  CRenovaFn fn2;
  ASSERT_TRUE(Prepare(fn2));
  p->ClearFrames();
  EXPECT_FALSE(WriteMain(fn2));  // named table missing: not even the burn code goes
  EXPECT_TRUE(p->Images().empty());
  EXPECT_TRUE(p->Frames().empty());
  // The fault kind and the missing table's full path are recorded.
  EXPECT_EQ(fn2.m_eFileFault, FileFault::kUnreadable);
  EXPECT_EQ(fn2.m_szFaultFile, dir.File("notable.bin"));
  // A direct write of a missing image fails with kErrImageFile and the fixed text below.
  EXPECT_FALSE(fn2.DoWriteFlash({kKindMain, 40, 40, dir.File("gone.bin"), "", 0, 1}));
  EXPECT_EQ(fn2.m_dwErrCode, kErrImageFile);
  EXPECT_EQ(fn2.m_szErrText, "Open Firmware File Error!!");
  Config(40, "");
  CRenovaFn fn3;
  ASSERT_TRUE(Prepare(fn3));
  // The printer leaves after Prepare, so the write finds no printer.
  p->Unplug();
  EXPECT_FALSE(WriteMain(fn3));
  EXPECT_EQ(fn3.m_dwErrCode, kErrNoPrinter);
}

// ---------------------------------------------------------------- safety at the edges

std::vector<uint8_t> CompTable(size_t n, uint8_t seed) {
  // n bytes: n - 2 varying bytes, the marker 0x65, then a byte derived from the sum of all bytes
  // before it. n must be at least 2.
  std::vector<uint8_t> t(n);
  for (size_t i = 0; i + 2 < n; ++i) t[i] = static_cast<uint8_t>(i * seed + 1);
  t[n - 2] = 0x65;
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) sum = static_cast<uint8_t>(sum + t[i]);
  t[n - 1] = static_cast<uint8_t>(0xFF - sum - 0x65);
  return t;
}

TEST_F(RenovaFlashTest, EachPrinterGetsBackItsOwnHeadCalibration) {
  auto tabA = CompTable(600, 3), tabB = CompTable(800, 5);
  auto add = [&](const char* serial, const std::vector<uint8_t>& table) {
    sim::PrinterConfig cfg;
    cfg.model = 40;
    cfg.serial = serial;
    cfg.compTable = table;
    // erdcByte22 0x12 for a printer that keeps a table, 0x02 for one that keeps none.
    cfg.erdcByte22 = table.empty() ? 0x02 : 0x12;
    return bus->Add(cfg);
  };
  sim::Printer* a = add("A1", tabA);
  sim::Printer* b = add("B2", tabB);
  sim::Printer* c = add("C3", {});  // keeps no table: gets the image as built
  Config(40, "", "2.00", 0x100000);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  ASSERT_TRUE(WriteMain(fn));
  // The bytes at the table's place in the image a printer received.
  auto at = [](sim::Printer* p, size_t n) {
    auto im = p->Images().back().data;
    return std::vector<uint8_t>(im.begin() + 0xF4C00, im.begin() + 0xF4C00 + n);
  };
  EXPECT_EQ(at(a, tabA.size()), tabA);
  EXPECT_EQ(at(b, tabB.size()), tabB);
  // C received the image's own bytes at that place, unchanged.
  EXPECT_EQ(at(c, 800),
            std::vector<uint8_t>(image.begin() + 0xF4C00, image.begin() + 0xF4C00 + 800));

  // The windowless and plug-and-burn modes read it too.
  ASSERT_TRUE(SettleBurns(a, 1));
  Config(40, "", "2.10", 0x100000);
  // B and C leave, so silent mode and plug-and-burn meet A alone.
  for (sim::Printer* p : {b, c}) p->Unplug();
  RenovaCommandLine cl;
  // Silent mode returns 11 and still puts back A's table.
  EXPECT_EQ(RunSilentMode(dir.Path(), cl, nullptr), 11u);
  EXPECT_EQ(at(a, tabA.size()), tabA);
  ASSERT_TRUE(SettleBurns(a, 2));
  Config(40, "PlugAndBurn=1\n", "2.20", 0x100000);
  // Plug-and-burn for A's device path only.
  EXPECT_TRUE(RunPlugAndBurnPlan(dir.Path(), a->DevicePath(), view));
  EXPECT_EQ(at(a, tabA.size()), tabA);
  EXPECT_EQ(a->FwVersion(), "2.20");
}

TEST_F(RenovaFlashTest, LostClosingAnswerGoesOnToTheBurnWait) {
  // The printer has every byte; it burns and comes back with the new version.
  struct {
    uint32_t model;
    FlashStep step;
    FaultMode mode;
  } cases[] = {{40, FlashStep::kEndOfData, FaultMode::kNoAnswer},
               {40, FlashStep::kEndOfData, FaultMode::kGarble},
               {40, FlashStep::kEndOfData, FaultMode::kUnplug},
               {10, FlashStep::kExtEnd, FaultMode::kNoAnswer}};
  int i = 0;
  for (auto& c : cases) {
    std::string serial = "L" + std::to_string(i++);
    sim::Printer* p = Add(c.model, serial);
    // Model 10 needs WriteType=0, as in FirstGenerationFrames.
    Config(c.model, c.model < 19 ? "WriteType=0\n" : "");
    CRenovaFn fn;
    // The settled bus lets the engine's read time-outs pass on the virtual clock.
    fn.m_pBackend = SettledBus();
    ASSERT_TRUE(Prepare(fn)) << serial;
    p->FailFlashAt(c.step, 1, c.mode);
    view.progress.clear();
    // The write counts as good and goes on to the count-down, although the closing answer was
    // lost.
    EXPECT_TRUE(WriteMain(fn)) << serial;
    EXPECT_FALSE(view.CountDown().empty()) << serial;
    EXPECT_EQ(p->FwVersion(), "2.00") << serial;
    p->Unplug();
  }
  // The USB-controller write's closing answer.
  sim::Printer* p = Add(40, "LC");
  Config(40, "UpdateCypressFw=1\nCypressFile=cy.bin\n");
  std::string cy(200, 'c');
  std::memcpy(cy.data() + 70, "C200", 4);
  dir.Write("cy.bin", cy);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  ASSERT_TRUE(WriteMain(fn));
  ASSERT_TRUE(SettleBurns(p, 1));
  p->FailFlashAt(FlashStep::kEndOfData, 1, FaultMode::kGarble);
  EXPECT_TRUE(fn.DoWriteFlash({kKindCypress, 40, 40, fn.m_set.cypressCodeFile, "", 0, 4}));
  EXPECT_EQ(p->UsbControllerVersion(), "C200");
}

TEST_F(RenovaFlashTest, NothingIsWrittenThatTheChecksWouldRefuse) {
  sim::Printer* p = Add(40);
  Config(40, "");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  // Replaced after the checks: no header, then a newer printer with DisableOverwriteNewer.
  std::vector<uint8_t> junk(150000, 0x33);
  // After Open's checks, fw.bin is replaced with bytes that have no header.
  dir.Write("fw.bin", junk.data(), junk.size());
  // PrepareStart reads the file again and refuses, and the worker then does not start.
  EXPECT_FALSE(s.PrepareStart());
  EXPECT_FALSE(s.StartNormalWorker(false));
  EXPECT_EQ(view.messages.back(), "NotValidFwFile1+NotValidFwFile2");
  EXPECT_FALSE(view.startEnabled);
  // The write itself checks the bytes it holds.
  CRenovaFn fn;
  // A bare engine with no section read still refuses the headerless file, at the write itself,
  // with kNoHeader.
  fn.SetExePath(dir.Path(), nullptr);
  fn.m_dev.g2Asic = true;
  EXPECT_FALSE(fn.DoWriteFlash({kKindMain, 40, 40, dir.File("fw.bin"), "", 0, 1}));
  EXPECT_EQ(fn.m_eFileFault, FileFault::kNoHeader);

  // Version 0.90 is older than the printer's 1.00, and DisableOverwriteNewer is set.
  Config(40, "DisableOverwriteNewer=1\n", "0.90");
  EXPECT_FALSE(s.PrepareStart());
  EXPECT_FALSE(s.StartNormalWorker(false));
  EXPECT_EQ(view.messages.back(), "CanNotDowngrade");

  // Plug-and-burn arrivals: a refused image, a refused downgrade, an unknown version.
  Config(40, "PlugAndBurn=1\n");
  // Config wrote a good image; it is replaced with junk.
  dir.Write("fw.bin", junk.data(), junk.size());
  EXPECT_FALSE(RunPlugAndBurnPlan(dir.Path(), p->DevicePath(), view));
  Config(40, "PlugAndBurn=1\nDisableOverwriteNewer=1\n", "0.90");
  EXPECT_FALSE(RunPlugAndBurnPlan(dir.Path(), p->DevicePath(), view));
  Config(40, "PlugAndBurn=1\n");
  uint8_t none[1] = {0};
  // The version answer (0x0100) is empty, so the printer's version is unknown and plug-and-burn
  // refuses.
  p->SetAnswer(0x0100, {none, 0});  // the version answer carries nothing
  EXPECT_FALSE(RunPlugAndBurnPlan(dir.Path(), p->DevicePath(), view));
  EXPECT_TRUE(p->Images().empty());
  // The (4, 0) report, sent once per printer in PlugAndBurnPlansReportStartAndEnd, is absent from
  // all three refusals.
  EXPECT_EQ(std::count(view.progress.begin(), view.progress.end(), std::pair(4u, 0u)), 0);
}

TEST_F(RenovaFlashTest, FilesAreReadBeforeTheFirstByteGoesOut) {
  sim::Printer* p = Add(40);
  // Both the table and the NVRAM block are named by FIFOs.
  Config(40, "CodeName=code.bin\nTableName=fifo.bin\nUpdateNvram=1\nNvramFile=nvfifo\n");
  dir.Write("code.bin", "code");
  ASSERT_EQ(::mkfifo(dir.File("fifo.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.File("nvfifo").c_str(), 0600), 0);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  p->ClearFrames();
  fn.WriteNvramBlock();  // a pipe is no block: skipped
  EXPECT_FALSE(WriteMain(fn));
  // The write fails on the FIFO table with kNotRegular before anything is sent.
  EXPECT_EQ(fn.m_eFileFault, FileFault::kNotRegular);
  EXPECT_TRUE(p->Frames().empty());  // not even the SDRAM set-up
}

// Each file that goes to the printer beside the image is held to the checksum beside it, in
// plug-and-burn as in the window's plan, both when the plan starts and when the write reads it.
TEST_F(RenovaFlashTest, EveryFileWithAChecksumIsCheckedBeforeItIsSent) {
  struct Case {
    const char* file;
    const char* ini;
  } cases[] = {
      {"code.bin", "CodeName=code.bin\nTableName=table.bin\n"},
      {"table.bin", "CodeName=code.bin\nTableName=table.bin\n"},
      {"slave.bin", "CodeName=code.bin\nTableName=table.bin\nSlaveFwName=slave.bin\n"},
      {"nv.bin", "UpdateNvram=1\nNvramAddr=01:00\nNvramFile=nv.bin\n"},
  };
  // Writes name.sha256 beside the file with either its true digest or 64 zeros.
  auto sum = [&](const std::string& name, bool right) {
    const std::string bytes = test::TempDir::Read(dir.File(name));
    const std::vector<uint8_t> v(bytes.begin(), bytes.end());
    dir.Write(name + ".sha256", (right ? Sha256Hex(v) : std::string(64, '0')) + "  " + name + "\n");
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sim::Printer* p = Add(40, "C" + std::to_string(n++));
    Config(40, std::string("PlugAndBurn=1\n") + c.ini);
    // Each round rewrites the four files and removes their checksum files, so only the sum written
    // for this case exists.
    for (const char* f : {"code.bin", "table.bin", "slave.bin", "nv.bin"}) {
      dir.Write(f, std::string(f) + std::string(64, '\x5A'));
      ::unlink((dir.File(f) + ".sha256").c_str());
    }
    // A wrong sum beside the case's file: plug-and-burn refuses.
    sum(c.file, false);
    EXPECT_FALSE(RunPlugAndBurnPlan(dir.Path(), p->DevicePath(), view));

    // The window's plan: right when the checks ran, wrong by the time the write reads it.
    Config(40, c.ini);
    // The sum is right while Prepare runs and is made wrong just after.
    sum(c.file, true);
    CRenovaFn fn;
    ASSERT_TRUE(Prepare(fn));
    sum(c.file, false);
    p->ClearFrames();
    // Whichever of the two refuses, the combined result must be false and nothing may reach the
    // printer.
    EXPECT_FALSE(fn.WriteNvramBlock() && WriteMain(fn));
    EXPECT_EQ(fn.m_eFileFault, FileFault::kChecksum);
    EXPECT_EQ(fn.m_szFaultFile, dir.File(c.file));
    EXPECT_TRUE(p->Frames().empty());
    EXPECT_TRUE(p->Images().empty());
    // 256 is where nv.bin's block goes (01:00); it is still 0.
    EXPECT_EQ(p->Nvram(256), 0);
    p->Unplug();
  }

  // The colour table chosen in the window.
  sim::Printer* p = Add(40, "CT");
  Config(40, "EnableTableSwitch=1\nTableFile1=ct.bin,Vivid\n");
  // A 0x30000-byte colour table whose sum is wrong.
  dir.Write("ct.bin", std::string(0x30000, '\x11'));
  sum("ct.bin", false);
  CRenovaFn fn;
  fn.SetExePath(dir.Path(), &view);
  ASSERT_TRUE(fn.ReadFwSection(1));
  ASSERT_TRUE(fn.SelectColorMode(1));
  // GetFwInfo checks the chosen table's sum and names it as the file at fault.
  EXPECT_FALSE(fn.GetFwInfo());
  EXPECT_EQ(fn.m_szFaultFile, dir.File("ct.bin"));
  fn.m_dev.g2Asic = true;
  // Passed directly as the colour table, it is refused by the write too.
  EXPECT_FALSE(fn.DoWriteFlash({kKindMain, 40, 40, dir.File("fw.bin"), dir.File("ct.bin"), 0, 1}));
  EXPECT_EQ(fn.m_eFileFault, FileFault::kChecksum);
  EXPECT_TRUE(p->Images().empty());
}

TEST_F(RenovaFlashTest, NvramBlockPastTheEndIsRefusedBeforeAnyByte) {
  sim::Printer* p = Add(40);
  // FF:FE + 4 = 0x10002, two bytes past the end.
  Config(40, "UpdateNvram=1\nNvramAddr=FF:FE\nNvramFile=nv.bin\n");
  dir.Write("nv.bin", std::string("\x11\x22\x33\x44", 4));
  // Marks the bottom two bytes: the block's third and fourth bytes would fall at 0x10000 and
  // 0x10001, which in 16 bits are 0 and 1.
  p->SetNvram(0, 0xB0);
  p->SetNvram(1, 0xB1);
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  p->ClearFrames();
  fn.WriteNvramBlock();
  // No 0x8409 frame is sent for the refused block.
  EXPECT_EQ(p->CountOf(0x8409), 0u);
  RenovaCommandLine cl;
  std::vector<std::pair<uint32_t, uint32_t>> results;
  RenovaReport rep;
  RunSilentMode(
      dir.Path(), cl, [&](uint32_t w, uint32_t l) { results.emplace_back(w, l); }, nullptr, &rep);
  // Silent mode reports (100, 0) then (110, 0), records kNvramTooLong, and sends no image.
  EXPECT_EQ(results, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 0}, {110, 0}}));
  EXPECT_EQ(rep.fault, FileFault::kNvramTooLong);
  EXPECT_EQ(p->Nvram(0), 0xB0);  // the board settings at the bottom stay
  EXPECT_EQ(p->Nvram(1), 0xB1);
  EXPECT_TRUE(p->Images().empty());
}

TEST_F(RenovaFlashTest, UnknownPrinterVersionIsItsOwnOutcome) {
  sim::Printer* p = Add(40);
  Config(40, "");
  uint8_t none[1] = {0};
  p->SetAnswer(0x0100, {none, 0});  // "N/A": sorts above every version
  RenovaCommandLine cl;
  std::vector<std::pair<uint32_t, uint32_t>> results;
  RenovaReport rep;
  EXPECT_EQ(RunSilentMode(
                dir.Path(), cl, [&](uint32_t w, uint32_t l) { results.emplace_back(w, l); },
                nullptr, &rep),
            12u);
  // An unknown printer version gets its own outcome, kNoVersion, with result 12 and no image sent.
  EXPECT_EQ(rep.outcome, RenovaOutcome::kNoVersion);
  EXPECT_EQ(results, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 1}, {110, 12}}));
  EXPECT_TRUE(p->Images().empty());
}

TEST_F(RenovaFlashTest, RegionSuffixDoesNotFailThePostWriteCheck) {
  // Model 26 images carry a region after the version number; the printer reports the number.
  sim::Printer* p = Add(26);
  Config(26, "");
  image[62] = 18;  // " CN"
  dir.Write("fw.bin", image.data(), image.size());
  RenovaCommandLine cl;
  RenovaReport rep;
  // 11 although the image's version reads "2.00 CN" and the printer reports "2.00".
  EXPECT_EQ(RunSilentMode(dir.Path(), cl, nullptr, nullptr, &rep), 11u);
  EXPECT_EQ(rep.imageVersion, "2.00 CN");
  EXPECT_EQ(p->FwVersion(), "2.00");
}

TEST_F(RenovaFlashTest, WorkerFlagClearedWhenNoDataSentNoticeFollows) {
  sim::Printer* p = Add(10);
  Config(10, "WriteType=0\nNotWaitBurnOK=1\n");
  CRenovaSession s(&view);
  ASSERT_TRUE(s.Open(dir.Path()));
  ASSERT_TRUE(s.PrepareStart());
  ASSERT_TRUE(s.StartNormalWorker(false));
  EXPECT_TRUE(s.JoinWorker());
  EXPECT_TRUE(view.posted.empty());  // first-generation printers get no notice
  EXPECT_FALSE(s.WorkerRunning());   // so device notices count again
  ASSERT_TRUE(SettleBurns(p, 1));
}

TEST_F(RenovaFlashTest, VariantFlagNeedsTheImage) {
  sim::Printer* p = Add(37);
  Config(37, "");
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  p->SetNvram(55, 0x77);
  // Points fwFile at a missing file: byte 55 keeps 0x77.
  fn.m_set.fwFile = dir.File("gone.bin");
  fn.SetNvramVariantFlag();
  EXPECT_EQ(p->Nvram(55), 0x77);
  fn.m_set.fwFile = dir.File("fw.bin");
  fn.SetNvramVariantFlag();
  // Byte 62 of the unchanged image is (62*31 + 7) mod 256 = 137, and the flag written for it is 0.
  EXPECT_EQ(p->Nvram(55), 0);
}

TEST_F(RenovaFlashTest, WritePhasesForATextDisplay) {
  sim::Printer* p = Add(40);
  Config(40, "");
  struct PhaseView : RenovaView {
    void OnWritePhase(const std::string& path, uint32_t ph, uint32_t v, uint32_t t) override {
      if (ph == kPhaseSending) sent.emplace_back(v, t);
      if (ph == kPhaseBurning) burning.push_back(v);
      if (ph == kPhaseSending) paths.insert(path);
      // Records how many burning ticks had been seen when a wait for the printer began, once per
      // run of WaitingBack reports.
      if (ph == kPhaseWaitingBack && (waitedAfter.empty() || waitedAfter.back() != burning.size()))
        waitedAfter.push_back(burning.size());
    }
    std::vector<std::pair<uint32_t, uint32_t>> sent;
    std::vector<uint32_t> burning;
    std::set<std::string> paths;
    std::vector<size_t> waitedAfter;  // count-down ticks seen when a wait for the printer began
  } phases;
  CRenovaFn fn;
  ASSERT_TRUE(Prepare(fn));
  fn.m_bSilent = true;  // the window's count-down is off; the phases are not
  fn.m_pPhaseView = &phases;
  ASSERT_TRUE(WriteMain(fn));
  // Running totals of 64512, 129024 and 150000.
  ASSERT_EQ(phases.sent.size(), 3u);  // 150000 bytes in blocks of 64512
  EXPECT_EQ(phases.sent.front(), std::make_pair(64512u, 150000u));
  EXPECT_EQ(phases.sent.back(), std::make_pair(150000u, 150000u));
  // Burning starts at 8 (5 + 3) and ends at 0.
  EXPECT_EQ(phases.burning.front(), 8u);
  EXPECT_EQ(phases.burning.back(), 0u);
  EXPECT_EQ(phases.paths, std::set<std::string>{p->DevicePath()});
  EXPECT_TRUE(view.CountDown().empty());
  // The printer printed at once after its burn: no wait for it was reported.
  EXPECT_TRUE(phases.waitedAfter.empty());

  // A printer still burning when the count-down ends: the wait for it is reported after the
  // last tick, and the write still ends well.
  p->Unplug();
  sim::PrinterConfig slow;
  slow.model = 40;
  slow.serial = "SLOW";
  // This printer takes 30000 ms to burn.
  slow.burnMs = 30000;
  sim::Printer* q = bus->Add(slow);
  // Clears everything the first write recorded.
  phases = {};
  CRenovaFn fn2;
  ASSERT_TRUE(Prepare(fn2));
  fn2.m_pPhaseView = &phases;
  ASSERT_TRUE(WriteMain(fn2));
  // Exactly one wait, begun after every burning tick had been reported.
  EXPECT_EQ(phases.waitedAfter, std::vector<size_t>{phases.burning.size()});
  EXPECT_EQ(phases.burning.back(), 0u);
  EXPECT_EQ(q->FwVersion(), "2.00");
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// Every write kind crossed with every fault the emulator can put into every phase of it: result
// 11 only when the printer holds the intended image, 11 or 12 with the matching outcome in every
// row, and never a wait past the budget. Main firmware goes through the windowless update; the
// controller-board and USB-controller images through the write alone, whose success counts as 11.
// Read time-outs pass on the virtual clock (the bus below knows when no answer can come).
TEST_F(RenovaFlashTest, FaultMatrixOfTheWindowlessUpdate) {
  struct Phase {
    const char* name;
    FlashStep step;
    uint32_t nth;
  };
  // Phases shared by several kinds.
  const Phase burn{"burn", FlashStep::kBurn, 1}, reopen{"reopen", FlashStep::kReopen, 1},
      versionRead{"final version read", FlashStep::kVersionRead, 1},
      restart{"restart", FlashStep::kRestart, 1};
  // nth counts occurrences of a step; a 150000-byte image goes as three data blocks (64512 + 64512
  // + 20976).
  const std::vector<Phase> secondGen = {{"announce", FlashStep::kAnnounce, 1},
                                        {"first data block", FlashStep::kDataBlock, 1},
                                        {"second data block", FlashStep::kDataBlock, 2},
                                        {"last data block", FlashStep::kDataBlock, 3},
                                        {"end of data", FlashStep::kEndOfData, 1},
                                        {"register set-up", FlashStep::kRegister, 1},
                                        burn,
                                        reopen,
                                        versionRead,
                                        restart};
  const std::vector<Phase> firstGen = {{"write start", FlashStep::kExtStart, 1},
                                       {"first data block", FlashStep::kExtData, 1},
                                       {"last data block", FlashStep::kExtData, 3},
                                       {"write end", FlashStep::kExtEnd, 1},
                                       burn,
                                       reopen,
                                       versionRead,
                                       restart};
  // No register set-up, version read or restart phases are listed for the controller board.
  const std::vector<Phase> board = {{"announce", FlashStep::kAnnounce, 1},
                                    {"first data block", FlashStep::kDataBlock, 1},
                                    {"last data block", FlashStep::kDataBlock, 3},
                                    {"end of data", FlashStep::kEndOfData, 1},
                                    burn,
                                    reopen};
  // 1000 bytes in blocks of 64: the sixteenth is the last.
  const std::vector<Phase> usbController = {{"announce", FlashStep::kAnnounce, 1},
                                            {"first data block", FlashStep::kDataBlock, 1},
                                            {"last data block", FlashStep::kDataBlock, 16},
                                            {"end of data", FlashStep::kEndOfData, 1},
                                            burn,
                                            reopen};
  // The result of each faulted row: by phase, one digit a fault in the order of `faults`
  // below, 1 for 11 and 2 for 12. Where the image is complete, 12 says that the new firmware
  // could not be shown to run: the printer stays busy, is gone, reports an error, or its
  // version could not be read back (a single failed read is tried again).
  using Expected = std::map<std::string, std::string>;
  // Example: "write start" = "2222221" means every fault gives 12 except the seventh, error state,
  // which gives 11. Burn rows of the main-image kinds have nine digits because the two version
  // faults run only there.
  const Expected firstGenResults = {
      {"write start", "2222221"},
      {"first data block", "2111221"},
      {"last data block", "2111221"},
      {"write end", "1111221"},
      {"burn", "211122222"},
      {"reopen", "1111222"},
      {"final version read", "1111121"},
      {"restart", "1111111"},
  };
  const Expected secondGenResults = {
      {"announce", "2222221"},
      {"first data block", "2222221"},
      {"second data block", "2222221"},
      {"last data block", "2222221"},
      {"end of data", "1111221"},
      {"register set-up", "2111221"},
      {"burn", "211122222"},
      {"reopen", "1111222"},
      {"final version read", "1111121"},
      {"restart", "1111111"},
  };
  const Expected codeAndTableResults = {
      {"announce", "2222221"},
      {"first data block", "2222221"},
      {"second data block", "2222221"},
      {"last data block", "2222221"},
      {"end of data", "2222221"},
      {"register set-up", "2111221"},
      {"burn", "211122222"},
      {"reopen", "1111222"},
      {"final version read", "1111121"},
      {"restart", "1111111"},
  };
  const Expected boardResults = {
      {"announce", "2222221"},
      {"first data block", "2111221"},
      {"last data block", "2111221"},
      {"end of data", "1111221"},
      {"burn", "1111221"},
      {"reopen", "1111221"},
  };
  const Expected usbControllerResults = {
      {"announce", "2222221"},
      {"first data block", "2222221"},
      {"last data block", "2222221"},
      {"end of data", "1111221"},
      {"burn", "2111222"},
      {"reopen", "1111222"},
  };
  struct Kind {
    const char* name;
    uint32_t model;
    const char* ini;
    uint8_t writeKind;  // kKindMain: the windowless update; otherwise the write alone
    const std::vector<Phase>* phases;
    const Expected* results;
  } kinds[] = {
      {"first generation", 10, "WriteType=0\n", kKindMain, &firstGen, &firstGenResults},
      {"second generation", 40, "", kKindMain, &secondGen, &secondGenResults},
      {"second generation with code and table", 40, "CodeName=code.bin\nTableName=table.bin\n",
       kKindMain, &secondGen, &codeAndTableResults},
      {"controller board (data kind 3)", 50, "", kKindController, &board, &boardResults},
      {"USB controller (data kind 6)", 40, "", kKindCypress, &usbController, &usbControllerResults},
  };
  struct Fault {
    const char* name;
    FaultMode mode;
    bool versionAtBurn;  // only where a burn can leave a version to read back
  } faults[] = {
      {"unplug", FaultMode::kUnplug, false},
      {"stall", FaultMode::kNoAnswer, false},
      {"garbled answer", FaultMode::kGarble, false},
      {"short answer", FaultMode::kCut, false},
      {"busy for ever", FaultMode::kBusyForEver, false},
      {"never back", FaultMode::kNeverBack, false},
      {"error state", FaultMode::kErrorState, false},
      {"old version after burn", FaultMode::kOldVersion, true},
      {"other version after burn", FaultMode::kOtherVersion, true},
  };
  // Longest an update may take in protocol time: one busy wait at the write's limit, plus the
  // open tries, the count-down, a relink budget and the version read around it.
  constexpr uint64_t kBudgetMs = kFlashBusyLimitMs + 5 * 60 * 1000;
  // One settled backend for all rows.
  Backend* backend = SettledBus();
  // The USB-controller image carries its version "C200" at offset 70, as the cy.bin files above
  // do.
  std::vector<uint8_t> code(70000, 0xC0), table(300, 0x7A), usb(1000, 0x5C);
  std::copy_n("C200", 4, usb.begin() + 70);
  // Numbers each row's printer serial, so every row adds a distinct printer.
  int rows = 0;
  std::map<std::string, std::map<uint32_t, int>> byFault;
  std::map<std::string, int64_t> realMsByFault;
  std::map<uint32_t, int> byResult;
  uint64_t longest = 0;
  std::string longestRow;
  // Without a phase and fault: the same update undisturbed, which must succeed.
  auto run = [&](const Kind& k, const Phase* ph, const Fault* f) {
    const std::string fault = f ? f->name : "no fault";
    const std::string label = std::string(k.name) + " / " + (ph ? ph->name : "-") + " / " + fault;
    SCOPED_TRACE(label);
    sim::Printer* p = Add(k.model, "FM" + std::to_string(rows++));
    ASSERT_NE(p, nullptr);
    Config(k.model, k.ini);
    dir.Write("code.bin", code.data(), code.size());
    dir.Write("table.bin", table.data(), table.size());
    dir.Write("usb.bin", usb.data(), usb.size());
    // The budget is checked on the virtual clock; real time is gathered only for the printed
    // summary.
    const uint64_t started = clock.NowMs();
    const auto realStarted = std::chrono::steady_clock::now();
    uint32_t r = 0;
    if (k.writeKind == kKindMain) {
      // For main firmware the fault is armed before the windowless update, which does its own
      // preparation.
      if (f) p->FailFlashAt(ph->step, ph->nth, f->mode);
      RenovaCommandLine cl;
      RenovaReport rep;
      r = RunSilentMode(dir.Path(), cl, nullptr, backend, &rep);
      // The outcome must agree with the result: kUpdated with 11, kWriteFailed otherwise.
      EXPECT_EQ(rep.outcome, r == 11 ? RenovaOutcome::kUpdated : RenovaOutcome::kWriteFailed);
    } else {
      CRenovaFn fn;
      fn.m_pBackend = backend;
      ASSERT_TRUE(Prepare(fn));
      fn.m_bSilent = true;
      // For the other kinds the fault is armed after Prepare, so the preparation's exchanges are
      // not hit.
      if (f) p->FailFlashAt(ph->step, ph->nth, f->mode);
      const std::string file = dir.File(k.writeKind == kKindCypress ? "usb.bin" : "fw.bin");
      // A wait of 8; success counts as 11 and failure as 12.
      r = fn.DoWriteFlash({static_cast<WriteKind>(k.writeKind), k.model, k.model, file, "",
                           fn.m_set.writeType, 8})
              ? 11
              : 12;
    }
    const uint64_t took = clock.NowMs() - started;
    realMsByFault[fault] += std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - realStarted)
                                .count();
    byResult[r]++;
    byFault[fault][r]++;

    EXPECT_LE(took, kBudgetMs);
    if (took > longest) {
      longest = took;
      longestRow = label;
    }
    if (!f) {
      EXPECT_EQ(r, 11u);
    } else {
      const std::string& digits = k.results->at(ph->name);
      // f points into faults, so the difference is the fault's index and picks its digit.
      const size_t i = static_cast<size_t>(f - faults);
      ASSERT_LT(i, digits.size());
      EXPECT_EQ(r, digits[i] == '1' ? 11u : 12u);
    }
    auto images = p->Images();
    bool holds = !images.empty() && images.back().complete;
    if (k.writeKind == kKindCypress)
      holds = holds && images.back().data == usb && p->UsbControllerVersion() == "C200";
    else if (k.writeKind == kKindController)
      holds = holds && images.back().data == image && p->Stats().burns > 0;
    else
      holds = holds && images.back().data == image && p->FwVersion() == "2.00";
    // 11 is allowed only when the printer holds the intended image: complete, equal bytes, and the
    // new version (for the controller board, at least one burn).
    EXPECT_TRUE(r != 11 || holds) << "reported as updated, printer has " << p->FwVersion();
    p->NeverComeBack();
  };
  const auto realStart = std::chrono::steady_clock::now();
  for (const Kind& k : kinds) {
    run(k, nullptr, nullptr);
    // Each kind first runs undisturbed, then once per phase and fault. The version faults run only
    // at the burn of main-image kinds.
    for (const Phase& ph : *k.phases)
      for (const Fault& f : faults)
        if (!f.versionAtBurn || (ph.step == FlashStep::kBurn && k.writeKind == kKindMain))
          run(k, &ph, &f);
  }
  const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - realStart)
                          .count();
  // Summary of rows, results per fault and the longest row in protocol time.
  std::printf("fault matrix: %d rows in %lld ms real time\n", rows, static_cast<long long>(realMs));
  for (auto& [fault, results] : byFault) {
    std::printf("  %-26s", fault.c_str());
    for (auto [r, n] : results) std::printf(" result %u: %d", r, n);
    std::printf(" (%lld ms real)\n", static_cast<long long>(realMsByFault[fault]));
  }
  for (auto [r, n] : byResult) std::printf("  all rows: result %u: %d\n", r, n);
  std::printf("  longest row: %llu s protocol time (%s)\n",
              static_cast<unsigned long long>(longest / 1000), longestRow.c_str());
}

}  // namespace
}  // namespace kovo
