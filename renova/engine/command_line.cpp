// Command line and the two windowless modes.

#include "renova/engine/command_line.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "model/model_groups.h"
#include "renova/engine/plan_executor.h"
#include "renova/engine/renova_session.h"
#include "renova/engine/write_plan.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

// As a base-10 string-to-integer conversion reads it: blanks, sign, digits.
long ReadNumber(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 10);
}

}  // namespace

RenovaCommandLine ParseRenovaCommandLine(const std::vector<std::string>& args) {
  RenovaCommandLine cl;
  for (const std::string& a : args) {
    if (a == "--help") {
      cl.help = true;
      continue;
    }
    if (a == "--version") {
      cl.version = true;
      continue;
    }
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) {
      cl.ignored.push_back(a);
      continue;
    }
    std::string sw = a.substr(1);
    std::string rest = sw.substr(1);
    switch (std::tolower(static_cast<unsigned char>(sw[0]))) {
      case 'a':
        cl.autoExit = true;
        break;
      case 'b':
        cl.preheat = true;
        break;
      case 'm': {
        long n = ReadNumber(rest);
        cl.hasModel = n != 0;
        cl.model = static_cast<uint32_t>(n);
        break;
      }
      case 's':
        cl.silent = true;
        break;
      case 'w': {
        // Without a digit there is no number: "/wx" must not name descriptor 0.
        char* end = nullptr;
        long n = std::strtol(rest.c_str(), &end, 10);
        bool digits = end != rest.c_str();
        cl.hasWindow = digits && n >= 0 && n <= 0x7FFFFFFF;
        cl.window = cl.hasWindow ? static_cast<int>(n) : -1;
        break;
      }
      default:
        if (strcasecmp(sw.c_str(), "CheckBinVersion") == 0)
          cl.checkBinVersion = true;
        else if (strcasecmp(sw.c_str(), "CheckDeviceVersion") == 0)
          cl.checkDeviceVersion = true;
        else
          cl.ignored.push_back(a);
    }
  }
  return cl;
}

std::vector<std::pair<uint32_t, uint32_t>> FailedStartResults(const RenovaCommandLine& cl) {
  if (cl.checkBinVersion || cl.checkDeviceVersion) return {{102, 0}, {103, 0}};
  if (cl.silent) return {{100, 0}, {110, 0}};
  return {{100, 0}};
}

bool WriteResultLine(int fd, uint32_t wParam, uint32_t lParam) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "%u %u %u\n", 0x5555u, wParam, lParam);
  const char* p = line;
  while (n > 0) {
    ssize_t w = ::write(fd, p, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<int>(w);
  }
  return true;
}

bool IsFailure(RenovaOutcome o) {
  return o != RenovaOutcome::kUpdated && o != RenovaOutcome::kUpToDate &&
         o != RenovaOutcome::kVersionsReported;
}

int ExitStatus(RenovaOutcome o) {
  switch (o) {
    case RenovaOutcome::kUpdated:
    case RenovaOutcome::kVersionsReported:
      return 0;
    case RenovaOutcome::kNoLock:
      return 1;
    case RenovaOutcome::kUpToDate:
      return 3;
    case RenovaOutcome::kNoPrinter:
      return 4;
    case RenovaOutcome::kNoVersion:
      return 5;
    case RenovaOutcome::kWrongModel:
    case RenovaOutcome::kOtherModel:
      return 6;
    case RenovaOutcome::kNoIniFile:
    case RenovaOutcome::kNoFwFile:
    case RenovaOutcome::kBadImage:
      return 7;
    case RenovaOutcome::kWriteFailed:
      return 8;
    case RenovaOutcome::kAnotherCopy:
      return 9;
    case RenovaOutcome::kBadCommandLine:
      return 10;
  }
  return 1;
}

