#pragma once
// One use of the printer by the monitor's dialogs: a link on the job's device path and a
// command object of its own, both gone when the session ends. A job on a network port ("IP_"
// in the record's port name, or a socket:// URI) is reached by its printer name instead.

#include <cstdint>
#include <string>

#include "protocol/velcmd.h"
#include "statusmon/engine/state_info.h"
#include "usblink/usb_link.h"

namespace kovo::smon {

struct PrinterTarget {
  uint32_t model = 0;        // dwDevModelSN
  std::string symbolicLink;  // szSymbolicLink
  std::string printerName;   // szPrinterName
  std::string portNameW;     // wszPortName
  std::string logName;       // the command line's port name: the log file is named after it
  uint32_t writeLog = 0;     // the queue's WriteLog level; 0 keeps the log off
};

// The target of a job record; the log name and level come from the monitor's command line and
// the queue.
PrinterTarget TargetOf(const StateInfo& record, const std::string& cmdLinePortName,
                       uint32_t writeLog);

class PrinterSession {
 public:
  // align64: the command object pads frames to 64 bytes (the callers say when).
  PrinterSession(const PrinterTarget& target, bool align64);
  ~PrinterSession();
  PrinterSession(const PrinterSession&) = delete;
  PrinterSession& operator=(const PrinterSession&) = delete;

  // Opens (or reopens) the printer; 0 when it is open, else the link's code.
  uint32_t Open();
  void Close();
  bool IsOpen() const { return m_link.IsOpen(); }
  // The log of this session's exchanges, when the target asks for one.
  void StartLog();

  CVelCmd& Cmd() { return m_cmd; }
  CUsbLink& Link() { return m_link; }
  const PrinterTarget& Target() const { return m_target; }
  bool IsNetwork() const;

 private:
  PrinterTarget m_target;
  CUsbLink m_link;
  CVelCmd m_cmd{Program::kMonitor};
};

}  // namespace kovo::smon
