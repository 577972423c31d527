/*
 * Runs a private cupsd for tests and reads its state back. Start writes a server tree into the
 * temporary folder: null backends, the slow backend, the test's own backends and filters, optional
 * system filters, and cups-files.conf with the SetEnv lines. It then launches cupsd in the
 * foreground on a free loopback port and polls until it accepts connections. After that it sets
 * CUPS_SERVER and cupsSetServer to that port, and Stop undoes both. AddBackend, AddFilter,
 * SetChildEnv and UseSystemFilters only record settings, so they must come before Start. Queue and
 * job helpers use lpadmin and lp through Run, and the queries send IPP requests on the default
 * connection Start selected.
 */
#include "tests/support/cupsd_fixture.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "model/model_table.h"

namespace kovo::test {

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kCupsExec = "/usr/lib/cups/daemon/cups-exec";
// Asks every back end for its printers (lpinfo -v); only with back ends of the test's own.
constexpr const char* kCupsDeviced = "/usr/lib/cups/daemon/cups-deviced";
constexpr const char* kSystemFilters = "/usr/lib/cups/filter";

// Binding port 0 lets the kernel choose a free port, which is returned after the socket closes.
// Another process may take it before cupsd binds, which is why Start retries. Returns 0 on any
// failure.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

// True once something listens on the loopback port; Start uses it to tell when cupsd is ready.
bool Answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

// Back ends (and the one filter a queue checks for) that accept data and print nothing: cupsd
// only takes device URIs it has a back end for.
constexpr const char* kNullBackend = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat >/dev/null\nexit 0\n";

// Logs the job's start, reads its bytes, then waits for the "go" file of its folder.
std::string SlowBackend(const std::string& dir) {
  // With no arguments the script exits at once, as cupsd probes backends that way. $1 is the job
  // id, and a sixth argument is the file to read, otherwise stdin is read. It then polls for the
  // "go" file every 0.05 s, and SIGTERM logs "signalled" instead of "printed".
  return "#!/bin/sh\n"
         "[ $# -eq 0 ] && exit 0\n"
         "log='" +
         dir +
         "/log'\n"
         "trap 'echo \"signalled $1\" >>\"$log\"; exit 1' TERM\n"
         "echo \"start $1\" >>\"$log\"\n"
         "if [ $# -ge 6 ]; then cat \"$6\"; else cat; fi >/dev/null\n"
         "while [ ! -e '" +
         dir +
         "/go' ]; do sleep 0.05; done\n"
         "echo \"printed $1\" >>\"$log\"\n"
         "exit 0\n";
}

// Minimal PPD with one A6 page size. ShortNickName takes the first 31 characters of the driver
// name, while ModelName and NickName take it whole.
std::string Ppd(const std::string& nickName) {
  return "*PPD-Adobe: \"4.3\"\n"
         "*FormatVersion: \"4.3\"\n"
         "*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n"
         "*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"KOVOTEST.PPD\"\n"
         "*Manufacturer: \"Kovo\"\n"
         "*Product: \"(Test)\"\n"
         "*ModelName: \"" +
         nickName + "\"\n*ShortNickName: \"" + nickName.substr(0, 31) + "\"\n*NickName: \"" +
         nickName +
         "\"\n"
         "*PSVersion: \"(3010.000) 0\"\n"
         "*LanguageLevel: \"3\"\n"
         "*ColorDevice: True\n"
         "*DefaultColorSpace: RGB\n"
         "*FileSystem: False\n"
         "*Throughput: \"1\"\n"
         "*OpenUI *PageSize: PickOne\n"
         "*OrderDependency: 10 AnySetup *PageSize\n"
         "*DefaultPageSize: A6\n"
         "*PageSize A6: \"<</PageSize[298 420]>>setpagedevice\"\n"
         "*CloseUI: *PageSize\n"
         "*DefaultImageableArea: A6\n"
         "*ImageableArea A6: \"0 0 298 420\"\n"
         "*DefaultPaperDimension: A6\n"
         "*PaperDimension A6: \"298 420\"\n";
}

}  // namespace

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

