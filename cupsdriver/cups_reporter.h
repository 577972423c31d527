#pragma once
// The print core's reports in CUPS's backend language: the lines on standard error that cupsd
// reads ("STATE: +media-empty-error", "INFO: ...", "DEBUG: ...", "ERROR: ...") and the exit
// statuses of backend(7).

#include <functional>
#include <string>
#include <vector>

#include "printcore/job_report.h"

namespace kovo::cups {

// One line for cupsd, without its line end.
using CupsLine = std::function<void(const std::string&)>;

class SideChannel;

// Supplies go out as "ATTR: marker-..." lines; with a side channel, the printer's state and
// whether the job is connected to it are kept there for the filters that ask.
class CupsReporter : public print::JobReporter {
 public:
  explicit CupsReporter(CupsLine out, SideChannel* sideChannel = nullptr)
      : m_out(std::move(out)), m_sideChannel(sideChannel) {}
  void SetReasons(print::ReasonSet add, print::ReasonSet remove) override;
  void SetMessage(const std::string& text) override;
  void Supplies(const std::vector<print::Supply>& supplies) override;
  void Facts(const print::PrinterFacts& facts) override;
  void Log(print::LogLevel level, const std::string& text) override;

 private:
  void UpdateSideChannel();

  CupsLine m_out;
  SideChannel* m_sideChannel;
  print::ReasonSet m_reasons = 0;
  bool m_connected = false;
};

// The side channel's state bits (cups_sc_state_t) for a set of reasons.
int SideChannelState(print::ReasonSet reasons, bool connected);

// "media-empty-error", "offline-report".
std::string CupsReasonKeyword(print::Reason r);

// The backend's exit status for how a job ended (CUPS_BACKEND_*).
int CupsExitStatus(print::JobEnd end);

}  // namespace kovo::cups
