// The renova program end to end: the real process, the kovo-printersim program on a virtual
// bus, and KOVO_TIME_SCALE=0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "platform/lockfile.h"
#include "printersim/printersim.h"
#include "tests/support/run_tool.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

extern char** environ;

namespace kovo {
namespace {

constexpr int kResultFd = 7;

struct ProcResult {
  int status = -1;                   // exit code, or -1 when it had to be killed
  std::vector<std::string> results;  // lines written to the result descriptor
  std::string err;
};

// This process's environment with the entries of `env` replacing those of the same name, and
// the language settings only as `env` gives them.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    std::string name = v.substr(0, v.find('=') + 1);
    if (name == "LANG=" || name == "LC_ALL=" || name == "LC_MESSAGES=") continue;
    bool replaced = false;
    for (const std::string& o : env) replaced |= o.rfind(name, 0) == 0;
    if (!replaced) envs.push_back(v);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  return envs;
}

// The argument and environment vectors for running renova with `args` and `env`.
struct RenovaExec {
  RenovaExec(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : argv{KOVO_RENOVA_PATH}, envs(Environment(env)) {
    argv.insert(argv.end(), args.begin(), args.end());
    for (auto& s : argv) av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : envs) ev.push_back(s.data());
    ev.push_back(nullptr);
  }
  RenovaExec(const RenovaExec&) = delete;  // av and ev point into argv and envs
  RenovaExec& operator=(const RenovaExec&) = delete;
  std::vector<std::string> argv, envs;
  std::vector<char*> av, ev;
};

// Runs renova with `args`, its result descriptor on fd 7, and `env` added, in folder `cwd`
// (this one when empty).
ProcResult RunRenova(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd = "") {
  int res[2], errp[2];
  EXPECT_EQ(pipe2(res, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errp, O_CLOEXEC), 0);
  // Above the numbers the child gets, so that no dup2 there overwrites another pipe end.
  for (int* fd : {&res[0], &res[1], &errp[0], &errp[1]}) {
    int high = fcntl(*fd, F_DUPFD_CLOEXEC, 16);
    close(*fd);
    *fd = high;
  }
  const RenovaExec exec(args, env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(res[1], kResultFd);  // dup2 clears close-on-exec
    dup2(errp[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.av[0], exec.av.data(), exec.ev.data());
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
  EXPECT_EQ(r.err, "");  // standard error is no terminal: only a failure speaks
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(101, 0), Line(100, 1), Line(110, 11)}));
  EXPECT_NE(PrinterLine().find("P1 40 2.00 present"), std::string::npos) << PrinterLine();
  EXPECT_EQ(sim.Control("errors P1"), "ok 0");
}

TEST_F(RenovaProgramTest, SilentModeWithThePrinterUpToDate) {
  Start(40, "2.00", "2.00");
  ProcResult r = RunRenova({"-S", "/w7"}, env);
  EXPECT_EQ(r.status, 3);  // nothing was done: not 0
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 1), Line(110, 1)}));
  EXPECT_EQ(sim.Control("images P1"), "ok 0");
}

TEST_F(RenovaProgramTest, ModelThatDoesNotMatchOpensNothing) {
  Start(40, "1.00", "2.00");
  ProcResult r = RunRenova({"-silent", "-m41", "-w7"}, env);
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("not for model 41"), std::string::npos) << r.err;
  EXPECT_EQ(r.results, (std::vector<std::string>{Line(100, 0), Line(110, 0)}));
  EXPECT_NE(sim.Control("stats P1").find("requests=0"), std::string::npos)
      << sim.Control("stats P1");
  EXPECT_NE(PrinterLine().find("P1 40 1.00"), std::string::npos);
}