Cupsd::Cupsd() : m_dir("cupsd") {}

Cupsd::~Cupsd() {
  Stop();
}

// The object is returned even when Start fails, so the suite's pointer is never null and Stop in
// its destructor does nothing. *skip is written only on failure.
std::unique_ptr<Cupsd> Cupsd::ForSuite(
    std::string* skip, const std::function<bool(Cupsd&, std::string* err)>& addQueues) {
  auto cupsd = std::make_unique<Cupsd>();
  std::string why;
  if (!cupsd->Start(&why)) {
    *skip = why;
    return cupsd;
  }
  std::string err;
  if (addQueues && !addQueues(*cupsd, &err)) *skip = "lpadmin failed: " + err;
  return cupsd;
}

void Cupsd::AddBackend(const std::string& name, const std::string& program) {
  m_backends.emplace_back(name, program);
}

void Cupsd::AddFilter(const std::string& name, const std::string& program) {
  m_filters.emplace_back(name, program);
}

void Cupsd::SetChildEnv(const std::string& name, const std::string& value) {
  // Builds up text that Start writes into cups-files.conf once, so calls after Start have no
  // effect on a running daemon.
  m_childEnv += "SetEnv " + name + " " + value + "\n";
}

bool Cupsd::Start(std::string* why) {
  if (access(kCupsd, X_OK) != 0) {
    *why = std::string(kCupsd) + " is not installed";
    return false;
  }
  const std::string d = m_dir.Path();
  // These are the folders the configuration names. mkdir errors are ignored, so a second Start
  // reuses existing folders.
  for (const char* sub : {"cache", "state", "spool", "spool/tmp", "log", "ppd", "serverbin",
                          "serverbin/backend", "serverbin/filter", "serverbin/daemon", "slow"})
    mkdir((d + "/" + sub).c_str(), 0755);
  chmod(d.c_str(), 0755);
  for (const char* b : {"backend/socket", "backend/usb", "filter/commandtops"}) {
    std::string p = m_dir.Write(std::string("serverbin/") + b, kNullBackend);
    chmod(p.c_str(), 0755);
  }
  // cupsd starts every filter and back end through this helper; without it no job ever runs.
  if (symlink(kCupsExec, (d + "/serverbin/daemon/cups-exec").c_str()) != 0) {
    *why = std::string("cannot link ") + kCupsExec;
    return false;
  }
  // 0700: cupsd runs it as root when it runs as root, else as the test user, so that it may
  // write its log here either way.
  const std::string slow = m_dir.Write("serverbin/backend/slow", SlowBackend(d + "/slow"));
  chmod(slow.c_str(), 0700);
  // Test backends are copied rather than linked. An empty file counts as unreadable and fails
  // Start.
  for (const auto& [name, program] : m_backends) {
    const std::string to = d + "/serverbin/backend/" + name;
    std::string body = TempDir::Read(program);
    if (body.empty()) {
      *why = "cannot read backend " + program;
      return false;
    }
    m_dir.Write("serverbin/backend/" + name, body);
    chmod(to.c_str(), 0700);
  }
  for (const auto& [name, program] : m_filters) {
    const std::string body = TempDir::Read(program);
    if (body.empty()) {
      *why = "cannot read filter " + program;
      return false;
    }
    chmod(m_dir.Write("serverbin/filter/" + name, body).c_str(), 0755);
  }
  // A system filter whose name a test filter already uses makes symlink fail, which keeps the
  // test's version.
  if (m_systemFilters) {
    if (DIR* dir = opendir(kSystemFilters)) {
      while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // Those of the test's own stay.
        symlink((std::string(kSystemFilters) + "/" + e->d_name).c_str(),
                (d + "/serverbin/filter/" + e->d_name).c_str());
      }
      closedir(dir);
    }
  }
  // The device helper is linked only with test backends, so `lpinfo -v` queries nothing else.
  if (!m_backends.empty()) symlink(kCupsDeviced, (d + "/serverbin/daemon/cups-deviced").c_str());

  // As root cupsd refuses to run its children as root; the spooler's own account takes them.
  std::string files = getuid() == 0 ? "User lp\nGroup lp\nSystemGroup root\n" : "";
  // Every path the daemon writes points into the temporary folder. The SetEnv lines go last.
  files += "ServerRoot " + d + "\nCacheDir " + d + "/cache\nStateDir " + d +
           "/state\nRequestRoot " + d + "/spool\nTempDir " + d + "/spool/tmp\nServerBin " + d +
           "/serverbin\nDataDir /usr/share/cups\nAccessLog " + d + "/log/access_log\nErrorLog " +
           d + "/log/error_log\nPageLog " + d + "/log/page_log\n" + m_childEnv;
  m_dir.Write("cups-files.conf", files);

  // Up to three tries, each with a fresh port and a rewritten cupsd.conf, in case the probed port
  // is taken first.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) break;
    // Open to local clients without authentication: tests pause, resume and modify queues.
    m_dir.Write("cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port) +
                                  "\nLogLevel info\nAccessLogLevel all\nBrowsing No\n"
                                  "WebInterface No\n"
                                  "DefaultAuthType None\nMaxLogSize 0\n"
                                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                  "  </Limit>\n</Policy>\n");
    const std::string conf = d + "/cupsd.conf", filesConf = d + "/cups-files.conf";
    const std::string out = d + "/log/cupsd.out";
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      // The parent-death signal ends cupsd if the test process dies. Its output goes to cupsd.out,
      // which the failure message quotes.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // `-f` keeps cupsd in the foreground, so `pid` is the daemon itself and Stop can signal and
      // reap it.
      execl(kCupsd, kCupsd, "-f", "-c", conf.c_str(), "-s", filesConf.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    m_pid = pid;
    // Polls 300 × 50 ms, about 15 s. If cupsd exits first, this try ends early; on timeout Stop
    // kills it before the next try.
    for (int i = 0; i < 300; ++i) {
      if (Answers(port)) {
        m_server = "127.0.0.1:" + std::to_string(port);
        // The variable reaches the tools Run starts, and cupsSetServer covers this process's own
        // libcups requests.
        m_env = std::make_unique<ScopedEnv>("CUPS_SERVER", m_server);
        cupsSetServer(m_server.c_str());
        return true;
      }
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
  }
  std::string log = TempDir::Read(d + "/log/cupsd.out") + TempDir::Read(d + "/log/error_log");
  *why = "cupsd did not start: " + log.substr(0, 2000);
  return false;
}

