#include "statusmon/engine/spooler.h"

#include <cups/cups.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/osversion.h"

namespace kovo {

namespace {

constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrInvalidPrinterName = 1801;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrServerUnavailable = 1722;
constexpr uint32_t kErrGeneral = 31;
constexpr size_t kMaxIppText = 1023;

// The spooler's answer to the last request as a system error code.
uint32_t LastCode() {
  // Statuses below client-error-bad-request are the successful ones and give 0; refusals and
  // authentication failures all give 5, and a missing queue's not-found gives 1801.
  const ipp_status_t s = cupsLastError();
  if (s < IPP_STATUS_ERROR_BAD_REQUEST) return 0;
  switch (s) {
    case IPP_STATUS_ERROR_NOT_FOUND:
      return kErrInvalidPrinterName;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrAccessDenied;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return kErrServerUnavailable;
    default:
      return kErrGeneral;
  }
}

std::string PrinterUri(const std::string& name) {
  // HTTP_URI_CODING_ALL percent-encodes the queue name in the path, so a name with spaces or '#'
  // still forms one resource.
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", name.c_str());
  return uri;
}

ipp_t* NewRequest(ipp_op_t op, const std::string& name) {
  ipp_t* req = ippNewRequest(op);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(name).c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return req;
}

// libcups would otherwise ask for a password on the terminal and hold the monitor there; a
// queue the user may not manage simply answers "not allowed".
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

ipp_t* DoRequest(ipp_t* req, const char* resource) {
  cupsSetPasswordCB2(NoPassword, nullptr);
  // cupsDoRequest frees the request itself; the answer, possibly null, belongs to the caller.
  return cupsDoRequest(CUPS_HTTP_DEFAULT, req, resource);
}

// Sends a request and keeps only the answer's status.
uint32_t Send(ipp_t* req, const char* resource) {
  // Only the status matters here, so the answer is deleted at once; cupsLastError still holds the
  // status afterwards.
  ippDelete(DoRequest(req, resource));
  return LastCode();
}

// The reasons a status word must not wipe out: 0 with *keep, or the code of the failed look-up.
uint32_t ReasonsToKeep(const std::string& name, std::vector<const char*>* keep) {
  ipp_t* req = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
  static const char* const kWanted[] = {"printer-state", "printer-state-reasons"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  ipp_t* answer = DoRequest(req, "/");
  // Taken before the answer is examined; a non-zero code makes the caller write nothing.
  const uint32_t code = LastCode();
  keep->clear();
  if (answer) {
    // A stopped printer is kept as "paused", so rewriting the reasons does not hide that the queue
    // was stopped.
    if (ipp_attribute_t* a = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        a && ippGetInteger(a, 0) == IPP_PSTATE_STOPPED)
      keep->push_back("paused");
    if (ipp_attribute_t* a = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(a); ++i)
        if (const char* r = ippGetString(a, i, nullptr); r && std::strcmp(r, "hold-new-jobs") == 0)
          keep->push_back("hold-new-jobs");
    ippDelete(answer);
  }
  return code;
}

struct StatusBit {
  uint32_t bit;
  const char* reason;
  const char* text;
};
// The table's order fixes the order of the reasons and of the message parts.
constexpr StatusBit kStatusBits[] = {
    {kPrinterStatusPaperJam, "media-jam-error", "Paper jam"},
    {kPrinterStatusPaperOut, "media-empty-error", "Paper out"},
    {kPrinterStatusDoorOpen, "door-open-error", "Door open"},
    {kPrinterStatusUserIntervention, "other-error", "User intervention required"},
};

// The job's error flag as a state reason: the reason of the error's status word, or "none".
const char* JobErrorReason(uint32_t errorCode) {
  // Only a word that is exactly one listed bit matches: PrinterStatusOfError(0x8000) gives the
  // paper-out bit, hence "media-empty-error"; 0 and kJobStatusClear give 0 and so "none".
  const uint32_t word = PrinterStatusOfError(errorCode);
  for (const StatusBit& b : kStatusBits)
    if (word == b.bit) return b.reason;
  return "none";
}

uint32_t SetStatusWord(const std::string& name, uint32_t word) {
  std::vector<const char*> keep;
  // If the current reasons cannot be read, nothing is written, so paused or held markers are never
  // lost.
  if (const uint32_t code = ReasonsToKeep(name, &keep); code != 0) return code;
  std::vector<const char*> reasons;
  std::string message;
  // A word with the jam and door bits gives reasons "media-jam-error" and "door-open-error" and
  // the message "Paper jam; Door open"; bits outside the table add nothing.
  for (const StatusBit& b : kStatusBits) {
    if (!(word & b.bit)) continue;
    reasons.push_back(b.reason);
    if (!message.empty()) message += "; ";
    message += b.text;
  }
  // The reasons are replaced as a whole: a paused or held queue must keep saying so.
  reasons.insert(reasons.end(), keep.begin(), keep.end());
  // With no bits and nothing kept, the list becomes "none" and the empty message clears any
  // earlier text.
  if (reasons.empty()) reasons.push_back("none");
  ipp_t* req = NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  ippAddStrings(req, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                static_cast<int>(reasons.size()), nullptr, reasons.data());
  ippAddString(req, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-state-message", nullptr,
               message.c_str());
  return Send(req, "/admin/");
}

// Text an IPP peer accepts: valid UTF-8 (other bytes become '?'), no controls, at most 1023 bytes.
std::string IppText(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte fixes the length: under 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; continuation bytes and 0xF8 and above give 0, meaning invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Refuses sequences cut off by the end of the input, the overlong two-byte leads 0xC0 and
    // 0xC1, and leads above 0xF4.
    bool ok = len != 0 && i + len <= in.size() && !(len == 2 && c < 0xC2) && !(c > 0xF4);
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      const unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      // E0 followed by less than A0 is an overlong form and ED followed by A0 or more encodes a
      // UTF-16 surrogate; both are refused.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      // F0 below 90 is overlong and F4 at 90 or above goes past U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    // An invalid sequence consumes one byte and becomes one '?', so the scan resynchronises on the
    // next byte.
    if (!ok) len = 1;
    // Output stops before a whole character, never inside a multi-byte sequence. Example:
    // "Jam\n\xFF" becomes "Jam ?".
    if (out.size() + (ok ? len : 1) > kMaxIppText) break;
    // Newline and tab become spaces; other control bytes and DEL become '?'.
    if (!ok || (len == 1 && (c < 0x20 || c == 0x7F)))
      out.push_back(c == '\n' || c == '\t' ? ' ' : '?');
    else
      out.append(in, i, len);
    i += len;
  }
  return out;
}

}  // namespace

uint32_t PrinterStatusOfError(uint32_t errorCode) {
  // 0 and kJobStatusClear mean no error; every code not listed maps to user intervention.
  switch (errorCode) {
    case 0:
    case kJobStatusClear:
      return 0;
    case 0x8000:
      return kPrinterStatusPaperOut;
    case 0x30000:
      return kPrinterStatusPaperJam;
    case 0x50001:
    case 0x50101:
      return kPrinterStatusDoorOpen;
    default:
      return kPrinterStatusUserIntervention;
  }
}

uint32_t SetPrinterStatus(const std::string& printerName, uint32_t command) {
  if (printerName.empty()) return kErrInvalidParameter;
  ipp_op_t op;
  switch (command) {
    case kSplHold:
      op = IPP_OP_HOLD_NEW_JOBS;
      break;
    case kSplRelease:
      op = IPP_OP_RELEASE_HELD_NEW_JOBS;
      break;
    case kSplPurge:
      op = IPP_OP_PURGE_JOBS;
      break;
    default:
      // Any other command is taken as a status word and written as state reasons.
      return SetStatusWord(printerName, command);
  }
  // The status word is cleared before a hold, release or purge; its result is ignored, so the
  // queue operation is sent even when the reasons cannot be updated.
  SetStatusWord(printerName, 0);
  return Send(NewRequest(op, printerName), "/admin/");
}

uint32_t SetJobStatus(const std::string& printerName, uint32_t jobId, uint32_t errorCode,
                      const std::string& statusText) {
  if (GetWindowsVersionCode() == 3) return 0;
  if (printerName.empty()) return kErrInvalidParameter;
  // The printer's reasons follow the job's error whatever the job requests below do; the result is
  // ignored.
  SetStatusWord(printerName, PrinterStatusOfError(errorCode));

  ipp_t* req = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, printerName);
  ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-state");
  // Get-Job-Attributes only checks that the job exists on this queue; its failure code, such as
  // 1801 for an unknown job, is returned before the job is touched.
  if (const uint32_t code = Send(req, "/"); code != 0) return code;

