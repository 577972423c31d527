// The backend `kovo` as CUPS runs it: a private cupsd with the backend (0700, run as root) in
// its server folder, queues with the generated PPDs, and emulated printers on the virtual bus.

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "printersim/printersim.h"
#include "tests/support/agent_session.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

// Drives the backend end to end through a private cupsd. A suite-wide fixture starts the daemon
// once, with the backend installed and the bus, runtime root, lock folder and time scale set as
// child environment. Each test adds an emulated P-450 and a queue for it, submits a raw job with
// lp, and polls CUPS over IPP until the job reaches the state it expects. Faults are raised on the
// emulator after a set page and cleared later, so the tests can read the state reasons CUPS shows
// in between. Tests with an agent session also check what the session's monitor logged or traced,
// and in what order. A non-empty s_skip makes SetUp skip every test with that text.
constexpr uint32_t kModel = 40;  // P-450, a photo printer
// Every queue in this file is created with this generated PPD, whose folder comes from the build.
const std::string kPpd = std::string(KOVO_PPD_DIR) + "/kovo-p450.ppd";

// A job's bytes: pages by the emulator's form-feed convention, every other byte value inside.
std::string JobBytes(int pages, size_t pageBytes) {
  // Each page is pageBytes bytes of (k*31 + i*7) & 0xFF followed by one form feed, so the result
  // has pages*(pageBytes+1) bytes: 3 pages of 300000 give 900003.
  std::string b;
  for (int i = 0; i < pages; ++i) {
    for (size_t k = 0; k < pageBytes; ++k) {
      char v = static_cast<char>((k * 31 + static_cast<size_t>(i) * 7) & 0xFF);
      // A generated form feed becomes 'x' so that page ends are the only form feeds the emulator
      // counts; on page 0 this happens at k=116, where 116*31 = 3596 and 3596 & 0xFF = 12, the
      // form feed.
      b += v == '\f' ? 'x' : v;
    }
    b += '\f';
  }
  // The first byte, which is 0 on page 0, is overwritten with 'K'.
  b[0] = 'K';
  return b;
}

ipp_t* PrinterAttributes(const std::string& queue) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", queue.c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  return cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
}

// Joins the printer-state-reasons keywords, each followed by a space, then appends "| " and the
// state message when there is one. A failed request gives an empty string, so a find() on it
// misses and a polling wait just goes on.
std::string Reasons(const std::string& queue) {
  std::string r;
  if (ipp_t* a = PrinterAttributes(queue)) {
    if (ipp_attribute_t* v = ippFindAttribute(a, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(v); ++i) r += std::string(ippGetString(v, i, nullptr)) + " ";
    if (ipp_attribute_t* v = ippFindAttribute(a, "printer-state-message", IPP_TAG_TEXT))
      r += std::string("| ") + ippGetString(v, 0, nullptr);
    ippDelete(a);
  }
  return r;
}

class CupsBackend : public ::testing::Test {
 protected:
  // Runs once for all tests, so one bus, runtime root and daemon serve them all, and each test
  // uses its own serial and queue name. The runtime root is set to 0755 so that users other than
  // the test's can enter it, since the sessions of other users live under it.
  static void SetUpTestSuite() {
    s_bus = new SimBus();
    s_runtime = new TempDir("runtime");
    chmod(s_runtime->Path().c_str(), 0755);
    s_cupsd = new Cupsd();
    s_cupsd->SetChildEnv("KOVO_RUNTIME_ROOT", s_runtime->Path());
    s_cupsd->AddBackend("kovo", KOVO_BACKEND_PATH);
    s_cupsd->SetChildEnv("KOVO_SIMBUS", s_bus->Dir());
    s_cupsd->SetChildEnv("KOVO_LOCK_DIR", getenv("KOVO_LOCK_DIR"));
    s_cupsd->SetChildEnv("KOVO_TIME_SCALE", "0.01");
    if (!s_cupsd->Start(&s_skip)) return;
  }
  // The daemon is deleted before the bus and runtime folder that its children were pointed at. The
  // pointers are then reset.
  static void TearDownTestSuite() {
    delete s_cupsd;
    delete s_bus;
    delete s_runtime;
    s_cupsd = nullptr;
    s_bus = nullptr;
    s_runtime = nullptr;
  }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
  }

  // A printer on the bus and an enabled queue on it.
  sim::Printer* PrinterAndQueue(const std::string& serial, const std::string& queue) {
    sim::Printer* p = s_bus->Add(kModel, serial);
    if (!p) return nullptr;
    ToolRun r = s_cupsd->Run("lpadmin -p " + queue + " -E -v kovo://usb/P-450?serial=" + serial +
                             " -P " + ShellQuote(kPpd));
    EXPECT_EQ(r.status, 0) << r.out;
    return p;
  }

  // `lp` of a file as a raw job; the job id, or 0.
  int Print(const std::string& queue, const std::string& bytes, const std::string& user = "") {
    // The job file is written into this test's folder, and the folder and file are opened for
    // reading by others. The job is named 'Card run'. '-U user' is added only when a user is
    // given.
    const std::string file = m_dir.Write("job.bin", bytes);
    chmod(m_dir.Path().c_str(), 0755);
    chmod(file.c_str(), 0644);
    ToolRun r = s_cupsd->Run("lp " + (user.empty() ? "" : "-U " + user + " ") + "-d " + queue +
                             " -t 'Card run' -o raw " + ShellQuote(file));
    // lp reports the id as <queue>-N, and the digits after the dash are parsed, so 'kovo_job-12'
    // gives 12. A failed lp, or output without that form, records a failure and returns 0, which
    // the callers' ASSERT_GT stops on.
    const size_t dash = r.out.find(queue + "-");
    if (r.status != 0 || dash == std::string::npos) {
      ADD_FAILURE() << r.out;
      return 0;
    }
    return std::atoi(r.out.c_str() + dash + queue.size() + 1);
  }

  static SimBus* s_bus;
  static TempDir* s_runtime;
  static Cupsd* s_cupsd;
  // Empty when cupsd started; otherwise the reason every test is skipped with.
  static std::string s_skip;
  // Per-test folder, so the job.bin files of different tests never meet.
  TempDir m_dir{"job"};
};

