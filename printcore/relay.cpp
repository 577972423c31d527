/*
 * Gives a print job a status monitor in its user's session. Launch forks a child that becomes the
 * job's user and runs RunRelay. The child asks the user's agent over a Unix socket to start the
 * monitor, connects to it, and writes 'Y' or 'N' back over a socketpair. It then forwards each
 * request from the parent to the monitor and returns the answer. On the parent side, Await waits
 * for that byte, and the JobMonitor calls become requests through Send. A failed exchange stops
 * the relay, after which Send and Error answer -1 at once.
 */
#include "printcore/relay.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"
#include "statusmon/driverside/client.h"
#include "statusmon/engine/channel_socket.h"
#include "statusmon/engine/command_line.h"
#include "statusmon/engine/stream_io.h"
#include "statusmon/engine/user_folders.h"

namespace kovo::print {

namespace {

bool WriteAll(int fd, const void* data, size_t n) {
  return smon::WriteFull(fd, static_cast<const uint8_t*>(data), n);
}

// True only when all n bytes were read.
bool ReadAll(int fd, void* data, size_t n) {
  return smon::ReadFull(fd, static_cast<uint8_t*>(data), n) == smon::ReadResult::kOk;
}

// Waits until the agent is there and peer-checked; -1 when not. The relay runs as the job's
// user by now: the folders and the agent must be that user's own.
int ConnectAgent(const std::string& runtimeFolder, std::string* why) {
  if (!smon::IsPrivateFolder(runtimeFolder, why) ||
      !smon::IsPrivateFolder(AgentFolder(runtimeFolder), why))
    return -1;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || !smon::ConnectUnix(fd.get(), AgentSocket(runtimeFolder))) {
    *why = "no agent: " + std::string(strerror(errno));
    return -1;
  }
  // On any failure the callee sets *why, and UniqueFd closes the socket.
  if (!smon::ServerTrusted(fd.get(), why)) return -1;
  return fd.release();
}

}  // namespace

// Joins queue, port and ext with newlines. DecodeMonitorStart gets them back only when none of the
// three contains a newline.
std::vector<uint8_t> EncodeMonitorStart(const MonitorStart& m) {
  const std::string s = m.queue + "\n" + m.port + "\n" + m.ext;
  return {s.begin(), s.end()};
}

// Needs exactly two newlines, no NUL, and a non-empty queue and port; ext may be empty. "Q\nP\nE"
// gives "Q", "P", "E". "Q\n\nE" fails because port is empty.
bool DecodeMonitorStart(const std::vector<uint8_t>& payload, MonitorStart* m) {
  const std::string s(payload.begin(), payload.end());
  const size_t a = s.find('\n');
  const size_t b = a == std::string::npos ? a : s.find('\n', a + 1);
  if (b == std::string::npos || s.find('\n', b + 1) != std::string::npos ||
      s.find('\0') != std::string::npos)
    return false;
  m->queue = s.substr(0, a);
  m->port = s.substr(a + 1, b - a - 1);
  m->ext = s.substr(b + 1);
  return !m->queue.empty() && !m->port.empty();
}

// Uses KOVO_RUNTIME_ROOT when it is set and non-empty. Otherwise uid 1000 gives /run/user/1000.
std::string RuntimeFolder(uid_t uid) {
  const char* root = getenv("KOVO_RUNTIME_ROOT");
  return std::string(root && *root ? root : "/run/user") + "/" + std::to_string(uid);
}

std::string AgentFolder(const std::string& runtimeFolder) {
  return runtimeFolder + "/kovo-agent";
}

std::string AgentSocket(const std::string& runtimeFolder) {
  return AgentFolder(runtimeFolder) + "/agent.sock";
}

