#pragma once
// The way from the backend (root) to the job owner's monitor. A relay child of the backend drops
// completely to the job's user before it touches anything of that user's: it asks the user's
// session agent to start the monitor, connects to it, and then passes the backend's requests on
// and the answers back over a socket pair. The backend itself never opens anything inside a
// folder another user controls.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "printcore/device_uri.h"
#include "printcore/job_monitor.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/state_info.h"

namespace kovo::print {

// The agent's one request: WM_COPYDATA with this identifier and "queue\nport\nextension".
inline constexpr uint32_t kAgentStartMonitor = 0x4B41;

struct MonitorStart {
  std::string queue;
  std::string port;
  std::string ext;
};
std::vector<uint8_t> EncodeMonitorStart(const MonitorStart& m);
bool DecodeMonitorStart(const std::vector<uint8_t>& payload, MonitorStart* m);

// The user's runtime folder: KOVO_RUNTIME_ROOT (default /run/user) + "/" + uid.
std::string RuntimeFolder(uid_t uid);
// The agent's folder and socket inside a runtime folder.
std::string AgentFolder(const std::string& runtimeFolder);
std::string AgentSocket(const std::string& runtimeFolder);

// Drops this process to the user's uid, gid and groups, and checks that no way back is left.
bool DropToUser(const std::string& user, std::string* why);

// The relay's own work, as the user: the agent in `runtimeFolder`, then the monitor; serves
// `fd` until it closes. Writes one byte first: 'Y' with a monitor, 'N' without (then ends).
int RunRelay(int fd, const std::string& runtimeFolder, const MonitorStart& start);

// What the monitor is told about the job.
struct JobInfo {
  uint32_t jobId = 0;
  std::string user;
  std::string queue;
  std::string port;  // the monitor's /p: the queue's device URI
  std::string title;
  int copies = 1;
  int errorMode = 0;
  // Whether another job of the user waits on the queue (then the monitor stays).
  std::function<bool()> otherJobsWaiting;
};

// The record the monitor gets first; its port fields hold the device URI, as /p does.
smon::StateInfo JobRecord(const JobInfo& job, uint32_t model, const std::string& devicePath,
                          const DeviceUri& uri);

// The backend's side: a relay child for one job.
class RelayMonitor : public JobMonitor {
 public:
  RelayMonitor(JobInfo job, DeviceUri uri) : m_job(std::move(job)), m_uri(std::move(uri)) {}
  ~RelayMonitor() override;
  // Forks the relay for the job's user; true once it reports a monitor within waitMs.
  bool Start(const std::string& ext, int waitMs);
  // Start in two steps, for a caller that starts threads of its own in between (a process with
  // threads must not fork): the relay child, then the wait for its report.
  bool Launch(const std::string& ext);
  bool Await(int waitMs);
  bool Connected() const { return m_fd >= 0; }

  void Begin(uint32_t model, const std::string& devicePath) override;
  void Event(uint32_t code, int64_t value) override;
  int64_t Error(uint32_t errorCode) override;
  void End() override;

 private:
  JobInfo m_job;
  DeviceUri m_uri;
  int64_t Send(const smon::ChannelRequest& r);
  void Stop();
  int m_fd = -1;
  pid_t m_pid = -1;
};

}  // namespace kovo::print
