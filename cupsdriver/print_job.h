#pragma once
// The backend's job: carries a job's bytes unchanged to one printer, block by block under the
// I/O right, watches the printer's status between blocks and when a write stalls, and tells
// CUPS (and the user's monitor, when there is one) what it finds.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cupsdriver/device_uri.h"

namespace kovo::cups {

// CUPS's backend exit statuses.
enum BackendStatus : int {
  kBackendOk = 0,
  kBackendFailed = 1,
  kBackendCancel = 5,
  kBackendRetry = 6,
};

// The user's monitor, as the job sees it. Every call may block on the monitor; a monitor that
// has gone away answers as if there were none.
class JobMonitor {
 public:
  virtual ~JobMonitor() = default;
  // The printer is open: its model and device path (empty for a network printer).
  virtual void Begin(uint32_t model, const std::string& devicePath) = 0;
  // A job event (printing status, reconnecting, ...).
  virtual void Event(uint32_t code, int64_t value) = 0;
  // A device error; the user's choice of option, or -1 when nobody was asked.
  virtual int64_t Error(uint32_t errorCode) = 0;
  // The job is over (printed, cancelled or given back to CUPS).
  virtual void End() = 0;
};

struct JobSettings {
  DeviceUri uri;
  uint32_t model = 0;  // 0: from the attached printer's identifiers
  uint32_t blockBytes = 0x10000;
  uint32_t writeStallMs = 2000;   // a write that takes this long is a stall (real time)
  uint32_t statusEveryMs = 1000;  // status read between blocks at most this often (real time)
  uint32_t errorPollMs = 1000;    // protocol ms between status reads while an error stands
  uint32_t findTries = 12;        // attempts to find an attached printer, errorPollMs x 5 apart
};

// Lines for CUPS ("STATE: +media-empty-error", "INFO: ...", "DEBUG: ..."), without the line end.
using CupsLine = std::function<void(const std::string&)>;

// The printer-state-reasons keyword of a device error code.
const char* ReasonOfError(uint32_t errorCode);

// Runs the job from fd to the printer. Returns a BackendStatus.
int RunPrintJob(const JobSettings& settings, int inputFd, JobMonitor* monitor, const CupsLine& out);

// One listing line per attached printer (CUPS's backend listing form), and one for entering a
// network printer by hand.
std::vector<std::string> ListPrinters();

}  // namespace kovo::cups