// As root, it sets the supplementary groups and the gid before the uid, since after setuid to a
// non-root user the gid can no longer be changed. It then checks that the real, effective and
// saved ids all changed, and that root cannot be taken back. A target uid of 0 skips that last
// check.
bool DropToUser(const std::string& user, std::string* why) {
  const passwd* pw = getpwnam(user.c_str());
  if (!pw) {
    *why = "no user " + user;
    return false;
  }
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // A spooler that runs as the job's user already (a private one) has nothing to drop.
  if (getuid() != 0 && geteuid() != 0) {
    if (uid == getuid()) return true;
    *why = "the job's user " + user + " is not this process's";
    return false;
  }
  if (initgroups(pw->pw_name, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    *why = std::string("cannot become ") + user + ": " + strerror(errno);
    return false;
  }
  uid_t r, e, s;
  gid_t gr, ge, gs;
  if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid ||
      getresgid(&gr, &ge, &gs) != 0 || gr != gid || ge != gid || gs != gid) {
    *why = "the ids did not change";
    return false;
  }
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
    *why = "root could be taken back";
    return false;
  }
  return true;
}

// Runs in the child and returns its exit status. It returns 1 when no monitor could be had, after
// writing 'N'.
int RunRelay(int fd, const std::string& runtimeFolder, const MonitorStart& start) {
  std::string why;
  const int agent = ConnectAgent(runtimeFolder, &why);
  smon::DriverSideClient monitor;
  bool ok = false;
  if (agent >= 0) {
    // The agent answers 1 once the monitor's channel answers.
    smon::ChannelRequest r{smon::WM_COPYDATA, kAgentStartMonitor, 0, EncodeMonitorStart(start)};
    const std::vector<uint8_t> bytes = smon::EncodeRequest(r);
    uint8_t answer[smon::kAnswerSize];
    ok = WriteAll(agent, bytes.data(), bytes.size()) && ReadAll(agent, answer, sizeof answer) &&
         smon::DecodeAnswer(std::span<const uint8_t, smon::kAnswerSize>(answer)) == 1;
    close(agent);
    // The monitor's folder is the one the agent's session uses.
    setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
    unsetenv("KOVO_STATUSMON_DIR");
    ok = ok && monitor.Connect(start.queue, start.port, 3000, &why);
    if (!ok && why.empty()) why = "the agent could not start the monitor";
  }
  if (!ok) {
    fprintf(stderr, "DEBUG: no status monitor for this job: %s\n", why.c_str());
    WriteAll(fd, "N", 1);
    return 1;
  }
  if (!WriteAll(fd, "Y", 1)) return 1;
  // After the first failed Send, every later request gets -1 without contacting the monitor, so
  // the parent still receives an answer for each one.
  bool gone = false;
  for (;;) {
    uint8_t head[smon::kRequestHeaderSize];
    // The parent closing its end lands here, and the relay ends normally.
    if (!ReadAll(fd, head, sizeof head)) return 0;
    const smon::RequestHeader h =
        smon::DecodeRequestHeader(std::span<const uint8_t, smon::kRequestHeaderSize>(head));
    // An oversized payload ends the relay rather than allocating it.
    if (h.length > smon::kMaxPayload) return 1;
    smon::ChannelRequest r{h.message, h.wparam, h.lparam, std::vector<uint8_t>(h.length)};
    if (h.length && !ReadAll(fd, r.payload.data(), h.length)) return 0;
    int64_t result = -1;
    if (!gone && monitor.Send(r, &result) != smon::SendStatus::kOk) {
      gone = true;
      result = -1;
    }
    const auto a = smon::EncodeAnswer(result);
    if (!WriteAll(fd, a.data(), a.size())) return 0;
  }
}

RelayMonitor::~RelayMonitor() {
  Stop();
}

// Safe to call again: m_fd and m_pid are reset, and waitpid reaps the child before it returns.
void RelayMonitor::Stop() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (m_pid > 0) {
    // The relay ends when its socket closes; one blocked on a dialog is told to.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  m_pid = -1;
}

