// The driver side as a CUPS administrator meets it: what the generated PPDs let a queue accept,
// the backend's listing and device URIs, the package's maintainer scripts against a running
// spooler, and one session agent however often the desktop starts it.

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cupsdriver/list.h"
#include "cupsdriver/ppd_make.h"
#include "model/model_table.h"
#include "printcore/print_job.h"
#include "printersim/printersim.h"
#include "statusmon/engine/channel_socket.h"
#include "tests/support/agent_session.h"
#include "tests/support/backend_spooler.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

// Checks the driver's CUPS-facing conventions in three groups. The first reads the generated PPDs
// and the backend's device listing directly. The second starts the session agent as plain
// processes. The third uses a private spooler from BackendSpooler that runs queues on emulated
// printers, with a shell filter and a side-channel filter. The CupsConventions suite and its
// MaintainerScripts subclass each start their own spooler through the same inherited
// SetUpTestSuite. Queue tests generate a PPD with the wanted filter line, create a queue with
// lpadmin, submit with lp and poll the job's state. They then compare what the emulator received,
// or what the filters and monitor wrote. The maintainer-script tests run the package's postrm and
// postinst against that spooler, with PATH cut down to the tools they use.
const std::string kPpdDir = KOVO_PPD_DIR;
const std::string kPpd = kPpdDir + "/kovo-p450.ppd";
constexpr uint32_t kModel = 40;  // P-450

// Lists every .ppd entry of dir in directory order, which is unspecified, so callers check counts
// or each file on its own.
std::vector<std::string> GeneratedPpds(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".ppd") files.push_back(e.path().string());
  return files;
}

// Collects each line that begins with *cupsFilter, *cupsFilter2 included, without its newline. A
// match on the file's very first line is missed, since the search needs the newline before it.
// When the last such line has no newline, find gives npos and substr takes the rest of the file.
std::vector<std::string> FilterLines(const std::string& ppd) {
  std::vector<std::string> lines;
  for (size_t at = ppd.find("\n*cupsFilter"); at != std::string::npos;
       at = ppd.find("\n*cupsFilter", at + 1))
    lines.push_back(ppd.substr(at + 1, ppd.find('\n', at + 1) - at - 1));
  return lines;
}

