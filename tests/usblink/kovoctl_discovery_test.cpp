// kovoctl list and watch as real processes on a virtual bus of stand-in printers.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/usblink/bus_fixture.h"
#ifdef KOVOCTL_TEST_WITH_EMULATOR
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"
#endif

namespace kovo {
namespace {

using test::BusName;
using test::StandInBus;
using test::UsbIdOfModel;

// Both strings are used only inside the KOVOCTL_TEST_WITH_EMULATOR block, so [[maybe_unused]]
// keeps builds without the emulator free of unused-variable warnings.
[[maybe_unused]] constexpr const char* kReady =
    "result 0 = ready, or only alerts that need no action";
[[maybe_unused]] constexpr const char* kStop =
    "result 63 = stop: the printer reports an error, or its status could not be read";

// A child kovoctl with its standard output on a pipe.
class Kovoctl {
 public:
  // If pipe2 fails the object is left with no child and no output descriptor (m_pid and m_out stay
  // -1). O_CLOEXEC closes both pipe ends at exec, but dup2 clears that flag on the new descriptor
  // 1, so only the child's standard output stays on the pipe.
  Kovoctl(const std::vector<std::string>& args, const std::string& bus) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    // In the child, standard output is moved onto the pipe and KOVO_SIMBUS names the bus directory
    // for the tool. argv[0] is the tool's own path. _exit(127) ends a child whose exec failed, so
    // it never runs the test's code, and Finish then reports 127.
    if (m_pid == 0) {
      dup2(fds[1], 1);
      setenv("KOVO_SIMBUS", bus.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KOVOCTL_PATH));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KOVOCTL_PATH, argv.data());
      _exit(127);
    }
    // The parent must drop its write end: otherwise read would never see end-of-file after the
    // child exits, and Line would wait the full 5 s.
    close(fds[1]);
    m_out = fds[0];
  }
  // m_status stays -1 until Finish reaps the child. Only a child that was never finished is killed
  // here, and it is then reaped so no zombie remains.
  ~Kovoctl() {
    if (m_pid > 0 && m_status < 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }

  // The next line of output; "" after 5 s without one (the tool answers in milliseconds).
  std::string Line() {
    // The deadline is fixed once per call and the time left is recomputed on every pass, so
    // several partial reads together still wait at most 5 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      // m_buf keeps bytes past the first newline for the next call. A last line with no newline is
      // never returned. A blank output line returns "" just as a timeout does.
      size_t nl = m_buf.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_buf.substr(0, nl);
        m_buf.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{m_out, POLLIN, 0};
      // Stopping when no time is left matters because poll with a negative timeout would block
      // forever. An error, a timeout, end-of-file or a failed read all yield "".
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char b[512];
      ssize_t n = read(m_out, b, sizeof b);
      if (n <= 0) return "";
      m_buf.append(b, static_cast<size_t>(n));
    }
  }
  // Every remaining line and the exit status.
  int Finish(std::vector<std::string>* lines) {
    // Collection stops at the first "". After that, waitpid fills m_status, which also keeps the
    // destructor from killing the child.
    for (std::string l; !(l = Line()).empty();) lines->push_back(l);
    waitpid(m_pid, &m_status, 0);
    // A signal death maps to 128 plus the signal number, as shells report it. For example, SIGKILL
    // (9) gives 137.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
  }
  // Whether the process has an inotify watch registered (it is then ready for notices).
  bool Watching() const {
    // Each watch an inotify descriptor holds appears in its fdinfo as an "inotify wd:" line. The
    // check therefore succeeds only once a watch is added, not merely when the descriptor exists.
    // Skipping names that start with '.' drops "." and "..".
    const std::string dir = "/proc/" + std::to_string(m_pid) + "/fdinfo";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("inotify wd:") != std::string::npos) found = true;
    }
    closedir(d);
    return found;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  int m_status = -1;
  std::string m_buf;
};

// Splitting on whitespace makes row comparisons ignore column padding; alignment is checked
// separately below.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

