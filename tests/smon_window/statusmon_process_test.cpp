// The real statusmon program on the offscreen platform, driven through its real channel.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "statusmon/driverside/client.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/messages.h"
#include "statusmon/engine/state_info.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using namespace kovo::smon;

// Real-time bound for the program to start or end on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(20);

class Monitor {
 public:
  explicit Monitor(const std::string& root) : m_root(root) {
    mkdir((root + "/driver").c_str(), 0755);
    m_env = {"QT_QPA_PLATFORM=offscreen",
             "KOVO_STATUSMON_DIR=" + root + "/run",
             "KOVO_DRIVER_DIR=" + root + "/driver",
             "KOVO_STATUSMON_TRACE=" + root + "/trace",
             "KOVO_TIME_SCALE=0.01",
             "KOVO_LOG_DIR=" + root,
             "LC_ALL=en_US.UTF-8",
             "HOME=" + root,
             "XDG_RUNTIME_DIR=" + root};
    // Sanitizer settings of the run reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(name)) m_env.push_back(std::string(name) + "=" + v);
  }
  ~Monitor() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  void AddEnv(const std::string& nameValue) { m_env.push_back(nameValue); }
  // Starts the program with the stop signals blocked, as a parent that waits for them may leave.
  void InheritBlockedStopSignals() { m_blockStop = true; }