TEST(Ppds, EveryGeneratedPpdPassesCupstestppdWithoutWarnings) {
  const std::vector<std::string> files = GeneratedPpds(kPpdDir);
  // The folder must hold exactly LastModel PPDs.
  ASSERT_EQ(files.size(), ModelTable::Monitor().LastModel());
  // -W all turns cupstestppd's warnings into errors, and the output is also searched for WARN, so
  // no warning passes with status 0.
  std::string cmd = "cupstestppd -W all";
  for (const std::string& f : files) cmd += " " + ShellQuote(f);
  const ToolRun r = RunTool(cmd + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
}

TEST(Ppds, WithoutTheMakersFilterAQueueTakesOnlyRawDataAndClaimsNoPostScript) {
  for (const std::string& f : GeneratedPpds(kPpdDir)) {
    const std::string ppd = TempDir::Read(f);
    // Each PPD must hold a single filter line, the raw-only one. It must also have no
    // *LanguageLevel, which would tell CUPS the printer takes PostScript.
    EXPECT_EQ(FilterLines(ppd), std::vector<std::string>{std::string("*cupsFilter2: \"") +
                                                         cups::kRawOnlyFilter + "\""})
        << f;
    EXPECT_EQ(ppd.find("*LanguageLevel"), std::string::npos) << f;
  }
}

TEST(Ppds, PageSizesCarryTheNamesCupsGivesTheirSize) {
  // A 4x6 in print area is CUPS's "4x6"; another size is named by its measure.
  ModelRow row = *ModelTable::Monitor().Row(kModel);
  // At 300 dpi, 1200 x 1800 dots is 4 x 6 in, so the width is 1200 / 300 * 72 = 288 pt. With 1246
  // dots the width is 1246 / 300 * 25.4 = 105.49 mm and 1246 / 300 * 72 = 299.04 pt. The height
  // stays 1800 / 300 * 25.4 = 152.4 mm, so the size is named by its measure.
  row.resolution = 300;
  row.width = 1200;
  row.height = 1800;
  EXPECT_EQ(cups::PageOfModel(row).name, "4x6.Fullbleed");
  EXPECT_EQ(cups::PageOfModel(row).width, "288");
  row.width = 1246;
  EXPECT_EQ(cups::PageOfModel(row).name, "105.49x152.4mm.Fullbleed");
  EXPECT_EQ(cups::PageOfModel(row).width, "299.04");
}

TEST(Ppds, TheMakersFilterLineTakesTheRawOnlyLinesPlace) {
  TempDir dir("ppds");
  // Given as the generator's third argument, this line must become every generated PPD's only
  // *cupsFilter2 line, replacing the raw-only one.
  const std::string filter = "application/vnd.cups-raster application/vnd.kovo-print 100 kv";
  const ToolRun r = RunTool(std::string(KOVO_GEN_PPDS_PATH) + " " + ShellQuote(dir.Path()) +
                            " 1.0 " + ShellQuote(filter) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> files = GeneratedPpds(dir.Path());
  ASSERT_EQ(files.size(), ModelTable::Monitor().LastModel());
  for (const std::string& f : files)
    EXPECT_EQ(FilterLines(TempDir::Read(f)),
              std::vector<std::string>{"*cupsFilter2: \"" + filter + "\""})
        << f;
}

TEST(Listing, FieldsReachCupsWholeWhateverTheyHold) {
  // The listing goes to stdout, so stdout is reopened on a file inside the function passed to
  // InChild, and the file's text comes back as the result.
  const std::string out = InChild([] {
    TempDir dir("report");
    const std::string file = dir.File("out");
    if (!freopen(file.c_str(), "w", stdout)) return std::string("no stdout");
    cups::ReportDevices(
        {{"direct", "kovo://usb/P-450?serial=Q1", "Kovo \"P\" 450", "back\\slash", "MFG:Kovo;"},
         {"network", "kovo", "Unknown", "Kovo network printer", ""}});
    fflush(stdout);
    return TempDir::Read(file);
  });
  // Quotes and backslashes inside a field are escaped with a backslash, so Kovo "P" 450 becomes
  // "Kovo \"P\" 450" and back\slash becomes "back\\slash". An empty device ID is still quoted, and
  // each line ends with one more empty quoted field.
  EXPECT_EQ(out,
            "direct kovo://usb/P-450?serial=Q1 \"Kovo \\\"P\\\" 450\" \"back\\\\slash\" "
            "\"MFG:Kovo;\" \"\"\n"
            "network kovo \"Unknown\" \"Kovo network printer\" \"\" \"\"\n");
}

// The session agent, started twice at once as a desktop and systemd's generator both would.
TEST(Agent, OneAgentServesASessionHoweverOftenItIsStarted) {
  // Serves as the session's XDG_RUNTIME_DIR, with mode 0700. The agent's socket is expected at
  // kovo-agent/agent.sock inside it.
  TempDir run("session");
  chmod(run.Path().c_str(), 0700);
  const std::string sockPath = run.Path() + "/kovo-agent/agent.sock";
  // Forks an agent with XDG_RUNTIME_DIR set and its stderr in agent<n>.err. O_CLOEXEC closes the
  // opened descriptor at exec, but its dup2 copy on fd 2 does not carry the flag and stays open.
  // 127 is the exit status when execl fails.
  auto start = [&](int n) {
    const std::string err = run.File("agent" + std::to_string(n) + ".err");
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", run.Path().c_str(), 1);
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(fd, 2);
      execl(KOVO_AGENT_PATH, KOVO_AGENT_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  // True when a connection to the socket succeeds, that is, when some agent is listening. The
  // socket is closed again at once.
  auto answers = [&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = smon::ConnectUnix(fd, sockPath);
    close(fd);
    return ok;
  };
  pid_t agents[2] = {start(0), start(1)};
  // One of them leaves at once, saying why; the other serves.
  int left = -1, st = 0;
  // Polls both children without blocking. The one that has exited sets left, and its status is
  // left in st.
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 2; ++i)
      if (agents[i] > 0 && waitpid(agents[i], &st, WNOHANG) == agents[i]) left = i;
    return left >= 0;
  }));
  // The agent that leaves must exit with status 0 and name the reason in its stderr.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_NE(
      TempDir::Read(run.File("agent" + std::to_string(left) + ".err")).find("already running"),
      std::string::npos);
  // The other agent must answer on the socket, and waitpid with WNOHANG returning 0 shows that it
  // is still running.
  const pid_t stays = agents[1 - left];
  EXPECT_TRUE(WaitUntil(answers, 10000));
  EXPECT_EQ(waitpid(stays, &st, WNOHANG), 0);
  // Once it has gone, the next one serves the session.
  kill(stays, SIGTERM);
  // It is reaped before the third agent starts, so the third agent cannot meet a live one, and it
  // must then both keep running and answer.
  waitpid(stays, &st, 0);
  const pid_t next = start(2);
  EXPECT_TRUE(WaitUntil([&] { return waitpid(next, &st, WNOHANG) == 0 && answers(); }, 10000));
  kill(next, SIGTERM);
  waitpid(next, &st, 0);
}

