#pragma once
// Runs a command line through the shell and collects its standard output and exit status.

#include <sys/wait.h>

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

}  // namespace kovo::test
