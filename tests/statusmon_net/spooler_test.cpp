// The spooler side of error handling against a real cupsd: hold and release, the status word,
// the job's status text and the queue's WriteLog setting, observed through lpstat and IPP.

#include "statusmon/engine/spooler.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model_table.h"
#include "tests/support/cupsd_fixture.h"

namespace kovo::test {
namespace {

// Fixture for the whole suite: one daemon holds three queues that share a driver name. Tests
// change the "card" queue and some put it back at their end. "logged" and "garbled" exist only for
// the WriteLog test.
class SpoolerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ForSuite starts the daemon and then runs this lambda. If either step fails, s_skip gets the
    // reason and SetUp skips every test. "logged" carries a numeric WriteLog-default and "garbled"
    // a non-numeric one, and WriteLogIsTheQueueOption reads both back.
    s_cupsd = Cupsd::ForSuite(&s_skip, [](Cupsd& c, std::string* err) {
      const std::string nick = ModelTable::Monitor().FullName(50);
      return c.AddQueue("card", "socket://127.0.0.1:9", nick, {}, err) &&
             c.AddQueue("logged", "usb://Kovo/C?serial=L1", nick, {"-o", "WriteLog-default=3"},
                        err) &&
             c.AddQueue("garbled", "usb://Kovo/C?serial=L2", nick, {"-o", "WriteLog-default=three"},
                        err);
    });
  }
  // Resetting runs ~Cupsd, which stops the daemon and points libcups back at its default server.
  static void TearDownTestSuite() { s_cupsd.reset(); }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
  }

  // printer-state, printer-state-reasons and printer-state-message of a queue.
  struct QueueState {
    int state = 0;
    std::vector<std::string> reasons;
    std::string message;
    // Linear search over the keywords from the last Query. An empty list, as after a failed
    // request, makes every Has false.
    bool Has(const std::string& r) const {
      for (const auto& x : reasons)
        if (x == r) return true;
      return false;
    }
  };
  // Sends one Get-Printer-Attributes request over CUPS_HTTP_DEFAULT, which Cupsd::Start aimed at
  // the private daemon. With no answer, or a missing attribute, the matching field keeps its
  // default: state 0, no reasons, empty message.
  static QueueState Query(const std::string& name) {
    QueueState q;
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    // cupsDoRequest frees req itself, so only the answer `a` needs ippDelete.
    ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    if (!a) return q;
    if (ipp_attribute_t* s = ippFindAttribute(a, "printer-state", IPP_TAG_ENUM))
      q.state = ippGetInteger(s, 0);
    if (ipp_attribute_t* r = ippFindAttribute(a, "printer-state-reasons", IPP_TAG_KEYWORD))
      for (int i = 0; i < ippGetCount(r); ++i) q.reasons.push_back(ippGetString(r, i, nullptr));
    if (ipp_attribute_t* m = ippFindAttribute(a, "printer-state-message", IPP_TAG_TEXT))
      q.message = ippGetString(m, 0, nullptr);
    ippDelete(a);
    return q;
  }
  // The job's status line as lpstat shows it ("" without one), and its printer reason.
  static std::string LpstatStatus(int jobId) {
    // The trailing space in `id` keeps job 1 from matching "card-12 ". The "Status: " line counts
    // only if it comes before the next "card-" entry, because otherwise it belongs to a later job.
    const std::string out = s_cupsd->Run("lpstat -l -o card").out;
    const std::string id = "card-" + std::to_string(jobId) + " ";
    const size_t at = out.find(id);
    if (at == std::string::npos) return "(no job)";
    const size_t status = out.find("Status: ", at);
    const size_t next = out.find("\ncard-", at + 1);
    if (status == std::string::npos || (next != std::string::npos && status > next)) return "";
    // "Status: " is 8 characters long, so the result is the rest of that line after the label.
    return out.substr(status + 8, out.find('\n', status) - status - 8);
  }
  static std::string JobReason(int jobId) {
    // Returns only the first keyword, or "" when the job has no such attribute.
    return Cupsd::JobAttribute(jobId, "job-printer-state-reasons", IPP_TAG_KEYWORD, "");
  }
  // The job's status text, or "(none)" when it has none.
  static std::string JobText(int jobId) {
    // Returns "(none)" both when the job lacks the attribute and when the request gets no answer.
    return Cupsd::JobAttribute(jobId, "job-message-from-operator", IPP_TAG_TEXT, "(none)");
  }
  // A held job on the queue; its id.
  static int HeldJob(const std::string& queue) {
    // `-H hold` keeps the job queued, so its attributes can be changed and the job stays listed.
    // The id is read after "card-" in lp's reply: "card-7 (1 file(s))" gives atoi 7. On failure
    // the test is marked failed and 0 is returned, which callers ASSERT_GT against.
    ToolRun r = s_cupsd->Run("echo data | lp -d " + queue + " -H hold -o raw");
    const size_t dash = r.out.find(queue + "-");
    if (r.status != 0 || dash == std::string::npos) {
      ADD_FAILURE() << r.out;
      return 0;
    }
    return std::atoi(r.out.c_str() + dash + queue.size() + 1);
  }

  // Shared by all tests in the suite; an empty s_skip means the daemon started and the queues
  // exist.
  static std::unique_ptr<Cupsd> s_cupsd;
  static std::string s_skip;
};