// A private spooler with the backend `kovo`, the system's filters and two filters of the
// maker's kind, and emulated printers on the virtual bus and on TCP.
class CupsConventions : public ::testing::Test {
 protected:
  // Runs once per suite, for CupsConventions and again for MaintainerScripts, which inherits it.
  // TearDownTestSuite resets the pointers in between.
  static void SetUpTestSuite() {
    s_filters = new TempDir("filters");
    chmod(s_filters->Path().c_str(), 0755);
    // A page per copy, as such filters make them when CUPS hands them the copies: the input
    // between a "K" and a form feed (the emulator's end of page), each page counted for CUPS.
    const std::string filter = s_filters->Write("kovo-test-filter", R"(#!/bin/sh
in="$6"
if [ -z "$in" ]; then in="${TMPDIR:-/tmp}/kovo-test-filter.$$"; cat >"$in"; fi
i=1
while [ "$i" -le "${4:-1}" ]; do
  echo "PAGE: $i 1" >&2
  printf 'K'; cat "$in"; printf '\f'
  i=$((i + 1))
done
[ -n "$6" ] || rm -f "$in"
)");
    // The script reads the copies from $4 and the input file from $6. When $6 is empty it copies
    // stdin to a temporary file, then removes that file at the end. For 3 copies of Hello it
    // writes KHello\n\f three times and reports PAGE: 1 1 to PAGE: 3 1. sc.log starts empty and
    // writable by everyone, because the side-channel filter writes its answers there.
    chmod(s_filters->Write("sc.log", "").c_str(), 0666);
    // filter is a local captured by reference, so this function can only be used while
    // SetUpTestSuite runs.
    s_spooler = new BackendSpooler(KOVO_BACKEND_PATH, [&](Cupsd& c) {
      c.AddFilter("kovo-test-filter", filter);
      c.AddFilter("kovo-sc-filter", KOVO_SC_FILTER_PATH);
      c.SetChildEnv("SC_FILTER_LOG", s_filters->File("sc.log"));
      c.UseSystemFilters();
    });
    // Both point into the spooler and are freed along with it, never on their own.
    s_bus = &s_spooler->bus;
    s_cupsd = &s_spooler->cupsd;
  }
  static void TearDownTestSuite() {
    delete s_spooler;
    delete s_filters;
    s_spooler = nullptr;
    s_filters = nullptr;
  }
  void SetUp() override {
    if (!s_spooler->skip.empty()) GTEST_SKIP() << s_spooler->skip;
  }