// Stand-ins never answer, so their firmware column is "-".
TEST(KovoctlList, PrintsAlignedColumnsWithPaths) {
  StandInBus bus;
  const std::string p5 = bus.Add(5, "s1");
  const std::string a1 = bus.Add(12, "a1");
  const std::string a2 = bus.Add(12, "a2");
  // An ID that names no known model is listed with model 0 and name "unknown".
  const std::string other = bus.AddName(BusName(0xFFFFFFF0, "x"));
  // Short names come from the model table, so the expected rows follow it instead of hard-coding
  // names.
  const std::string n5 = ModelTable::Updater().Row(5)->shortName;
  const std::string n12 = ModelTable::Updater().Row(12)->shortName;
  using Row = std::vector<std::string>;
  const Row head = {"INSTANCE", "MODEL", "NAME", "SERIAL", "PORT", "FIRMWARE", "PATH"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<Row> rows;  // the fields of each line
  } cases[] = {
      {{"list", "--paths"},
       0,
       {head,
        {"1", "5", n5, "s1", "virtual-1", "-", p5},
        {"2", "12", n12, "a1", "virtual-2", "-", a1},
        {"3", "12", n12, "a2", "virtual-3", "-", a2},
        {"4", "0", "unknown", "x", "virtual-4", "-", other}}},
      {{"list", "--model", "12", "--paths"},
       0,
       {head,
        {"1", "12", n12, "a1", "virtual-2", "-", a1},
        {"2", "12", n12, "a2", "virtual-3", "-", a2}}},
      {{"--paths", "list", "--model=0x5"}, 0, {head, {"1", "5", n5, "s1", "virtual-1", "-", p5}}},
      {{"list", "--model", "1"}, 0, {{"No", "printer", "of", "model", "1", "(P-100)", "found."}}},
      {{"list", "--model", "87"}, 2, {}},
      {{"list", "--model"}, 2, {}},
      {{"list", "extra"}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Kovoctl k(c.args, bus.Dir());
    std::vector<std::string> lines;
    EXPECT_EQ(k.Finish(&lines), c.status);
    std::vector<Row> rows;
    for (const std::string& l : lines) rows.push_back(Fields(l));
    EXPECT_EQ(rows, c.rows);
    // Every column starts at the heading's offset.
    if (lines.size() > 1) {
      for (const char* col : {"MODEL", "NAME", "SERIAL", "PORT", "FIRMWARE", "PATH"}) {
        const size_t at = lines[0].find(col);
        for (size_t i = 1; i < lines.size(); ++i) {
          ASSERT_GT(lines[i].size(), at) << lines[i];
          EXPECT_EQ(lines[i][at - 1], ' ') << col << ": " << lines[i];
          EXPECT_NE(lines[i][at], ' ') << col << ": " << lines[i];
        }
      }
    }
  }
  // Without --paths the path column is left out.
  Kovoctl k({"list", "--model", "5"}, bus.Dir());
  std::vector<std::string> lines;
  EXPECT_EQ(k.Finish(&lines), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[1]), (Row{"1", "5", n5, "s1", "virtual-1", "-"}));
}

TEST(KovoctlList, SaysSoWhenNoPrinterIsFound) {
  StandInBus bus;
  Kovoctl k({"list"}, bus.Dir());
  std::vector<std::string> lines;
  EXPECT_EQ(k.Finish(&lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"No printer found."});
}

