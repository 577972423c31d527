#pragma once
// Runs a command line through the shell and collects its standard output and exit status; runs
// code in a child process, also as another local user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace kovo::test {

struct ToolRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

inline ToolRun RunTool(const std::string& commandLine) {
  ToolRun r;
  FILE* p = popen(commandLine.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Another local user for the tests that need one: running as root, `RunAsNobody` runs a shell
// command as nobody (65534), without root's groups.
inline bool CanRunAsNobody() {
  return geteuid() == 0 && RunTool("command -v setpriv >/dev/null").status == 0;
}
inline ToolRun RunAsNobody(const std::string& shellCommand) {
  std::string quoted = "'";
  for (char c : shellCommand) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return RunTool("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + quoted + "'");
}

// Runs `body` in a child process and returns the text it gave back ("" when the child failed).
inline std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string out = body();
    _exit(write(fds[1], out.data(), out.size()) < 0 ? 1 : 0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return out;
}

// In a child process run as root: becomes nobody (65534), without root's groups.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

}  // namespace kovo::test