  // The generated PPD of the P-450 with the maker's filter line `filter`.
  std::string PpdWithFilter(const std::string& filter) {
    // Regenerates every model's PPD into this test's m_ppds with the given filter line and returns
    // the P-450's path. A failed run is recorded, but the path is still returned.
    const ToolRun gen = RunTool(std::string(KOVO_GEN_PPDS_PATH) + " " + ShellQuote(m_ppds.Path()) +
                                " 1.0 " + ShellQuote(filter) + " 2>&1");
    EXPECT_EQ(gen.status, 0) << gen.out;
    return m_ppds.File("kovo-p450.ppd");
  }
  // Creates and enables the queue. A failed lpadmin is recorded and gives false, so callers wrap
  // the call in ASSERT_TRUE.
  static bool Queue(const std::string& name, const std::string& uri, const std::string& ppd) {
    const ToolRun r =
        s_cupsd->Run("lpadmin -p " + name + " -E -v " + ShellQuote(uri) + " -P " + ShellQuote(ppd));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0;
  }
  // lp's output and status for one file.
  ToolRun Lp(const std::string& queue, const std::string& name, const std::string& bytes,
             const std::string& options = "") {
    // options is put into the command unquoted, so it can carry several lp options at once, e.g.
    // '-U nobody -n 2 -o raw'. A second call with the same name overwrites the file.
    const std::string file = m_dir.Write(name, bytes);
    chmod(m_dir.Path().c_str(), 0755);
    chmod(file.c_str(), 0644);
    return s_cupsd->Run("lp -d " + queue + " " + options + " " + ShellQuote(file));
  }
  // Parses <queue>-N from lp's output, so 'kovo_raw-5' gives 5. It returns 0 when lp failed or
  // printed no id.
  static int JobId(const ToolRun& r, const std::string& queue) {
    const size_t at = r.out.find(queue + "-");
    return r.status == 0 && at != std::string::npos
               ? std::atoi(r.out.c_str() + at + queue.size() + 1)
               : 0;
  }
  static std::string Printed(sim::Printer* p) {
    const std::vector<uint8_t> b = p->PrintBytes();
    return {b.begin(), b.end()};
  }

  static BackendSpooler* s_spooler;
  static TempDir* s_filters;
  static SimBus* s_bus;
  static Cupsd* s_cupsd;
  // Per-test folders for job files and generated PPDs.
  TempDir m_dir{"lp"};
  TempDir m_ppds{"ppds"};
};

BackendSpooler* CupsConventions::s_spooler = nullptr;
TempDir* CupsConventions::s_filters = nullptr;
SimBus* CupsConventions::s_bus = nullptr;
Cupsd* CupsConventions::s_cupsd = nullptr;

TEST_F(CupsConventions, WithoutTheMakersFilterATextFileIsRefusedAndRawDataPrints) {
  sim::Printer* p = s_bus->Add(kModel, "RAW0001");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Queue("kovo_raw", "kovo://usb/P-450?serial=RAW0001", kPpd));
  const ToolRun text = Lp("kovo_raw", "hello.txt", "Hello, printer.\n");
  // The raw-only queue has no filter for text, so lp itself must fail with the document-format
  // refusal.
  EXPECT_NE(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("Unsupported document-format \"text/plain\""), std::string::npos)
      << text.out;
  // Each declared format without a filter in the PPD is refused too.
  for (const char* type : {"application/pdf", "application/postscript", "image/jpeg"})
    EXPECT_NE(Lp("kovo_raw", "doc", "x", std::string("-o document-format=") + type).status, 0)
        << type;
  // Data already in the printer's language: marked raw, or a file CUPS cannot type.
  const std::string bytes = std::string("\x1b\x01K-data\f", 9);
  // The 9 bytes are sent with -o raw and must reach the emulator unchanged.
  const int job = JobId(Lp("kovo_raw", "job.bin", bytes, "-o raw"), "kovo_raw");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
  EXPECT_EQ(Printed(p), bytes);
}

TEST_F(CupsConventions, WithTheMakersFilterDocumentsGoThroughIt) {
  sim::Printer* p = s_bus->Add(kModel, "FLT0001");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Queue("kovo_filter", "kovo://usb/P-450?serial=FLT0001",
                    PpdWithFilter("text/plain application/vnd.kovo-print 50 kovo-test-filter")));
  const int job = JobId(Lp("kovo_filter", "hello.txt", "Hello, printer.\n"), "kovo_filter");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000))
      << Cupsd::JobState(job);
  // The single copy comes out as K, the input, then a form feed.
  EXPECT_EQ(Printed(p), "KHello, printer.\n\f");
}