  bool Start(const std::vector<std::string>& args) {
    m_pid = fork();
    if (m_pid == 0) {
      std::vector<std::string> argv{KOVO_STATUSMON_PATH};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      for (auto& s : m_env) e.push_back(s.data());
      e.push_back(nullptr);
      if (m_blockStop) {
        sigset_t stop;
        sigemptyset(&stop);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, sig);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
      }
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    m_socket = m_root + "/run/" + ChannelFileName(MonitorTitle(args.at(1), args.at(3)));
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      // The file exists from bind on; the monitor serves once a connection succeeds.
      const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool up = ConnectUnix(probe, m_socket);
      close(probe);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Exit status once the program ended within the bound, -1 otherwise.
  int WaitExit() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // The window's state after the last request: control number (with "h" when hidden) to text,
  // and the line's leading fields.
  std::map<std::string, std::string> State() const {
    std::ifstream in(m_root + "/trace");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    std::map<std::string, std::string> m;
    std::stringstream fields(last);
    std::string head, item;
    std::getline(fields, head, '\t');
    std::stringstream words(head);
    while (words >> item) {
      const auto eq = item.find('=');
      m[item.substr(0, eq)] = item.substr(eq + 1);
    }
    while (std::getline(fields, item, '\t')) {
      const auto eq = item.find('=');
      m[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return m;
  }
  size_t TraceLines() const {
    std::ifstream in(m_root + "/trace");
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

  const std::string& Socket() const { return m_socket; }
  pid_t Pid() const { return m_pid; }

 private:
  std::string m_root, m_socket;
  std::vector<std::string> m_env;
  pid_t m_pid = -1;
  bool m_blockStop = false;
};

// One connection of the driver side.
class Sender {
 public:
  explicit Sender(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{20, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    m_ok = ConnectUnix(m_fd, path);
  }
  ~Sender() { close(m_fd); }
  bool Connected() const { return m_ok; }
  void HalfClose() { shutdown(m_fd, SHUT_WR); }
  bool Raw(const std::vector<uint8_t>& bytes) {
    return write(m_fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  // The answer, or nothing when the monitor closed the connection.
  std::optional<int64_t> Answer() {
    std::array<uint8_t, kAnswerSize> a{};
    size_t got = 0;
    while (got < a.size()) {
      const ssize_t n = read(m_fd, a.data() + got, a.size() - got);
      if (n <= 0) return std::nullopt;
      got += size_t(n);
    }
    return DecodeAnswer(a);
  }
  std::optional<int64_t> Send(uint32_t message, uint32_t wparam, int64_t lparam,
                              std::vector<uint8_t> payload = {}) {
    ChannelRequest r;
    r.message = message;
    r.wparam = wparam;
    r.lparam = lparam;
    r.payload = std::move(payload);
    if (!Raw(EncodeRequest(r))) return std::nullopt;
    return Answer();
  }
  std::optional<int64_t> Event(uint32_t code, int64_t value = 0) {
    return Send(WM_KOVO_PRINTER, code, value);
  }
  std::optional<int64_t> Record(const StateInfo& s) {
    const StateInfoBytes b = BuildStateInfo(s);
    return Send(WM_COPYDATA, kCopyDataStateInfo, 0, {b.begin(), b.end()});
  }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

const std::vector<std::string> kArgs = {"/n", "Kovo Photo 49", "/p", "USB001", "/e", "KVP"};

TEST(StatusmonProgram, WholeJobThenOkEndsIt) {
  TempDir dir("smonproc");
  Monitor mon(dir.Path());
  ASSERT_TRUE(mon.Start(kArgs));
  Sender s(mon.Socket());
  ASSERT_TRUE(s.Connected());

  StateInfo job;
  job.szPrinterName = "Kovo Photo 49";
  job.szPortName = "USB001";
  job.szInfoText = "card.png";
  job.dwDevModelSN = 49;
  job.nPlane = 4;
  job.nTotalPage = 2;
  job.nTotalCopy = 2;
  job.nPlaneNeedTime = 1000;  // long enough that the bar cannot reach its end during the test
  job.bShowProgressbar = 1;
  job.bShowTemperature = 1;
  EXPECT_EQ(s.Record(job), 0);
  auto st = mon.State();
  EXPECT_EQ(st["visible"], "1");
  EXPECT_EQ(st["1014"], "Kovo Photo 49");
  EXPECT_EQ(st["1002"], "card.png");
  EXPECT_EQ(st["1004"], " 1 / 2");
  EXPECT_EQ(st["progress"].substr(st["progress"].find('/')), "/16000");

  EXPECT_EQ(s.Event(MSG_DEVICE_STATUS, 2), 0);
  EXPECT_EQ(mon.State()["1018"], "Printing...");
  EXPECT_EQ(s.Event(MSG_PRINT_ONE_PAGE, 2), 0);
  EXPECT_EQ(mon.State()["1004"], " 2 / 2");
  EXPECT_EQ(s.Event(MSG_PRINT_ONE_COPY, 2), 0);
  EXPECT_EQ(mon.State()["1006"], " 2 / 2");
  EXPECT_EQ(s.Event(MSG_RELINK_USB, 3), 0);
  EXPECT_EQ(mon.State()["1018"], "Trying to re-connect to device...3");
  EXPECT_EQ(s.Event(MSG_RELINK_USB, 0), 0);
  EXPECT_EQ(mon.State()["1018"], "Printing...");
  EXPECT_EQ(s.Event(MSG_TEMPERATURE, 250), 0);
  st = mon.State();
  EXPECT_EQ(st["1020"], "75.0");
  EXPECT_EQ(st["1019"], "Temperature:");
  EXPECT_EQ(s.Event(MSG_RIBBON_COUNT, 42), 0);
  EXPECT_EQ(mon.State()["1010"], "42");
  // An error request opens the modal error dialog, which waits for a user: tests/smon_errui
  // answers it through its widgets.

  // The timer runs on the scaled clock (10 ms): the estimate moves while nothing is sent.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  int pos = 0;
  while (pos < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.Event(0x7777);  // unknown code: nothing, but a fresh state line
    pos = std::stoi(mon.State()["progress"]);
  }
  EXPECT_GE(pos, 5);

  EXPECT_EQ(s.Event(MSG_JOB_FINISHED), 0);
  EXPECT_EQ(mon.State()["visible"], "0");

  // Cancel does nothing; OK is answered with 0 and then ends the program.
  EXPECT_EQ(s.Send(WM_COMMAND, 2, 0), 0);
  EXPECT_EQ(s.Send(WM_COMMAND, IDOK, 0), 0);
  EXPECT_EQ(mon.WaitExit(), 0);
  EXPECT_NE(access(mon.Socket().c_str(), F_OK), 0);
}

// The driver side's own tool, as an integrator would use it.
ToolRun Send(const Monitor& mon, const std::string& commands) {
  return RunTool(std::string(KOVO_STATUSMON_SEND_PATH) + " --timeout 20000 --path '" +
                 mon.Socket() + "' " + commands);
}

TEST(StatusmonProgram, DriverSideToolPlaysAJob) {
  TempDir dir("smonproc");
  Monitor mon(dir.Path());
  ASSERT_TRUE(mon.Start(kArgs));
  ToolRun r = Send(mon,
                   "state dwDevModelSN=41 szPrinterName=Desk szPortName=IP_10.0.0.9 "
                   "szInfoText=job.prn nPlane=0 nTotalPage=1 nTotalCopy=3 nPlaneNeedTime=2 "
                   "bShowProgressbar=1 bShowTemperature=1 "
                   "event MSG_ADD_1_PAGE 0x20004 event MSG_PRINT_ONE_COPY 3 "
                   "event MSG_TEMPERATURE 100 event MSG_DEVICE_STATUS 0x2000000");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n0\n0\n0\n0\n");
  auto st = mon.State();
  EXPECT_EQ(st["1016"], "IP_10.0.0.9");
  EXPECT_EQ(st["1004"], " 1 / 4");  // only the low word counts
  EXPECT_EQ(st["1006"], " 3 / 3");
  EXPECT_EQ(st["progress"].substr(st["progress"].find('/')), "/96");  // no planes count as 4
  // The status text blinks with the timer, so it is read on the line of its own request.
  EXPECT_EQ(st["1018"], "Ribbon out!");
  EXPECT_EQ(st["1020"], "50.0");  // model 41: offset 30

  // The cleaning and error requests open dialogs that wait for a user; their own tests answer
  // them through their widgets.
  r = Send(mon, "event MSG_HIDE_DLG 0");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(mon.State()["visible"], "0");
  r = Send(mon, "ok");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(mon.WaitExit(), 0);
  EXPECT_NE(access(mon.Socket().c_str(), F_OK), 0);
}

TEST(StatusmonProgram, GarbledRequestClosesItsConnectionAndChangesNothing) {
  TempDir dir("smonproc");
  Monitor mon(dir.Path());
  ASSERT_TRUE(mon.Start(kArgs));
  Sender good(mon.Socket());
  StateInfo job;
  job.szInfoText = "first";
  job.bShowProgressbar = 1;
  ASSERT_EQ(good.Record(job), 0);
  const size_t lines = mon.TraceLines();

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  ChannelRequest big;
  big.message = WM_COPYDATA;
  big.wparam = kCopyDataStateInfo;
  std::vector<uint8_t> oversized = EncodeRequest(big);
  oversized[16] = 0x01;  // length 65537
  oversized[18] = 0x01;
  std::vector<uint8_t> shortPayload = EncodeRequest(big);
  shortPayload[16] = 100;  // claims 100 bytes, then the sender stops
  shortPayload.resize(shortPayload.size() + 10, 'x');
  const Case cases[] = {
      {"oversized", oversized},
      {"cut payload", shortPayload},
      {"half a header", {0x55, 0x55, 0, 0, 7, 0}},
  };
  for (const Case& c : cases) {
    Sender bad(mon.Socket());
    ASSERT_TRUE(bad.Connected());
    bad.Raw(c.bytes);
    bad.HalfClose();
    EXPECT_FALSE(bad.Answer()) << c.name;  // closed without an answer
  }
  // The good connection is still served and the window is as it was.
  EXPECT_EQ(good.Event(MSG_DEVICE_STATUS, 4), 0);
  EXPECT_EQ(mon.TraceLines(), lines + 1);
  EXPECT_EQ(mon.State()["1002"], "first");
  EXPECT_EQ(mon.State()["visible"], "1");
}

TEST(StatusmonProgram, SigtermEndsCleanlyAndRemovesTheSocket) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, -SIGTERM, -SIGHUP}) {
    TempDir dir("smonproc");
    Monitor mon(dir.Path());
    // Negative: started with the signal blocked, as the session agent once left it.
    if (sig < 0) mon.InheritBlockedStopSignals();
    sig = std::abs(sig);
    ASSERT_TRUE(mon.Start(kArgs));
    Sender s(mon.Socket());
    ASSERT_EQ(s.Event(MSG_DEVICE_STATUS, 2), 0);  // an open connection does not hold it up
    kill(mon.Pid(), sig);
    EXPECT_EQ(mon.WaitExit(), 0) << sig;
    EXPECT_NE(access(mon.Socket().c_str(), F_OK), 0) << sig;
  }
}

TEST(StatusmonProgram, SignalDuringTheErrorDialogAnswersItsSenderAndRestartsNothing) {
  for (int sig : {SIGTERM, SIGHUP}) {
    TempDir dir("smonproc");
    SimBus bus;
    // A card printer with another job waiting: error 0x1100000C preselects option 2, the
    // choice that restarts the printer once the dialog has been answered.
    sim::Printer* printer = bus.Add(20, "CARD20");
    ASSERT_NE(printer, nullptr);
    const sim::QueuedJob jobs[] = {{7, 3}, {8, 3}};
    printer->SetQueuedJobs(jobs);
    Monitor mon(dir.Path());
    mon.AddEnv("KOVO_SIMBUS=" + bus.Dir());
    ASSERT_TRUE(mon.Start(kArgs));
    Sender s(mon.Socket());
    StateInfo job;
    job.dwDevModelSN = 20;
    job.szSymbolicLink = printer->DevicePath();
    job.wFwJobId = 7;
    ASSERT_EQ(s.Record(job), 0);
    ASSERT_TRUE(s.Raw(EncodeRequest({WM_KOVO_PRINTER, MSG_SHOW_ERROR_DLG, 0x1100000C, {}})));
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (printer->CountOf(0x0503) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(printer->CountOf(0x0503), 1u) << "the queue was never asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the dialog opens

    const auto sent = std::chrono::steady_clock::now();
    kill(mon.Pid(), sig);
    // Option 2 as it stood, told to the driver side as option 1.
    EXPECT_EQ(s.Answer(), 1) << sig;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1500)) << sig;
    EXPECT_EQ(mon.WaitExit(), 0) << sig;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(printer->CountOf(RESET_PRINTER), 0u) << sig;
  }
}

TEST(StatusmonProgram, IdleConnectionsHoldUpNeitherSendersNorASecondMonitor) {
  TempDir dir("smonproc");
  Monitor mon(dir.Path());
  ASSERT_TRUE(mon.Start(kArgs));
  // Few descriptors: a flood of idle peers must not use them up.
  const rlimit few{160, 160};
  ASSERT_EQ(prlimit(mon.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<int> idle;
  for (int i = 0; i < 400; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ConnectUnix(fd, mon.Socket()))
      idle.push_back(fd);
    else
      close(fd);
  }
  EXPECT_GE(idle.size(), 64u);

  const auto started = std::chrono::steady_clock::now();
  DriverSideClient client;
  std::string error;
  ASSERT_TRUE(client.ConnectPath(mon.Socket(), 5000, &error)) << error;
  client.SetAnswerTimeout(5000);
  int64_t result = -1;
  EXPECT_EQ(client.SendEvent(MSG_DEVICE_STATUS, 2, &result), SendStatus::kOk);
  EXPECT_EQ(result, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // A second monitor for the same printer sees the first and gives up.
  Monitor second(dir.Path());
  ASSERT_TRUE(second.Start(kArgs));
  EXPECT_EQ(second.WaitExit(), 1);
  for (int fd : idle) close(fd);
  EXPECT_EQ(client.SendEvent(MSG_DEVICE_STATUS, 2, &result), SendStatus::kOk);
}

// The monitor of a real CUPS queue whose back end is printing a job: an error dialog holds the
// queue, and the hold never outlives the monitor.
class MonitorOfAQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_cupsd.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(m_cupsd.AddSlowQueue("slowq", "Kovo Photo 40", &why)) << why;
    m_job = m_cupsd.SubmitJob("slowq", &why);
    ASSERT_GT(m_job, 0) << why;
    ASSERT_TRUE(WaitUntil([&] { return SlowLogHas("start " + std::to_string(m_job)); }));
  }
  void TearDown() override { m_cupsd.SetSlowPrinting(true); }

  std::unique_ptr<Monitor> StartMonitor() {
    auto mon = std::make_unique<Monitor>(m_dir.Path());
    mon->AddEnv("CUPS_SERVER=" + m_cupsd.Server());
    EXPECT_TRUE(mon->Start(m_args));
    return mon;
  }
  // Sends the job's record and an error that asks for the hold; the dialog then waits for a
  // user that never comes.
  std::unique_ptr<Sender> OpenErrorDialog(const Monitor& mon) {
    auto s = std::make_unique<Sender>(mon.Socket());
    StateInfo job;
    job.szPrinterName = "slowq";
    job.szPortName = "slow:/slowq";
    job.dwDevModelSN = 40;
    job.dwSplJobId = static_cast<uint32_t>(m_job);
    job.byErrorMode = 1;
    job.bShowProgressbar = 1;
    EXPECT_EQ(s->Record(job), 0);
    ChannelRequest error;
    error.message = WM_KOVO_PRINTER;
    error.wparam = MSG_SHOW_ERROR_DLG;
    error.lparam = 0x8000;
    EXPECT_TRUE(s->Raw(EncodeRequest(error)));
    EXPECT_TRUE(WaitUntil([] { return Held(); })) << Cupsd::PrinterReasons("slowq");
    return s;
  }
  static bool Held() {
    return Cupsd::PrinterReasons("slowq").find("hold-new-jobs") != std::string::npos;
  }
  bool SlowLogHas(const std::string& line) const {
    const std::vector<std::string> log = m_cupsd.SlowLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  size_t HoldRecords() const {
    size_t n = 0;
    if (DIR* d = opendir((m_dir.Path() + "/kovo-holds").c_str())) {
      while (const dirent* e = readdir(d)) n += std::string(e->d_name).ends_with(".hold");
      closedir(d);
    }
    return n;
  }

  TempDir m_dir{"smonhold"};
  Cupsd m_cupsd;
  int m_job = 0;
  const std::vector<std::string> m_args = {"/n", "slowq", "/p", "slow:/slowq", "/e", "k40"};
};

TEST_F(MonitorOfAQueue, AHoldLeftByAKilledMonitorIsFreedByTheNextOne) {
  auto first = StartMonitor();
  auto sender = OpenErrorDialog(*first);
  EXPECT_EQ(HoldRecords(), 1u);
  kill(first->Pid(), SIGKILL);
  EXPECT_EQ(first->WaitExit(), 128 + SIGKILL);
  EXPECT_TRUE(Held());  // nobody else frees it

  auto next = StartMonitor();
  EXPECT_TRUE(WaitUntil([] { return !Held(); }, 10000)) << Cupsd::PrinterReasons("slowq");
  EXPECT_EQ(HoldRecords(), 0u);

  // The job that was printing went on, printed once; the queue takes and prints new jobs.
  m_cupsd.SetSlowPrinting(true);
  const int second = m_cupsd.SubmitJob("slowq");
  ASSERT_GT(second, 0);
  EXPECT_TRUE(WaitUntil([&] { return Cupsd::JobState(second) == IPP_JSTATE_COMPLETED; }));
  EXPECT_EQ(Cupsd::JobState(m_job), IPP_JSTATE_COMPLETED);
  const std::string one = std::to_string(m_job), two = std::to_string(second);
  EXPECT_EQ(m_cupsd.SlowLog(), (std::vector<std::string>{"start " + one, "printed " + one,
                                                         "start " + two, "printed " + two}));
}

TEST_F(MonitorOfAQueue, HangupWhileTheDialogIsOpenFreesTheQueueAndEndsTheMonitor) {
  auto mon = StartMonitor();
  auto sender = OpenErrorDialog(*mon);
  kill(mon->Pid(), SIGHUP);
  EXPECT_EQ(mon->WaitExit(), 0);
  EXPECT_FALSE(Held());
  EXPECT_EQ(HoldRecords(), 0u);
  EXPECT_FALSE(SlowLogHas("signalled " + std::to_string(m_job)));
}

}  // namespace
}  // namespace kovo::test
