#pragma once
// The monitor's view of the spooler queue: hold, release and purge, the printer's status word,
// the job's status text, and the queue's "WriteLog" setting. CUPS over IPP stands in:
//   hold/release -> Hold-New-Jobs / Release-Held-New-Jobs: pausing a CUPS queue would stop the
//                   job that is printing and print it again later
//   status word  -> printer-state-reasons (plus "paused" while stopped and "hold-new-jobs"
//                   while held) and printer-state-message
//   job text     -> the job's job-printer-state-message (lpstat's "Status:") and
//                   job-message-from-operator (both removed for 0x800)
//   job error    -> the job's job-printer-state-reasons: the error's reason, or "none"
// Results are system error codes: 0, 87 (no name), 1801 (no such queue), 5 (not allowed),
// 1722 (spooler not reachable), 31 (any other failure).

#include <cstdint>
#include <string>

namespace kovo {

// Commands: the queue takes no new job while held; the job that is printing goes on.
inline constexpr uint32_t kSplHold = 1;
inline constexpr uint32_t kSplRelease = 2;
inline constexpr uint32_t kSplPurge = 3;

// Printer status words.
inline constexpr uint32_t kPrinterStatusPaperJam = 0x8;
inline constexpr uint32_t kPrinterStatusPaperOut = 0x10;
inline constexpr uint32_t kPrinterStatusUserIntervention = 0x100000;
inline constexpr uint32_t kPrinterStatusDoorOpen = 0x400000;

// Error code that clears the status word and removes the job's text.
inline constexpr uint32_t kJobStatusClear = 0x800;

// command 1, 2, 3: the status is cleared, then the queue is held, released or purged. Any other
// value is set as the status word.
uint32_t SetPrinterStatus(const std::string& printerName, uint32_t command);

// Sets the status word from the error code, then the job's text (nothing at all under Windows
// version code 3). The job is left alone when it cannot be read.
uint32_t SetJobStatus(const std::string& printerName, uint32_t jobId, uint32_t errorCode,
                      const std::string& statusText);

// The status word an error code stands for.
uint32_t PrinterStatusOfError(uint32_t errorCode);

// The queue's "WriteLog" option: the default of the queue PPD's WriteLog option (lpadmin -p
// QUEUE -o WriteLog=N), else the queue attribute (-o WriteLog-default=N); 0 when it is missing
// or not a number.
uint32_t GetWriteLogLevel(const std::string& printerName);

}  // namespace kovo
