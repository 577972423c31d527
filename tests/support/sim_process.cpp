/*
 * Runs the printersim program as a child process and talks to it over a Unix control socket. Start
 * builds the arguments and environment, wires the child's standard output to a pipe and waits for
 * a "ready" line. Control opens a fresh connection for each line and reads until a blank line ends
 * the reply. Stop, also called by the destructor, ends the child. m_pid is positive only between a
 * successful Start and Stop.
 */
#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kovo::test {

std::string PrinterSimProgram() {
  // KOVO_PRINTERSIM overrides the path built in at compile time.
  if (const char* p = getenv("KOVO_PRINTERSIM")) return p;
  return KOVO_PRINTERSIM_PATH;
}

SimProcess::~SimProcess() {
  Stop();
}

bool SimProcess::Start(const std::vector<std::string>& args, const std::string& controlDir,
                       const std::vector<std::string>& env, int timeoutMs) {
  if (m_pid > 0) return false;
  m_control = controlDir + "/printersim.ctl";
  std::vector<std::string> argv = {PrinterSimProgram(), "--control", m_control};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const std::string& e : env) {
    // Each extra entry replaces any inherited entry with the same name, compared up to and
    // including the '='; for "A=1", entries starting with "A=" are dropped before it is appended.
    std::string name = e.substr(0, e.find('=') + 1);
    for (auto it = envs.begin(); it != envs.end();)
      it = it->rfind(name, 0) == 0 ? envs.erase(it) : std::next(it);
    envs.push_back(e);
  }
  std::vector<char*> av, ev;
  for (auto& s : argv) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : envs) ev.push_back(s.data());
  ev.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // dup2 leaves the new descriptor 1 without close-on-exec, so only standard output keeps the
    // pipe across execve; 127 reports a failed exec.
    dup2(out[1], 1);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(out[1]);
  m_pid = pid;
  // Wait for the "ready" line.
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ready = false;
  while (!ready) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd pfd{out[0], POLLIN, 0};
    if (poll(&pfd, 1, left) <= 0) break;
    char buf[512];
    ssize_t r = read(out[0], buf, sizeof buf);
    // End of file (the child exited or closed its output) ends the wait as not ready.
    if (r <= 0) break;
    seen.append(buf, static_cast<size_t>(r));
    ready = seen.find("ready\n") != std::string::npos;
  }
  close(out[0]);
  if (!ready) Stop();
  return ready;
}

std::string SimProcess::Control(const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (fd < 0 || m_control.size() >= sizeof sa.sun_path) {
    if (fd >= 0) close(fd);
    return "";
  }
  memcpy(sa.sun_path, m_control.c_str(), m_control.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return "";
  }
  std::string req = line + "\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return "";
  }
  std::string reply;
  char buf[4096];
  // A reply ends with an empty line; both final line feeds are cut, and a connection that closes
  // before them gives "".
  while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\n\n") != 0) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    reply.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  if (reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\n\n") == 0) {
    reply.resize(reply.size() - 2);
    return reply;
  }
  return "";
}

int SimProcess::Stop() {
  if (m_pid <= 0) return -1;
  kill(m_pid, SIGTERM);
  int status = 0;
  // Up to 300 looks, 10 ms apart (about three seconds), before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  return status;
}

}  // namespace kovo::test