// Sends SIGTERM and waits up to 200 × 25 ms, about 5 s, then sends SIGKILL. m_pid = -1 makes a
// second call a no-op.
void Cupsd::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int st;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = waitpid(m_pid, &st, WNOHANG) == m_pid;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!gone) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &st, 0);
    }
    m_pid = -1;
  }
  if (m_env) {
    m_env.reset();
    cupsSetServer(nullptr);
  }
}

// Writes the PPD as "<name>.ppd.in" in the folder. `-E` enables the queue and makes it accept
// jobs. Each argument is shell-quoted, and the extra options follow -P. On failure *err gets
// lpadmin's output.
bool Cupsd::AddQueue(const std::string& name, const std::string& deviceUri,
                     const std::string& nickName, const std::vector<std::string>& options,
                     std::string* err) {
  const std::string ppd = m_dir.Write(name + ".ppd.in", Ppd(nickName));
  std::string cmd = "lpadmin -p " + ShellQuote(name) + " -E -v " + ShellQuote(deviceUri) + " -P " +
                    ShellQuote(ppd);
  for (const std::string& o : options) cmd += " " + ShellQuote(o);
  ToolRun r = Run(cmd);
  if (r.status != 0 && err) *err = r.out;
  return r.status == 0;
}

bool Cupsd::AddSocketQueue(const std::string& name, uint32_t model, uint16_t port,
                           std::string* err) {
  return AddQueue(name, "socket://127.0.0.1:" + std::to_string(port),
                  ModelTable::Monitor().FullName(model), {}, err);
}