TEST_F(CupsConventions, ANetworkUriWhoseHostHidesANulPrintsNowhere) {
  sim::PrinterConfig cfg;
  cfg.model = kModel;
  cfg.serial = "NUL0001";
  std::string err;
  // Asks for port 0 and reads back the port the printer actually got.
  sim::Printer* p = s_bus->Server().AddTcpPrinter(cfg, "127.0.0.1", 0, &err);
  ASSERT_NE(p, nullptr) << err;
  const std::string port = std::to_string(p->TcpPort());
  // The host part holds a percent-encoded NUL before the port, and the test requires that nothing
  // reaches the TCP printer.
  ASSERT_TRUE(Queue("kovo_nul", "kovo://127.0.0.1%00evil:" + port, kPpd));
  const int job = JobId(Lp("kovo_nul", "job.bin", "data\f", "-o raw"), "kovo_nul");
  ASSERT_GT(job, 0);
  // The backend refuses the queue's URI, and CUPS says why.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // lpstat -l shows the queue's state message, which must quote the URI.
        return s_cupsd->Run("lpstat -l -p kovo_nul").out.find("kovo://127.0.0.1%00evil") !=
               std::string::npos;
      },
      30000))
      << s_cupsd->Run("lpstat -l -p kovo_nul").out;
  // The job must not complete, and the printer must receive no bytes.
  EXPECT_NE(Cupsd::JobState(job), IPP_JSTATE_COMPLETED);
  EXPECT_EQ(p->PrintData().bytes, 0u);
  // Cancels the stuck job so that it does not stay in the spooler the rest of the suite shares.
  s_cupsd->Run("cancel -a kovo_nul");
}

// The emulator counts a page at each form feed. CUPS hands the backend the file of a raw job
// with the copies to make; a filtered job's copies are made by the filters, in the stream.
TEST_F(CupsConventions, CopiesOfAFileAreSentByTheBackendAndThoseOfAStreamByTheFilters) {
  const std::string filtered =
      PpdWithFilter("text/plain application/vnd.kovo-print 50 kovo-test-filter");
  const std::string raw = std::string("\x1b", 1) + "page one\fpage two\f";
  // Raw data has two form feeds per copy, so n copies give 2n pages. The filtered queue gets one
  // page per copy, because the test filter writes one page for each copy it is handed.
  struct Case {
    bool filtered;
    int copies;
    uint64_t pages;
  } cases[] = {{false, 1, 2}, {false, 2, 4}, {false, 3, 6}, {true, 1, 1}, {true, 3, 3}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own serial and queue, since the bus and spooler last for the whole suite.
    const std::string serial = "COPY" + std::to_string(++n);
    const std::string queue = "kovo_copies" + std::to_string(n);
    sim::Printer* p = s_bus->Add(kModel, serial);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Queue(queue, "kovo://usb/P-450?serial=" + serial, c.filtered ? filtered : kPpd));
    const std::string copies = "-n " + std::to_string(c.copies);
    const int job = JobId(c.filtered ? Lp(queue, "hello.txt", "Hello\n", copies)
                                     : Lp(queue, "job.bin", raw, copies + " -o raw"),
                          queue);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000))
        << queue;
    EXPECT_EQ(p->PrintData().pages, c.pages) << queue;
    std::string want;
    // The expected bytes are the copy's bytes repeated copies times.
    for (int i = 0; i < c.copies; ++i) want += c.filtered ? "KHello\n\f" : raw;
    EXPECT_EQ(Printed(p), want) << queue;
  }
}

