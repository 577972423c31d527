#pragma once
// The print core: carries one job's bytes unchanged to one printer, block by block under the
// I/O right; reads the printer's status between blocks (at most once a statusEveryMs) and when a
// write stalls; waits out printer errors (the reason and message to the spooler, the error to
// the job owner's monitor, whose answer may cancel the job); relinks a printer that left; and
// reports through a JobReporter (job_report.h). The CUPS backend and the Printer Application are
// thin shells around RunPrintJob: each opens nothing itself, implements JobReporter in its
// spooler's terms, and maps the JobEnd to its spooler's job state.
//
//   kovo::print::PrintJobSettings s;
//   kovo::print::ParseDeviceUri("kovo://usb/P-450?serial=S1", &s.uri);
//   MyReporter reporter;                       // JobReporter in the spooler's terms
//   kovo::print::JobCancel cancel;             // Request() from IPP Cancel-Job or SIGTERM
//   JobEnd end = kovo::print::RunPrintJob(s, kovo::print::JobInput::File(path), reporter,
//                                         monitor /* or nullptr */, &cancel);
//
// One job per call; calls on different threads are independent (nothing global is touched, no
// signal is installed). Blocking: the call returns when the job has ended.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "printcore/device_uri.h"
#include "printcore/job_monitor.h"
#include "printcore/job_report.h"

namespace kovo::print {

// A spooler's request to drain the job's output (CUPS's side channel). While one is pending the
// core answers it as soon as its input has nothing more to give at once and the printer has
// taken everything read; at the job's end it answers whatever is still pending.
class DrainRequests {
 public:
  virtual ~DrainRequests() = default;
  virtual bool Pending() const = 0;
  // Readable while a request is pending, so that a wait for input can watch it.
  virtual int WakeFd() const = 0;
  virtual void Answer(bool drained) = 0;
};

// The pages the spooler has counted for the job (its filters see them; the core does not).
struct PageCount {
  uint32_t done = 0;
  uint32_t total = 0;  // 0: unknown
};

struct PrintJobSettings {
  DeviceUri uri;
  uint32_t model = 0;  // 0: from the attached printer's identifiers
  uint32_t blockBytes = 0x10000;
  uint32_t writeStallMs = 2000;   // a write that takes this long is a stall (real time)
  uint32_t statusEveryMs = 1000;  // status read between blocks at most this often (real time)
  uint32_t errorPollMs = 1000;    // protocol ms between status reads while an error stands
  uint32_t findTries = 12;        // attempts to find an attached printer, errorPollMs x 5 apart
  DrainRequests* drain = nullptr;
  // Asked with each status read and at the end; the job's page counts for the reports and the
  // monitor's page counter.
  std::function<PageCount()> pages;
};

// Where the job's bytes come from: a descriptor the caller keeps (read to its end, not closed)
// or a file the core opens. A file is sent `copies` times, the monitor's copy counter following;
// a descriptor's stream is sent once (whoever wrote it made the copies).
struct JobInput {
  int fd = -1;
  std::string path;
  uint32_t copies = 1;
  static JobInput Descriptor(int fd) { return {fd, {}, 1}; }
  static JobInput File(std::string path, uint32_t copies = 1) {
    return {-1, std::move(path), copies ? copies : 1};
  }
};

// A request from outside to stop the job (IPP Cancel-Job, SIGTERM). The core honours it at the
// next block boundary and in each of its waits, then releases the printer, tells the monitor,
// clears its reasons and returns kStopped. Request() is async-signal-safe.
class JobCancel {
 public:
  void Request() { m_requested.store(true); }
  bool Requested() const { return m_requested.load(); }
  const std::atomic<bool>* Flag() const { return &m_requested; }

 private:
  std::atomic<bool> m_requested{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "Request() runs in signal handlers");
};

// The reason a device error code stands for.
Reason ReasonOfError(uint32_t errorCode);

JobEnd RunPrintJob(const PrintJobSettings& settings, const JobInput& input, JobReporter& reporter,
                   JobMonitor* monitor = nullptr, const JobCancel* cancel = nullptr);

}  // namespace kovo::print