TEST(KovoctlWatch, PrintsArrivalsAndRemovalsUntilTerminated) {
  StandInBus bus;
  const std::string name = BusName(UsbIdOfModel(12), "w1");
  Kovoctl k({"watch"}, bus.Dir());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The printer is added only after the tool's watch is registered, so its arrival happens while
  // the tool is watching. Polling every 5 ms up to 5 s bounds the wait.
  while (!k.Watching() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(k.Watching());
  // The port and serial a user knows; the device path only when asked for.
  const std::string path = bus.AddName(name);
  EXPECT_EQ(k.Line(), "arrival virtual-1 w1");
  bus.Remove(name);
  EXPECT_EQ(k.Line(), "removal virtual-1 w1");
  // After SIGTERM the tool must exit with status 0 and print nothing more.
  kill(k.Pid(), SIGTERM);
  std::vector<std::string> rest;
  EXPECT_EQ(k.Finish(&rest), 0);
  EXPECT_TRUE(rest.empty());
}

#ifdef KOVOCTL_TEST_WITH_EMULATOR
// Without --link a command opens the printer as OpenUsb(N, I, 0x102, 3): the I-th printer of
// the model in bus order, the first when no instance is given.
TEST(KovoctlOpenByModel, CommandsReachTheChosenInstance) {
  test::TempDir locks("kovoctl-locks");
  // The child inherits this environment through fork and exec, so the tool uses the test's lock
  // folder.
  test::ScopedEnv lockDir("KOVO_LOCK_DIR", locks.Path());
  test::SimBus bus;
  bus.Add(5, "om5", "5.55");
  sim::Printer* first = bus.Add(12, "om12a", "1.11");
  bus.Add(12, "om12b", "2.22");
  ASSERT_NE(first, nullptr);
  // Only the first model-12 printer carries an alert. Status on it exits 1 with the stop lines
  // while instance 2 reports ready, which shows which instance answered.
  first->SetAlert(0x0405, 0x30000, {}, true);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--model", "12", "version"}, 0, {"result 0x20", "version 1.11"}},
      {{"--model", "12", "--instance", "2", "version"}, 0, {"result 0x20", "version 2.22"}},
      {{"--model", "12", "status"},
       1,
       {kStop, "error 0x00030000", "state error", "message Paper Jam!",
        "solution Please follow the procedure."}},
      {{"--model", "12", "--instance", "2", "status"},
       0,
       {kReady, "error 0x00000000", "state ready"}},
      {{"status", "--serial=om12b"}, 0, {kReady, "error 0x00000000", "state ready"}},
      {{"version", "--serial", "om5"}, 0, {"result 0x20", "version 5.55"}},
      // A serial in any case, and a port or serial in place of a device path.
      {{"version", "--serial", "OM12B"}, 0, {"result 0x20", "version 2.22"}},
      {{"version", "--link", "Om12b"}, 0, {"result 0x20", "version 2.22"}},
      {{"version", "--link", "virtual-9"}, 1, {}},
      {{"--model=5", "version"}, 0, {"result 0x20", "version 5.55"}},
      // No third printer of the model, no printer of model 1, no such serial, several
      // printers and none chosen: nothing is opened.
      {{"--model", "12", "--instance", "3", "status"}, 1, {}},
      {{"--model", "1", "status"}, 1, {}},
      {{"--serial", "nope", "status"}, 1, {}},
      {{"--serial", "om5", "--model", "12", "status"}, 1, {}},
      {{"--instance", "4", "version"}, 1, {}},
      {{"version"}, 2, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    // The trace joins all arguments, since several cases end in the same word.
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    Kovoctl k(c.args, bus.Dir());
    std::vector<std::string> lines;
    EXPECT_EQ(k.Finish(&lines), c.status);
    EXPECT_EQ(lines, c.lines);
  }
}

// With one printer attached and nothing chosen, that one; a busy one says so.
TEST(KovoctlOpenByModel, TheOnlyPrinterNeedsNoChoice) {
  test::TempDir locks("kovoctl-locks");
  test::ScopedEnv lockDir("KOVO_LOCK_DIR", locks.Path());
  test::SimBus bus;
  sim::Printer* p = bus.Add(12, "only", "3.33");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  {
    Kovoctl k({"version"}, bus.Dir());
    EXPECT_EQ(k.Finish(&lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"result 0x20", "version 3.33"}));
  }
  // The printer then keeps answering busy; status still exits 0, reporting state busy.
  p->SetBusyPolls(0xFFFFFFFF);
  lines.clear();
  Kovoctl k({"status"}, bus.Dir());
  EXPECT_EQ(k.Finish(&lines), 0);
  // The first line is the kReady text.
  EXPECT_EQ(lines, (std::vector<std::string>{"result 0 = ready, or only alerts that need no action",
                                             "error 0x00000000", "state busy"}));
}
#endif

// Bash completion offers the serials (after --serial) and ports (after --link) attached now.
TEST(KovoctlCompletion, OffersTheAttachedPrinters) {
  StandInBus bus;
  bus.Add(5, "s1");
  bus.Add(12, "a1");
  for (const auto& [option, offered] : {std::pair<std::string, std::string>{"--serial", "s1 a1"},
                                        {"--link", "virtual-1 virtual-2"}}) {
    // The script sources the completion file, sets COMP_WORDS to the tool, the option and an empty
    // word, and sets COMP_CWORD=2 so that the empty word is the one being completed. It then
    // prints COMPREPLY joined by spaces.
    const std::string script = std::string(". ") + KOVO_SOURCE_DIR +
                               "/data/completion/kovoctl; COMP_WORDS=(" + KOVOCTL_PATH + " " +
                               option + " \"\"); COMP_CWORD=2; _kovoctl; echo \"${COMPREPLY[*]}\"";
    test::ToolRun r = test::RunTool("KOVO_SIMBUS='" + bus.Dir() + "' bash -c '" + script + "'");
    EXPECT_EQ(r.out, offered + "\n") << option;
  }
}

TEST(KovoctlWatch, RefusesArguments) {
  StandInBus bus;
  Kovoctl k({"watch", "now"}, bus.Dir());
  std::vector<std::string> lines;
  // An extra argument is a usage error with status 2, as with list.
  EXPECT_EQ(k.Finish(&lines), 2);
}

}  // namespace
}  // namespace kovo
