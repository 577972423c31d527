#pragma once
// A printer on the virtual bus, a real CUsbLink and CVelCmd on it, and a stepped virtual clock
// that also fires the emulator's timers, so relinks and busy periods cost no real time.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "tests/support/sim_fixture.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo::test {

// Forwards to the stepped clock and lets a test act on each protocol sleep.
class HookClock final : public Clock {
 public:
  explicit HookClock(sim::SteppedClock& inner) : m_inner(inner) {}
  void SleepMs(uint32_t ms) override {
    m_inner.SleepMs(ms);
    if (onSleep) onSleep(ms);
  }
  uint64_t NowMs() override { return m_inner.NowMs(); }
  void WallTime(int64_t* sec, int64_t* usec) override {
    if (frozenWall) {
      *sec = 1767225600;
      *usec = 0;
      return;
    }
    m_inner.WallTime(sec, usec);
  }

  std::function<void(uint32_t ms)> onSleep;
  bool frozenWall = false;  // a wall clock that was set back and stands still

 private:
  sim::SteppedClock& m_inner;
};

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scoped = std::make_unique<ScopedClock>(&m_hook);
    m_bus = std::make_unique<SimBus>(&m_clock);
    m_clock.Attach(&m_bus->Server());
    m_backend = MakeSimBusBackend(m_bus->Dir());
  }
  void TearDown() override {
    Close();
    m_clock.Detach(&m_bus->Server());
    m_bus.reset();
    m_scoped.reset();
  }

  // Adds a printer and opens a link and command object on it.
  sim::Printer* Open(const sim::PrinterConfig& cfg, Program program = Program::kUpdater) {
    Close();
    sim::Printer* p = m_bus->Add(cfg);
    if (!p) return nullptr;
    link = std::make_unique<CUsbLink>(m_backend.get());
    // Faults that withhold bytes end within these (real) time-outs.
    link->SetTimeOut(300, 300);
    EXPECT_EQ(link->OpenUsbByLink(p->DevicePath()), kOpenOk);
    EXPECT_EQ(link->m_dwModelSN, cfg.model);
    cmd = std::make_unique<CVelCmd>(program);
    cmd->SetLink(link.get());
    cmd->m_bAlign64 = cfg.model < 19;
    return p;
  }
  sim::Printer* Open(uint32_t model, Program program = Program::kUpdater) {
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = "P" + std::to_string(++m_serial);
    return Open(cfg, program);
  }
  void Close() {
    cmd.reset();
    link.reset();
  }

  // Requests of RESET_PRINTER with parameter 2 ("go on") that the printer received.
  static uint32_t GoOnResets(const sim::Printer& p) {
    uint32_t n = 0;
    for (const sim::ReceivedFrame& f : p.Frames())
      if (f.cmd == RESET_PRINTER && !f.params.empty() && f.params[0] == 2) ++n;
    return n;
  }
  static uint32_t AlertQueries(const sim::Printer& p) {
    uint32_t n = 0;
    for (const sim::ReceivedFrame& f : p.Frames())
      if (f.cmd >= 0x0403 && f.cmd <= 0x040A) ++n;
    return n;
  }

  sim::SteppedClock m_clock;
  HookClock m_hook{m_clock};
  std::unique_ptr<ScopedClock> m_scoped;
  std::unique_ptr<SimBus> m_bus;
  std::unique_ptr<Backend> m_backend;
  std::unique_ptr<CUsbLink> link;
  std::unique_ptr<CVelCmd> cmd;
  int m_serial = 0;
};

}  // namespace kovo::test
