// CVelCmd: device status, alert groups, busy wait, firmware version, printed count and relink.

#include <cstdio>
#include <cstring>

#include "model/printer_constants.h"
#include "platform/clock.h"
#include "protocol/error_codes.h"
#include "protocol/velcmd.h"

namespace kovo {

namespace {

// Status re-reads while an alert keeps passing (a ribbon just inserted settles in a second or
// two): paused between passes and bounded by the clock and by the pauses taken, so that neither
// a jumping clock nor slow answers keep the caller forever.
constexpr uint32_t kPassPauseMs = 100;
constexpr uint64_t kPassingBudgetMs = 5000;
constexpr uint8_t kGoOnParam = 2;  // RESET_PRINTER parameter: carry on after the error

constexpr uint32_t kErrRelinkFailed = 26;
constexpr uint32_t kErrPrinterLocked = 30016;
constexpr uint32_t kRibbonJustInserted = 0x80007;
constexpr uint32_t kRibbonJustInsertedSlave = 0x80207;

// The payload pointer and count left by the last exchange; n is 0 when there is none.
struct Payload {
  const uint8_t* p = nullptr;
  uint32_t n = 0;
};

Payload PayloadOf(const CVelCmd& c) {
  Payload pl;
  pl.p = c.GetResponseData(&pl.n);
  if (!pl.p) pl.n = 0;
  return pl;
}

// The error masks shared by CheckDeviceStatus and WaitBusy.
bool AnyError(const uint8_t* s, uint8_t mask1, uint8_t mask0) {
  // Bits 1 to 3 of status byte 2 always count as errors; the caller chooses which bits of bytes 1
  // and 0 count.
  return (s[2] & 0x0E) || (s[1] & mask1) || (s[0] & mask0);
}

// Compares n bytes, ignoring ASCII case only; both sides must hold at least n bytes.
bool SameNoCase(const uint8_t* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = a[i], y = static_cast<uint8_t>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four characters of hexadecimal text; blanks, '-' and ':' are separators. True with the value
// when they make exactly two bytes.
bool ParseHexCode(const uint8_t* text, size_t n, uint32_t* value) {
  uint8_t bytes[2] = {0, 0};
  int count = 0, half = -1;
  // Separators may fall anywhere, even inside a byte: "80 03", "8003" and "8 003" all give 0x8003,
  // while three digits, a fifth digit or any other character fail.
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = text[i];
    if (c == ' ' || c == '-' || c == ':') continue;
    int d = HexDigit(c);
    if (d < 0) return false;
    if (half < 0) {
      half = d;
      continue;
    }
    if (count == 2) return false;
    bytes[count++] = static_cast<uint8_t>(half * 16 + d);
    half = -1;
  }
  if (count != 2 || half >= 0) return false;
  *value = bytes[0] * 256u + bytes[1];
  return true;
}

// The model's region column decides how the region byte reads. Columns are tried in the order A,
// B, C, so a model in more than one uses the first; an unknown byte or model gives an empty
// suffix.
const char* RegionSuffix(uint32_t model, const CVelCmd& c, uint8_t region) {
  if (c.LinkedIn(models::kRegionColumnA)) {
    switch (region) {
      case 17:
        return " GB";
      case 18:
        return " CN";
      case 19:
        return " NA";
      case 20:
        return " SA";
      case 21:
        return " EU";
      case 22:
        return " IN";
      case 23:
        return " DB";
      case 34:
        return " CN2";
      default:
        return "";
    }
  }
  if (c.LinkedIn(models::kRegionColumnB)) {
    switch (region) {
      case 1:
        return " GB";
      case 3:
        return " NA";
      case 5:
        return " EU";
      case 6:
        return " IN";
      case 7:
        return " UI";
      case 18:
        return " CN2";
      case 210:
        return " CN";
      case 212:
        return " ME/DB";
      case 213:
        return " SA";
      default:
        return "";
    }
  }
  if (c.LinkedIn(models::kRegionColumnC)) {
    switch (region) {
      case 1:
        // In column C, region 1 also depends on the model number passed in.
        if (models::kRegionApMe.Has(model)) return " AP/ME";
        if (models::kRegionApTw.Has(model)) return " AP/TW";
        return " ME";
      case 2:
        return " CN1";
      case 3:
        return " NA";
      case 4:
        return " SA";
      case 5:
        return " EU/R";
      case 6:
        return " IN";
      case 7:
        return " ME1";
      case 17:
        return " AP";
      case 18:
        return " CN2";
      case 34:
        return " CN3";
      case 50:
        return " CN4";
      case 66:
        return " CN5";
      default:
        return "";
    }
  }
  return "";
}

// Copies at most capacity - 1 bytes and always terminates the text; a capacity of zero writes
// nothing.
void CopyText(char* dst, uint32_t capacity, const char* src, size_t n) {
  if (capacity == 0) return;
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Only logs the code and the show flag and returns selection 0; no dialog is raised here, whatever
// show says.
int CVelCmd::ShowErrorMsg(uint32_t errCode, bool show) {
  Log(1, "==>ShowErrorMsg(), bShowDlg = %d, dwErrCode = 0x%08X,\n", show ? 1 : 0, errCode);
  return 0;
}

// Sets the budget fields WaitRelinkUsb reads and the two cross-thread flags; the device name and
// job id keep their values.
void CVelCmd::SetDeviceInfo(uint16_t pageCount, uint32_t pageTime, std::atomic<bool>* cancelJob,
                            std::atomic<bool>* relinked) {
  m_DeviceInfo.wPageCount = pageCount;
  m_DeviceInfo.dwPageTime = pageTime;
  m_DeviceInfo.lpbCancelJob = cancelJob;
  m_DeviceInfo.lpbRelinked = relinked;
}

// Reads the three status bytes with RDS_RSS, and for the condition they show asks the matching
// alert group through CheckDeviceAlert, which sets the error code. Spc models are handed over
// whole to CheckDeviceStatusSpc. Before returning, a stop cancels pending I/O and a go-on sends
// RESET_PRINTER with parameter 2.
uint32_t CVelCmd::CheckDeviceStatus(uint32_t* errCode, const StatusCheck& check) {
  if (!m_pLink) return kRcNoLink;
  uint32_t scratch = 0;
  // Without an errCode the code goes to a local, so every path can write it.
  uint32_t& out = errCode ? *errCode : scratch;
  out = 0;
  bool goOn = false;
  const bool showDlg = check.show && !check.quiet;
  // Alert groups other than 0x0403 count the paper-low conditions whatever the caller asked.
  StatusCheck alert = check;
  alert.minor = true;
  Log(1, "==>Begin CheckDeviceStatus()\n");

  auto end = [&](uint32_t r) {
    Log(1, "==>End CheckDeviceStatus(), dwReturn = %d,\n\n", r);
    return r;
  };
  if (LinkedIn(models::kSpc)) return end(CheckDeviceStatusSpc(&out, check));

  // The final step: a stop drops whatever transfer is still pending, a go-on tells the printer.
  auto finish = [&](uint32_t r) {
    if (r == kStatusStop)
      m_pLink->CancelPendingIo();
    else if (r == kStatusGoOn || r == kStatusGoOnAlt)
      DoCommand1(RESET_PRINTER, kGoOnParam);
    return end(r);
  };
  auto goOnNow = [&]() {
    DoCommand1(RESET_PRINTER, kGoOnParam);
    return end(kStatusGoOn);
  };
  // RDS_RSS with one relink (when allowed) and one more try; false when it ends the check.
  auto askStatus = [&]() {
    uint8_t rc = DoCommand0(RDS_RSS, true);
    if (rc == kRcRead) return true;
    // A failed relink ends the check with the error code unchanged; any report comes from
    // WaitRelinkUsb.
    if (check.relink && !WaitRelinkUsb(true, 0)) return false;
    rc = DoCommand0(RDS_RSS, true);
    if (rc == kRcRead) return true;
    out = rc;
    ShowErrorMsg(rc, showDlg);
    return false;
  };

  // The start time and the paused total are set once per call, so they bound all re-reads
  // together.
  const uint64_t started = TheClock().NowMs();
  uint64_t paused = 0;
  for (;;) {
    // With waitBusy the printer is first polled until it is not busy, in 250 ms steps with errors
    // not stopping the poll; WaitBusy's result is not used.
    if (check.waitBusy && DoCommand0(RDS_RSS, true) == kRcRead) WaitBusy(250, false, true);
    if (!askStatus()) return finish(kStatusStop);
    Payload pl = PayloadOf(*this);
    if (pl.n == 0) {
      ShowErrorMsg(kRcShortResponse, showDlg);
      return finish(kStatusStop);
    }
    // A status still showing bit 7 of byte 0 gets one more wait and one more read.
    if (check.waitBusy && (pl.p[0] & 0x80)) {
      WaitBusy(250, false, true);
      if (!askStatus()) return finish(kStatusStop);
      pl = PayloadOf(*this);
    }
    // A status answer of fewer than three bytes is as useless as none.
    if (pl.n < 3) {
      ShowErrorMsg(kRcShortResponse, showDlg);
      return finish(kStatusStop);
    }
    uint8_t s[3] = {pl.p[0], pl.p[1], pl.p[2]};

    // Early OK exits come when all bytes are zero or no bit of the chosen mask set is on. Without
    // extended the masks are 0x0B (byte 1) and 0x64 (byte 0); without alert40A they are 0x0A and
    // 0x6C; with both, 0x0B and 0x6C. For example, byte 0 = 0x08 alone passes as OK when extended
    // is off.
    if ((s[0] | s[1] | s[2]) == 0) return finish(kStatusOk);
    if (!check.extended && !AnyError(s, 0x0B, 0x64)) return finish(kStatusOk);
    if (!check.alert40A && !AnyError(s, 0x0A, 0x6C)) return finish(kStatusOk);
    if (!AnyError(s, 0x0B, 0x6C)) return finish(kStatusOk);

    uint32_t r = kStatusOk;
    bool toGoOnTest = false;
    // Group 0x0407 (byte 2 bit 1) is asked first, and any result other than OK ends the check at
    // once.
    if (s[2] & 0x02) {
      goOn = false;
      r = CheckDeviceAlert(kAlert0407, &out, alert);
      if (r != kStatusOk) return finish(r);
    }
    // A result other than OK from group 0x0408 skips the remaining groups and ends the check with
    // that result.
    if (s[2] & 0x04) {
      r = CheckDeviceAlert(kAlert0408, &out, alert);
      if (r != kStatusOk) toGoOnTest = true;
    }
    if (!toGoOnTest) {
      // At most one of groups 0x0406, 0x0405 and 0x0403 is asked, in that order of priority, and
      // its result ends the check; only 0x0403 keeps the caller's minor setting.
      uint16_t group = 0;
      StatusCheck groupCheck = alert;
      if (s[2] & 0x08) {
        group = kAlert0406;
      } else if (s[1] & 0x02) {
        group = kAlert0405;
      } else if (s[1] & 0x08) {
        group = kAlert0403;
        groupCheck.minor = check.minor;
      }
      if (group != 0) {
        r = CheckDeviceAlert(group, &out, groupCheck);
        if (r == kStatusGoOn) return goOnNow();
        return finish(r);
      }
      // For the ribbon group, no error or a just-inserted ribbon (either variant, reported as
      // kRibbonJustInserted) returns OK at once, skipping the byte 0 tests and the go-on. Any
      // other non-OK result ends the check, and an OK one marks go-on.
      if (check.alert40A && (s[1] & 0x01)) {
        r = CheckDeviceAlert(kAlert040A, &out, alert);
        if (out == kRibbonJustInserted || out == kRibbonJustInsertedSlave || out == 0) {
          if (out != 0) out = kRibbonJustInserted;
          Log(1, "==>End CheckDeviceStatus(), dwReturn = 0,\n");
          return kStatusOk;
        }
        if (r != kStatusOk) return finish(r);
        goOn = true;
      }
      // Byte 0 bit 2 takes precedence over the tests that follow; bit 3 means a locked printer
      // only when extended is set.
      if (s[0] & 0x04) {
        r = kStatusByte0Bit2;
      } else if (check.extended && (s[0] & 0x08)) {
        out = kErrPrinterLocked;
        ShowErrorMsg(out, showDlg);
        r = kStatusStop;
      } else if (out == 0) {
        r = kStatusOk;
      } else if (paused < kPassingBudgetMs && TheClock().NowMs() - started < kPassingBudgetMs &&
                 !CancelRequested()) {
        // A condition judged passing, with an OK result but a code left in errCode, is read again
        // after 100 ms. errCode is not cleared between passes, and at most 50 pauses fit the 5000
        // ms budget.
        TheClock().SleepMs(kPassPauseMs);
        paused += kPassPauseMs;
        continue;
      } else {
        // A printer stuck on a passing condition must not hold the caller forever; the
        // condition stays in the out-argument.
        r = kStatusOk;
      }
    }
    // goOn is set only by the ribbon group, so a passing ribbon alert ends with RESET_PRINTER 2
    // and kStatusGoOn whatever r became.
    if (goOn) return goOnNow();
    return finish(r);
  }
}

// Asks one alert group and turns its answer into an error code: byte 0 says whether an alert is
// pending and bytes 1 to 3 hold the code, high byte first. Returns kStatusOk when there is none or
// it passes, kStatusGoOn for a command-sequence error in group 0x0407, and otherwise kStatusStop.
// A failed relink and code 0x8007 leave errCode untouched.
uint32_t CVelCmd::CheckDeviceAlert(uint16_t code, uint32_t* errCode, const StatusCheck& check) {
  if (!m_pLink) return kRcNoLink;
  uint32_t scratch = 0;
  uint32_t& out = errCode ? *errCode : scratch;
  Log(1, "==>In CheckDeviceAlert()\n");

  uint8_t rc = DoCommand0(code, true);
  if (rc != kRcRead && check.relink) {
    if (!WaitRelinkUsb(true, 0)) return kStatusStop;
    rc = DoCommand0(code, true);
  }
  if (rc != kRcRead) {
    out = rc;
    ShowErrorMsg(rc, check.show && !check.quiet);
    return kStatusStop;
  }

  const Payload pl = PayloadOf(*this);
  // An empty answer, or a pending alert without bytes 1 to 3, stops with errCode 0.
  if (pl.n == 0) {
    out = 0;
    Log(1, "==>End CheckDeviceAlert(), dwErrState = 0x%08X, nSelection = %d,\n\n", 0u, 0);
    return kStatusStop;
  }
  if (pl.p[0] == 0) {
    out = 0;
    return kStatusOk;
  }
  // A pending alert without its three state bytes cannot be judged.
  if (pl.n < 4) {
    out = 0;
    Log(1, "==>End CheckDeviceAlert(), dwErrState = 0x%08X, nSelection = %d,\n\n", 0u, 0);
    return kStatusStop;
  }
  // Bytes 08 01 03 give 0x80103, which is kErrRibbonOut.
  uint32_t e = (uint32_t{pl.p[1]} << 16) | (uint32_t{pl.p[2]} << 8) | pl.p[3];

  if (e == kRibbonJustInserted || e == kRibbonJustInsertedSlave) {
    out = e;
    return kStatusOk;
  }
  if (LinkedIn(models::kLaterCardPrinter) && (e == 0x500FE || e == 0x501FE)) {
    out = 0;
    return kStatusOk;
  }
  if (code == kAlert0407 && e == kErrCommandSequence) {
    out = e;
    return kStatusGoOn;
  }
  // kHexTextAlert models may repeat the code as hex text at bytes 5 to 8, and a parsable nonzero
  // value replaces e. Otherwise group 0x0403 keeps only bit 15 and the low byte: 0x30108 becomes
  // 0x0008 and 0x38001 becomes 0x8001.
  if (LinkedIn(models::kHexTextAlert)) {
    uint32_t v = 0;
    if (pl.n >= 9 && ParseHexCode(pl.p + 5, 4, &v) && v != 0) e = v;
  } else if (code == kAlert0403) {
    e &= 0x80FF;
  }
  // For out of ribbon, byte 5 is a panel letter: M, C or O in either case makes it a print
  // failure, and Y or K keep it. Any other byte makes it a print failure only when byte 4 is 10
  // and the next ten bytes read "Print fail" in any case.
  if (e == kErrRibbonOut && pl.n >= 6) {
    const uint8_t c = pl.p[5];
    if (c == 'M' || c == 'm' || c == 'C' || c == 'c' || c == 'O' || c == 'o') {
      e = kErrPrintFailed;
    } else if (c != 'Y' && c != 'y' && c != 'K' && c != 'k') {
      if (pl.n >= 15 && pl.p[4] == 10 && SameNoCase(pl.p + 5, "Print fail", 10))
        e = kErrPrintFailed;
    }
  }
  if (e == 0x8007) return kStatusOk;
  // Without minor, the three paper-low codes pass with errCode cleared.
  if (!check.minor && (e == 8 || e == 0x8001 || e == 0x8008)) {
    out = 0;
    return kStatusOk;
  }
  // A jam seen after a successful relink is reported as kErrPaperJamAfterRelink. The flag stays
  // set until the next relink attempt clears it.
  if (e == kErrPaperJam && m_bJustRelinkUsbOk) e = kErrPaperJamAfterRelink;

  // Device errors here use show without quiet, unlike the transfer errors above.
  const int selection = ShowErrorMsg(e, check.show);
  out = e;
  Log(1, "==>End CheckDeviceAlert(), dwErrState = 0x%08X, nSelection = %d,\n\n", e, selection);
  return kStatusStop;
}

// Reads the Spc status once and, on failure, always relinks and tries once more, whatever
// check.relink says. The state is the big-endian word in header bytes 2 and 3, and any nonzero
// state stops.
uint32_t CVelCmd::CheckDeviceStatusSpc(uint32_t* errCode, const StatusCheck& check) {
  if (!m_pLink) return kRcNoLink;
  uint32_t scratch = 0;
  uint32_t& out = errCode ? *errCode : scratch;
  out = 0;
  const bool showDlg = check.show && !check.quiet;

  uint8_t rc = DoCommandSpc(kSpcStatus, nullptr, 0);
  if (rc != kRcRead) {
    // A failed relink stops with errCode 0 but still reports the first transfer's code.
    if (!WaitRelinkUsb(true, 0)) {
      ShowErrorMsg(rc, showDlg);
      Log(1, "==>End CheckDeviceStatusSpc(), dwReturn = %d,\n\n", kStatusStop);
      return kStatusStop;
    }
    rc = DoCommandSpc(kSpcStatus, nullptr, 0);
    if (rc != kRcRead) {
      out = rc;
      ShowErrorMsg(rc, showDlg);
      return kStatusStop;
    }
  }
  const uint8_t* h = GetResponseHeader();
  const uint32_t state = (uint32_t{h[2]} << 8) | h[3];
  Log(1, "==>CheckDeviceStatusSpc():: return = 0x%02X, dwErrState = 0x%04X,\n\n", kRcRead, state);
  out = state;
  if (state == 0) return kStatusOk;
  ShowErrorMsg(state, showDlg);
  return kStatusStop;
}

// Polls every intervalMs until the printer is not busy. Returns 1 when it is free, or when
// stopOnError finds an error (strict adds byte 1 bit 0 to the mask); 0 on cancel;
// kWaitBusyTimedOut past the limit; otherwise a transfer code. On Spc models a failed read counts
// as not busy and also returns 1.
uint32_t CVelCmd::WaitBusy(uint32_t intervalMs, bool stopOnError, bool strict) {
  if (!m_pLink) return 1;
  Log(1, "==>In WaitBusy()\n");
  Clock& clock = TheClock();
  const uint64_t started = clock.NowMs();
  // A limit of zero never times out.
  auto outOfTime = [&] { return m_busyLimitMs && clock.NowMs() - started >= m_busyLimitMs; };
  if (LinkedIn(models::kSpc)) {
    while (IsBusySpc(false)) {
      if (CancelRequested()) return 0;
      if (outOfTime()) return kWaitBusyTimedOut;
      clock.SleepMs(intervalMs);
    }
    return 1;
  }
  for (;;) {
    const uint8_t rc = DoCommand0(RDS_RSS, true);
    if (rc != kRcRead) return rc;
    const Payload pl = PayloadOf(*this);
    // Fewer than three status bytes cannot be judged, and polling them again would never end.
    if (pl.n < 3) return kRcShortResponse;
    if (stopOnError && AnyError(pl.p, strict ? 0x0B : 0x0A, 0x64)) return 1;
    // Busy means bit 0 or bit 7 of status byte 0 (mask 0x81).
    if (!(pl.p[0] & 0x81)) return 1;
    if (CancelRequested()) return 0;
    if (outOfTime()) {
      Log(1, "==>WaitBusy(): still busy after %u ms\n", m_busyLimitMs);
      return kWaitBusyTimedOut;
    }
    clock.SleepMs(intervalMs);
  }
}

// True when status byte 0 has bit 0 or bit 7 set, and also after any successful relink, even when
// the new status shows idle. A failed relink or a failed second read gives false.
bool CVelCmd::IsBusy(bool show) {
  if (!m_pLink) return false;
  if (LinkedIn(models::kSpc)) return IsBusySpc(show);
  bool relinked = false;
  uint8_t rc = DoCommand0(RDS_RSS, true);
  if (rc != kRcRead) {
    if (!WaitRelinkUsb(true, 0)) return false;
    relinked = true;
    rc = DoCommand0(RDS_RSS, true);
    if (rc != kRcRead) {
      ShowErrorMsg(rc, show);
      return false;
    }
  }
  const Payload pl = PayloadOf(*this);
  if (pl.n > 0 && (pl.p[0] & 0x81)) return true;
  return relinked;
}

bool CVelCmd::IsBusySpc(bool show) {
  if (!m_pLink) return false;
  uint8_t rc = DoCommandSpc(kSpcStatus, nullptr, 0);
  if (rc != kRcRead) {
    if (!WaitRelinkUsb(true, 0)) return false;
    rc = DoCommandSpc(kSpcStatus, nullptr, 0);
    if (rc != kRcRead) {
      ShowErrorMsg(rc, show);
      return false;
    }
  }
  const uint8_t* h = GetResponseHeader();
  const uint8_t status1 = h[1], status2 = h[7];
  const bool model39 = LinkedModel() == 39;
  // Busy when header byte 1 is 0x21, header byte 7 is an ASCII digit from 1 to 7, or both bank
  // bytes are nonzero. The bank bytes sit at payload 32 and 39 on model 39 and at 35 and 43
  // otherwise, and read as 0 past the received payload.
  const uint32_t at1 = model39 ? 32 : 35, at2 = model39 ? 39 : 43;
  const Payload pl = PayloadOf(*this);
  const uint8_t bank1 = pl.n > at1 ? pl.p[at1] : 0;
  const uint8_t bank2 = pl.n > at2 ? pl.p[at2] : 0;
  Log(1,
      "In IsBusySpc, return 0x%02X, byStatus1 = 0x%02X, byStatus2 = 0x%02X, byBank1Status = "
      "0x%02X, byBank2Status = 0x%02X,\n",
      rc, status1, status2, bank1, bank2);
  return status1 == 0x21 || (status2 >= '1' && status2 <= '7') || (bank1 != 0 && bank2 != 0);
}

// Writes the firmware version as text, at most capacity - 1 bytes. Spc models give payload bytes
// 34 and 35 as hex pairs, so 01 2A reads "01.2A". Other models give the product revision text,
// followed on kRegionSuffix models by a region suffix. Null text or zero capacity returns 0
// without asking the printer.
uint8_t CVelCmd::QueryFwVersion(char* text, uint32_t capacity) {
  if (!m_pLink) return kRcNoLink;
  if (!text || capacity == 0) return 0;
  text[0] = '\0';
  const uint32_t model = LinkedModel();

  if (LinkedIn(models::kSpc)) {
    const uint8_t data[2] = {0x02, 0x00};
    // Model 39 sends only the first of the two data bytes.
    const uint8_t rc = DoCommandSpc(kSpcFwVersion, data, model == 39 ? 1 : 2);
    if (rc != kRcRead) return rc;
    const Payload pl = PayloadOf(*this);
    if (pl.n < 36) return kRcShortResponse;
    char v[8];
    std::snprintf(v, sizeof v, "%02X.%02X", pl.p[34], pl.p[35]);
    CopyText(text, capacity, v, std::strlen(v));
    return kRcRead;
  }

  uint8_t rc = DoCommand0(kCmdProductInfo, true);
  if (rc != kRcRead) return rc;
  // ProductRev is the second counted text after the 33 fixed bytes of the record.
  const Payload pl = PayloadOf(*this);
  constexpr uint32_t kNameLenAt = 33;
  if (pl.n <= kNameLenAt) return kRcShortResponse;
  // A name length of 10 at byte 33 puts the revision's length at byte 44 and its text from byte
  // 45. Both the count and the whole text must lie inside the payload.
  const uint32_t revLenAt = kNameLenAt + 1 + pl.p[kNameLenAt];
  if (revLenAt >= pl.n || revLenAt + 1 + pl.p[revLenAt] > pl.n) return kRcShortResponse;
  uint32_t revLen = pl.p[revLenAt];
  if (revLen > kProductRevRoom) revLen = kProductRevRoom;
  char rev[kProductRevRoom + 1];
  std::memcpy(rev, pl.p + revLenAt + 1, revLen);
  rev[revLen] = '\0';
  CopyText(text, capacity, rev, std::strlen(rev));

  if (!LinkedIn(models::kRegionSuffix)) return kRcRead;
  rc = DoCommand0(kCmdRegion, true);
  if (rc != kRcRead) return rc;
  const Payload region = PayloadOf(*this);
  // A region answer shorter than three bytes leaves the revision as it is and still returns
  // kRcRead.
  if (region.n < 3) return rc;
  const char* suffix = RegionSuffix(model, *this, region.p[2]);
  const size_t have = std::strlen(text);
  // The suffix goes after the text already written, within the capacity left, so it is cut or
  // dropped when the revision filled the buffer.
  CopyText(text + have, capacity - static_cast<uint32_t>(have), suffix, std::strlen(suffix));
  return rc;
}

// Reads the printed count, which stays 0 whenever it cannot be read. Spc models take it
// little-endian from status payload bytes 4 to 7. Other models, except card printers, first read
// the ERDC_RS record and return kRcRead with 0 unless byte 22 bit 1 and byte 23 bit 3 are both
// set; after that, command 0x8005 with parameter 1 gives a big-endian count.
uint8_t CVelCmd::QueryPrintedCount(uint32_t* count) {
  uint32_t scratch = 0;
  uint32_t& out = count ? *count : scratch;
  out = 0;
  if (!m_pLink) return kRcNoLink;

  // One relink between a failed query and its repetition.
  auto withRelink = [&](auto&& ask) {
    uint8_t rc = ask();
    if (rc != kRcRead && WaitRelinkUsb(true, 0)) rc = ask();
    return rc;
  };

  if (LinkedIn(models::kSpc)) {
    const uint8_t rc = withRelink([&] { return DoCommandSpc(kSpcStatus, nullptr, 0); });
    if (rc != kRcRead) return rc;
    const Payload pl = PayloadOf(*this);
    if (pl.n < 8) return kRcShortResponse;
    out = uint32_t{pl.p[4]} | (uint32_t{pl.p[5]} << 8) | (uint32_t{pl.p[6]} << 16) |
          (uint32_t{pl.p[7]} << 24);
    Log(1, "==>QueryPrintedCount():: return = 0x%02X, dwCount = %d,\n", rc, out);
    return kRcRead;
  }

  if (!LinkedIn(models::kCardPrinter)) {
    uint8_t rec[kErdcRsSize] = {0};
    const uint8_t rc = withRelink([&] { return DoCmdGetData(ERDC_RS, rec, sizeof rec); });
    if (rc != kRcRead) return rc;
    if (!((rec[22] & 0x02) && (rec[23] & 0x08))) return kRcRead;
  }

  const uint8_t rc = withRelink([&] { return DoCommand1(kCmdPrintedCount, 1); });
  if (rc != kRcRead) return rc;
  const Payload pl = PayloadOf(*this);
  if (pl.n < 4) return kRcShortResponse;
  uint8_t b[4] = {pl.p[0], pl.p[1], pl.p[2], pl.p[3]};
  // When the second byte reaches kPrintedCountThreshold, bytes 1 to 3 each have their offset
  // subtracted, modulo 256, before the four bytes are joined.
  if (b[1] >= kPrintedCountThreshold) {
    for (int i = 1; i <= 3; ++i) b[i] = static_cast<uint8_t>(b[i] - kPrintedCountOffsets[i - 1]);
  }
  uint32_t raw = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  // Except on kCountUnchanged models the raw value is divided by 4, so 1000 reads as 250.
  out = LinkedIn(models::kCountUnchanged) ? raw : raw / 4;
  return rc;
}

// Tries to reopen the link until it answers or the budget in seconds is spent. Returns true at
// once without a link, and true on success with m_bJustRelinkUsbOk set. On timeout or cancel it
// raises the owner's cancel flag and returns false; the relinked flag is raised in either case.
bool CVelCmd::WaitRelinkUsb(bool check, uint32_t budgetSec) {
  if (!m_pLink) return true;
  m_bJustRelinkUsbOk = false;
  Clock& clock = TheClock();

  uint32_t budget = budgetSec;
  // A budget of 0 is derived from SetDeviceInfo as page time × pages (4 when unset) + 60. With 4
  // pages of 5 s that gives 4 × 5 + 60 = 80 s; with no device info it is just 60 s.
  if (budget == 0) {
    const uint32_t pages = m_DeviceInfo.wPageCount ? m_DeviceInfo.wPageCount : 4;
    budget = m_DeviceInfo.dwPageTime * pages + 60;
  }
  const bool net = m_pLink->IsTcpip();
  const char* kind = net ? "NET" : "USB";

  LocalTime t = clock.Local();
  Log(1, "@@@@@@@@@@ Begin to try to relink %s [%04d/%02d/%02d], [%02d:%02d:%02d] @@@@@@@@@@\n",
      kind, t.year, t.month, t.day, t.hour, t.minute, t.second);
  Log(1, "CVelCmd::WaitRelinkUsb(), dwPageNeedTime = %d, dwSleepCount = %d, dwRetryCount = %d,\n",
      budget, 0, 0);

  // A printer that restarts needs this long before its USB device reappears.
  if (!net) clock.SleepMs(10000);

  int64_t startSec = 0, startUsec = 0;
  clock.WallTime(&startSec, &startUsec);
  uint32_t slept = 0;
  uint32_t attempts = 0;
  bool cancelled = false;
  // slept adds 1 s per network attempt and 2 s per USB attempt, not counting the 300 ms settle or
  // the exchange time; the wall-clock check below covers real time.
  while (slept <= budget) {
    ++attempts;
    if (CancelRequested()) {
      cancelled = true;
      break;
    }
    // Over the network the link is closed before each reopen.
    if (net) {
      m_pLink->CloseUsb();
      clock.SleepMs(1000);
      slept += 1;
    } else {
      clock.SleepMs(2000);
      slept += 2;
    }
    bool good = false;
    if (m_pLink->ReOpenUsb() == kOpenOk) {
      clock.SleepMs(300);
      // With check false a reopen alone counts as success; otherwise one status read must answer.
      if (!check) {
        good = true;
      } else if (LinkedIn(models::kSpc)) {
        good = DoCommandSpc(kSpcStatus, nullptr, 0) == kRcRead;
      } else {
        good = DoCommand0(RDS_RSS, true) == kRcRead;
      }
    }
    t = clock.Local();
    Log(1,
        "@@@@@@@@@@ after ReOpenUsb, dwRetryCount = %d, [%04d/%02d/%02d], [%02d:%02d:%02d] "
        "@@@@@@@@@@\n\n",
        attempts, t.year, t.month, t.day, t.hour, t.minute, t.second);
    int64_t nowSec = 0, nowUsec = 0;
    clock.WallTime(&nowSec, &nowUsec);
    // Elapsed time is counted in whole seconds from after the initial USB pause. Past the budget
    // it pushes slept beyond the budget, so the loop ends and the failure is reported even if this
    // attempt succeeded.
    const int64_t elapsed = ((nowSec - startSec) * 1000000 + (nowUsec - startUsec)) / 1000000;
    if (elapsed > static_cast<int64_t>(budget)) slept = budget + 1;
    if (good) break;
  }

  if (m_DeviceInfo.lpbRelinked) m_DeviceInfo.lpbRelinked->store(true);
  // A timeout also shows kErrRelinkFailed; a cancel fails without showing anything.
  if (slept > budget || cancelled) {
    if (m_DeviceInfo.lpbCancelJob) m_DeviceInfo.lpbCancelJob->store(true);
    if (slept > budget) ShowErrorMsg(kErrRelinkFailed, true);
    return false;
  }
  m_bJustRelinkUsbOk = true;
  t = clock.Local();
  Log(1, "@@@@@@@@@@ End of relink %s [%04d/%02d/%02d], [%02d:%02d:%02d] @@@@@@@@@@\n\n", kind,
      t.year, t.month, t.day, t.hour, t.minute, t.second);
  return true;
}

}  // namespace kovo
