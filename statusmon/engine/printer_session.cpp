/*
 * Builds a PrinterTarget from a job's state record and runs a PrinterSession on it: the
 * constructor prepares the link from the record's device path and attaches the command object,
 * Open chooses between that path and the printer name, and the destructor closes the link and
 * turns logging off. StartLog acts only when the target's log level is non-zero.
 */
#include "statusmon/engine/printer_session.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "statusmon/engine/port_resolve.h"

namespace kovo::smon {

PrinterTarget TargetOf(const StateInfo& record, const std::string& cmdLinePortName,
                       uint32_t writeLog) {
  PrinterTarget t;
  t.model = record.dwDevModelSN;
  t.symbolicLink = record.szSymbolicLink;
  t.printerName = record.szPrinterName;
  t.portNameW = record.wszPortName;
  t.logName = cmdLinePortName;
  t.writeLog = writeLog;
  return t;
}

PrinterSession::PrinterSession(const PrinterTarget& target, bool align64) : m_target(target) {
  InitMonitorLink(m_link, m_target.symbolicLink);
  // m_cmd is given m_link's address; m_link is declared before m_cmd, so it is constructed first
  // and destroyed after it.
  m_cmd.SetLink(&m_link);
  m_cmd.m_bAlign64 = align64;
}

PrinterSession::~PrinterSession() {
  Close();
  // Logging is switched off only for a session whose target enabled it.
  if (m_target.writeLog != 0) m_cmd.SetLogEnable(0, nullptr, false);
}

bool PrinterSession::IsNetwork() const {
  return IsNetworkPortName(m_target.portNameW);
}

uint32_t PrinterSession::Open() {
  // Closing first makes Open a reopen when the link is already in use.
  if (m_link.IsOpen()) m_link.CloseUsb();
  return IsNetwork() ? OpenByName(m_link, m_target.printerName) : m_link.OpenUsb();
}

void PrinterSession::Close() {
  if (m_link.IsOpen()) m_link.CloseUsb();
}

void PrinterSession::StartLog() {
  if (m_target.writeLog == 0) return;
  m_cmd.SetLogEnable(m_target.writeLog, m_target.logName.c_str(), true);
  // Said once per file for the life of the monitor, on its standard error.
  static std::mutex mu;
  // Shared by every session in the process, hence the mutex; insert's second member is true only
  // for a path not yet seen.
  static std::set<std::string> told;
  if (!m_link.Log().IsOpen()) return;
  std::lock_guard<std::mutex> lock(mu);
  if (told.insert(m_link.Log().Path()).second)
    std::fprintf(stderr, "statusmon: the printer exchanges are logged in %s\n",
                 m_link.Log().Path());
}

}  // namespace kovo::smon
