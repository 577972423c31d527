#pragma once
// Runs a command line through the shell and collects its standard output and exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace kovo::test