TEST_F(RenovaProgramTest, SilentUpdateThatFailsSaysSo) {
  Start(40, "1.00", "2.00");
  ASSERT_EQ(sim.Control("failflash P1 burn 1 neverback"), "ok");
  ProcResult r = RunRenova({"/s", "/w7"}, env);
  EXPECT_EQ(r.status, 8);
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
  test::ScopedEnv lockDir("KOVO_LOCK_DIR", locks);
  int fd = -1;
  ASSERT_TRUE(TryHoldProcessLock("renova", &fd));  // this test process plays the first copy
  ProcResult r = RunRenova({"/s", "/w7"}, env);
  close(fd);
  EXPECT_EQ(r.status, 9);  // a script must not read it as "updated"
  EXPECT_TRUE(r.results.empty());
  EXPECT_EQ(r.err, "Another copy of renova is running; wait until it has finished and retry.\n");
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

#ifdef KOVO_HAVE_WINDOW
// Started from the desktop menu with no update found, under a real X server with xdotool as the
// user's hands: the folder chooser comes up, and once a folder holding the update is chosen the
// updater's window opens on it (offscreen cannot show this: there closing the chooser never
// ended the application).
TEST(RenovaOnAnXServer, FromTheMenuTheChosenFolderOpensTheWindow) {
  if (test::RunTool("command -v Xvfb && command -v xdotool").status != 0)
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  test::TempDir home("renova-x-home"), update("renova-x-update"), cwd("renova-x-cwd");
  update.Write("Renova.ini", "[FW_INFO1]\r\nFwName=fw.bin\r\n");
  mkdir((home.Path() + "/bus").c_str(), 0755);
  // The window title and chooser title are the programs' own; a window that goes away while
  // xdotool looks at it makes one search fail, so each search is retried.
  const std::string script = R"sh(set -u
exec 4>"$HOME/display"
Xvfb -displayfd 4 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 & X=$!
R=; trap 'kill $X $R 2>/dev/null' EXIT
for i in $(seq 100); do [ -s "$HOME/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$HOME/display")"
visible() {
  for i in $(seq 200); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 | grep . && return
    sleep 0.1
  done
  return 1
}
cd "$CWD" && env -u KOVO_RENOVA_DIR -u QT_QPA_PLATFORM "$RENOVA" >/dev/null 2>&1 & R=$!
W=$(visible 'Renova.ini') || { echo 'no folder chooser'; exit 1; }
xdotool windowfocus --sync "$W" type --delay 5 "$UPDATE"
xdotool key Return
visible 'Firmware Updater' >/dev/null || { echo 'no window'; exit 1; }
kill -0 $R && echo 'window open'
)sh";
  const std::string file = home.Write("drive.sh", script);
  test::ToolRun r = test::RunTool("HOME=" + home.Path() + " XDG_CONFIG_HOME=" + home.Path() +
                                  " KOVO_SIMBUS=" + home.Path() + "/bus CWD=" + cwd.Path() +
                                  " UPDATE=" + update.Path() + " RENOVA=" + KOVO_RENOVA_PATH +
                                  " bash " + file + " 2>&1");
  EXPECT_NE(r.out.find("window open"), std::string::npos) << r.out;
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

TEST_F(RenovaProgramTest, EveryFailureHasItsStatusAndOneSentence) {
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after Start
    int status;
    std::vector<std::string> results;
    const char* says;
    bool printerAsked;  // the printer was talked to
  };
  std::vector<uint8_t> bad(200000, 0x5A);
  auto writeImage = [&](uint32_t model) {
    std::vector<uint8_t> img(200000, 0x5A);
    auto h = sim::MakeKvHeader(ModelTable::Updater().UsbId(model) & 0xFFFF, 3, 4, "2.00");
    std::copy(h.begin(), h.end(), img.begin() + 0x1040);
    dir.Write("fw.bin", img.data(), img.size());
  };
  std::vector<std::string> none = {Line(100, 0), Line(110, 0)};
  Case cases[] = {
      {"no settings", [&] { unlink(dir.File("Renova.ini").c_str()); }, 7, none,
       "Renova.ini was not found", false},
      {"empty image", [&] { dir.Write("fw.bin", ""); }, 7, none, "is not a valid firmware image",
       false},
      {"garbage image", [&] { dir.Write("fw.bin", bad.data(), bad.size()); }, 7, none,
       "is not a valid firmware image", false},
      {"damaged image", [&] { dir.Write("fw.bin.sha256", std::string(64, 'a') + "  fw.bin\n"); }, 7,
       none, "does not match its checksum file", false},
      {"pipe as image",
       [&] {
         unlink(dir.File("fw.bin").c_str());
         mkfifo(dir.File("fw.bin").c_str(), 0600);
       },
       7, none, "is not an ordinary file", false},
      {"image of another model", [&] { writeImage(41); }, 6, none, "The connected printer is a",
       false},
      {"no printer", [&] { sim.Control("unplug P1"); }, 4, none, "was found", false},
      {"printer not answering",
       [&] { sim.Control("stall P1 on"); },
       5,
       {Line(100, 1), Line(110, 12)},
       "does not report its firmware version",
       true},
      {"write failed",
       [&] { sim.Control("failflash P1 burn 1 neverback"); },
       8,
       {Line(101, 0), Line(100, 1), Line(110, 12)},
       "could not be written",
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(40, "1.00", "2.00");
    c.spoil();
    ProcResult r = RunRenova({"/s", "/w7"}, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.results, c.results);
    // Exactly one sentence, nothing drawn.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    if (!c.printerAsked) {
      EXPECT_NE(sim.Control("stats P1").find("requests=0"), std::string::npos) << c.name;
    }
    sim.Stop();
    for (const char* f : {"Renova.ini", "fw.bin", "fw.bin.sha256"}) unlink(dir.File(f).c_str());
  }
}

