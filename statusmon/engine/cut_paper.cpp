#include "statusmon/engine/cut_paper.h"

#include <initializer_list>

#include "localisation/multilang.h"
#include "model/model_groups.h"
#include "platform/clock.h"

namespace kovo::smon {

namespace {

constexpr uint32_t kStatusNoLink = 26;  // a relink that failed
constexpr uint32_t kStrNotReachable = 279;
constexpr uint32_t kStrOtherError = 280;

// Statuses that do not stand in the way of a cut: minor conditions and the ribbon ones.
bool CutsWithoutWarning(uint32_t status) {
  if (status == 0 || (status >= 0x200 && status <= 0x204)) return true;
  for (uint32_t s : {0x80004u, 0x80007u, 0x80103u, 0x80104u, 0x80200u, 0x804FEu, 0x806FEu})
    if (status == s) return true;
  return false;
}

// Statuses the printer waits on until told to go on.
bool Cancelled(const CutPaperArgs& args) {
  return args.cancel && args.cancel->load();
}

bool NeedsGoOn(uint32_t status) {
  return status == 256 || status == 0x50001 || status == 0x50101;
}

void LogStamp(CVelCmd& cmd, const char* what) {
  LocalTime t = TheClock().Local();
  cmd.Log(1, "++++++++++ %s cutting paper [%04d/%02d/%02d], [%02d:%02d:%02d] ++++++++++\n\n", what,
          t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A cut command that did not go through is sent once more once the printer is back; false
// when it does not come back.
bool SendWithRelink(CVelCmd& cmd, uint16_t code, bool withParam) {
  auto send = [&] { return withParam ? cmd.DoCommand1(code, 2) : cmd.DoCommand0(code); };
  if (send() == kRcRead) return true;
  if (!cmd.WaitRelinkUsb(true, 0)) return false;
  send();
  return true;
}

// True while the printer reports it is still cutting and shows no error.
bool StillCutting(CVelCmd& cmd) {
  if (cmd.DoCommand0(RDS_RSS) != kRcRead) return false;
  uint32_t n = 0;
  const uint8_t* s = cmd.GetResponseData(&n);
  if (!s || n < 3) return true;  // nothing to judge: ask again
  if ((s[2] & 0x0E) || (s[1] & 0x0A) || (s[0] & 0x64)) return false;
  return (s[0] & 0x81) != 0;
}

// Waits until the printer is ready for a cut; false when the user gives up or the printer
// reports a condition that ends the cut.
bool WaitReady(PrinterSession& session, const CutPaperArgs& args, const CutWarning& warn) {
  CVelCmd& cmd = session.Cmd();
  CMultiLang lang(Program::kMonitor);
  lang.SetIniFile(args.langFile);
  lang.SetSection("LANGUAGE_MONITOR");
  uint32_t previous = 0;
  for (;;) {
    if (Cancelled(args)) return false;
    uint32_t status = 0;
    uint32_t result = kStatusStop;
    if (session.Open() == 0 || cmd.WaitRelinkUsb(true, 0)) {
      if (NeedsGoOn(previous)) cmd.DoCommand1(RESET_PRINTER, 2);
      result = cmd.CheckDeviceStatus(
          &status, {.quiet = true, .minor = true, .relink = true, .alert40A = true});
    } else {
      status = kStatusNoLink;
    }
    previous = status;
    if (CutsWithoutWarning(status)) return result == kStatusOk;

    session.Close();
    std::string text;
    lang.GetDevErrorText(args.target.model, status, text);
    text += "\n\n";
    text += lang.GetString(status == kStatusNoLink ? kStrNotReachable : kStrOtherError);
    if (!warn || !warn("Warning", text)) return false;
    TheClock().SleepMs(1000);
  }
}

// Polls until the printer has finished cutting. A printer that stays busy for kCutPollLimitMs
// is warned about like any other condition in the way: OK waits on, Cancel stops waiting.
void WaitCutDone(CVelCmd& cmd, const CutPaperArgs& args, const CutWarning& warn) {
  Clock& clock = TheClock();
  uint32_t polled = 0;
  while (!Cancelled(args) && StillCutting(cmd)) {
    if (polled >= kCutPollLimitMs) {
      CMultiLang lang(Program::kMonitor);
      lang.SetIniFile(args.langFile);
      lang.SetSection("LANGUAGE_MONITOR");
      if (!warn || Cancelled(args) || !warn("Warning", lang.GetString(kStrOtherError))) return;
      polled = 0;
    }
    clock.SleepMs(1000);
    polled += 1000;
  }
}

}  // namespace

void CutPaper(const CutPaperArgs& args, const CutWarning& warn) {
  PrinterSession session(args.target, IsFirstGenController(args.target.model));
  CVelCmd& cmd = session.Cmd();
  session.StartLog();
  // The relink's own cancel flag stays unset: a failed relink sets it, and must not end the cut.
  cmd.SetDeviceInfo(kJobPageCount, kJobPageTimeSec, nullptr, nullptr);
  LogStamp(cmd, "Begin");

  if (WaitReady(session, args, warn)) {
    Clock& clock = TheClock();
    bool sent = !Cancelled(args) && SendWithRelink(cmd, RESET_PRINTER, true);
    if (sent) {
      clock.SleepMs(2000);
      sent = !Cancelled(args) && SendWithRelink(cmd, kCmdCutPaper, false);
    }
    if (sent) {
      clock.SleepMs(2000);
      WaitCutDone(cmd, args, warn);
    }
  }

  session.Close();
  LogStamp(cmd, "End");
}

}  // namespace kovo::smon
