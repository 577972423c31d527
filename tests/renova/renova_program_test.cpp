// The renova program end to end: the real process, the kovo-printersim program on a virtual
// bus, and KOVO_TIME_SCALE=0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lockfile.h"
#include "printersim/printersim.h"
#include "protocol/model/model_table.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kovo {
namespace {

constexpr int kResultFd = 7;

struct ProcResult {
  int status = -1;                   // exit code, or -1 when it had to be killed
  std::vector<std::string> results;  // lines written to the result descriptor
  std::string err;
};

// Runs renova with `args`, its result descriptor on fd 7, and `env` added.
ProcResult RunRenova(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int res[2], errp[2];
  EXPECT_EQ(pipe2(res, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errp, O_CLOEXEC), 0);
  // Above the numbers the child gets, so that no dup2 there overwrites another pipe end.
  for (int* fd : {&res[0], &res[1], &errp[0], &errp[1]}) {
    int high = fcntl(*fd, F_DUPFD_CLOEXEC, 16);
    close(*fd);
    *fd = high;
  }
  std::vector<std::string> argv = {KOVO_RENOVA_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  // A variable given in `env` replaces the inherited one (the first of a name would win).
  for (char** e = environ; *e; ++e) {
    std::string_view name(*e, strcspn(*e, "="));
    bool given = std::any_of(env.begin(), env.end(), [&](const std::string& g) {
      return g.size() > name.size() && g.compare(0, name.size(), name) == 0 &&
             g[name.size()] == '=';
    });
    if (!given) envs.emplace_back(*e);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> av, ev;
  for (auto& s : argv) av.push_back(s.data());
  av.push_back(nullptr);
  for (auto& s : envs) ev.push_back(s.data());
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(res[1], kResultFd);  // dup2 clears close-on-exec
    dup2(errp[1], 2);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  close(res[1]);
  close(errp[1]);
  ProcResult r;
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{res[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0 || poll(fds, 2, left) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (pollfd& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      char buf[512];
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open;
      } else {
        (f.fd == res[0] ? out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) r.results.push_back(l);
  return r;
}

std::string Line(uint32_t w, uint32_t l) {
  return "21845 " + std::to_string(w) + " " + std::to_string(l);
}

class RenovaProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = dir.Path() + "/bus";
    locks = dir.Path() + "/locks";
    env = {"KOVO_SIMBUS=" + bus, "KOVO_TIME_SCALE=0", "KOVO_RENOVA_DIR=" + dir.Path(),
           "KOVO_LOCK_DIR=" + locks, "KOVO_LOG_DIR=" + dir.Path()};
  }
  // The emulator with one printer, Renova.ini and an image of `model` with version `ver`.
  void Start(uint32_t model, const std::string& printerFw, const std::string& ver) {
    ASSERT_TRUE(sim.Start(
        {"--simbus", bus, "--model", std::to_string(model), "--serial", "P1", "--fw", printerFw},
        dir.Path(), {"KOVO_TIME_SCALE=0"}));
    dir.Write("Renova.ini", "[FW_INFO1]\r\nFwName=fw.bin\r\nModel=" +
                                std::string(ModelTable::Updater().ShortName(model)) +
                                "\r\nDelay1=1\r\nDelay2=2\r\n");
    uint16_t pid = ModelTable::Updater().UsbId(model) & 0xFFFF;
    std::vector<uint8_t> img(200000, 0x5A);
    auto h = sim::MakeKvHeader(pid, 3, 4, ver);
    std::copy(h.begin(), h.end(), img.begin() + 0x1040);
    dir.Write("fw.bin", img.data(), img.size());
  }
  std::string PrinterLine() { return sim.Control("list"); }

  test::TempDir dir{"renova-prog"};
  test::SimProcess sim;
  std::string bus, locks;
  std::vector<std::string> env;
};

TEST_F(RenovaProgramTest, SilentUpdateOfOnePrinter) {
  Start(40, "1.00", "2.00");
  ProcResult r = RunRenova({"/s", "-w7"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(101, 0), Line(100, 1), Line(110, 11)}));
  EXPECT_NE(PrinterLine().find("P1 40 2.00 present"), std::string::npos) << PrinterLine();
  EXPECT_EQ(sim.Control("errors P1"), "ok 0");
}

TEST_F(RenovaProgramTest, SilentModeWithThePrinterUpToDate) {
  Start(40, "2.00", "2.00");
  ProcResult r = RunRenova({"-S", "/w7"}, env);
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 1), Line(110, 1)}));
  EXPECT_EQ(sim.Control("images P1"), "ok 0");
}

