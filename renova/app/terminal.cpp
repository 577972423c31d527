/*
 * Turns renova's outcomes and write progress into text on one descriptor. CliTexts looks up each
 * key in the user's language section, falls back to English, and fills %1 and %2; OutcomeSentence
 * picks the key and arguments for a report. TerminalProgress keeps a single redrawn progress line
 * on a terminal. Draw, OnPrinterDone, Interrupt and Finish share one mutex, with m_last holding
 * the text to redraw and m_drawn telling whether a line must be cleared first. Finish clears that
 * line and, off a terminal, prints only a failure's sentence.
 */
#include "renova/app/terminal.h"

#include <errno.h>
#include <unistd.h>

#include "localisation/langcode.h"
#include "model/model_table.h"
#include "renova/engine/renova_fn.h"

namespace kovo {

namespace {

// Writes the whole string, retrying when a signal interrupts write; any other error or a
// zero-length write gives up silently, leaving the rest unwritten.
void WriteAll(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Prefers the table's full name, then its short name, then the bare number, so a model the table
// lacks, say 1234, shows as "1234".
std::string ModelText(uint32_t model) {
  const ModelTable& mt = ModelTable::Updater();
  std::string name = mt.FullName(model);
  if (name.empty()) name = mt.ShortName(model);
  return name.empty() ? std::to_string(model) : name;
}

// For example, 255 gives "0xFF"; 16 bytes hold "0x", up to eight digits and the terminator.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

}  // namespace

CliTexts::CliTexts() {
  m_eng.LoadIniResource();
  m_eng.SetSection("eng");
  m_user.LoadIniResource();
  // A false result means the user's language has no section, so Get goes straight to English.
  m_userOk = m_user.SetSection(UserLanguageCode());
}

std::string CliTexts::Get(const char* key, const std::string& a, const std::string& b) const {
  // A result equal to the key counts as a miss and falls back to the English section.
  std::string t = m_userOk ? m_user.GetString(key) : key;
  if (t == key) t = m_eng.GetString(key);
  // Substituted once, left to right, so that a value holding "%2" is taken as it stands.
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    // Trace: "Got %1 of %2" with a "3" and b "7" gives "Got 3 of 7"; a '%' before any other
    // character, or at the end, is copied as it is.
    if (t[i] == '%' && i + 1 < t.size() && (t[i + 1] == '1' || t[i + 1] == '2')) {
      out += t[i + 1] == '1' ? a : b;
      ++i;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string OutcomeSentence(const CliTexts& t, const RenovaReport& r) {
  const std::string& file = r.faultFile;
  switch (r.outcome) {
    case RenovaOutcome::kUpdated:
      return t.Get("CliUpdated", r.deviceVersion.empty() ? r.imageVersion : r.deviceVersion);
    case RenovaOutcome::kUpToDate:
      return t.Get("CliUpToDate", r.deviceVersion);
    case RenovaOutcome::kVersionsReported:
      if (r.deviceVersion.empty()) return t.Get("CliImageVersion", r.imageVersion);
      return t.Get("CliVersions", r.imageVersion, r.deviceVersion);
    case RenovaOutcome::kNoIniFile: {
      if (!r.lookedIn.empty()) return t.Get("CliNoIniFile", r.lookedIn);
      // Without the list of folders looked in, the folder part of the fault path is named; a path
      // with no '/' is used whole.
      size_t slash = file.rfind('/');
      return t.Get("CliNoIniFile", slash == std::string::npos ? file : file.substr(0, slash));
    }
    case RenovaOutcome::kNoFwFile:
      return t.Get("CliNoFwFile", file);
    case RenovaOutcome::kBadImage:
      switch (r.fault) {
        case FileFault::kChecksum:
          return t.Get("CliChecksum", file);
        case FileFault::kNotRegular:
          return t.Get("CliNotRegular", file);
        case FileFault::kNvramTooLong:
          return t.Get("CliNvramTooLong", file);
        case FileFault::kUnreadable:
        case FileFault::kTooLarge:
          return t.Get("CliUnreadable", file);
        case FileFault::kNoHeader:
        case FileFault::kNone:
          break;
      }
      return t.Get("CliBadImage", file);
    case RenovaOutcome::kWrongModel:
      return t.Get("CliWrongModel", ModelText(r.model), std::to_string(r.otherModel));
    case RenovaOutcome::kOtherModel:
      return t.Get("CliOtherModel", ModelText(r.otherModel), ModelText(r.model));
    case RenovaOutcome::kNoPrinter:
      return t.Get("CliNoPrinter", ModelText(r.model));
    case RenovaOutcome::kNoVersion:
      return t.Get("CliNoVersion");
    case RenovaOutcome::kWriteFailed: {
      std::string s = t.Get("CliWriteFailed");
      // A zero code or kErrImageFile adds no hex code to the sentence.
      if (r.errCode != 0 && r.errCode != kErrImageFile) s += " (" + Hex(r.errCode) + ")";
      return s;
    }
    case RenovaOutcome::kAnotherCopy:
      return t.Get("CliAnotherCopy");
    case RenovaOutcome::kNoLock:
      return t.Get("CliNoLock", file);
    case RenovaOutcome::kBadCommandLine:
      return t.Get("CliBadParameter", file);
  }
  return "";
}

void TerminalProgress::OnWritePhase(const std::string& /*devicePath*/, uint32_t phase,
                                    uint32_t value, uint32_t total) {
  if (!m_tty) return;
  std::string line;
  switch (phase) {
    case kPhaseSearching:
      line = m_t.Get("CliWaiting");
      break;
    case kPhaseSending: {
      // The 64-bit product cannot overflow: value 3000000000 of total 4000000000 gives 75; a total
      // of 0 shows 0.
      uint32_t pct = total ? static_cast<uint32_t>(uint64_t{value} * 100 / total) : 0;
      line = m_t.Get("CliSending", std::to_string(pct)) + " - " + m_t.Get("CliDoNotUnplug");
      break;
    }
    case kPhaseBurning:
      line = m_t.Get("CliBurning", std::to_string(value)) + " - " + m_t.Get("CliDoNotUnplug");
      break;
    case kPhaseChecking:
      line = m_t.Get("CliChecking") + " - " + m_t.Get("CliDoNotUnplug");
      break;
    case kPhaseWaitingBack:
      line = m_t.Get("CliWaitingBack") + " - " + m_t.Get("CliDoNotUnplug");
      break;
    // Other phases leave the current line as it stands.
    default:
      return;
  }
  Draw(line);
}

void TerminalProgress::OnPrinterDone(const PrinterReport& r) {
  if (!m_tty) return;
  std::string line = PrinterSerial(r.devicePath) + ": " + r.versionBefore;
  const char* outcome = "CliPrinterFailed";
  // Skipped printers show no version after the arrow; one not skipped counts as updated only when
  // it reached kDone.
  if (r.skip == SkipReason::kUpToDate) {
    outcome = "CliPrinterCurrent";
  } else if (r.skip != SkipReason::kNone) {
    outcome = "CliPrinterNoVersion";
  } else {
    line += " \u2192 " + (r.versionAfter.empty() ? std::string("?") : r.versionAfter);
    if (r.phase == PrinterReport::Phase::kDone) outcome = "CliPrinterUpdated";
  }
  line += ", " + m_t.Get(outcome);
  std::lock_guard<std::mutex> lock(m_mu);
  // Above the progress line, which the next phase draws again.
  WriteAll(m_fd, (m_drawn ? "\r\033[K" : "") + line + "\n");
  // Clearing m_last lets the next Draw put the same text back, since an unchanged line is
  // otherwise skipped.
  m_last.clear();
}

void TerminalProgress::Draw(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mu);
  // An identical line is not written again, so repeated callbacks do not rewrite the terminal.
  if (line == m_last) return;
  m_last = line;
  m_drawn = true;
  // Back to the start of the line and clear it, so that a shorter text leaves nothing behind.
  WriteAll(m_fd, "\r\033[K" + line);
}

// Clears the progress line, runs the caller's write under the same lock so no progress can come
// between, then redraws the last text.
void TerminalProgress::Interrupt(const std::function<void()>& write) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_tty && m_drawn) WriteAll(m_fd, "\r\033[K");
  write();
  if (m_tty && m_drawn) WriteAll(m_fd, m_last);
}

void TerminalProgress::Finish(const std::string& sentence, bool failure) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (m_tty && m_drawn) WriteAll(m_fd, "\r\033[K");
  m_drawn = false;
  // Off a terminal only a failure's sentence is written; an empty sentence never is.
  if (sentence.empty() || !(m_tty || failure)) return;
  WriteAll(m_fd, sentence + "\n");
}

}  // namespace kovo
