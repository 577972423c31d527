// Command line and the two windowless modes.

#include "renova/engine/command_line.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "protocol/model/model_groups.h"
#include "renova/engine/update_plan.h"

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
        long n = ReadNumber(rest);
        cl.hasWindow = n >= 0 && n <= 0x7FFFFFFF && !rest.empty();
        cl.window = static_cast<int>(n);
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

uint32_t RunSilentMode(const std::string& exeDir, const RenovaCommandLine& cl,
                       const ResultSink& sink, Backend* backend) {
  CRenovaSession session(nullptr, backend);
  CRenovaFn& fn = session.m_fn;
  fn.m_bSilent = true;
  bool opened = false;
  uint32_t result = 0;
  fn.SetExePath(exeDir, nullptr);
  if (fn.IniFileExists() && fn.ReadFwSection(1) && fn.GetFwInfo() &&
      !(cl.hasModel && cl.model != fn.m_dwModelSN)) {
    fn.m_bUseG2Asic = fn.m_dwModelSN >= 19;
    opened = session.OpenUsbConnection(fn.m_dwModelSN);
    if (opened) {
      // The writes open the printer themselves.
      session.ClosePersistentLink();
      fn.AskOldFwVersion();
      if (CompareNoCase(fn.m_szDevFwVer, fn.m_szFwVer) >= 0) {
        result = 1;
      } else {
        if (sink) sink(101, 0);
        // No USB-controller write follows here, so the main write must wait for the burn and
        // check the printer itself instead of leaving that to it.
        fn.m_bUpdateCypressFw = false;
        bool cpuOk = true;
        if (fn.m_bCpu1st && !(models::kCpuCurrentFrom107.Has(fn.m_dwModelSN) &&
                              VersionNumber(fn.m_szDevFwVer) >= 1.07))
          cpuOk =
              fn.DoWriteFlash(fn.m_dwModelSN, fn.m_dwModelSN, fn.m_szCpuFwFile, "", 2,
                              static_cast<uint16_t>(fn.m_wCpuWaitTime + fn.m_wDelay1), kKindCpu);
        bool ok = cpuOk && fn.DoWriteFlash(
                               fn.m_dwModelSN, fn.m_dwModelSN, fn.m_szFwFile, "", fn.m_byWriteType,
                               static_cast<uint16_t>(fn.m_wWaitTime + fn.m_wDelay2), kKindMain);
        // The mode's own test of "up to date" also tells whether the printer took the image:
        // a printer that came back with the old version was not updated.
        if (ok && fn.m_dwErrCode == 0 && !fn.m_bNotWaitBurnOK && fn.AskOldFwVersion() &&
            CompareNoCase(fn.m_szDevFwVer, fn.m_szFwVer) < 0)
          ok = false;
        result = ok ? 11 : 12;
      }
    }
  }
  if (sink) {
    sink(100, opened ? 1 : 0);
    sink(110, result);
  }
  return result;
}

VersionReport RunVersionReportMode(const std::string& exeDir, const RenovaCommandLine& cl,
                                   const ResultSink& sink, Backend* backend) {
  VersionReport r;
  CRenovaSession session(nullptr, backend);
  CRenovaFn& fn = session.m_fn;
  fn.SetExePath(exeDir, nullptr);
  bool ok = fn.IniFileExists() && fn.ReadFwSection(1) && fn.GetFwInfo();
  if (ok) {
    r.imageVersion = fn.m_szFwVer;
    r.imageCode = VersionCode(fn.m_szFwVer);
  }
  if (cl.checkDeviceVersion && ok) {
    fn.m_bUseG2Asic = fn.m_dwModelSN >= 19;
    if (session.OpenUsbConnection(fn.m_dwModelSN)) {
      session.ClosePersistentLink();
      if (fn.AskOldFwVersion()) {
        r.deviceVersion = fn.m_szDevFwVer;
        r.deviceCode = VersionCode(fn.m_szDevFwVer);
      }
    }
  }
  if (sink) {
    sink(102, r.imageCode);
    sink(103, r.deviceCode);
  }
  return r;
}

}  // namespace kovo
