/*
 * Turns the print core's reports into cupsd's standard-error lines through the m_out callback and,
 * when a side channel was given, keeps the printer's state there too. SetReasons and Facts both
 * update the shared reason set or connected flag and then call UpdateSideChannel, which derives
 * the state bits through SideChannelState. CupsExitStatus maps how a job ended to the backend's
 * exit status.
 */
#include "cupsdriver/cups_reporter.h"

#include <cups/backend.h>
#include <cups/sidechannel.h>

#include "cupsdriver/side_channel.h"

namespace kovo::cups {

std::string CupsReasonKeyword(print::Reason r) {
  return std::string(print::ReasonKeyword(r)) + "-" + print::ReasonSeverity(r);
}

void CupsReporter::SetReasons(print::ReasonSet add, print::ReasonSet remove) {
  // Removals go out before additions, so a reason in both sets is printed as removed and then
  // added, yet it stays out of m_reasons because ~remove is applied last.
  for (print::Reason r : print::kAllReasons)
    if (remove & print::Bit(r)) m_out("STATE: -" + CupsReasonKeyword(r));
  for (print::Reason r : print::kAllReasons)
    if (add & print::Bit(r)) m_out("STATE: +" + CupsReasonKeyword(r));
  m_reasons = (m_reasons | add) & ~remove;
  UpdateSideChannel();
}

void CupsReporter::SetMessage(const std::string& text) {
  m_out("INFO: " + text);
}

void CupsReporter::Supplies(const std::vector<print::Supply>& supplies) {
  if (supplies.empty()) return;
  std::string colors, levels, lows, highs, names, types;
  // Each supply adds one entry to all six lists, so the n-th entries of every attribute describe
  // the same supply.
  for (const print::Supply& s : supplies) {
    const char* comma = names.empty() ? "" : ",";
    colors += comma + s.color;
    levels += comma + std::to_string(s.level);
    lows += comma + std::to_string(s.lowLevel);
    // The high level is always 100 for every supply.
    highs += comma + std::string("100");
    // The value is one of cupsd's option words: no blank, quote or comma of its own.
    std::string name;
    for (char c : s.name)
      name += (c == ' ' || c == ',' || c == '"' || c == '\'' || c == '\\') ? '_' : c;
    names += comma + name;
    types += comma + s.type;
  }
  // One line carries all six attributes, e.g. two supplies give "marker-levels=80,15".
  m_out("ATTR: marker-colors=" + colors + " marker-high-levels=" + highs +
        " marker-levels=" + levels + " marker-low-levels=" + lows + " marker-names=" + names +
        " marker-types=" + types);
}

void CupsReporter::Facts(const print::PrinterFacts&) {
  // The core reports what the printer says once it has reached it.
  m_connected = true;
  UpdateSideChannel();
}

void CupsReporter::UpdateSideChannel() {
  if (!m_sideChannel) return;
  // An offline reason overrides the connection that Facts recorded.
  const bool connected = m_connected && !(m_reasons & print::Bit(print::Reason::kOffline));
  m_sideChannel->SetConnected(connected);
  m_sideChannel->SetState(SideChannelState(m_reasons, connected));
}

int SideChannelState(print::ReasonSet reasons, bool connected) {
  using print::Bit;
  using print::Reason;
  // Not connected reports offline alone, with no other bits.
  if (!connected) return CUPS_SC_STATE_OFFLINE;
  int state = CUPS_SC_STATE_ONLINE;
  // Offline is left out of the error test because the connected flag covers it; e.g. reasons
  // {kMediaEmpty}, connected, give ONLINE|ERROR|MEDIA_EMPTY.
  if (reasons & ~Bit(Reason::kOffline)) state |= CUPS_SC_STATE_ERROR;
  if (reasons & Bit(Reason::kMediaEmpty)) state |= CUPS_SC_STATE_MEDIA_EMPTY;
  if (reasons & (Bit(Reason::kMarkerSupplyEmpty) | Bit(Reason::kMarkerSupplyMissing)))
    state |= CUPS_SC_STATE_MARKER_EMPTY;
  return state;
}

void CupsReporter::Log(print::LogLevel level, const std::string& text) {
  // Every level other than kError goes out as DEBUG.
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
    // kRetry, and any value the switch does not name, ends as CUPS_BACKEND_RETRY.
    case print::JobEnd::kRetry:
      break;
  }
  return CUPS_BACKEND_RETRY;
}

}  // namespace kovo::cups