SimBus* CupsBackend::s_bus = nullptr;
TempDir* CupsBackend::s_runtime = nullptr;
Cupsd* CupsBackend::s_cupsd = nullptr;
std::string CupsBackend::s_skip;

TEST_F(CupsBackend, LpinfoListsTheAttachedPrinters) {
  // The printer must be on the bus before lpinfo runs, because lpinfo asks the backends for the
  // devices present at that moment.
  ASSERT_NE(s_bus->Add(kModel, "LIST1"), nullptr);
  ToolRun r = s_cupsd->Run("lpinfo -v");
  EXPECT_NE(r.out.find("direct kovo://usb/P-450?serial=LIST1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("network kovo"), std::string::npos) << r.out;
  // The listing's full form, as the backend writes it.
  ToolRun l =
      RunTool(std::string("KOVO_SIMBUS=") + ShellQuote(s_bus->Dir()) + " " + KOVO_BACKEND_PATH);
  // Run with no arguments, the backend lists its devices as a CUPS backend does: class, URI, then
  // quoted make and model, info and device ID.
  EXPECT_NE(
      l.out.find("direct kovo://usb/P-450?serial=LIST1 \"Kovo Photo Printer P-450\" "
                 "\"Kovo Photo Printer P-450 (USB LIST1)\" \"MFG:Kovo;MDL:Kovo Photo "
                 "Printer P-450;CMD:KOVO;CLS:PRINTER;DES:Kovo Photo Printer P-450;SN:LIST1;\""),
      std::string::npos)
      << l.out;
}

TEST_F(CupsBackend, ThePrinterReceivesExactlyTheJobsBytes) {
  sim::Printer* p = PrinterAndQueue("JOB1", "kovo_job");
  ASSERT_NE(p, nullptr);
  // Three pages of 300000 bytes each, so the emulator must count 3 pages and receive all 900003
  // bytes unchanged.
  const std::string bytes = JobBytes(3, 300000);
  const int job = Print("kovo_job", bytes);
  ASSERT_GT(job, 0);
  // The job state and reasons are put in the failure message, so that a timeout shows where the
  // job stopped.
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000))
      << Cupsd::JobState(job) << " " << Reasons("kovo_job");
  const std::vector<uint8_t> got = p->PrintBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  EXPECT_EQ(p->PrintData().pages, 3u);
  EXPECT_TRUE(p->ProtocolErrors().empty());
  EXPECT_EQ(p->Stats().ioRightViolations, 0u);
}