// Runs renova on a pseudo-terminal (standard input, output and error) and returns all it wrote.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int* status) {
  const RenovaExec exec(args, env);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(exec.av[0], exec.av.data(), exec.ev.data());
    _exit(127);
  }
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd f{master, POLLIN, 0};
    if (left <= 0 || poll(&f, 1, left) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST_F(RenovaProgramTest, OnATerminalItShowsProgressAndSpeaksTheUsersLanguage) {
  struct {
    const char* lang;
    const char* sending;
    const char* burning;
    const char* done;
  } langs[] = {
      {"LANG=C", "Sending the firmware to the printer: 100%", "s left",
       "The printer now runs firmware 2.00; the update is complete."},
      {"LANG=zh_TW.UTF-8", "正在傳送韌體至印表機：100%", "秒",
       "印表機的韌體已更新為 2.00，更新完成。"},
      {"LANG=zh_CN.UTF-8", "正在向打印机发送固件：100%", "秒",
       "打印机的固件已更新为 2.00，更新完成。"},
  };
  for (auto& l : langs) {
    SCOPED_TRACE(l.lang);
    Start(40, "1.00", "2.00");
    std::vector<std::string> e = env;
    e.push_back(l.lang);
    int status = -1;
    std::string out = RunOnTerminal({"/s"}, e, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\r\033[K"), std::string::npos) << out;  // one line, redrawn
    EXPECT_NE(out.find(l.sending), std::string::npos) << out;
    EXPECT_NE(out.find(l.burning), std::string::npos) << out;
    // The sentence stands alone on the last line, the progress line cleared before it.
    std::string last = std::string("\r\033[K") + l.done + "\r\n";
    EXPECT_TRUE(out.size() >= last.size() &&
                out.compare(out.size() - last.size(), last.size(), last) == 0)
        << out;
    sim.Stop();
  }
  // Results to the same terminal (/w1) start on a line of their own, the progress line
  // taken away first and drawn again after.
  {
    Start(40, "1.00", "2.00");
    int status = -1;
    std::string out = RunOnTerminal({"/s", "/w1"}, env, &status);
    EXPECT_EQ(status, 0) << out;
    for (const char* result : {"21845 101 0\r\n", "21845 100 1\r\n", "21845 110 11\r\n"}) {
      size_t at = out.find(result);
      ASSERT_NE(at, std::string::npos) << result << out;
      EXPECT_TRUE(at >= 3 && (out.compare(at - 3, 3, "\033[K") == 0 || out[at - 1] == '\n'))
          << result << out;
    }
    sim.Stop();
  }
  // Failures, too, in the user's language.
  Start(40, "1.00", "2.00");
  sim.Control("unplug P1");
  std::vector<std::string> e = env;
  e.push_back("LANG=zh_TW.UTF-8");
  int status = -1;
  std::string out = RunOnTerminal({"/s"}, e, &status);
  EXPECT_EQ(status, 4);
  EXPECT_NE(out.find("找不到"), std::string::npos) << out;
  EXPECT_EQ(out.find("was found"), std::string::npos) << out;
}

// Several printers of the model: each decides for itself. Nothing to do only when all are
// current; a current one is not written again beside an older one; each gets its line.
TEST_F(RenovaProgramTest, SilentModeWithSeveralPrintersWritesOnlyTheOlderOnes) {
  struct Case {
    const char* name;
    std::vector<const char*> fw;  // P1, P2, P3
    int status;
    std::vector<const char*> lines;  // on the terminal
  } cases[] = {
      {"first current, second older",
       {"2.00", "1.00", "2.00"},
       0,
       {"P1: 2.00, already current, not written", "P2: 1.00 \u2192 2.00, updated",
        "P3: 2.00, already current, not written"}},
      {"all current", {"2.00", "2.00"}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(40, c.fw[0], "2.00");
    sim.Stop();
    std::vector<std::string> args = {"--simbus", bus};
    for (size_t i = 0; i < c.fw.size(); ++i)
      args.insert(args.end(),
                  {"--model", "40", "--serial", "P" + std::to_string(i + 1), "--fw", c.fw[i]});
    ASSERT_TRUE(sim.Start(args, dir.Path(), {"KOVO_TIME_SCALE=0"}));
    int status = -1;
    std::string out = RunOnTerminal({"/s"}, env, &status);
    EXPECT_EQ(status, c.status) << out;
    for (const char* l : c.lines) EXPECT_NE(out.find(l), std::string::npos) << out;
    for (size_t i = 0; i < c.fw.size(); ++i) {
      std::string serial = "P" + std::to_string(i + 1);
      EXPECT_NE(PrinterLine().find(serial + " 40 2.00"), std::string::npos) << PrinterLine();
      // Only the older printer took an image.
      EXPECT_EQ(sim.Control("images " + serial).substr(0, 4),
                std::string(c.fw[i]) == "1.00" ? "ok 1" : "ok 0");
    }
    sim.Stop();
  }
}

// A printer still burning when the count-down ends: the terminal says that it waits for it.
TEST_F(RenovaProgramTest, OnATerminalItSaysItWaitsForAPrinterStillBurning) {
  Start(40, "1.00", "2.00");
  sim.Stop();
  // The count-down is 6 s; the printer burns for 60 s (both at a thousandth).
  ASSERT_TRUE(sim.Start(
      {"--simbus", bus, "--model", "40", "--serial", "P1", "--fw", "1.00", "--burn-ms", "60000"},
      dir.Path(), {"KOVO_TIME_SCALE=0.001"}));
  std::vector<std::string> e = env;
  for (std::string& v : e)
    if (v.rfind("KOVO_TIME_SCALE=", 0) == 0) v = "KOVO_TIME_SCALE=0.001";
  int status = -1;
  std::string out = RunOnTerminal({"/s"}, e, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Waiting for the printer to come back"), std::string::npos) << out;
  EXPECT_EQ(out.find("65535"), std::string::npos) << out;
}

// A printer another program holds: renova keeps waiting for its turn, says so on a terminal
// after a second with that program's process, and SIGTERM ends it at once, releasing what it
// holds, even when whoever started it ignored and blocked SIGTERM.
TEST_F(RenovaProgramTest, WaitingForAPrinterAnotherProgramHoldsIsToldAndEndsOnSigterm) {
  Start(40, "1.00", "2.00");
  std::string socketName;
  for (const auto& e : std::filesystem::directory_iterator(bus))
    if (e.path().filename().string()[0] != '.') socketName = e.path().filename().string();
  ASSERT_FALSE(socketName.empty());
  test::ScopedEnv lockDir("KOVO_LOCK_DIR", locks);
  NamedLock right;  // this test is the other program
  ASSERT_EQ(right.Open(CUsbLink::IoRightName("\\\\?\\usb#" + socketName + "#" + kPrinterClassGuid)),
            0);
  ASSERT_TRUE(right.Lock());

  std::vector<std::string> e = env;
  e.push_back("LANG=C");
  const RenovaExec exec({"/s"}, e);
  const pid_t self = getpid();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::signal(SIGTERM, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    execve(exec.av[0], exec.av.data(), exec.ev.data());
    _exit(127);
  }
  const std::string told =
      "Another program (process " + std::to_string(self) + ") is using the printer";
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.find(told) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd f{master, POLLIN, 0};
    char buf[1024];
    if (poll(&f, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(out.find(told), std::string::npos) << out;

  const auto asked = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(5))
    usleep(10000);
  const auto took = std::chrono::steady_clock::now() - asked;
  if (!WIFSIGNALED(st) && !WIFEXITED(st)) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  close(master);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  right.Unlock();
  int fd = -1;
  EXPECT_TRUE(TryHoldProcessLock("renova", &fd));  // its single-copy lock went with it
  if (fd >= 0) close(fd);
  EXPECT_EQ(sim.Control("images P1"), "ok 0");
}

TEST_F(RenovaProgramTest, VersionReportOutcomes) {
  Start(40, "1.07", "2.05");
  int status = -1;
  std::string out = RunOnTerminal({"/CheckDeviceVersion"}, env, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("The image holds firmware 2.05; the printer runs firmware 1.07."),
            std::string::npos)
      << out;
  sim.Control("unplug P1");
  ProcResult none = RunRenova({"/CheckDeviceVersion", "/w7"}, env);
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(none.results, (std::vector<std::string>{Line(102, 0x02050000), Line(103, 0)}));
  ProcResult bin = RunRenova({"/CheckBinVersion", "/w7"}, env);
  EXPECT_EQ(bin.status, 0);
  EXPECT_EQ(bin.err, "");
  unlink(dir.File("Renova.ini").c_str());
  ProcResult noIni = RunRenova({"/CheckBinVersion", "/w7"}, env);
  EXPECT_EQ(noIni.status, 7);
  EXPECT_EQ(noIni.results, (std::vector<std::string>{Line(102, 0), Line(103, 0)}));
}

// Parameters that mean nothing never start anything: not the window (which with PlugAndBurn=1
// would write at once), not a write. Every meaningful form still counts.
TEST_F(RenovaProgramTest, ACommandLineItDoesNotUnderstandIsRefused) {
  Start(40, "3.00", "2.00");
  std::vector<std::string> offscreen = env;
  offscreen.push_back("QT_QPA_PLATFORM=offscreen");
  struct Case {
    std::vector<std::string> args;
    const char* named;
    std::vector<std::string> results;
  } cases[] = {
      {{"s", "/w7"}, "\"s\"", {Line(100, 0)}},
      {{"--silent", "/w7"}, "\"--silent\"", {Line(100, 0)}},
      {{"/x", "/a", "/w7"}, "\"/x\"", {Line(100, 0)}},
      {{"/s", "-", "/w7"}, "\"-\"", {Line(100, 0), Line(110, 0)}},
      {{"-checkbinversion", "/w7", "later"}, "\"later\"", {Line(102, 0), Line(103, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ProcResult r = RunRenova(c.args, offscreen);
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.results, c.results);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_NE(sim.Control("stats P1").find("requests=0"), std::string::npos);
  // A switch is still read by its first letter, in either case, after "/" or "-".
  ProcResult silent = RunRenova({"-Silently", "/W7"}, env);
  EXPECT_EQ(silent.status, 3) << silent.err;
  EXPECT_EQ(silent.results, (std::vector<std::string>{Line(100, 1), Line(110, 1)}));
  EXPECT_NE(PrinterLine().find("P1 40 3.00"), std::string::npos) << PrinterLine();
}

// KOVO_RENOVA_DIR, then the program's folder, then the current folder; when none holds the
// update the sentence names each folder asked and the variable, and no system folder is
// suggested as a place to write to.
TEST_F(RenovaProgramTest, TheUpdateFolderIsLookedForInOrder) {
  Start(40, "1.00", "2.00");
  test::TempDir empty("renova-empty");
  std::vector<std::string> elsewhere = env;
  for (std::string& e : elsewhere)
    if (e.rfind("KOVO_RENOVA_DIR=", 0) == 0) e = "KOVO_RENOVA_DIR=" + empty.Path();
  ProcResult fromCwd = RunRenova({"/s", "/w7"}, elsewhere, dir.Path());
  EXPECT_EQ(fromCwd.status, 0) << fromCwd.err;
  EXPECT_EQ(fromCwd.results.back(), Line(110, 11));

  ProcResult none = RunRenova({"/s", "/w7"}, elsewhere, empty.Path());
  EXPECT_EQ(none.status, 7);
  for (const std::string& part :
       {empty.Path() + ",",
        std::string(KOVO_RENOVA_PATH).substr(0, std::string(KOVO_RENOVA_PATH).rfind('/')),
        std::string("KOVO_RENOVA_DIR")})
    EXPECT_NE(none.err.find(part), std::string::npos) << part << ": " << none.err;
  EXPECT_EQ(none.err.find("copy the update files there"), std::string::npos) << none.err;
}

TEST_F(RenovaProgramTest, WithLoggingOnItSaysOnceWhereTheLogIs) {
  Start(40, "1.00", "2.00");
  std::string ini;
  ASSERT_TRUE(test::ReadFileBytes(dir.File("Renova.ini"), &ini));
  dir.Write("Renova.ini", ini + "WriteUsbLog=1\r\n");
  ProcResult r = RunRenova({"/s", "/w7"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string said = "logged in " + dir.File("Renova.log");
  ASSERT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said, r.err.find(said) + 1), std::string::npos) << r.err;
}

TEST_F(RenovaProgramTest, HelpDocumentsTheExitStatuses) {
  test::ToolRun r = test::RunTool(std::string(KOVO_RENOVA_PATH) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* line :
       {"0  the printer was updated", "3  the printer already runs", "4  no printer",
        "6  wrong model", "7  bad settings or image", "8  the firmware write failed",
        "9  another copy", "10 the command line holds a parameter"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace kovo
