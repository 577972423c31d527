#pragma once
// The real kovo-printersim program as a child process of a test, with its control socket.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovo::test {

// Full path of the built kovo-printersim program.
std::string PrinterSimProgram();

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();  // SIGTERM, then waits
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts `kovo-printersim --control <ctl> args...` with extra environment entries
  // ("NAME=value") and waits (real time, at most timeoutMs) until the program reports ready.
  // The control socket is created in controlDir.
  bool Start(const std::vector<std::string>& args, const std::string& controlDir,
             const std::vector<std::string>& env = {}, int timeoutMs = 5000);
  // Sends one control line and returns the reply (without the final line feed; multi-line
  // replies keep their inner line feeds). "" when the channel fails.
  std::string Control(const std::string& line);
  // SIGTERM and wait; returns the exit status (as from waitpid), -1 when not running.
  int Stop();
  pid_t Pid() const { return m_pid; }
  const std::string& ControlPath() const { return m_control; }

 private:
  pid_t m_pid = -1;
  std::string m_control;
};

}  // namespace kovo::test
