/*
 * Sets up one emulator per SimBus: the constructor saves KOVO_SIMBUS, points it at the fresh
 * folder and starts the server there, and the destructor undoes both.
 */
#include "tests/support/sim_fixture.h"

#include <cstdlib>

namespace kovo::test {

SimBus::SimBus(Clock* clock) : m_dir("simbus"), m_server(std::make_unique<sim::Server>(clock)) {
  if (const char* old = getenv("KOVO_SIMBUS")) {
    m_hadEnv = true;
    m_oldEnv = old;
  }
  setenv("KOVO_SIMBUS", m_dir.Path().c_str(), 1);
  std::string err;
  // A failed start fails the test, but the object is still built.
  if (!m_server->Start(m_dir.Path(), &err)) ADD_FAILURE() << "emulator did not start: " << err;
}

SimBus::~SimBus() {
  // The server goes first, while the folder and the variable still point at it.
  m_server.reset();
  if (m_hadEnv) {
    setenv("KOVO_SIMBUS", m_oldEnv.c_str(), 1);
  } else {
    unsetenv("KOVO_SIMBUS");
  }
}

sim::Printer* SimBus::Add(const sim::PrinterConfig& cfg) {
  std::string err;
  sim::Printer* p = m_server->AddPrinter(cfg, &err);
  if (!p) ADD_FAILURE() << "cannot add printer " << cfg.serial << ": " << err;
  return p;
}

sim::Printer* SimBus::Add(uint32_t model, const std::string& serial, const std::string& fw) {
  sim::PrinterConfig cfg;
  cfg.model = model;
  cfg.serial = serial;
  cfg.fwVersion = fw;
  return Add(cfg);
}

}  // namespace kovo::test
