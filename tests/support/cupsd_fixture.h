#pragma once
// A private cupsd for tests: its own configuration, spool and state in a temporary folder, one
// listener on a free 127.0.0.1 port, run as the test user (as root it hands its children to
// "lp"). While it runs, CUPS_SERVER points this process (and the tools it starts) at it.
// Queues get a small PPD of our own whose *NickName is the given driver name; "socket" and "usb"
// back ends that print nothing are installed so those device URIs are accepted. Back ends really
// run: jobs print unless a test holds them. The "slow" back end prints as a test lets it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {

class Cupsd {
 public:
  Cupsd();
  ~Cupsd();  // stops the daemon, restores CUPS_SERVER
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  // Before Start: a program installed as the backend `name` in the daemon's server folder, mode
  // 0700 as an installed one (so that a daemon run as root runs it as root). With a backend of
  // its own the daemon also gets CUPS's device helper, so that `lpinfo -v` asks the backends.
  void AddBackend(const std::string& name, const std::string& program);
  // Before Start: a program installed as the filter `name` (mode 0755), which a PPD's filter
  // line may name.
  void AddFilter(const std::string& name, const std::string& program);
  // Before Start: the system's own filters too, so that the daemon converts documents as an
  // installed one would (a queue then accepts every type its PPD leads to).
  void UseSystemFilters() { m_systemFilters = true; }
  // Before Start: a variable the daemon sets for its children (backends, filters).
  void SetChildEnv(const std::string& name, const std::string& value);

  // Starts cupsd and waits until it answers. False with *why when it cannot run here.
  bool Start(std::string* why);
  // A daemon shared by a test suite: started, with the queues `addQueues` adds. When it cannot
  // run here, or a queue cannot be added, *skip says why (the suite's tests then skip).
  static std::unique_ptr<Cupsd> ForSuite(
      std::string* skip, const std::function<bool(Cupsd&, std::string* err)>& addQueues = {});
  void Stop();
  bool Running() const { return m_pid > 0; }

  // "127.0.0.1:PORT".
  const std::string& Server() const { return m_server; }
  const std::string& Dir() const { return m_dir.Path(); }

  // Creates an enabled queue. options: further lpadmin arguments (e.g. "-o", "WriteLog-default=3").
  bool AddQueue(const std::string& name, const std::string& deviceUri, const std::string& nickName,
                const std::vector<std::string>& options = {}, std::string* err = nullptr);
  // A queue for an emulated network printer (socket://127.0.0.1:PORT) or one on the virtual bus
  // (usb://Kovo/...?serial=SERIAL), whose driver name is the model's full name.
  bool AddSocketQueue(const std::string& name, uint32_t model, uint16_t port,
                      std::string* err = nullptr);
  bool AddUsbQueue(const std::string& name, uint32_t model, const std::string& serial,
                   std::string* err = nullptr);
  // A queue on the slow back end: each job is logged as "start JOB" when its back end begins,
  // then the back end waits until SetSlowPrinting(true) and logs "printed JOB", or logs
  // "signalled JOB" when the spooler stops it with SIGTERM.
  bool AddSlowQueue(const std::string& name, const std::string& nickName,
                    std::string* err = nullptr);
  void SetSlowPrinting(bool finish) const;
  std::vector<std::string> SlowLog() const;
  // Submits a raw job to a queue: its id, or 0 (with *err) when lp refuses it.
  int SubmitJob(const std::string& queue, std::string* err = nullptr) const;
  // A job's job-state (IPP_JSTATE_*), 0 when the daemon does not know it.
  static int JobState(int jobId);
  // The queue's printer-state-reasons, joined by ",".
  static std::string PrinterReasons(const std::string& queue);

  // The IPP operations the daemon has answered so far, oldest first, as its access log names
  // them ("Hold-New-Jobs", "Set-Job-Attributes", ...).
  std::vector<std::string> IppOperations() const;
  // The first value of one attribute of a job (`tag` is its ipp_tag_t), or `missing` when the
  // job has none of that kind.
  static std::string JobAttribute(int jobId, const char* name, int tag, const std::string& missing);
  // Runs a CUPS command line (lpstat, lp, cupsdisable, ...) against this daemon; stderr is
  // folded into the output.
  ToolRun Run(const std::string& commandLine) const;

 private:
  TempDir m_dir;
  std::string m_server;
  int m_pid = -1;
  std::unique_ptr<ScopedEnv> m_env;
  std::vector<std::pair<std::string, std::string>> m_backends;
  std::vector<std::pair<std::string, std::string>> m_filters;
  bool m_systemFilters = false;
  std::string m_childEnv;  // SetEnv lines
};

// Shell quoting for command lines built by tests.
std::string ShellQuote(const std::string& s);

// Polls `done` every 20 ms for at most timeoutMs of real time.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace kovo::test
