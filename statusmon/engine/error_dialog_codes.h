#pragma once
// The error codes the error dialog treats apart, and the sets its rules and OK actions match.
// Names follow the catalogue's English texts; a code may mean something near it on other tables.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "protocol/error_codes.h"
#include "usblink/usb_link.h"

namespace kovo::smon {

// Codes lo, lo + step, ... up to hi.
struct CodeSpan {
  uint32_t lo, hi, step = 1;
  CodeSpan(uint32_t code) : lo(code), hi(code) {}  // NOLINT: single codes read naturally
  CodeSpan(uint32_t first, uint32_t last, uint32_t every = 1) : lo(first), hi(last), step(every) {}
  bool Has(uint32_t c) const { return c >= lo && c <= hi && (c - lo) % step == 0; }
};

class CodeSet {
 public:
  CodeSet(std::initializer_list<CodeSpan> spans) : m_spans(spans) {}
  bool Has(uint32_t c) const {
    for (const CodeSpan& s : m_spans)
      if (s.Has(c)) return true;
    return false;
  }

 private:
  std::vector<CodeSpan> m_spans;
};

// --- Single codes (with those of protocol/error_codes.h) ---
inline constexpr uint32_t kErrTrayMissing = 0x8;
inline constexpr uint32_t kErrOffline = 0x80;
inline constexpr uint32_t kErrPaperOut = 0x8000;
inline constexpr uint32_t kErrTrayMissingAlt = 0x8008;
inline constexpr uint32_t kErrTrayMismatchVariant = 0x8014;
inline constexpr uint32_t kErrBufferUnderrun = 0x300FE;
inline constexpr uint32_t kErrHeatTableIncompatible = 0x304FE;
inline constexpr uint32_t kErrCamPlaten = 0x30501;
inline constexpr uint32_t kErrAdfCam = 0x30601;
inline constexpr uint32_t kErrBatteryLow = 0x501FE;
inline constexpr uint32_t kErrRibbonTypeMismatch = 0x80200;
inline constexpr uint32_t kErrFirmware = 30020;
inline constexpr uint32_t kErrNoSystemResources = 0x11000008;
inline constexpr uint32_t kErrLaminatorMissing = 0x1100000B;
inline constexpr uint32_t kErrBlankPage = 0x1100000C;
inline constexpr uint32_t kErrFlipperMissing = 0x1100000D;
inline constexpr uint32_t kErrTableTooOld = 0x1100000F;
// From here on the codes come from the computer, not from the printer.
inline constexpr uint32_t kHostErrorsFrom = 0x11000000;

// Transfer failures reported as error codes; the two CRC errors keep their catalogue texts.
inline constexpr uint32_t kTransportErrorFirst = 19;
inline constexpr uint32_t kTransportErrorLast = 97;
inline bool IsTransportError(uint32_t code) {
  return code >= kTransportErrorFirst && code <= kTransportErrorLast;
}
inline bool ShowsAsTransportError(uint32_t code) {
  return IsTransportError(code) && code != kRcWriteCrc && code != kRcReadCrc;
}

// --- Sets ---
// Paper out, or cards that do not feed.
inline const CodeSet kFeedErrors = {{0x400, 0x402}, kErrPaperOut};
// Jams that the picture guide walks through.
inline const CodeSet kGuideJams = {
    {0x500, 0x504}, kErrPaperJam, kErrPaperJamAfterRelink, 0x30200, {0x30300, 0x30A00, 0x100}};
// Jams with the removal confirmations (a card printer rechecks them instead).
inline const CodeSet kConfirmedJams = {
    {0x500, 0x508}, kErrPaperJam, 0x30200, {0x30300, 0x30600, 0x100}, {0x30700, 0x30A00, 0x100}};
// Card jams a card printer rechecks.
inline const CodeSet kRecheckedCardJams = {0x40000, 0x50000, 0x60100, 0x70100};
// Alert states meaning that a card jam is still there.
inline const CodeSet kJamStillThere = {kErrPaperJam, 0x40000, 0x50000, 0x30100,
                                       0x40100,      0x50100, 0x60100, 0x70100};
// Errors (mostly of a second printer) after which the card job may be reset.
inline const CodeSet kJobResetErrors = {0x30100, 0x40100, 0x50100, 0x50201, 0x80204,
                                        0x80303, 0x805FE, 0x807FE, 0x809FE};
// Errors the printer clears itself once the user has acted: the reset option sends nothing.
inline const CodeSet kClearedByPrinter = {0x80204, 0x80303, 0x80207, 0x805FE, 0x807FE,
                                          0x809FE, 0x50201, 0x50301, 0x50401, 0x30100,
                                          0x40100, 0x50100, 0x60100, 0x70100};
// Mechanical errors that a restart of the printer may cure.
inline const CodeSet kRestartErrors = {
    1792,    2048,    2049,    2050,    2051,    2304,    4096,    4352,    4353,    4608,
    4864,    4865,    5120,    5376,    0x30001, 0x30101, 0x30201, 0x30301, 0x30302, 0x30501,
    0x30502, 0x30602, 0x30701, 0x30702, 0x30802, 0x30901, 0x30A01, 0x30B01, 0x30C01, 0x30C02,
    0x30D01, 0x30D02, 0x30E01, 0x30E02, 0x30F02, 0x31001, 0x31002, 0x31101, 0x31102, 0x31201,
    0x31202, 0x31302, 0x31402, 0x31502, 0x31601, 0x40001, 0x40101};
// Ribbon ran out or printing failed: which one depends on the panel the ribbon stopped in.
inline const CodeSet kRibbonBreakErrors = {kErrRibbonOut, kErrPrintFailed};
// Ribbon errors that point to the supplies page.
inline const CodeSet kRibbonSupplyErrors = {0x80104, 0x802FE};
// Ribbon type mismatches that may be ignored.
inline const CodeSet kRibbonMismatchErrors = {0x80201, 0x80203};
// The printer is in a mode (or state) that the job does not fit.
inline const CodeSet kPrinterModeErrors = {30008, 30009, 30016};
inline const CodeSet kTrayMismatchErrors = {0x8012, 0x8013};
// Mismatches of the loaded media, and paper out as looked up for some models.
inline const CodeSet kMediaMismatchErrors = {0x8015, 0x100FE, 0x10008000};
// Every other code with a row of its own: two options, nothing more.
inline const CodeSet kTwoOptionErrors = {kErrTrayMissing,
                                         0x600,
                                         kErrTrayMissingAlt,
                                         0x8010,
                                         0x8011,
                                         256,
                                         257,
                                         0x50001,
                                         0x50101,
                                         {512, 517},
                                         {768, 772},
                                         0x80004,
                                         {1537, 1542},
                                         {1544, 1546},
                                         1548,
                                         10061,
                                         0x11000003,
                                         0x502FE,
                                         0x50301,
                                         0x50401,
                                         0x804FE,
                                         0x806FE,
                                         0x808FE,
                                         0x10030000,
                                         0x10030200};

}  // namespace kovo::smon