std::unique_ptr<Cupsd> SpoolerTest::s_cupsd;
std::string SpoolerTest::s_skip;

// Holding only stops new jobs. The queue must not become stopped, since a job already printing
// should finish.
TEST_F(SpoolerTest, HoldAndReleaseLeaveTheQueueRunning) {
  EXPECT_EQ(SetPrinterStatus("card", kSplHold), 0u);
  QueueState q = Query("card");
  EXPECT_TRUE(q.Has("hold-new-jobs"));
  EXPECT_NE(q.state, IPP_PSTATE_STOPPED);  // a printing job would go on

  // A status word set while held keeps the hold and says so.
  EXPECT_EQ(SetPrinterStatus("card", kPrinterStatusPaperJam | kPrinterStatusDoorOpen), 0u);
  q = Query("card");
  EXPECT_TRUE(q.Has("hold-new-jobs"));
  EXPECT_TRUE(q.Has("media-jam-error"));
  EXPECT_TRUE(q.Has("door-open-error"));
  // One status word with two bits yields both reasons, and their texts are joined by "; " in the
  // message.
  EXPECT_EQ(q.message, "Paper jam; Door open");

  // Releasing clears the status word first.
  EXPECT_EQ(SetPrinterStatus("card", kSplRelease), 0u);
  // After release, the hold and the status word's reasons and message must all be gone.
  q = Query("card");
  EXPECT_FALSE(q.Has("hold-new-jobs"));
  EXPECT_FALSE(q.Has("media-jam-error"));
  EXPECT_EQ(q.message, "");
}

// The queue is re-enabled and its status word zeroed at the end so later tests on "card" start
// from a running queue.
TEST_F(SpoolerTest, AStatusWordKeepsAQueueTheAdministratorStopped) {
  ASSERT_EQ(s_cupsd->Run("cupsdisable card").status, 0);
  EXPECT_EQ(SetPrinterStatus("card", kPrinterStatusPaperOut), 0u);
  QueueState q = Query("card");
  EXPECT_EQ(q.state, IPP_PSTATE_STOPPED);
  EXPECT_TRUE(q.Has("paused"));
  EXPECT_TRUE(q.Has("media-empty-error"));
  EXPECT_NE(s_cupsd->Run("lpstat -p card").out.find("disabled"), std::string::npos);
  ASSERT_EQ(s_cupsd->Run("cupsenable card").status, 0);
  EXPECT_EQ(SetPrinterStatus("card", 0), 0u);
}

// An empty name and an unknown queue each give their own non-zero code, and the status-word path
// reports the unknown queue the same way hold does.
TEST_F(SpoolerTest, NamesThatReachNoQueue) {
  EXPECT_EQ(SetPrinterStatus("", kSplHold), 87u);
  EXPECT_EQ(SetJobStatus("", 1, 0x30000, "x"), 87u);
  EXPECT_EQ(SetPrinterStatus("no-such-queue", kSplHold), 1801u);
  EXPECT_EQ(SetPrinterStatus("no-such-queue", kPrinterStatusPaperOut), 1801u);
}