TEST_F(CupsBackend, PaperOutMidJobShowsInCupsAndTheJobGoesOnOnceCleared) {
  sim::Printer* p = PrinterAndQueue("OUT1", "kovo_out");
  ASSERT_NE(p, nullptr);
  // The fault follows page 2. ReasonOfError maps state 0x8000 to media-empty, as the Reasons table
  // of the conventions tests shows.
  p->ErrorAfterPage(2, sim::kAlert0405, 0x8000);
  const std::string bytes = JobBytes(4, 400000);
  const int job = Print("kovo_out", bytes);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return Reasons("kovo_out").find("media-empty-error") != std::string::npos; }, 30000))
      << Reasons("kovo_out");
  EXPECT_NE(Reasons("kovo_out").find("Paper out"), std::string::npos) << Reasons("kovo_out");
  // While the fault lasts, the job must still be processing, with exactly the 2 pages before the
  // fault printed.
  EXPECT_EQ(Cupsd::JobState(job), IPP_JSTATE_PROCESSING);
  EXPECT_EQ(p->PrintData().pages, 2u);

  // Another program asks the printer meanwhile: it takes its turn with the job.
  ToolRun v = RunTool(std::string("KOVO_SIMBUS=") + ShellQuote(s_bus->Dir()) + " " + KOVOCTL_PATH +
                      " --serial OUT1 version 2>&1");
  // Status 0 shows the tool reached the printer while the job still held it.
  EXPECT_EQ(v.status, 0) << v.out;

  // Once the fault is cleared the job resumes. The full byte stream must arrive, and the media
  // reason must be gone from the queue.
  p->ClearAlerts();
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000))
      << Cupsd::JobState(job) << " " << Reasons("kovo_out");
  EXPECT_EQ(Reasons("kovo_out").find("media-empty-error"), std::string::npos)
      << Reasons("kovo_out");
  const std::vector<uint8_t> got = p->PrintBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  EXPECT_EQ(p->Stats().ioRightViolations, 0u);
}

// The session of a second user ("nobody"), whose monitor is by default the stand-in that
// answers the error dialog as the test says.
class Session : public AgentSession {
 public:
  // Only the default monitor differs from AgentSession. runtimeRoot is the folder the fixture gave
  // cupsd as KOVO_RUNTIME_ROOT.
  explicit Session(const std::string& runtimeRoot) : AgentSession(runtimeRoot, KOVO_AGENT_PATH) {}
  bool StartAgent(const char* monitor = KOVO_FAKE_MONITOR_PATH) {
    return AgentSession::StartAgent(monitor);
  }
};

TEST_F(CupsBackend, WithoutAnAgentTheJobPrintsAndTheErrorGoesToCupsOnly) {
  sim::Printer* p = PrinterAndQueue("NOAG1", "kovo_noagent");
  ASSERT_NE(p, nullptr);
  // State 0x30000 maps to media-jam, so the jam reason is what CUPS must show.
  p->ErrorAfterPage(1, sim::kAlert0405, 0x30000);
  const std::string bytes = JobBytes(3, 400000);
  // Submitted as nobody, whose session has no agent in this test, so the fault is visible only
  // through CUPS and the job still has to finish.
  const int job = Print("kovo_noagent", bytes, "nobody");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return Reasons("kovo_noagent").find("media-jam-error") != std::string::npos; }, 30000))
      << Reasons("kovo_noagent");
  p->ClearAlerts();
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
  const std::vector<uint8_t> got = p->PrintBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
}