  req = NewRequest(IPP_OP_SET_JOB_ATTRIBUTES, printerName);
  ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  // The text is what lpstat shows as the job's status; the job's error flag has no CUPS
  // counterpart, so the job carries the printer's error reason instead.
  if (errorCode == kJobStatusClear) {
    // Delete-attribute values remove both texts, so a cleared job shows no stale message.
    ippAddOutOfBand(req, IPP_TAG_JOB, IPP_TAG_DELETEATTR, "job-message-from-operator");
    ippAddOutOfBand(req, IPP_TAG_JOB, IPP_TAG_DELETEATTR, "job-printer-state-message");
  } else {
    const std::string text = IppText(statusText);
    ippAddString(req, IPP_TAG_JOB, IPP_TAG_TEXT, "job-message-from-operator", nullptr,
                 text.c_str());
    ippAddString(req, IPP_TAG_JOB, IPP_TAG_TEXT, "job-printer-state-message", nullptr,
                 text.c_str());
  }
  // Sent in both branches: a cleared job gets "none".
  ippAddString(req, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-printer-state-reasons", nullptr,
               JobErrorReason(errorCode));
  return Send(req, "/jobs/");
}

uint32_t GetWriteLogLevel(const std::string& printerName) {
  if (printerName.empty()) return 0;
  // Accepts a decimal that fits 32 bits after trimming spaces, tabs and a trailing CR: " 3\r"
  // gives 3, while "", "-1", "3x" and 4294967296 are refused. The '-' test is needed because
  // strtoul would wrap "-1" to a large value.
  auto number = [](std::string_view v, uint32_t* out) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
      v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    const std::string t(v);
    char* end = nullptr;
    const unsigned long n = std::strtoul(t.c_str(), &end, 10);
    if (t.empty() || t[0] == '-' || *end != '\0' || n > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  };

  // "lpadmin -o WriteLog=N" changes the default of the queue's PPD option of that name; CUPS
  // drops the value when the PPD has no such option, so the queue attribute
  // ("lpadmin -o WriteLog-default=N") is the fall-back.
  std::string resource = "/printers/";
  // Characters other than letters, digits, '-', '_' and '.' are percent-encoded, so "My Printer"
  // asks for "/printers/My%20Printer.ppd".
  for (unsigned char c : printerName) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      resource += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      resource += esc;
    }
  }
  resource += ".ppd";
  // An anonymous in-memory file receives the PPD from cupsGetFd, is rewound and read back, up to
  // about 4 MiB; if it cannot be created the PPD step is skipped.
  const int fd = memfd_create("kovo-ppd", MFD_CLOEXEC);
  if (fd >= 0) {
    std::string ppd;
    if (cupsGetFd(CUPS_HTTP_DEFAULT, resource.c_str(), fd) == HTTP_STATUS_OK &&
        lseek(fd, 0, SEEK_SET) == 0) {
      constexpr size_t kMaxPpd = size_t{4} << 20;
      char buf[8192];
      ssize_t k;
      while (ppd.size() < kMaxPpd && (k = read(fd, buf, sizeof buf)) > 0)
        ppd.append(buf, static_cast<size_t>(k));
    }
    close(fd);
    static constexpr std::string_view kKey = "*DefaultWriteLog:";
    // The first "*DefaultWriteLog:" line whose value parses wins; a line with a bad value does not
    // stop the scan.
    for (size_t at = 0; at < ppd.size();) {
      size_t eol = ppd.find('\n', at);
      if (eol == std::string::npos) eol = ppd.size();
      const std::string_view line(ppd.data() + at, eol - at);
      uint32_t level = 0;
      if (line.substr(0, kKey.size()) == kKey && number(line.substr(kKey.size()), &level))
        return level;
      at = eol + 1;
    }
  }

  // Reached when the PPD could not be fetched or holds no usable default; a missing queue, a
  // missing option or an unparseable value all give 0.
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printerName.c_str(), nullptr);
  if (!dest) return 0;
  uint32_t level = 0;
  if (const char* v = cupsGetOption("WriteLog", dest->num_options, dest->options))
    if (!number(v, &level)) level = 0;
  cupsFreeDests(1, dest);
  return level;
}

}  // namespace kovo
