// statusmon-agent: runs in the user's desktop session and starts the status monitor of a
// print job on the session's display when the backend's relay (running as this user) asks.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "printcore/relay.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/command_line.h"
#include "statusmon/engine/queue_hold.h"
#include "statusmon/engine/user_folders.h"

namespace kovo::cups {
using print::AgentFolder;
using print::AgentSocket;
using print::DecodeMonitorStart;
using print::kAgentStartMonitor;
using print::MonitorStart;
namespace {

const char kHelp[] =
    "Usage: statusmon-agent\n"
    "Starts the Kovo status monitor of a print job in this desktop session when the printing\n"
    "system asks for it. Listens on $XDG_RUNTIME_DIR/kovo-agent/agent.sock.\n"
    "One agent serves a session: started again while one runs (by the desktop's autostart and\n"
    "by systemd both, say), it says so and exits with status 0.\n"
    "The monitor program is KOVO_STATUSMON_PROGRAM, else statusmon from PATH.\n";

// Queue holds left by monitors that died (a killed monitor cannot free its own).
void FreeHoldsOfDeadMonitors(const std::string& queue) {
  smon::FreeOrphanedHolds(queue);
}

bool MonitorAnswers(const std::string& title) {
  const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && smon::ConnectUnix(fd.get(), smon::ChannelPath(title));
}

void StartMonitor(const MonitorStart& m) {
  const char* env = getenv("KOVO_STATUSMON_PROGRAM");
  const std::string program = env && *env ? env : "statusmon";
  const pid_t pid = fork();
  if (pid != 0) return;
  setsid();
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  signal(SIGCHLD, SIG_DFL);
  // The agent blocks its stop signals for sigwait; the monitor must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execlp(program.c_str(), program.c_str(), "/n", m.queue.c_str(), "/p", m.port.c_str(), "/e",
         m.ext.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// One agent per session, whoever starts it (the desktop's autostart, systemd's generator of
// autostart services, the user unit): the first holds this lock for its life. -1 with *why when
// it cannot be taken, -2 when another agent holds it.
int TakeSessionLock(const std::string& runtimeFolder, std::string* why) {
  const std::string dir = AgentFolder(runtimeFolder);
  if (!smon::MakePrivateFolder(dir, why)) return -1;
  const std::string path = dir + "/agent.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return -2;
    *why = path + ": " + strerror(err);
    return -1;
  }
  return fd;
}

class Agent : public smon::ChannelHandler {
 public:
  int64_t Handle(const smon::ChannelRequest& r) override {
    MonitorStart m;
    if (r.message != smon::WM_COPYDATA || r.wparam != kAgentStartMonitor ||
        !DecodeMonitorStart(r.payload, &m))
      return 0;
    // One start at a time, so that two jobs of one queue never start two monitors.
    std::lock_guard<std::mutex> lk(m_mu);
    FreeHoldsOfDeadMonitors(m.queue);
    const std::string title = smon::MonitorTitle(m.queue, m.port);
    if (MonitorAnswers(title)) return 1;
    StartMonitor(m);
    for (int i = 0; i < 150; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (MonitorAnswers(title)) return 1;
    }
    return -1;
  }

 private:
  std::mutex m_mu;
};

}  // namespace
}  // namespace kovo::cups

int main(int argc, char** argv) {
  using namespace kovo::cups;
  if (argc > 1) {
    const std::string a = argv[1];
    if (a == "--version") {
      puts("statusmon-agent " KOVO_VERSION);
      return 0;
    }
    fputs(kHelp, a == "--help" || a == "-h" ? stdout : stderr);
    return a == "--help" || a == "-h" ? 0 : 1;
  }
  const char* run = getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) {
    fprintf(stderr, "statusmon-agent: XDG_RUNTIME_DIR is not set; no session to serve.\n");
    return 2;
  }
  std::string err;
  const int lock = TakeSessionLock(run, &err);
  if (lock == -2) {
    fprintf(stderr, "statusmon-agent: already running in this session\n");
    return 0;
  }
  if (lock < 0) {
    fprintf(stderr, "statusmon-agent: %s\n", err.c_str());
    return 1;
  }
  // The relay looks for the monitor in the session's runtime folder only.
  unsetenv("KOVO_STATUSMON_DIR");
  // Monitors are started and left alone; they are reaped by the system.
  signal(SIGCHLD, SIG_IGN);
  FreeHoldsOfDeadMonitors({});
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Agent agent;
  kovo::smon::ChannelServer server;
  if (!server.StartAtPath(AgentSocket(run), &agent, &err)) {
    fprintf(stderr, "statusmon-agent: %s\n", err.c_str());
    return 1;
  }
  int sig = 0;
  sigwait(&set, &sig);
  server.Stop();
  return 0;
}