namespace {

// Reads the settings and image facts as both windowless modes do; false with the outcome set.
bool LoadSettings(CRenovaFn& fn, const std::string& exeDir, RenovaReport& rep) {
  fn.SetExePath(exeDir, nullptr);
  if (!fn.IniFileExists()) {
    rep.outcome = RenovaOutcome::kNoIniFile;
    rep.faultFile = fn.m_set.iniFile;
    return false;
  }
  if (!fn.ReadFwSection(1)) {
    rep.faultFile = fn.m_set.fwFile;
    rep.fault = ReadBinFileFault(fn.m_set.fwFile, nullptr);
    rep.outcome =
        rep.fault == FileFault::kNotRegular ? RenovaOutcome::kBadImage : RenovaOutcome::kNoFwFile;
    return false;
  }
  if (!fn.GetFwInfo()) {
    rep.outcome = RenovaOutcome::kBadImage;
    rep.fault = fn.m_eFileFault;
    rep.faultFile = fn.m_szFaultFile;
    return false;
  }
  rep.model = fn.m_img.model;
  rep.imageVersion = fn.m_img.fwVer;
  return true;
}

// When no printer of the model answers: the model of another Kovo printer that is connected.
uint32_t OtherConnectedModel(Backend* backend) {
  CUsbLink link(backend);
  for (const DeviceEntry& d : link.GetBackend().Enumerate()) {
    uint16_t vid = 0, pid = 0;
    if (!ParseVidPid(d.path, &vid, &pid)) continue;
    if (uint32_t m = ModelTable::Updater().ModelByUsbId(uint32_t{vid} << 16 | pid)) return m;
  }
  return 0;
}

// What a terminal line tells of one printer of several.
PrinterReport PrinterLine(const std::string& path, const std::string& before) {
  PrinterReport r;
  r.devicePath = path;
  r.versionBefore = before;
  r.phase = PrinterReport::Phase::kSkipped;
  return r;
}

// The silent update of every attached printer of the model that runs older firmware; the
// printer facts come from the first printer (AskOldFwVersion). Returns the 110 result.
uint32_t SilentUpdate(CRenovaFn& fn, RenovaReport& rep, const ResultSink& sink,
                      RenovaView* progress) {
  RenovaView silentView;
  // Every printer of the model is reached by its instance here, never one by its path.
  fn.m_dev.path.clear();
  if (!fn.AskOldFwVersion()) {
    // Nothing is known about the printer's firmware: neither "up to date" nor a blind write.
    rep.outcome = RenovaOutcome::kNoVersion;
    return 12;
  }
  rep.deviceVersion = fn.m_dev.fwVer;
  // Every printer of the model counts: nothing to do only when all of them are current, and a
  // current one is never written again beside an older one.
  std::vector<PrinterVersion> printers = fn.AskAllFwVersions();
  if (printers.empty()) printers.push_back({"", fn.m_dev.fwVer});
  std::vector<PrinterReport> lines;
  fn.m_skipPaths.clear();
  size_t toWrite = 0;
  for (const PrinterVersion& p : printers) {
    PrinterReport line = PrinterLine(p.path, p.version);
    if (p.version.empty()) {
      line.skip = SkipReason::kNoVersion;
    } else if (CompareNoCase(p.version, fn.m_img.fwVer) >= 0) {
      line.skip = SkipReason::kUpToDate;
    } else {
      ++toWrite;
      lines.push_back(line);
      continue;
    }
    fn.m_skipPaths.push_back(p.path);
    lines.push_back(line);
  }
  if (toWrite == 0) {
    if (printers.size() > 1 && progress)
      for (const PrinterReport& l : lines) progress->OnPrinterDone(l);
    const bool anyCurrent = std::any_of(lines.begin(), lines.end(), [](const PrinterReport& l) {
      return l.skip == SkipReason::kUpToDate;
    });
    if (!anyCurrent) {
      rep.outcome = RenovaOutcome::kNoVersion;
      return 12;
    }
    rep.outcome = RenovaOutcome::kUpToDate;
    return 1;
  }
  if (sink) sink(101, 0);
  const PlanResult written =
      RunWriteSteps(fn, PlanSilentUpdate({.set = fn.m_set, .img = fn.m_img, .dev = fn.m_dev}),
                    progress ? *progress : silentView);
  const bool cpuOk = written.failure != WriteFailure::kCpuWrite;
  bool ok = written.ok;
  const bool verify = ok && fn.m_dwErrCode == 0 && !fn.m_set.notWaitBurnOk;
  // Only a printer that now reports the image's version number took the image: an older one
  // kept its firmware, any other one runs something else. Only the number counts (some images
  // add a region to it that the printer does not report). Every printer written must have.
  std::string after;
  for (PrinterReport& l : lines) {
    if (l.skip != SkipReason::kNone) continue;
    const PrinterOutcome* o = nullptr;
    for (const PrinterOutcome& x : fn.m_printerOutcomes)
      if (strcasecmp(x.path.c_str(), l.devicePath.c_str()) == 0) o = &x;
    l.phase = PrinterReport::Phase::kFailed;
    l.failure = !cpuOk ? WriteFailure::kCpuWrite : o ? o->failure : WriteFailure::kNotFound;
    if (o) l.versionAfter = o->versionAfter;
    bool good = ok && o &&
                (verify ? o->verified && SameVersion(o->versionAfter, fn.m_img.fwVer)
                        : o->failure == WriteFailure::kNone);
    if (verify && o && o->verified && !SameVersion(o->versionAfter, fn.m_img.fwVer))
      l.failure = WriteFailure::kOldVersion;
    if (good) {
      l.phase = PrinterReport::Phase::kDone;
      l.failure = WriteFailure::kNone;
      if (after.empty()) after = l.versionAfter;
    }
    ok = ok && good;
  }
  if (progress)
    for (const PrinterReport& l : lines) progress->OnPrinterDone(l);
  if (!after.empty()) rep.deviceVersion = after;
  rep.errCode = fn.m_dwErrCode;
  rep.outcome = ok ? RenovaOutcome::kUpdated : RenovaOutcome::kWriteFailed;
  if (!ok && fn.m_eFileFault != FileFault::kNone) {
    rep.outcome = RenovaOutcome::kBadImage;
    rep.fault = fn.m_eFileFault;
    rep.faultFile = fn.m_szFaultFile;
  }
  return ok ? 11 : 12;
}

}  // namespace

