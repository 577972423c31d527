// Choosing and opening emulated printers, proved by a real exchange with the chosen one, and
// notices as the emulator's printers come and go.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "protocol/velcmd.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"
#include "usblink/usb_link.h"

namespace kovo {
namespace {

class EmulatedDiscovery : public test::SimBusTest {
 protected:
  void SetUp() override {
    test::SimBusTest::SetUp();
    // Bus order: model 5 "z" (smaller product ID), then model 12 "a", "b".
    p5 = bus().Add(5, "z");
    b12 = bus().Add(12, "b");
    a12 = bus().Add(12, "a");
    ASSERT_TRUE(p5 && a12 && b12);
  }

  // One status request over the link; the number of such requests each printer has seen.
  static void Exchange(CUsbLink& link) {
    CVelCmd cmd;
    cmd.SetLink(&link);
    EXPECT_EQ(cmd.DoCommand0(RDS_RSS), 0x20);
  }

  test::TempDir m_locks{"disc-lock"};
  test::ScopedEnv m_lockDir{"KOVO_LOCK_DIR", m_locks.Path()};
  sim::Printer* p5 = nullptr;
  sim::Printer* a12 = nullptr;
  sim::Printer* b12 = nullptr;
};

TEST_F(EmulatedDiscovery, TheChosenPrinterAnswers) {
  struct Case {
    uint32_t model, instance, mode;
    sim::Printer** printer;
    uint32_t modelAfter;
  } cases[] = {
      // The choice rules themselves are tabled on the stand-in bus (discovery_test); here one
      // choice per enumeration mode shows that the chosen printer is the one that answers.
      {12, 2, 0x102, &b12, 12},
      {12, 1, 0x002, &p5, 5},  // another model's printer: model corrected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << "/" << c.instance << "/" << std::hex << c.mode);
    sim::Printer* want = *c.printer;
    const uint32_t before = want->CountOf(RDS_RSS);
    CUsbLink link;
    ASSERT_EQ(link.OpenUsb(c.model, c.instance, c.mode, 3), kOpenOk);
    EXPECT_EQ(link.m_szSymbolicLink, want->DevicePath());
    EXPECT_EQ(link.m_dwModelSN, c.modelAfter);
    Exchange(link);
    EXPECT_EQ(want->CountOf(RDS_RSS), before + 1);
  }
  uint32_t total = 0;
  for (sim::Printer* p : {p5, a12, b12}) total += p->CountOf(RDS_RSS);
  EXPECT_EQ(total, 2u);  // nobody else was asked
}

TEST_F(EmulatedDiscovery, UnpluggedPrinterBetweenCountAndOpen) {
  CUsbLink link;
  EXPECT_EQ(link.EnumDeviceNum(12, 0x102), 2u);
  b12->Unplug();
  EXPECT_EQ(link.OpenUsb(12, 2, 0x102, 3), kOpenNotLinked);
  EXPECT_FALSE(link.IsOpen());
  ASSERT_EQ(link.OpenUsb(12, 1, 0x102, 3), kOpenOk);
  a12->Unplug();
  // The stored path is gone: reopening fails with the link closed.
  EXPECT_EQ(link.ReOpenUsb(), kOpenNoPipe);
  EXPECT_FALSE(link.IsOpen());
  a12->Replug();
  EXPECT_EQ(link.ReOpenUsb(), kOpenOk);
  Exchange(link);
}

TEST_F(EmulatedDiscovery, NoticesFollowThePrinters) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  DeviceEvents ev;
  ev.arrived = [&](const std::string& p) {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back("arrival " + p);
    cv.notify_all();
  };
  ev.removed = [&](const std::string& p) {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back("removal " + p);
    cv.notify_all();
  };
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    return seen.size() >= n ? seen[n - 1] : std::string();
  };
  std::unique_ptr<DeviceWatch> watch = DefaultBackend().Watch(ev);
  ASSERT_NE(watch, nullptr);

  a12->Unplug();
  EXPECT_EQ(waitFor(1), "removal " + a12->DevicePath());
  a12->Replug();
  const std::string arrived = waitFor(2);
  EXPECT_EQ(arrived, "arrival " + a12->DevicePath());
  sim::Printer* fresh = bus().Add(30, "new");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(waitFor(3), "arrival " + fresh->DevicePath());

  // The path a notice gives opens that printer.
  CUsbLink link;
  ASSERT_EQ(link.OpenUsbByLink(arrived.substr(8)), kOpenOk);
  EXPECT_EQ(link.m_dwModelSN, 12u);
  Exchange(link);
  EXPECT_EQ(a12->CountOf(RDS_RSS), 1u);
}

}  // namespace
}  // namespace kovo