TEST_F(CupsConventions, TheMonitorCountsAFilesCopiesAndThePagesTheFiltersCounted) {
#ifndef KOVO_STATUSMON_PATH
  GTEST_SKIP() << "statusmon is not built";
#else
  AgentSession session(s_spooler->runtime.Path(), KOVO_AGENT_PATH);
  // When the session cannot be started for a second user, the test is skipped rather than failed.
  if (!session.StartAgent(KOVO_STATUSMON_PATH)) GTEST_SKIP() << "no second user here";
  sim::Printer* p = s_bus->Add(kModel, "MON0001");
  ASSERT_NE(p, nullptr);
  // Both queues point at the same printer, one raw and one through the test filter, and the same
  // session traces both jobs.
  ASSERT_TRUE(Queue("kovo_mon_raw", "kovo://usb/P-450?serial=MON0001", kPpd));
  ASSERT_TRUE(Queue("kovo_mon_flt", "kovo://usb/P-450?serial=MON0001",
                    PpdWithFilter("text/plain application/vnd.kovo-print 50 kovo-test-filter")));
  const int raw =
      JobId(Lp("kovo_mon_raw", "job.bin", "\x1bpage\f", "-U nobody -n 2 -o raw"), "kovo_mon_raw");
  ASSERT_GT(raw, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(raw) == IPP_JSTATE_COMPLETED; }, 30000));
  ASSERT_TRUE(WaitUntil(
      [&] { return session.Trace().find("request=273,1,0") != std::string::npos; }, 15000));
  std::string trace = session.Trace();
  EXPECT_NE(trace.find("request=21845,4,2 "), std::string::npos) << trace;
  EXPECT_NE(trace.find("\t1006= 2 / 2"), std::string::npos) << trace;

  // Searches from this offset see only the second job's part of the trace.
  const size_t before = trace.size();
  const int flt =
      JobId(Lp("kovo_mon_flt", "hello.txt", "Hello\n", "-U nobody -n 3"), "kovo_mon_flt");
  ASSERT_GT(flt, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(flt) == IPP_JSTATE_COMPLETED; }, 30000));
  ASSERT_TRUE(WaitUntil(
      [&] { return session.Trace().find("request=273,1,0", before) != std::string::npos; }, 15000));
  trace = session.Trace();
  const std::string second = trace.substr(before);
  // The filters counted three pages; nobody knows a total, nor how many copies the stream holds.
  EXPECT_NE(second.find("\t1004= 3\t"), std::string::npos) << second;
  EXPECT_NE(second.find("\t1006= 1\t"), std::string::npos) << second;
  // No part of the trace, for either job, may show a total of 0.
  EXPECT_EQ(trace.find(" / 0"), std::string::npos) << trace;
#endif
}