TEST_F(CupsBackend, TheMonitorOfTheUsersSessionGetsTheJobAndAnswersItsError) {
  // The agent runs before the printer, queue and job exist.
  Session session(s_runtime->Path());
  ASSERT_TRUE(session.StartAgent());
  sim::Printer* p = PrinterAndQueue("AG1", "kovo_agent");
  ASSERT_NE(p, nullptr);
  // The queue option KovoErrorMode=1 is set after the queue is made; it shows up in the monitor's
  // record as mode=1.
  ToolRun r = s_cupsd->Run("lpadmin -p kovo_agent -o KovoErrorMode=1");
  ASSERT_EQ(r.status, 0) << r.out;
  p->ErrorAfterPage(1, sim::kAlert0405, 0x8000);
  session.Answer(1);  // try again after solving the problem
  const std::string bytes = JobBytes(3, 400000);
  const int job = Print("kovo_agent", bytes, "nobody");
  ASSERT_GT(job, 0);
  // The wait is for the error message in the monitor's log; only then are the reason in CUPS
  // checked and the fault cleared.
  ASSERT_TRUE(WaitUntil(
      [&] { return session.Log().find("msg 21845 1000 32768") != std::string::npos; }, 30000))
      << session.Log();
  EXPECT_NE(Reasons("kovo_agent").find("media-empty-error"), std::string::npos);
  p->ClearAlerts();
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
  const std::vector<uint8_t> got = p->PrintBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
  // The record came first; the job ended with its finish and the OK command.
  ASSERT_TRUE(
      WaitUntil([&] { return session.Log().find("msg 273 1 0") != std::string::npos; }, 10000))
      << session.Log();
  const std::string log = session.Log();
  EXPECT_EQ(log.rfind("state printer=kovo_agent port=P-450 AG1 title=Card run "
                      "copies=1 job=" +
                          std::to_string(job) + " model=40 mode=1 link=\\\\?\\usb#",
                      0),
            0u)
      << log;
  // The three messages must appear in this order. A missing one gives npos, which is larger than
  // any position, so the comparison fails.
  EXPECT_LT(log.find("msg 21845 1000 32768"), log.find("msg 21845 6 0"));
  EXPECT_LT(log.find("msg 21845 6 0"), log.find("msg 273 1 0"));
}

// A serial long enough that the port passes the command line's 31 characters: the agent, the
// monitor and the relay must all derive the monitor's name from the cut port.
TEST_F(CupsBackend, TheRealMonitorAppearsInTheSessionShowsTheJobAndEnds) {
#ifndef KOVO_STATUSMON_PATH
  GTEST_SKIP() << "statusmon is not built";
#else
  // The session runs the real monitor instead of the fake one, so the checks read its trace and
  // not a log.
  Session session(s_runtime->Path());
  ASSERT_TRUE(session.StartAgent(KOVO_STATUSMON_PATH));
  sim::Printer* p = PrinterAndQueue("MONITOR0001", "kovo_monitor");
  ASSERT_NE(p, nullptr);
  // Two pages of 3000 bytes keep the job short.
  const std::string bytes = JobBytes(2, 3000);
  const int job = Print("kovo_monitor", bytes, "nobody");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_COMPLETED; }, 30000));
  // The window was shown with the job's title, and the monitor ended on the OK command.
  ASSERT_TRUE(WaitUntil(
      [&] { return session.Trace().find("request=273,1,0") != std::string::npos; }, 15000))
      << session.Trace();
  const std::string trace = session.Trace();
  EXPECT_NE(trace.find("visible=1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Card run"), std::string::npos) << trace;
  // The Port field shows the printer whole, though the window's name keeps 31 characters.
  EXPECT_NE(trace.find("\t1016=P-450 MONITOR0001\t"), std::string::npos) << trace;
  // The monitor's folder in the session must end up empty. is_empty with an error_code returns
  // false when the folder is missing, so a missing folder keeps the wait going.
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        return std::filesystem::is_empty(session.Dir() + "/kovo-statusmon", ec);
      },
      10000));
  // The printed bytes are compared last, after the monitor has ended.
  const std::vector<uint8_t> got = p->PrintBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
#endif
}

TEST_F(CupsBackend, CancelInTheErrorDialogCancelsTheJob) {
  Session session(s_runtime->Path());
  ASSERT_TRUE(session.StartAgent());
  sim::Printer* p = PrinterAndQueue("AG2", "kovo_cancel");
  ASSERT_NE(p, nullptr);
  p->ErrorAfterPage(1, sim::kAlert0405, 0x8000);
  session.Answer(0);  // cancel printing
  const int job = Print("kovo_cancel", JobBytes(3, 400000), "nobody");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitUntil([&] { return Cupsd::JobState(job) == IPP_JSTATE_CANCELED; }, 30000))
      << Cupsd::JobState(job) << "\n"
      << session.Log();
  // The fault follows page 1 and the answer cancels the job there, so the emulator counts only
  // that page.
  EXPECT_EQ(p->PrintData().pages, 1u);
}

}  // namespace
}  // namespace kovo::test