TEST_F(SpoolerTest, JobStatusTextAndStatusWordFollowTheErrorCode) {
  const int job = HeldJob("card");
  ASSERT_GT(job, 0);
  const uint32_t id = static_cast<uint32_t>(job);

  EXPECT_EQ(SetJobStatus("card", id, 0x30000, "Paper jam \xE2\x80\x94 open the cover"), 0u);
  // The escaped non-ASCII bytes reach the job text and lpstat byte for byte. The code also sets
  // the job's reason and the queue's reason to the one the mapping table gives it.
  EXPECT_EQ(JobText(job), "Paper jam \xE2\x80\x94 open the cover");
  EXPECT_EQ(LpstatStatus(job), "Paper jam \xE2\x80\x94 open the cover");
  EXPECT_EQ(JobReason(job), "media-jam-error");
  EXPECT_TRUE(Query("card").Has("media-jam-error"));

  // Bytes that are not UTF-8 never make the spooler refuse the text.
  EXPECT_EQ(SetJobStatus("card", id, 0x8000, "bad \xFF\xC3 text\n"), 0u);
  // Each byte that is not valid UTF-8 becomes "?" and the newline a space. The new code replaces
  // the jam reason on the queue rather than adding to it.
  EXPECT_EQ(JobText(job), "bad ?? text ");
  QueueState q = Query("card");
  EXPECT_TRUE(q.Has("media-empty-error"));
  EXPECT_FALSE(q.Has("media-jam-error"));

  {
    // While this variable is set to "3", an empty text leaves the job's previous text in place.
    // ScopedEnv removes it again at the end of the block.
    ScopedEnv win3("KOVO_OS_VERSION_CODE", "3");
    EXPECT_EQ(SetJobStatus("card", id, 0x800, ""), 0u);
    EXPECT_EQ(JobText(job), "bad ?? text ");
  }

  // Without the variable, an empty text clears the job text, lpstat shows no Status line and the
  // job reason becomes "none". The code maps to word 0, so the queue's reasons and message clear
  // too.
  EXPECT_EQ(SetJobStatus("card", id, 0x800, ""), 0u);
  EXPECT_EQ(JobText(job), "(none)");
  EXPECT_EQ(LpstatStatus(job), "");
  EXPECT_EQ(JobReason(job), "none");
  q = Query("card");
  EXPECT_FALSE(q.Has("media-empty-error"));
  EXPECT_EQ(q.message, "");

  // A job the spooler does not have: an error, and the status word still follows the code.
  EXPECT_NE(SetJobStatus("card", 999999, 0x50001, "x"), 0u);
  // The call fails for the unknown job, yet the queue still shows the reason mapped from 0x50001.
  EXPECT_TRUE(Query("card").Has("door-open-error"));
  // Clears the status word and cancels the held job so the queue is idle for the other tests.
  SetPrinterStatus("card", 0);
  s_cupsd->Run("cancel -a card");
}

TEST_F(SpoolerTest, PurgeCancelsTheQueuedJobs) {
  ASSERT_GT(HeldJob("card"), 0);
  ASSERT_NE(s_cupsd->Run("lpstat -o card").out, "");
  EXPECT_EQ(SetPrinterStatus("card", kSplPurge), 0u);
  // Purge must remove every queued job, including the held one.
  EXPECT_EQ(s_cupsd->Run("lpstat -o card").out, "");
}

TEST_F(SpoolerTest, WriteLogIsTheQueueOption) {
  // A numeric option value is read as is. A missing option, a non-numeric value, an unknown queue
  // and an empty name all give 0.
  EXPECT_EQ(GetWriteLogLevel("logged"), 3u);
  EXPECT_EQ(GetWriteLogLevel("card"), 0u);
  EXPECT_EQ(GetWriteLogLevel("garbled"), 0u);
  EXPECT_EQ(GetWriteLogLevel("no-such-queue"), 0u);
  EXPECT_EQ(GetWriteLogLevel(""), 0u);
}

TEST(SpoolerMapTest, ErrorCodeToStatusWord) {
  struct Case {
    uint32_t error, word;
  } cases[] = {{0, 0},
               {0x800, 0},
               {0x8000, kPrinterStatusPaperOut},
               {0x30000, kPrinterStatusPaperJam},
               {0x50001, kPrinterStatusDoorOpen},
               {0x50101, kPrinterStatusDoorOpen},
               {0x50102, kPrinterStatusUserIntervention},
               {0x80103, kPrinterStatusUserIntervention}};
  // Streaming c.error names the failing row in the failure message.
  for (const Case& c : cases) EXPECT_EQ(PrinterStatusOfError(c.error), c.word) << c.error;
}

}  // namespace
}  // namespace kovo::test