// Filters of the maker's kind ask the backend for the device ID, the printer's state and a
// drain of its output while the job runs; the printer is out of paper at first.
TEST_F(CupsConventions, FiltersAreAnsweredThroughTheSideChannelWhileTheJobRuns) {
  sim::Printer* p = s_bus->Add(kModel, "SIDE0001");
  ASSERT_NE(p, nullptr);
  // The fault is set before the queue and job exist, so the filter's first questions reach a
  // printer that is already out of paper.
  p->SetAlert(sim::kAlert0405, 0x8000, {}, true);
  ASSERT_TRUE(Queue("kovo_side", "kovo://usb/P-450?serial=SIDE0001",
                    PpdWithFilter("text/plain application/vnd.kovo-print 0 kovo-sc-filter")));
  const std::string log = s_filters->File("sc.log");
  const std::string text = "Hello through the side channel\n";
  const int job = JobId(Lp("kovo_side", "hello.txt", text, "-t wait-error"), "kovo_side");
  ASSERT_GT(job, 0);
  // Waits until the log has a connected= answer, then checks the answers present by that time.
  ASSERT_TRUE(
      WaitUntil([&] { return TempDir::Read(log).find("connected=") != std::string::npos; }, 30000))
      << TempDir::Read(log);
  std::string answers = TempDir::Read(log);
  EXPECT_NE(answers.find("id=1 MFG:Kovo;MDL:Kovo Photo Printer P-450;CMD:KOVO;CLS:PRINTER;"
                         "DES:Kovo Photo Printer P-450;SN:SIDE0001;\n"),
            std::string::npos)
      << answers;
  EXPECT_NE(answers.find("bidi=1 0\n"), std::string::npos) << answers;
  // Online, in error, out of paper.
  EXPECT_NE(answers.find("error-state=37\n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("connected=1 1\n"), std::string::npos) << answers;
  // The printer takes nothing while its paper is out, so the drain is not answered yet.
  EXPECT_EQ(answers.find("drain="), std::string::npos) << answers;
  p->ClearAlerts();
  // After the fault is cleared, the log must reach a state= answer, and the drain answer must be
  // there by then.
  ASSERT_TRUE(
      WaitUntil([&] { return TempDir::Read(log).find("\nstate=") != std::string::npos; }, 30000))
      << TempDir::Read(log);
  answers = TempDir::Read(log);
  EXPECT_NE(answers.find("drain=1 \n"), std::string::npos) << answers;
  EXPECT_NE(answers.find("\nstate=1 1\n"), std::string::npos) << answers;
  // The emulator must receive exactly the text, with nothing added.
  EXPECT_TRUE(WaitUntil([&] { return Printed(p) == text; }, 5000)) << Printed(p);
  EXPECT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
}

// The queue's printer attribute `name`, its values joined by commas.
std::string QueueAttribute(const std::string& queue, const char* name) {
  // IPP_TAG_ZERO matches the attribute whatever its value tag. ippAttributeString writes the
  // values comma-separated into a 1024-byte buffer and cuts longer text. A failed request or a
  // missing attribute gives an empty string.
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", queue.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  std::string value;
  if (ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/")) {
    if (ipp_attribute_t* v = ippFindAttribute(a, name, IPP_TAG_ZERO)) {
      char buf[1024];
      ippAttributeString(v, buf, sizeof buf);
      value = buf;
    }
    ippDelete(a);
  }
  return value;
}

TEST_F(CupsConventions, TheRibbonIsASupplyOfTheQueueAndItsFaultsHaveTheirOwnReasons) {
  struct Case {
    uint32_t state;
    const char* reason;
    const char* level;
  } cases[] = {{0x80104, "marker-supply-empty-error", "0"},
               {0x80004, "marker-supply-missing-error", "-1"}};
  // For each case the fault is set before the job. The queue must then show the case's reason and
  // ribbon level, 0 when empty and -1 when missing. Once the fault is cleared, the job completes
  // and the reason goes.
  int n = 0;
  for (const Case& c : cases) {
    const std::string serial = "RIBBON" + std::to_string(++n);
    const std::string queue = "kovo_ribbon" + std::to_string(n);
    sim::Printer* p = s_bus->Add(kModel, serial);
    ASSERT_NE(p, nullptr);
    p->SetAlert(sim::kAlert0405, c.state, {}, true);
    ASSERT_TRUE(Queue(queue, "kovo://usb/P-450?serial=" + serial, kPpd));
    const int job = JobId(Lp(queue, "job.bin", "\x1bpage\f", "-o raw"), queue);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return QueueAttribute(queue, "printer-state-reasons").find(c.reason) != std::string::npos;
        },
        30000))
        << QueueAttribute(queue, "printer-state-reasons");
    // The ribbon is the queue's marker whatever the fault, with the same name and type in both
    // cases.
    EXPECT_EQ(QueueAttribute(queue, "marker-names"), "Ribbon");
    EXPECT_EQ(QueueAttribute(queue, "marker-types"), "ribbon-wax");
    EXPECT_EQ(QueueAttribute(queue, "marker-levels"), c.level);
    p->ClearAlerts();
    ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
    // A ribbon the printer does not complain about has some left; it does not say how much.
    EXPECT_EQ(QueueAttribute(queue, "marker-levels"), "-3");
    EXPECT_EQ(QueueAttribute(queue, "printer-state-reasons").find(c.reason), std::string::npos);
  }
}

TEST(Reasons, PrinterStatesTakeTheirIppKeywords) {
  struct Case {
    uint32_t code;
    const char* keyword;
  } cases[] = {{0x8000, "media-empty"},
               {0x30000, "media-jam"},
               {0x30400, "media-jam"},
               {0x50001, "door-open"},
               {0x80103, "marker-supply-empty"},
               {0x80303, "marker-supply-empty"},
               {0x80004, "marker-supply-missing"},
               {0x50301, "output-tray-missing"},
               {0x50401, "output-area-full"},
               {0x8008, "input-tray-missing"},
               {0x80200, "other"},
               {0x300, "other"}};
  // ReasonOfError turns a state code into a reason and ReasonKeyword turns that into its IPP
  // keyword. 0x30000 and 0x30400 both give media-jam, while 0x80200 and 0x300 give other.
  for (const Case& c : cases)
    EXPECT_STREQ(print::ReasonKeyword(print::ReasonOfError(c.code)), c.keyword)
        << std::hex << c.code;
}