bool Cupsd::AddUsbQueue(const std::string& name, uint32_t model, const std::string& serial,
                        std::string* err) {
  return AddQueue(
      name,
      std::string("usb://Kovo/") + ModelTable::Monitor().ShortName(model) + "?serial=" + serial,
      ModelTable::Monitor().FullName(model), {}, err);
}

bool Cupsd::AddSlowQueue(const std::string& name, const std::string& nickName, std::string* err) {
  // The "slow" scheme selects the slow backend written by Start.
  return AddQueue(name, "slow:/" + name, nickName, {}, err);
}

// One "go" file releases every waiting slow job; removing it makes later jobs wait again.
void Cupsd::SetSlowPrinting(bool finish) const {
  const std::string go = m_dir.Path() + "/slow/go";
  if (finish)
    m_dir.Write("slow/go", "");
  else
    unlink(go.c_str());
}

std::vector<std::string> Cupsd::SlowLog() const {
  std::vector<std::string> lines;
  const std::string log = TempDir::Read(m_dir.Path() + "/slow/log");
  // A final newline adds no empty entry: "start 3\nprinted 3\n" gives two lines.
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(log.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

int Cupsd::SubmitJob(const std::string& queue, std::string* err) const {
  const ToolRun r = Run("echo data | lp -d " + ShellQuote(queue) + " -o raw");
  const std::string mark = queue + "-";
  const size_t at = r.out.find(mark);
  if (r.status != 0 || at == std::string::npos) {
    if (err) *err = r.out;
    return 0;
  }
  // The id is read the same way HeldJob reads it, after "<queue>-" in lp's reply.
  return std::atoi(r.out.c_str() + at + mark.size());
}

// Returns 0 when the daemon gives no answer or the job lacks job-state.
int Cupsd::JobState(int jobId) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                   "/jobs/%d", jobId);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  int state = 0;
  if (a) {
    if (ipp_attribute_t* v = ippFindAttribute(a, "job-state", IPP_TAG_ENUM))
      state = ippGetInteger(v, 0);
    ippDelete(a);
  }
  return state;
}

std::string Cupsd::PrinterReasons(const std::string& queue) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", queue.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  std::string reasons;
  if (a) {
    if (ipp_attribute_t* v = ippFindAttribute(a, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(v); ++i)
        reasons += (i ? "," : "") + std::string(ippGetString(v, i, nullptr));
    ippDelete(a);
  }
  return reasons;
}

// `done` runs before the deadline check, so it is tried at least once even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> Cupsd::IppOperations() const {
  // Each access log line ends in the request's operation name and its status.
  std::vector<std::string> ops;
  const std::string log = TempDir::Read(m_dir.Path() + "/log/access_log");
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    // The field before the last space is the operation. For a line ending "Hold-New-Jobs
    // successful-ok" that gives "Hold-New-Jobs".
    const size_t last = line.find_last_of(' ');
    // last == 0 is skipped because last - 1 would wrap around.
    if (last == std::string::npos || last == 0) continue;
    const size_t prev = line.find_last_of(' ', last - 1);
    if (prev == std::string::npos) continue;
    const std::string op = line.substr(prev + 1, last - prev - 1);
    // Lines whose operation field is "-" are skipped.
    if (op != "-") ops.push_back(op);
  }
  return ops;
}

ToolRun Cupsd::Run(const std::string& commandLine) const {
  // CUPS_SERVER is set on the command line itself, so the tool reaches this daemon whatever the
  // environment holds.
  return RunTool("CUPS_SERVER=" + ShellQuote(m_server) + " " + commandLine + " 2>&1");
}

std::string Cupsd::JobAttribute(int jobId, const char* name, int tag, const std::string& missing) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                   "/jobs/%d", jobId);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  std::string value = missing;
  if (a) {
    if (ipp_attribute_t* v = ippFindAttribute(a, name, static_cast<ipp_tag_t>(tag)))
      value = ippGetString(v, 0, nullptr);
    ippDelete(a);
  }
  return value;
}

}  // namespace kovo::test
