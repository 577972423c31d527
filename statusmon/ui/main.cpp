// statusmon: the print status monitor of one spooler printer. It serves the driver side's
// channel with its one window and ends on the OK command, or on SIGTERM / SIGINT / SIGHUP.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "localisation/qt_start.h"
#include "platform/lockfile.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/command_line.h"
#include "statusmon/engine/queue_hold.h"
#include "statusmon/ui/device_dialogs.h"
#include "statusmon/ui/print_state_dlg.h"
#include "statusmon/ui/show_msg_dlg.h"
#include "statusmon/ui/window_channel.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
  // A window thread waiting for a printer another program holds must come back to read this.
  kovo::EndLockWaits();
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

}  // namespace

constexpr const char* kUsage =
    "Usage: statusmon /n PRINTER /p PORT /e EXTENSION [/h]\n"
    "The print status monitor of one spooler printer. The printer driver's side of the print\n"
    "path starts it and talks to it through a socket named after its window title; it shows\n"
    "the job's progress and the printer's errors, and ends when the driver side sends its OK\n"
    "command (or on SIGTERM, SIGINT or SIGHUP).\n"
    "\n"
    "Switches (\"/\" or \"-\", either case; the value in the same argument or the next):\n"
    "  /n PRINTER    spooler printer (CUPS queue) name, or the printer's IPv4 address\n"
    "  /p PORT       spooler port name\n"
    "  /e EXTENSION  the driver's model extension; names the language and help files\n"
    "  /h            hide flag (the window always starts hidden)\n"
    "  --help        show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Environment: KOVO_STATUSMON_DIR (socket folder), KOVO_DRIVER_DIR (driver files),\n"
    "KOVO_LOG_DIR (log folder), KOVO_TIME_SCALE (timer factor).\n"
    "\n"
    "Exit status:\n"
    "  0  after the OK command or a signal\n"
    "  1  the channel cannot be served\n"
    "  2  no window can be shown: no display, or one that cannot be reached\n";

int main(int argc, char** argv) {
  // A lone --help or --version; the driver side never passes either.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("statusmon %s\n", KOVO_VERSION);
    return 0;
  }
  // Our switches are read before Qt takes its own out of the arguments.
  kovo::smon::CCmdLineInfo cmd = kovo::smon::ParseCommandLine(argc, argv);
  cmd.bHideDlg = true;  // the window always starts hidden

  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("statusmon: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A lost session ends the monitor as SIGTERM does, so that it frees what it holds.
  sigaction(SIGHUP, &sa, nullptr);
  // A starting program may have left them blocked; the monitor must still end on them.
  sigset_t stop;
  sigemptyset(&stop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The toolkit aborts on a display it cannot reach.
  if (!kovo::DisplayUsableOrSay("statusmon", "the status window", "")) return 2;
  kovo::QuietToolkitNoise();
  // The window's thread never freezes behind a printer another program holds.
  kovo::LimitLockWaitsOnThisThread(kovo::kWindowLockWaitMs);
  QApplication app(argc, argv);
  kovo::InstallQtTranslations(app);
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName("statusmon");
  app.setWindowIcon(kovo::smon::StatusMonIcon());

  kovo::smon::QtDeviceDialogs dialogs(cmd.szPrinterName, cmd.szPortName, cmd.ModelExt);
  kovo::smon::CPrintStateDlg dlg(cmd.szPrinterName, cmd.szPortName, cmd.ModelExt, cmd.bHideDlg,
                                 &dialogs);
  dialogs.SetWindow(&dlg);
  kovo::smon::WindowChannel channel(dlg);
  std::string error;
  if (!channel.Start(kovo::smon::MonitorTitle(cmd.szPrinterName, cmd.szPortName), &error)) {
    // Without its channel nothing could ever end this monitor.
    std::fprintf(stderr, "statusmon: %s\n", error.c_str());
    return 1;
  }

  // Queues held by monitors that died are freed; the spooler may be slow, the window is not.
  static std::atomic<bool> freed{false};
  std::thread freeHolds([] {
    kovo::smon::FreeOrphanedHolds();
    freed = true;
  });

  QSocketNotifier signalWatch(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalWatch, &QSocketNotifier::activated, &app, [&] {
    char buf[16];
    while (read(g_signalPipe[0], buf, sizeof buf) > 0) {
    }
    channel.EndProgram();
  });

  app.exec();

  dlg.EndDialog(0);
  channel.Stop();
  // A spooler that does not answer must not keep the monitor from ending.
  if (freed)
    freeHolds.join();
  else
    freeHolds.detach();
  // Nor does a worker still waiting for a printer: nobody is left to answer.
  if (kovo::smon::ErrorDialogWorkers() > 0) {
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}
