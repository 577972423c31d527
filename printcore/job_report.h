#pragma once
// What a print job tells its spooler, in structured form. The core reports through JobReporter;
// each spooler implements it in its own terms:
//
//   JobReporter call   CUPS backend (stderr lines)            Printer Application (PAPPL)
//   SetReasons         STATE: +media-empty-error / -...       papplPrinterSetReasons
//   SetMessage         INFO: text                             papplJobSetMessage
//   Progress           DEBUG: / ATTR: page counts             papplJobSetImpressionsCompleted
//   Supplies           ATTR: marker-names= marker-levels= ... papplPrinterSetSupplies
//   Facts              ATTR: / DEBUG:                         printer-firmware-version, counts
//   Log                DEBUG: text / ERROR: text              papplLogJob
//   Ended              (the exit status)                      the job's end state
//
// Calls come from the thread that runs the job, one at a time, never from a signal handler.

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::print {

// The printer-state-reasons a job may set: IPP keywords without their severity suffix.
enum class Reason : uint32_t {
  kOffline = 1u << 0,              // "offline" (report): the printer is away or cannot be reached
  kMediaEmpty = 1u << 1,           // "media-empty" (error)
  kMediaJam = 1u << 2,             // "media-jam" (error)
  kDoorOpen = 1u << 3,             // "door-open" (error)
  kOther = 1u << 4,                // "other" (error): any other printer error
  kMarkerSupplyEmpty = 1u << 5,    // "marker-supply-empty" (error): out of ribbon
  kMarkerSupplyMissing = 1u << 6,  // "marker-supply-missing" (error): no ribbon loaded
  kOutputTrayMissing = 1u << 7,    // "output-tray-missing" (error): the reject box is out
  kOutputAreaFull = 1u << 8,       // "output-area-full" (error): the reject box is full
  kInputTrayMissing = 1u << 9,     // "input-tray-missing" (error): the paper tray is out
};
// A set of reasons, one bit per Reason.
using ReasonSet = uint32_t;
constexpr ReasonSet Bit(Reason r) {
  return static_cast<ReasonSet>(r);
}
// Every reason the core knows, for walking a set.
inline constexpr Reason kAllReasons[] = {Reason::kOffline,
                                         Reason::kMediaEmpty,
                                         Reason::kMediaJam,
                                         Reason::kDoorOpen,
                                         Reason::kOther,
                                         Reason::kMarkerSupplyEmpty,
                                         Reason::kMarkerSupplyMissing,
                                         Reason::kOutputTrayMissing,
                                         Reason::kOutputAreaFull,
                                         Reason::kInputTrayMissing};
// "media-empty"; and the severity IPP gives it: "error", or "report" for kOffline.
const char* ReasonKeyword(Reason r);
const char* ReasonSeverity(Reason r);

// How far the job is. Counts are of the whole job; 0 where unknown.
struct JobProgress {
  uint64_t bytesSent = 0;   // bytes the printer has taken
  uint64_t bytesTotal = 0;  // the job's size, 0 while unknown (a stream)
  uint32_t pages = 0;       // pages (impressions) completed, where the core can count them
  uint32_t pagesTotal = 0;  // 0: unknown
};

// A supply as the printer reports it (the ribbon).
struct Supply {
  std::string name;   // "Ribbon"
  std::string type;   // IPP marker-types keyword: "ribbon-wax", "other", ...
  std::string color;  // "#RRGGBB", "none"
  // As IPP's marker-levels: percent 0..100; -1 unavailable (none loaded), -2 unknown, -3 some
  // remains but the printer does not say how much.
  int level = -2;
  int lowLevel = 10;     // percent at which the supply counts as low
  bool missing = false;  // the printer says no such supply is loaded
};

// What the printer says about itself; empty or 0 when it did not say.
struct PrinterFacts {
  uint32_t model = 0;
  std::string firmwareVersion;
  uint32_t printedCount = 0;  // the printer's own count of prints
  bool printedCountKnown = false;
};

enum class LogLevel { kDebug, kError };

// How a job ended.
enum class JobEnd {
  kPrinted,    // the printer took every byte and reported ready
  kFailed,     // the job cannot be printed (unreadable input, ...)
  kCancelled,  // cancelled at the printer's error (the user's choice or the dialog's count-down)
  kStopped,    // stopped by a cancel request from outside (IPP Cancel-Job, SIGTERM)
  kRetry,      // given back to the spooler, to be printed again from its start
};

class JobReporter {
 public:
  virtual ~JobReporter() = default;
  // Sets the reasons in `add` and clears those in `remove`. Before RunPrintJob returns, every
  // reason the core set has been cleared again, on every way out.
  virtual void SetReasons(ReasonSet add, ReasonSet remove) = 0;
  // The printer's state message in words ("Paper out (0x8000)", "Printing").
  virtual void SetMessage(const std::string& text) = 0;
  virtual void Progress(const JobProgress&) {}
  virtual void Supplies(const std::vector<Supply>&) {}
  virtual void Facts(const PrinterFacts&) {}
  virtual void Log(LogLevel level, const std::string& text) = 0;
  // Once, last: how the job ended and why, in words.
  virtual void Ended(JobEnd, const std::string&) {}
};

}  // namespace kovo::print
