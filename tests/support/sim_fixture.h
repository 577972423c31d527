#pragma once
// Emulated printers for tests. SimBus starts an in-process emulator on a fresh temporary
// virtual bus folder and points KOVO_SIMBUS at it for the life of the object (the previous value
// is restored afterwards). SimBusTest wraps it as a GoogleTest fixture.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "printersim/printersim.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {

class SimBus {
 public:
  // clock: passed to the emulator (nullptr: the process clock at start).
  explicit SimBus(Clock* clock = nullptr);
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  const std::string& Dir() const { return m_dir.Path(); }
  sim::Server& Server() { return *m_server; }
  // Adds a printer; fails the current test (and returns nullptr) when it cannot.
  sim::Printer* Add(const sim::PrinterConfig& cfg);
  sim::Printer* Add(uint32_t model, const std::string& serial = "SIM0001",
                    const std::string& fw = "1.00");

 private:
  TempDir m_dir;
  std::unique_ptr<sim::Server> m_server;
  std::string m_oldEnv;
  bool m_hadEnv = false;
};

// Fixture: bus() is ready in every test; printers are added by the test.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override { m_bus = std::make_unique<SimBus>(); }
  void TearDown() override { m_bus.reset(); }
  SimBus& bus() { return *m_bus; }

 private:
  std::unique_ptr<SimBus> m_bus;
};

}  // namespace kovo::test