uint32_t RunSilentMode(const std::string& exeDir, const RenovaCommandLine& cl,
                       const ResultSink& sink, Backend* backend, RenovaReport* report,
                       RenovaView* progress) {
  RenovaReport local;
  RenovaReport& rep = report ? *report : local;
  rep = RenovaReport{};
  CRenovaSession session(nullptr, backend);
  CRenovaFn& fn = session.m_fn;
  fn.m_bSilent = true;
  bool opened = false;
  uint32_t result = 0;
  if (!LoadSettings(fn, exeDir, rep)) {
  } else if (!fn.CheckNvramBlock()) {
    rep.outcome = RenovaOutcome::kBadImage;
    rep.fault = fn.m_eFileFault;
    rep.faultFile = fn.m_szFaultFile;
  } else if (cl.hasModel && cl.model != fn.m_img.model) {
    rep.outcome = RenovaOutcome::kWrongModel;
    rep.otherModel = cl.model;
  } else {
    fn.m_dev.g2Asic = !IsFirstGenController(fn.m_img.model);
    if (progress) progress->OnWritePhase("", kPhaseSearching, 0, 0);
    opened = session.OpenUsbConnection(fn.m_img.model);
    if (!opened) {
      rep.otherModel = OtherConnectedModel(backend);
      rep.outcome = rep.otherModel ? RenovaOutcome::kOtherModel : RenovaOutcome::kNoPrinter;
    } else {
      // The writes open the printer themselves.
      session.ClosePersistentLink();
      fn.m_pPhaseView = progress;
      result = SilentUpdate(fn, rep, sink, progress);
    }
  }
  rep.logFile = fn.m_szLogFile;
  if (sink) {
    sink(100, opened ? 1 : 0);
    sink(110, result);
  }
  return result;
}

VersionReport RunVersionReportMode(const std::string& exeDir, const RenovaCommandLine& cl,
                                   const ResultSink& sink, Backend* backend, RenovaReport* report) {
  RenovaReport local;
  RenovaReport& rep = report ? *report : local;
  rep = RenovaReport{};
  VersionReport r;
  CRenovaSession session(nullptr, backend);
  CRenovaFn& fn = session.m_fn;
  bool ok = LoadSettings(fn, exeDir, rep);
  if (ok) {
    r.imageVersion = fn.m_img.fwVer;
    r.imageCode = VersionCode(fn.m_img.fwVer);
    rep.outcome = RenovaOutcome::kVersionsReported;
  }
  if (cl.checkDeviceVersion && ok) {
    fn.m_dev.g2Asic = !IsFirstGenController(fn.m_img.model);
    if (session.OpenUsbConnection(fn.m_img.model)) {
      session.ClosePersistentLink();
      if (fn.AskOldFwVersion()) {
        r.deviceVersion = fn.m_dev.fwVer;
        r.deviceCode = VersionCode(fn.m_dev.fwVer);
        rep.deviceVersion = r.deviceVersion;
      } else {
        rep.outcome = RenovaOutcome::kNoVersion;
      }
    } else {
      rep.otherModel = OtherConnectedModel(backend);
      rep.outcome = rep.otherModel ? RenovaOutcome::kOtherModel : RenovaOutcome::kNoPrinter;
    }
  }
  rep.logFile = fn.m_szLogFile;
  if (sink) {
    sink(102, r.imageCode);
    sink(103, r.deviceCode);
  }
  return r;
}

}  // namespace kovo
