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
#include "renova/app/terminal.h"
#include "renova/engine/command_line.h"
#include "renova/engine/update_folder.h"

#ifdef KOVO_HAVE_WINDOW
#include <QApplication>

#include "localisation/qt_start.h"
#include "renova/ui/renova_dlg.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: renova [/s] [/mNUMBER] [/wFD] [/a] [/b]\n"
    "  or:  renova /CheckBinVersion [/wFD]\n"
    "  or:  renova /CheckDeviceVersion [/wFD]\n"
    "Updates the firmware of a connected Kovo printer from an update folder: Renova.ini, the\n"
    "images it names and their checksums. The folder is the first of these that holds\n"
    "Renova.ini: the one named by KOVO_RENOVA_DIR, the program's own folder, the current folder;\n"
    "the window then offers the folder chosen there last time, or a folder chooser.\n"
    "Switches start with / or -; the first letter decides, in either case.\n"
    "  s                   silent update without a window\n"
    "  mNUMBER             model number the caller expects (silent mode)\n"
    "  wFD                 write each result as a line \"21845 WPARAM LPARAM\" to descriptor FD\n"
    "  a, b                window options (auto-exit, preheat action)\n"
    "  CheckBinVersion     report the image's version code (102)\n"
    "  CheckDeviceVersion  report the image's (102) and the printer's (103) version codes\n"
    "  --help, --version   this text, the program version\n"
    "Without s or a version switch the window opens (a display is needed).\n"
    "Any other parameter is refused: nothing is done and the caller receives the results of a\n"
    "start that failed.\n"
    "Results of the silent mode: 100 (1 printer opened, 0 not), then 110 with 0 (not opened),\n"
    "1 (already up to date), 11 (updated) or 12 (update failed or not tried).\n"
    "An image FILE with a FILE.sha256 beside it (sha256sum format) must match it.\n"
    "On a terminal, progress and a closing sentence go to standard error; otherwise only the\n"
    "sentence of a failure does.\n"
    "Exit status:\n"
    "  0  the printer was updated (silent), the versions were reported (version report),\n"
    "     the window was closed (interactive mode)\n"
    "  1  the single-instance rule could not be kept (lock folder unusable)\n"
    "  2  no window can be shown: no display, or one that cannot be reached (interactive mode)\n"
    "  3  the printer already runs this firmware; nothing was written\n"
    "  4  no printer of the image's model was found\n"
    "  5  the printer did not report its firmware version; nothing was written\n"
    "  6  wrong model: another model was asked for (m), or the printer is of another model\n"
    "  7  bad settings or image: Renova.ini, an image or a file it names is missing or refused\n"
    "  8  the firmware write failed\n"
    "  9  another copy of renova is running\n"
    "  10 the command line holds a parameter renova does not understand\n";

void SendAll(const kovo::ResultSink& sink,
             const std::vector<std::pair<uint32_t, uint32_t>>& results) {
  if (sink)
    for (auto [w, l] : results) sink(w, l);
}

kovo::TerminalProgress* g_terminal = nullptr;

void SayPrinterInUse(const kovo::LockWaitNotice& n) {
  if (g_terminal) g_terminal->SayPrinterInUse(n.holder);
}

