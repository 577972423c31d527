#include "cupsdriver/cups_reporter.h"

#include <cups/backend.h>

namespace kovo::cups {

std::string CupsReasonKeyword(print::Reason r) {
  return std::string(print::ReasonKeyword(r)) + "-" + print::ReasonSeverity(r);
}

void CupsReporter::SetReasons(print::ReasonSet add, print::ReasonSet remove) {
  for (print::Reason r : print::kAllReasons)
    if (remove & print::Bit(r)) m_out("STATE: -" + CupsReasonKeyword(r));
  for (print::Reason r : print::kAllReasons)
    if (add & print::Bit(r)) m_out("STATE: +" + CupsReasonKeyword(r));
}

void CupsReporter::SetMessage(const std::string& text) {
  m_out("INFO: " + text);
}

void CupsReporter::Log(print::LogLevel level, const std::string& text) {
  m_out((level == print::LogLevel::kError ? "ERROR: " : "DEBUG: ") + text);
}

int CupsExitStatus(print::JobEnd end) {
  switch (end) {
    case print::JobEnd::kPrinted:
      return CUPS_BACKEND_OK;
    case print::JobEnd::kFailed:
      return CUPS_BACKEND_FAILED;
    case print::JobEnd::kCancelled:
    case print::JobEnd::kStopped:
      return CUPS_BACKEND_CANCEL;
    case print::JobEnd::kRetry:
      break;
  }
  return CUPS_BACKEND_RETRY;
}

}  // namespace kovo::cups
