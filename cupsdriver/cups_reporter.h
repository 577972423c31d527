#pragma once
// The print core's reports in CUPS's backend language: the lines on standard error that cupsd
// reads ("STATE: +media-empty-error", "INFO: ...", "DEBUG: ...", "ERROR: ...") and the exit
// statuses of backend(7).

#include <functional>
#include <string>

#include "printcore/job_report.h"

namespace kovo::cups {

// One line for cupsd, without its line end.
using CupsLine = std::function<void(const std::string&)>;

class CupsReporter : public print::JobReporter {
 public:
  explicit CupsReporter(CupsLine out) : m_out(std::move(out)) {}
  void SetReasons(print::ReasonSet add, print::ReasonSet remove) override;
  void SetMessage(const std::string& text) override;
  void Log(print::LogLevel level, const std::string& text) override;

 private:
  CupsLine m_out;
};

// "media-empty-error", "offline-report".
std::string CupsReasonKeyword(print::Reason r);

// The backend's exit status for how a job ended (CUPS_BACKEND_*).
int CupsExitStatus(print::JobEnd end);

}  // namespace kovo::cups