TEST_F(RenovaProgramTest, ModelThatDoesNotMatchOpensNothing) {
  Start(40, "1.00", "2.00");
  ProcResult r = RunRenova({"-silent", "-m41", "-w7"}, env);
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 0), Line(110, 0)}));
  EXPECT_NE(sim.Control("stats P1").find("requests=0"), std::string::npos)
      << sim.Control("stats P1");
  EXPECT_NE(PrinterLine().find("P1 40 1.00"), std::string::npos);
}

TEST_F(RenovaProgramTest, SilentUpdateThatFailsSaysSo) {
  Start(40, "1.00", "2.00");
  ASSERT_EQ(sim.Control("failflash P1 burn 1 neverback"), "ok");
  ProcResult r = RunRenova({"/s", "/w7"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(101, 0), Line(100, 1), Line(110, 12)}));
}

TEST_F(RenovaProgramTest, VersionReport) {
  Start(40, "1.07", "2.05");
  ProcResult dev = RunRenova({"/CheckDeviceVersion", "/w7"}, env);
  EXPECT_EQ(dev.results, (std::vector<std::string>{Line(102, 0x02050000), Line(103, 0x01070000)}));
  ProcResult bin = RunRenova({"-checkbinversion", "-w7"}, env);
  EXPECT_EQ(bin.results, (std::vector<std::string>{Line(102, 0x02050000), Line(103, 0)}));
  EXPECT_NE(PrinterLine().find("P1 40 1.07"), std::string::npos);  // nothing written
}

TEST_F(RenovaProgramTest, SecondInstanceEndsAtOnce) {
  Start(40, "1.00", "2.00");
  setenv("KOVO_LOCK_DIR", locks.c_str(), 1);
  int fd = -1;
  ASSERT_TRUE(TryHoldProcessLock("renova", &fd));  // this test process plays the first copy
  ProcResult r = RunRenova({"/s", "/w7"}, env);
  close(fd);
  unsetenv("KOVO_LOCK_DIR");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(sim.Control("images P1"), "ok 0");
}

TEST_F(RenovaProgramTest, AnUnusableLockFolderIsAFailureNotASecondCopy) {
  Start(40, "1.00", "2.00");
  // The lock folder would have to live below a plain file.
  std::string blocker = dir.Write("not-a-folder", "x");
  std::vector<std::string> bad = env;
  for (std::string& e : bad)
    if (e.rfind("KOVO_LOCK_DIR=", 0) == 0) e = "KOVO_LOCK_DIR=" + blocker + "/locks";
  ProcResult r = RunRenova({"/s", "/w7"}, bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("single-instance lock"), std::string::npos) << r.err;
  EXPECT_EQ(sim.Control("images P1"), "ok 0");
}

#ifdef KOVO_HAVE_WINDOW
// The window on the offscreen platform: the preheat switch of model 67 starts the update at
// once, auto-exit closes the window when it ends, and the caller then gets 100 with 0.
TEST_F(RenovaProgramTest, WindowUpdatesAndClosesItselfWithAutoExit) {
  Start(67, "1.00", "1.20");
  std::vector<std::string> offscreen = env;
  offscreen.push_back("QT_QPA_PLATFORM=offscreen");
  ProcResult r = RunRenova({"/a", "/b", "/w7"}, offscreen);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 0)}));
  EXPECT_NE(PrinterLine().find("P1 67 1.20"), std::string::npos) << PrinterLine();
}
#endif

TEST_F(RenovaProgramTest, WithoutADisplayTheWindowCannotOpen) {
  std::vector<std::string> headless = env;
  for (const char* v : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}) headless.push_back(v);
  ProcResult r = RunRenova({"/a", "/w7"}, headless);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("window"), std::string::npos) << r.err;
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 0)}));
  ProcResult missing = RunRenova({"/s", "/w7"}, env);  // no Renova.ini
  EXPECT_EQ(missing.results, (std::vector<std::string>{Line(100, 0), Line(110, 0)}));
}

}  // namespace
}  // namespace kovo