// SIGTERM ends renova whatever the starting program left: an ignored or blocked SIGTERM would
// leave a wait for a printer another program holds with no end. An inherited ignored SIGINT is
// kept (a background job's), but not a blocked one.
void LetStopSignalsEndUs() {
  ::signal(SIGTERM, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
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

  // Texts and the terminal are settled first, so that every outcome can be explained.
  kovo::CliTexts texts;
  kovo::TerminalProgress term(2, ::isatty(2) == 1, texts);
  auto finish = [&](const kovo::RenovaReport& r) {
    if (!r.logFile.empty()) term.Finish(texts.Get("CliLogFile", r.logFile), true);
    term.Finish(kovo::OutcomeSentence(texts, r), kovo::IsFailure(r.outcome));
    return kovo::ExitStatus(r.outcome);
  };
  // Results go around the progress line, which may share the caller's terminal.
  kovo::ResultSink sink;
  if (out >= 0)
    sink = [out, &term](uint32_t w, uint32_t l) {
      term.Interrupt([&] { kovo::WriteResultLine(out, w, l); });
    };

  // A command line that was not understood must never start a write, nor open the window.
  if (!cl.ignored.empty()) {
    kovo::RenovaReport r;
    r.outcome = kovo::RenovaOutcome::kBadCommandLine;
    r.faultFile = cl.ignored.front();
    SendAll(sink, kovo::FailedStartResults(cl));
    return finish(r);
  }

  // One copy at a time; a second start sends nothing to the caller.
  int lockFd = -1, lockErr = 0;
  if (!kovo::TryHoldProcessLock("renova", &lockFd, &lockErr)) {
    kovo::RenovaReport r;
    r.outcome = lockErr == 0 ? kovo::RenovaOutcome::kAnotherCopy : kovo::RenovaOutcome::kNoLock;
    // Not a second copy: the rule cannot be kept, which must not pass for success.
    if (lockErr != 0) r.faultFile = kovo::LockDirectory() + ": " + std::strerror(lockErr);
    return finish(r);
  }

  // A caller that went away must not end us in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  LetStopSignalsEndUs();
  g_terminal = &term;
  kovo::SetLockWaitObserver(SayPrinterInUse);

  const bool windowless = cl.silent || cl.checkBinVersion || cl.checkDeviceVersion;
  kovo::UpdateFolder folder = kovo::FindUpdateFolder(!windowless);
  std::string dir = folder.found.empty() ? folder.looked.front() : folder.found;
  auto sayWhereLooked = [&](kovo::RenovaReport& r) {
    if (r.outcome == kovo::RenovaOutcome::kNoIniFile && folder.found.empty())
      r.lookedIn = kovo::FolderList(folder.looked);
  };
  if (cl.checkBinVersion || cl.checkDeviceVersion) {
    kovo::RenovaReport rep;
    kovo::VersionReport r = kovo::RunVersionReportMode(dir, cl, sink, nullptr, &rep);
    sayWhereLooked(rep);
    if (out < 0) {
      std::printf("Image firmware: %s\n", r.imageVersion.empty() ? "N/A" : r.imageVersion.c_str());
      if (cl.checkDeviceVersion)
        std::printf("Printer firmware: %s\n",
                    r.deviceVersion.empty() ? "N/A" : r.deviceVersion.c_str());
      std::fflush(stdout);
    }
    return finish(rep);
  }
  if (cl.silent) {
    kovo::RenovaReport rep;
    kovo::RunSilentMode(dir, cl, sink, nullptr, &rep, &term);
    sayWhereLooked(rep);
    return finish(rep);
  }
#ifdef KOVO_HAVE_WINDOW
  // The toolkit aborts on a display it cannot reach; the caller must still hear from us.
  if (!kovo::DisplayUsableOrSay("renova", "the window",
                                "use /s for a silent update or /CheckDeviceVersion (see --help)")) {
    if (sink) sink(100, 0);
    return 2;
  }
  {
    // Qt takes its own options out of argv; the switches were read above.
    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    kovo::QuietToolkitNoise();
    kovo::LimitLockWaitsOnThisThread(kovo::kWindowLockWaitMs);
    QApplication app(qargc, qargv);
    kovo::InstallQtTranslations(app);
    kovo::RenovaWindowOptions opt;
    opt.exeDir = folder.found;
    opt.autoExit = cl.autoExit;
    opt.preheat = cl.preheat;
    if (!kovo::RunRenovaWindow(opt, folder.looked)) {
      kovo::RenovaReport r;
      r.outcome = kovo::RenovaOutcome::kNoIniFile;
      sayWhereLooked(r);
      if (sink) sink(100, 0);
      return finish(r);
    }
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