// The package's maintainer scripts against a running spooler: the tools they use, never udev
// or systemd of this machine.
class MaintainerScripts : public CupsConventions {
 protected:
  // Builds a bin folder of symlinks to the six tools, found with command -v or else taken from
  // /usr/sbin. The script then runs with PATH set to that folder alone, so any other command it
  // calls is not found. /bin/sh is named by full path for that reason. The folder is removed when
  // RunScript returns.
  static ToolRun RunScript(const std::string& script, const std::string& arg) {
    TempDir bin("bin");
    for (const char* tool : {"lpstat", "cupsreject", "cupsaccept", "sed", "awk", "tr"}) {
      const ToolRun where = RunTool(std::string("command -v ") + tool);
      std::string path = where.out.substr(0, where.out.find('\n'));
      if (path.empty()) path = std::string("/usr/sbin/") + tool;
      symlink(path.c_str(), bin.File(tool).c_str());
    }
    return s_cupsd->Run("PATH=" + ShellQuote(bin.Path()) + " /bin/sh " +
                        ShellQuote(std::string(KOVO_SOURCE_DIR) + "/data/package/" + script) + " " +
                        arg);
  }
  // LC_ALL=C keeps lpstat's wording in English, because the tests search for 'accepting' and 'not
  // accepting'.
  static std::string Accepting(const std::string& queue) {
    return s_cupsd->Run("env LC_ALL=C lpstat -a " + queue).out;
  }
};

TEST_F(MaintainerScripts, RemovalStopsTheBackendsQueuesWithAReasonAndReinstallingTakesThemBack) {
  ASSERT_TRUE(Queue("kovo_rm_usb", "kovo://usb/P-450?serial=RM0001", kPpd));
  ASSERT_TRUE(Queue("kovo_rm_net", "kovo://127.0.0.1:9", kPpd));
  ASSERT_TRUE(Queue("kovo_rm_admin", "kovo://usb/P-450?serial=RM0002", kPpd));
  // A queue on another backend, which the scripts must neither name nor stop.
  ASSERT_TRUE(s_cupsd->AddQueue("other_rm", "socket://127.0.0.1:9", "Other printer"));
  // A kovo queue that the administrator already rejected with a reason of their own.
  ASSERT_EQ(s_cupsd->Run("cupsreject -r 'Moved upstairs' kovo_rm_admin").status, 0);

  const ToolRun removed = RunScript("postrm", "remove");
  ASSERT_EQ(removed.status, 0) << removed.out;
  for (const char* q : {"kovo_rm_usb", "kovo_rm_net"}) {
    // remove must name each kovo queue it stops and reject it with a reason that says its backend
    // is gone.
    EXPECT_NE(removed.out.find(q), std::string::npos) << removed.out;
    EXPECT_NE(Accepting(q).find("not accepting"), std::string::npos) << Accepting(q);
    EXPECT_NE(Accepting(q).find("backend kovo of this queue is gone"), std::string::npos);
    // A rejected queue refuses new jobs, so lp must fail.
    EXPECT_NE(Lp(q, "job.bin", "data", "-o raw").status, 0);
  }
  EXPECT_EQ(removed.out.find("other_rm"), std::string::npos) << removed.out;
  EXPECT_NE(Accepting("other_rm").find("other_rm accepting"), std::string::npos);
  // purge, run after remove, must also succeed.
  EXPECT_EQ(RunScript("postrm", "purge").status, 0);

  // configure must accept the stopped queues again.
  const ToolRun installed = RunScript("postinst", "configure");
  ASSERT_EQ(installed.status, 0) << installed.out;
  for (const char* q : {"kovo_rm_usb", "kovo_rm_net"})
    EXPECT_NE(Accepting(q).find(std::string(q) + " accepting"), std::string::npos) << Accepting(q);
  // The administrator's own stop stays.
  EXPECT_NE(Accepting("kovo_rm_admin").find("Moved upstairs"), std::string::npos);
}

}  // namespace
}  // namespace kovo::test