// Builds the monitor's record of the job. The device path is left empty for a network printer, as
// in Job::Run.
smon::StateInfo JobRecord(const JobInfo& job, uint32_t model, const std::string& devicePath,
                          const DeviceUri& uri) {
  smon::StateInfo r;
  r.dwSplJobId = job.jobId;
  r.dwDevModelSN = model;
  r.szPrinterName = job.queue;
  // The user reads the port in the window; the monitor tells a network job by the URI.
  r.szPortName = ReadablePort(uri, smon::kPortNameChars);
  r.wszPortName = job.port;
  r.szInfoText = job.title;
  r.szSymbolicLink = uri.network ? std::string() : devicePath;
  r.nTotalCopy = job.copies;
  r.byErrorMode = static_cast<uint8_t>(job.errorMode);
  r.bShowProgressbar = 1;
  return r;
}

bool RelayMonitor::Start(const std::string& ext, int waitMs) {
  return Launch(ext) && Await(waitMs);
}

bool RelayMonitor::Launch(const std::string& ext) {
  const std::string user = m_job.user;
  const MonitorStart start{m_job.queue, m_job.port, ext};
  int sv[2];
  // Both ends are close-on-exec. The child keeps sv[1] and the parent keeps sv[0].
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  if (pid == 0) {
    // Nothing of the backend's (the job, the printer) goes along.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != sv[1]) close(fd);
    std::string why;
    if (!DropToUser(user, &why)) {
      fprintf(stderr, "DEBUG: no status monitor for this job: %s\n", why.c_str());
      WriteAll(sv[1], "N", 1);
      _exit(1);
    }
    // Set after the change of ids, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The runtime folder is taken from the uid after the change, so it is the job user's.
    _exit(RunRelay(sv[1], RuntimeFolder(getuid()), start));
  }
  // The parent closes the child's end, so the relay's exit reads as end of file here.
  close(sv[1]);
  m_fd = sv[0];
  m_pid = pid;
  return true;
}

bool RelayMonitor::Await(int waitMs) {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  char hello = 0;
  // Anything but 'Y' within waitMs fails, including 'N', end of file or a timeout. The child is
  // then stopped and reaped.
  if (poll(&p, 1, waitMs) != 1 || recv(m_fd, &hello, 1, 0) != 1 || hello != 'Y') {
    Stop();
    return false;
  }
  return true;
}

int64_t RelayMonitor::Send(const smon::ChannelRequest& r) {
  if (m_fd < 0) return -1;
  const std::vector<uint8_t> bytes = smon::EncodeRequest(r);
  uint8_t answer[smon::kAnswerSize];
  if (!WriteAll(m_fd, bytes.data(), bytes.size()) || !ReadAll(m_fd, answer, sizeof answer)) {
    Stop();
    return -1;
  }
  return smon::DecodeAnswer(std::span<const uint8_t, smon::kAnswerSize>(answer));
}

void RelayMonitor::Event(uint32_t code, int64_t value) {
  Send({smon::WM_KOVO_PRINTER, code, value, {}});
}

// -1 here is "nobody answered", which OnError does not treat as a cancel.
int64_t RelayMonitor::Error(uint32_t errorCode) {
  if (m_fd < 0) return -1;
  return Send({smon::WM_KOVO_PRINTER, smon::MSG_SHOW_ERROR_DLG, errorCode, {}});
}

// The job record is sent before the job id event.
void RelayMonitor::Begin(uint32_t model, const std::string& devicePath) {
  const smon::StateInfoBytes b = smon::BuildStateInfo(JobRecord(m_job, model, devicePath, m_uri));
  Send({smon::WM_COPYDATA, smon::kCopyDataStateInfo, 0, {b.begin(), b.end()}});
  Event(smon::MSG_SET_JOB_ID, m_job.jobId);
}

void RelayMonitor::End() {
  if (m_fd < 0) return;
  Event(smon::MSG_JOB_FINISHED, 0);
  // IDOK is sent only when otherJobsWaiting is unset or returns false.
  if (!m_job.otherJobsWaiting || !m_job.otherJobsWaiting())
    Send({smon::WM_COMMAND, smon::IDOK, 0, {}});
  Stop();
}

}  // namespace kovo::print
