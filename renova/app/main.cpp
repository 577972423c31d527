// renova: the firmware updater: the window, the silent update and the version report.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lockfile.h"
#include "platform/paths.h"
#include "renova/engine/command_line.h"

#ifdef KOVO_HAVE_WINDOW
#include <QApplication>

#include "renova/ui/renova_dlg.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: renova [/s] [/mNUMBER] [/wFD] [/a] [/b]\n"
    "       renova /CheckBinVersion [/wFD]\n"
    "       renova /CheckDeviceVersion [/wFD]\n"
    "Updates the firmware of a connected Kovo printer from Renova.ini and the images beside\n"
    "the program (or in the folder named by KOVO_RENOVA_DIR). Switches start with / or -.\n"
    "  s                   silent update without a window\n"
    "  mNUMBER             model number the caller expects (silent mode)\n"
    "  wFD                 write each result as a line \"21845 WPARAM LPARAM\" to descriptor FD\n"
    "  a, b                window options (auto-exit, preheat action)\n"
    "Without s or a version switch the window opens (a display is needed).\n"
    "  CheckBinVersion     report the image's version code (102)\n"
    "  CheckDeviceVersion  report the image's (102) and the printer's (103) version codes\n"
    "  --help, --version   this text, the program version\n"
    "Results of the silent mode: 100 (1 printer opened, 0 not), then 110 with 0 (not opened),\n"
    "1 (already up to date), 11 (updated) or 12 (update failed). Exit status 0 for 1 and 11.\n";

#ifdef KOVO_HAVE_WINDOW
bool HaveDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* d = std::getenv(v); d && *d) return true;
  return false;
}
#endif

std::string ProgramDirectory() {
  if (const char* d = std::getenv("KOVO_RENOVA_DIR"); d && *d) return d;
  return kovo::ExecutableDirectory();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kovo::RenovaCommandLine cl = kovo::ParseRenovaCommandLine(args);
  if (cl.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("renova %s\n", KOVO_VERSION);
    return 0;
  }

  // The caller's descriptor is checked before this process opens anything of its own, so a
  // number the caller did not pass can never name one of our files.
  int out = -1;
  if (cl.hasWindow && ::fcntl(cl.window, F_GETFD) >= 0) out = cl.window;

  // One copy at a time; a second start ends at once and says nothing.
  int lockFd = -1, lockErr = 0;
  if (!kovo::TryHoldProcessLock("renova", &lockFd, &lockErr)) {
    if (lockErr == 0) return 0;
    // Not a second copy: the rule cannot be kept, which must not pass for success.
    std::fprintf(stderr, "renova: cannot take the single-instance lock in %s: %s\n",
                 kovo::LockDirectory().c_str(), std::strerror(lockErr));
    return 1;
  }

  // A caller that went away must not end us in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  kovo::ResultSink sink;
  if (out >= 0) sink = [out](uint32_t w, uint32_t l) { kovo::WriteResultLine(out, w, l); };

  std::string dir = ProgramDirectory();
  if (cl.checkBinVersion || cl.checkDeviceVersion) {
    kovo::VersionReport r = kovo::RunVersionReportMode(dir, cl, sink);
    if (out < 0) {
      std::printf("Image firmware: %s\n", r.imageVersion.empty() ? "N/A" : r.imageVersion.c_str());
      if (cl.checkDeviceVersion)
        std::printf("Printer firmware: %s\n",
                    r.deviceVersion.empty() ? "N/A" : r.deviceVersion.c_str());
    }
    return 0;
  }
  if (cl.silent) {
    uint32_t result = kovo::RunSilentMode(dir, cl, sink);
    return result == 1 || result == 11 ? 0 : 1;
  }
#ifdef KOVO_HAVE_WINDOW
  if (!HaveDisplay()) {
    std::fputs(
        "renova: no display to open the window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM "
        "are unset); use /s for a silent update or /CheckDeviceVersion (see --help)\n",
        stderr);
    if (sink) sink(100, 0);
    return 2;
  }
  {
    // Qt takes its own options out of argv; the switches were read above.
    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    QApplication app(qargc, qargv);
    kovo::RenovaWindowOptions opt;
    opt.exeDir = dir;
    opt.autoExit = cl.autoExit;
    opt.preheat = cl.preheat;
    kovo::CRenovaDlg dlg(opt);
    dlg.Open();
    dlg.exec();
  }
  if (sink) sink(100, 0);
  return 0;
#else
  std::fputs(
      "renova: the interactive window is not in this build; use /s for a silent update "
      "or /CheckDeviceVersion (see --help)\n",
      stderr);
  if (sink) sink(100, 0);
  return 2;
#endif
}
