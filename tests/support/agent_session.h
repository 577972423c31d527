#pragma once
// The desktop session of a second local user ("nobody"), for tests that run as root: its
// runtime folder under a runtime root (KOVO_RUNTIME_ROOT of the spooler's backends) and its
// session agent, whose monitor is the program a test names. With the driver side's stand-in
// monitor, FAKE_MONITOR_LOG collects what the monitor was told and FAKE_MONITOR_ANSWER holds
// the error dialog's answer.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/cupsd_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {

class AgentSession {
 public:
  AgentSession(const std::string& runtimeRoot, std::string agentProgram)
      : m_agentProgram(std::move(agentProgram)) {
    const passwd* pw = getpwnam("nobody");
    if (!pw || geteuid() != 0) return;
    m_uid = pw->pw_uid;
    m_dir = runtimeRoot + "/" + std::to_string(m_uid);
    mkdir(m_dir.c_str(), 0700);
    if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) m_uid = 0;
    m_log = m_dir + "/monitor.log";
    m_answer = m_dir + "/answer";
  }
  ~AgentSession() {
    if (m_agent > 0) {
      kill(m_agent, SIGTERM);
      waitpid(m_agent, nullptr, 0);
    }
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  // monitor: the program the agent starts. False where no second user can run.
  bool StartAgent(const std::string& monitor) {
    if (m_uid == 0) return false;
    m_agent = fork();
    if (m_agent == 0) {
      setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
      setenv("KOVO_STATUSMON_PROGRAM", monitor.c_str(), 1);
      setenv("KOVO_STATUSMON_TRACE", (m_dir + "/trace").c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("KOVO_TIME_SCALE", "0.05", 1);
      setenv("FAKE_MONITOR_LOG", m_log.c_str(), 1);
      setenv("FAKE_MONITOR_ANSWER", m_answer.c_str(), 1);
      unsetenv("KOVO_STATUSMON_DIR");
      execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             m_agentProgram.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return WaitUntil([&] { return access((m_dir + "/kovo-agent/agent.sock").c_str(), F_OK) == 0; },
                     10000);
  }
  void Answer(int option) { std::ofstream(m_answer) << option; }
  std::string Log() const { return TempDir::Read(m_log); }
  std::string Trace() const { return TempDir::Read(m_dir + "/trace"); }
  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_agentProgram;
  uid_t m_uid = 0;
  std::string m_dir, m_log, m_answer;
  pid_t m_agent = -1;
};

}  // namespace kovo::test
