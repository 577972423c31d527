// The device error path around the error dialog: what is asked of the printer before the
// dialog, what the dialog's record holds, the spooler queue held while the dialog runs, and the
// card printer's restart afterwards. The window is a recording host around the real dialog logic.

#include "statusmon/engine/device_error.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "platform/clock.h"
#include "printersim/printersim.h"
#include "statusmon/engine/queue_hold.h"
#include "statusmon/engine/spooler.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"

namespace kovo::smon {
namespace {

using test::Cupsd;
using test::SimBus;
using test::ToolRun;

// Model numbers passed in records. The card model is the only one whose job queue is read and that
// can be restarted after the dialog.
constexpr uint32_t kCard = 50;  // a card printer
constexpr uint32_t kRoll = 49;  // not a card printer
// Error codes passed as the dialog's error. kRibbon is the only code in
// RibbonPanelIsReadForTheRibbonErrorOnly for which the printer's panel is asked.
constexpr uint32_t kJam = 0x30000;
constexpr uint32_t kRibbon = 0x80103;

// The window side: records what it is asked to do and lets a test look at the world while the
// dialog "runs".
class RecordingHost : public ErrorDialogHost {
 public:
  // The host calls in order. Every dialog case expects "raise" before "dialog".
  std::vector<std::string> calls;
  // The record handed to the dialog, parsed back from its bytes, so a test sees what
  // ShowDeviceError changed in the driver's record.
  StateInfo dialogRecord;
  // Runs inside RunDialog, that is while ShowDeviceError waits on the dialog. Tests pick a choice,
  // abort, unplug the printer or look at the spooler here.
  std::function<void(CShowMsgDlgModel&)> whileOpen;

  void RaiseStatusWindow() override { calls.push_back("raise"); }
  void RunDialog(CShowMsgDlgModel& dialog) override {
    calls.push_back("dialog");
    dialogRecord = ParseStateInfo(dialog.Record());
    if (whileOpen) whileOpen(dialog);
  }
};

// The driver's record for one job. Firmware job 7 is "this job", so in the Queue answers below job
// 7 is the failing job and any other number is another job.
StateInfo BaseRecord(uint32_t model, const std::string& devicePath) {
  StateInfo r;
  r.dwDevModelSN = model;
  r.szSymbolicLink = devicePath;
  r.szPortName = "USB001";
  r.wszPortName = "USB001";
  r.dwSplJobId = 1;
  r.wFwJobId = 7;
  r.bShowProgressbar = 1;
  return r;
}

// messageCode defaults to 1000, which leaves the driver's relink mark as it is; 1100 sets the mark
// (see RecordOfTheDialogCarriesTheErrorAndTheRelinkMark).
DeviceErrorArgs Args(const StateInfo& record, uint32_t code, uint32_t messageCode = 1000) {
  DeviceErrorArgs a;
  a.record = BuildStateInfo(record);
  a.portName = record.szPortName;
  a.errorCode = code;
  a.messageCode = messageCode;
  return a;
}

// A job queue answer: count, then per job {0, number high, number low, state}.
std::vector<uint8_t> Queue(std::initializer_list<std::pair<uint16_t, uint8_t>> jobs) {
  // The count is cut to one byte. For example, Queue({{0x107, 3}}) gives {1, 0, 1, 7, 3}.
  std::vector<uint8_t> p{static_cast<uint8_t>(jobs.size())};
  for (auto [number, state] : jobs)
    p.insert(p.end(), {0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), state});
  return p;
}

// The printer's frames of one command, in the order they were received.
std::vector<sim::ReceivedFrame> FramesOf(const sim::Printer& p, uint16_t cmd) {
  std::vector<sim::ReceivedFrame> out;
  for (const sim::ReceivedFrame& f : p.Frames())
    if (f.cmd == cmd) out.push_back(f);
  return out;
}

// Printer-side tests on the virtual bus, on a stepped clock so the restart waits cost nothing.
// Without a printer name the spooler is never asked.
class DeviceErrorPrinterTest : public ::testing::Test {
 protected:
  // m_clock is declared first, so it exists before m_scoped and m_bus take its address. Attaching
  // the bus server lets the stepped clock drive the emulator's timers.
  DeviceErrorPrinterTest() : m_scoped(&m_clock), m_bus(&m_clock) {
    m_clock.Attach(&m_bus.Server());
  }
  // The server is detached in the body, before the members are destroyed, so the clock stops
  // driving it before the bus goes.
  ~DeviceErrorPrinterTest() override { m_clock.Detach(&m_bus.Server()); }

  sim::SteppedClock m_clock;
  ScopedClock m_scoped;
  SimBus m_bus;
};

TEST_F(DeviceErrorPrinterTest, RecordOfTheDialogCarriesTheErrorAndTheRelinkMark) {
  sim::Printer* p = m_bus.Add(kRoll);
  ASSERT_TRUE(p);
  struct Case {
    uint32_t messageCode;
    uint8_t driverRelink;
    uint8_t expectRelink;
  } cases[] = {{1100, 0, 1}, {1000, 0, 0}, {1006, 0, 0}, {1000, 1, 1}};
  for (const Case& c : cases) {
    StateInfo r = BaseRecord(kRoll, p->DevicePath());
    r.bJustRelinkUsbOk = c.driverRelink;
    RecordingHost host;
    ShowDeviceError(Args(r, kJam, c.messageCode), host);
    // The window is raised before the dialog runs, in every case.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"raise", "dialog"})) << c.messageCode;
    EXPECT_EQ(host.dialogRecord.bJustRelinkUsbOk, c.expectRelink) << c.messageCode;
    EXPECT_EQ(host.dialogRecord.dwErrCode, kJam);
    EXPECT_EQ(host.dialogRecord.bShowDlg, 1);
  }
}

TEST_F(DeviceErrorPrinterTest, RibbonPanelIsReadForTheRibbonErrorOnly) {
  struct Case {
    uint32_t model;
    uint32_t code;
    char letter;
    // Letters map as y to 4, C to 1, m to 2, K to 8, o to 0x80; case does not matter between 'y'
    // and 'Y'.
    uint8_t expect;  // byRibbonColor in the dialog's record (the driver sent 0x55)
    uint32_t panelQueries;
  } cases[] = {
      {kRoll, kRibbon, 'y', 4, 1},
      {kCard, kRibbon, 'C', 1, 1},
      {kRoll, kRibbon, 'm', 2, 1},
      {kRoll, kRibbon, 'K', 8, 1},
      {kRoll, kRibbon, 'o', 0x80, 1},
      {kRoll, kRibbon, 'Z', 0x55, 1},  // an unknown letter leaves the driver's value
      {5, kRibbon, 'Y', 4, 1},         // an older model (frames padded)
      {kRoll, kJam, 'y', 0x55, 0},     // another error: the printer is not asked
      {39, kRibbon, 'y', 0x55, 0},     // the alternative command set's models are not asked
      {71, kRibbon, 'y', 0x55, 0},
  };
  // A distinct serial per case makes each printer its own device, so the frame counts below are
  // per case.
  int serial = 0;
  for (const Case& c : cases) {
    sim::Printer* p = m_bus.Add(c.model, "RB" + std::to_string(serial++));
    ASSERT_TRUE(p);
    // Every printer reports the ribbon condition with the case's letter, so only the model and the
    // error code decide whether it is read.
    p->SetAlert(sim::kAlert040A, 0x80103, sim::RibbonDetail(c.letter), true);
    StateInfo r = BaseRecord(c.model, p->DevicePath());
    r.byRibbonColor = 0x55;
    RecordingHost host;
    ShowDeviceError(Args(r, c.code), host);
    EXPECT_EQ(host.dialogRecord.byRibbonColor, c.expect) << c.model << " " << c.letter;
    EXPECT_EQ(p->CountOf(0x040A), c.panelQueries) << c.model;
    // For models 39 and 71 the printer receives no frame at all, not only no panel query.
    if (c.model == 39 || c.model == 71) {
      EXPECT_TRUE(p->Frames().empty()) << c.model;
    }
  }
}

TEST_F(DeviceErrorPrinterTest, RibbonPanelOfAnUnreachablePrinterKeepsTheDriversValue) {
  // A device path that no printer on the bus has. The panel cannot be read, the driver's 2 stays,
  // and the result is 0 because the host picks no choice.
  StateInfo r =
      BaseRecord(kRoll, "\\\\?\\usb#vid_0000&pid_0000#NOPE#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  r.byRibbonColor = 2;
  RecordingHost host;
  EXPECT_EQ(ShowDeviceError(Args(r, kRibbon), host), 0);
  EXPECT_EQ(host.dialogRecord.byRibbonColor, 2);

  // A short answer without byte 5.
  sim::Printer* p = m_bus.Add(kRoll);
  ASSERT_TRUE(p);
  // Four bytes answer the panel query, so the letter's byte is missing and the driver's value is
  // kept.
  const uint8_t shortAnswer[] = {1, 0, 0, 0};
  p->SetAnswer(0x040A, shortAnswer);
  r = BaseRecord(kRoll, p->DevicePath());
  r.byRibbonColor = 2;
  ShowDeviceError(Args(r, kRibbon), host);
  EXPECT_EQ(host.dialogRecord.byRibbonColor, 2);
}

TEST_F(DeviceErrorPrinterTest, OtherJobQueuedFollowsTheCardPrintersQueue) {
  struct Case {
    const char* what;
    uint32_t model;
    uint32_t code;
    std::vector<uint8_t> answer;
    uint8_t driverSent;
    uint8_t expect;
    uint32_t queries;
  } cases[] = {
      {"only this job", kCard, kJam, Queue({{7, 3}}), 1, 0, 1},
      {"another job queued and active", kCard, kJam, Queue({{7, 3}, {8, 3}}), 0, 1, 1},
      {"another job in another state", kCard, kJam, Queue({{7, 3}, {8, 2}}), 0, 0, 1},
      {"job number above 255", kCard, 5, Queue({{0x107, 3}}), 0, 1, 1},
      {"count beyond the bytes sent", kCard, kJam, {3, 0, 0, 7, 3}, 1, 0, 1},
      {"empty queue", kCard, kJam, {0}, 1, 0, 1},
      {"code inside 19 to 97", kCard, 50, Queue({{8, 3}}), 0, 0, 0},
      {"code 19", kCard, 19, Queue({{8, 3}}), 1, 1, 0},
      {"code 98", kCard, 98, Queue({{8, 3}}), 0, 1, 1},
      {"not a card printer", kRoll, kJam, Queue({{8, 3}}), 0, 0, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    sim::Printer* p = m_bus.Add(c.model, "Q" + std::to_string(serial++));
    ASSERT_TRUE(p);
    // Every case answers the job queue query with the case's bytes. A query that is sent always
    // carries the parameters 0, 0, 0 (checked below).
    p->SetJobQueueAnswer(0, c.answer);
    StateInfo r = BaseRecord(c.model, p->DevicePath());
    r.bOtherJobQueued = c.driverSent;
    RecordingHost host;
    ShowDeviceError(Args(r, c.code), host);
    EXPECT_EQ(host.dialogRecord.bOtherJobQueued, c.expect) << c.what;
    EXPECT_EQ(p->CountOf(0x0503), c.queries) << c.what;
    for (const sim::ReceivedFrame& f : FramesOf(*p, 0x0503))
      EXPECT_EQ(f.params, (std::vector<uint8_t>{0, 0, 0})) << c.what;
  }
}

TEST_F(DeviceErrorPrinterTest, QueueOfAnUnreachableCardPrinterKeepsTheDriversValue) {
  StateInfo r =
      BaseRecord(kCard, "\\\\?\\usb#vid_0000&pid_0000#NOPE#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  r.bOtherJobQueued = 1;
  RecordingHost host;
  // Choice 2 would become 1 after a restart (see the next test). Here the printer cannot be
  // reached, so no restart happens and the mark stays 1.
  host.whileOpen = [](CShowMsgDlgModel& d) { d.OnSelect(2); };
  // The driver's mark alone never restarts a printer: the choice comes back unchanged.
  EXPECT_EQ(ShowDeviceError(Args(r, kJam), host), 2);
  EXPECT_EQ(host.dialogRecord.bOtherJobQueued, 1);
}

TEST_F(DeviceErrorPrinterTest, CardPrinterWithAnotherJobIsRestartedForChoiceTwo) {
  struct Case {
    const char* what;
    int choice;
    bool otherJob;
    bool unplugDuringDialog;
    uint32_t restartOffMs;  // the printer leaves the bus this long to restart
    bool busyForGood;       // the printer never gets ready after the restart
    bool aborted;           // the dialog closes without its user (sender gone, monitor ends)
    int32_t result;
    uint32_t resets;
  } cases[] = {
      {"another job, choice 2", 2, true, false, 0, false, false, 1, 1},
      {"another job, choice 2, printer gone", 2, true, true, 0, false, false, 1, 0},
      {"another job, choice 2, printer off the bus to restart", 2, true, false, 3000, false, false,
       1, 1},
      {"another job, choice 2, busy for good after the restart", 2, true, false, 0, true, false, 1,
       1},
      {"another job, choice 2, dialog aborted", 2, true, false, 0, false, true, 1, 0},
      {"another job, choice 1", 1, true, false, 0, false, false, 1, 0},
      {"another job, choice 0", 0, true, false, 0, false, false, 0, 0},
      {"no other job, choice 2", 2, false, false, 0, false, false, 2, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    sim::PrinterConfig cfg;
    cfg.model = kCard;
    cfg.serial = "R" + std::to_string(serial++);
    // The printer leaves the bus for this long after the reset, which the stepped clock lets pass
    // at no cost.
    cfg.resetOffMs = c.restartOffMs;
    sim::Printer* p = m_bus.Add(cfg);
    ASSERT_TRUE(p);
    p->SetJobQueueAnswer(0, c.otherJob ? Queue({{7, 3}, {9, 3}}) : Queue({{7, 3}}));
    // Status stays busy after every reset, yet the cut-off wait on the stepped clock still ends
    // the call.
    if (c.busyForGood) p->SetBusyAfter(0x0301, 1000000000, 0);
    StateInfo r = BaseRecord(kCard, p->DevicePath());
    RecordingHost host;
    size_t framesBeforeClose = 0;
    // The frame count is taken after the choice and before any unplug, so the frames that follow
    // are those sent after the dialog closed.
    host.whileOpen = [&](CShowMsgDlgModel& d) {
      d.OnSelect(c.choice);
      if (c.aborted) d.Abort();
      framesBeforeClose = p->Frames().size();
      if (c.unplugDuringDialog) p->NeverComeBack();
    };
    const uint64_t sleptBefore = m_clock.SleptMs();
    EXPECT_EQ(ShowDeviceError(Args(r, kJam), host), c.result) << c.what;
    EXPECT_EQ(p->CountOf(0x0301), c.resets) << c.what;
    // The order of frames after the reset is checked only when a reset was sent and the printer
    // stayed on the bus.
    if (c.resets == 0 || c.restartOffMs != 0) continue;
    // The restart, then status polls until the printer is no longer busy.
    const std::vector<sim::ReceivedFrame> all = p->Frames();
    const std::vector<sim::ReceivedFrame> after(all.begin() + framesBeforeClose, all.end());
    ASSERT_GE(after.size(), 2u) << c.what;
    // The reset comes first with parameter 1, the last frame is a status poll, and at least 2000
    // ms of virtual time pass in between.
    EXPECT_EQ(after[0].cmd, 0x0301);
    EXPECT_EQ(after[0].params, (std::vector<uint8_t>{1}));
    EXPECT_EQ(after.back().cmd, 0x0400);
    EXPECT_GE(m_clock.SleptMs() - sleptBefore, 2000u);
  }
}

TEST_F(DeviceErrorPrinterTest, WithoutTheShowFlagNoDialogAndNoPrinterQueue) {
  sim::Printer* p = m_bus.Add(kCard);
  ASSERT_TRUE(p);
  p->SetJobQueueAnswer(0, Queue({{7, 3}, {9, 3}}));
  DeviceErrorArgs a = Args(BaseRecord(kCard, p->DevicePath()), kJam);
  // Without the show flag ShowDeviceError returns 0, never calls the host and sends the printer
  // neither a queue query nor a reset.
  a.showDialog = false;
  RecordingHost host;
  EXPECT_EQ(ShowDeviceError(a, host), 0);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(p->CountOf(0x0503), 0u);
  EXPECT_EQ(p->CountOf(0x0301), 0u);
}

// The spooler side against a private cupsd: the queue "card" of a card printer on the bus.
class DeviceErrorSpoolerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One daemon serves the whole suite, with the queue "card" on the bus printer SIM0001 and the
    // slow queue. If the set-up fails, s_skip holds the reason and every test skips.
    s_cupsd = Cupsd::ForSuite(&s_skip, [](Cupsd& c, std::string* err) {
      return c.AddUsbQueue("card", kCard, "SIM0001", err) &&
             c.AddSlowQueue("slow", ModelTable::Monitor().FullName(kCard), err);
    });
  }
  static void TearDownTestSuite() { s_cupsd.reset(); }
  DeviceErrorSpoolerTest() { m_clock.Attach(&m_bus.Server()); }
  ~DeviceErrorSpoolerTest() override { m_clock.Detach(&m_bus.Server()); }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    m_printer = m_bus.Add(kCard);
    ASSERT_TRUE(m_printer);
    // The job is submitted held, so it never prints. Its number is parsed from lp's "card-N"
    // answer; the 5 skips "card-".
    ToolRun r = s_cupsd->Run("echo data | lp -d card -H hold -o raw");
    const size_t dash = r.out.find("card-");
    ASSERT_TRUE(r.status == 0 && dash != std::string::npos) << r.out;
    m_job = std::atoi(r.out.c_str() + dash + 5);
    ASSERT_GT(m_job, 0);
    // What the driver side would have set while the job failed.
    ASSERT_EQ(SetJobStatus("card", static_cast<uint32_t>(m_job), kJam, "Paper jam"), 0u);
  }
  void TearDown() override {
    // Releases the queue, lets slow jobs finish and cancels card jobs, so one test's hold or jobs
    // do not reach the next.
    if (s_cupsd && s_skip.empty()) {
      SetPrinterStatus("card", kSplRelease);
      s_cupsd->SetSlowPrinting(true);
      s_cupsd->Run("cancel -a card");
    }
  }

  // The error mode decides the hold: mode 0 never holds the queue, modes 1 and 2 hold it while the
  // dialog runs (see the tests below).
  StateInfo Record(uint8_t errorMode) const {
    StateInfo r = BaseRecord(kCard, m_printer->DevicePath());
    r.szPrinterName = "card";
    r.dwSplJobId = static_cast<uint32_t>(m_job);
    r.byErrorMode = errorMode;
    return r;
  }

  // A queue counts as held when its printer-state-reasons contain hold-new-jobs.
  static bool Held(const std::string& queue = "card") {
    return Cupsd::PrinterReasons(queue).find("hold-new-jobs") != std::string::npos;
  }
  static size_t HoldRecords() { return ReadHoldRecords().size(); }
  // Asks for printer-state over IPP. It returns 0, which is not an IPP printer state, when there
  // is no answer or no such attribute.
  static int PrinterState(const std::string& queue = "card") {
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ipp_t* a = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    int state = 0;
    if (a) {
      if (ipp_attribute_t* s = ippFindAttribute(a, "printer-state", IPP_TAG_ENUM))
        state = ippGetInteger(s, 0);
      ippDelete(a);
    }
    return state;
  }
  std::string JobText() const {
    return Cupsd::JobAttribute(m_job, "job-message-from-operator", IPP_TAG_TEXT, "(none)");
  }
  // The position in the daemon's log after every request made so far. cupsd writes a request's
  // log line after its answer, so a marker request is made and waited for.
  static size_t Mark() {
    // Returns the number of CUPS-Get-Default operations logged and the total number of operations.
    auto markers = [] {
      const std::vector<std::string> ops = s_cupsd->IppOperations();
      return std::make_pair(std::count(ops.begin(), ops.end(), "CUPS-Get-Default"), ops.size());
    };
    const auto before = markers().first;
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"));
    // Polls for up to 1000 × 10 ms, about ten seconds, for the marker request to reach the log.
    // The returned position includes the marker.
    for (int i = 0; i < 1000; ++i) {
      const auto [count, size] = markers();
      if (count > before) return size;
      usleep(10000);
    }
    ADD_FAILURE() << "the daemon's access log does not show the marker";
    return 0;
  }
  // The operations of interest from position `from` of the daemon's log on.
  static std::vector<std::string> QueueOps(size_t from) {
    // Only the hold, release and job-attribute operations are kept, so the marker requests and
    // other lookups do not disturb the comparisons.
    std::vector<std::string> all = s_cupsd->IppOperations(), ops;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i] == "Hold-New-Jobs" || all[i] == "Release-Held-New-Jobs" ||
          all[i] == "Set-Job-Attributes")
        ops.push_back(all[i]);
    return ops;
  }

  static std::unique_ptr<Cupsd> s_cupsd;
  static std::string s_skip;
  sim::SteppedClock m_clock;
  ScopedClock m_scoped{&m_clock};
  SimBus m_bus{&m_clock};
  sim::Printer* m_printer = nullptr;
  int m_job = 0;
  test::TempDir m_run{"deverr-run"};  // the hold records
  // Each test gets its own folder for hold records, so a count of records is never left over from
  // another test.
  test::ScopedEnv m_runEnv{"XDG_RUNTIME_DIR", m_run.Path()};
};

std::unique_ptr<Cupsd> DeviceErrorSpoolerTest::s_cupsd;
std::string DeviceErrorSpoolerTest::s_skip;

TEST_F(DeviceErrorSpoolerTest, QueueIsHeldWhileTheDialogRunsAndReleasedAfter) {
  const size_t start = Mark();
  RecordingHost host;
  size_t atDialog = 0;
  bool heldDuring = false;
  int stateDuring = 0;
  size_t recordsDuring = 0;
  host.whileOpen = [&](CShowMsgDlgModel& d) {
    heldDuring = Held();
    stateDuring = PrinterState();
    recordsDuring = HoldRecords();
    atDialog = Mark();
    d.OnSelect(1);
  };
  EXPECT_EQ(ShowDeviceError(Args(Record(1), kJam), host), 1);
  // This marker makes sure every request from ShowDeviceError is in the log before QueueOps reads
  // it.
  Mark();

  EXPECT_TRUE(heldDuring);
  // The queue holds new jobs but is never paused.
  EXPECT_NE(stateDuring, IPP_PSTATE_STOPPED);  // never paused
  EXPECT_EQ(recordsDuring, 1u);
  EXPECT_FALSE(Held());
  EXPECT_EQ(HoldRecords(), 0u);
  // The job's operator text is gone after the dialog, so the default "(none)" is read.
  EXPECT_EQ(JobText(), "(none)");

  // Held before the dialog; released, then the job's text cleared, after it.
  EXPECT_EQ(QueueOps(start), (std::vector<std::string>{"Hold-New-Jobs", "Release-Held-New-Jobs",
                                                       "Set-Job-Attributes"}));
  // atDialog is later than start only if the hold request was logged before the dialog's marker.
  ASSERT_GT(atDialog, start);
  EXPECT_EQ(QueueOps(atDialog),
            (std::vector<std::string>{"Release-Held-New-Jobs", "Set-Job-Attributes"}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"raise", "dialog"}));
}

// A job whose back end is still printing when the error comes: it is neither stopped nor
// printed again, and no other job starts while the user decides.
TEST_F(DeviceErrorSpoolerTest, TheJobPrintingThroughTheDialogPrintsExactlyOnce) {
  s_cupsd->SetSlowPrinting(false);
  const int job = s_cupsd->SubmitJob("slow");
  ASSERT_GT(job, 0);
  const std::string first = std::to_string(job);
  auto logHas = [](const std::string& line) {
    const std::vector<std::string> log = s_cupsd->SlowLog();
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  // The back end logs "start N" once the job is printing, so the error below arrives in the middle
  // of the job.
  ASSERT_TRUE(test::WaitUntil([&] { return logHas("start " + first); }));

  StateInfo r = Record(1);
  r.szPrinterName = "slow";
  r.dwSplJobId = static_cast<uint32_t>(job);
  RecordingHost host;
  int other = 0;
  bool heldDuring = false, otherStarted = true;
  int jobStateDuring = 0;
  host.whileOpen = [&](CShowMsgDlgModel& d) {
    heldDuring = Held("slow");
    other = s_cupsd->SubmitJob("slow");
    // Real time, because the spooler's back end does not run on the stepped clock.
    usleep(300 * 1000);  // room for a wrongly started job to show in the log
    otherStarted = logHas("start " + std::to_string(other));
    jobStateDuring = Cupsd::JobState(job);
    d.OnSelect(1);
  };
  EXPECT_EQ(ShowDeviceError(Args(r, kJam), host), 1);
  EXPECT_TRUE(heldDuring);
  EXPECT_FALSE(otherStarted);
  EXPECT_EQ(jobStateDuring, IPP_JSTATE_PROCESSING);

  s_cupsd->SetSlowPrinting(true);
  ASSERT_GT(other, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return Cupsd::JobState(other) == IPP_JSTATE_COMPLETED; }));
  EXPECT_EQ(Cupsd::JobState(job), IPP_JSTATE_COMPLETED);
  const std::string second = std::to_string(other);
  std::vector<std::string> lines;
  for (const std::string& line : s_cupsd->SlowLog())
    if (line.ends_with(" " + first) || line.ends_with(" " + second)) lines.push_back(line);
  // Each job starts once and prints once, and the second job starts only after the first has
  // printed.
  EXPECT_EQ(lines, (std::vector<std::string>{"start " + first, "printed " + first,
                                             "start " + second, "printed " + second}));
}

// Holds whose holder died are freed; a live holder's hold stays until it lets go.
TEST_F(DeviceErrorSpoolerTest, OrphanedHoldsAreFreedAndLiveOnesKept) {
  // A child process holds the queue and exits without releasing it, leaving a hold record whose
  // holder is dead. The result tells whether the child's HoldQueue returned 0.
  auto dieHolding = [](const std::string& queue) {
    const pid_t pid = fork();
    if (pid == 0) _exit(HoldQueue(queue) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  ASSERT_TRUE(dieHolding("card"));
  ASSERT_TRUE(dieHolding("slow"));
  ASSERT_EQ(HoldQueue("slow"), 0u);  // a second, live holder of the same queue
  ASSERT_TRUE(Held("card"));
  // Three records: the two dead holders and the live one in this process.
  EXPECT_EQ(HoldRecords(), 3u);

  // Only "card" is released. "slow" stays held because a live holder remains, though the dead
  // holder's record is removed, leaving one record.
  EXPECT_EQ(FreeOrphanedHolds(), std::vector<std::string>{"card"});
  EXPECT_FALSE(Held("card"));
  EXPECT_TRUE(Held("slow"));
  EXPECT_EQ(HoldRecords(), 1u);
  EXPECT_EQ(ReleaseQueue("slow"), 0u);
  EXPECT_FALSE(Held("slow"));
  EXPECT_EQ(HoldRecords(), 0u);

  // An error request for a queue frees the hold a dead monitor left on it.
  ASSERT_TRUE(dieHolding("card"));
  RecordingHost host;
  bool heldDuring = true;
  // Mode 0 does not hold, so the queue can only be seen unheld during the dialog if the dead
  // monitor's hold was freed first.
  host.whileOpen = [&](CShowMsgDlgModel&) { heldDuring = Held(); };
  ShowDeviceError(Args(Record(0), kJam), host);
  EXPECT_FALSE(heldDuring);
  EXPECT_EQ(HoldRecords(), 0u);
}

TEST_F(DeviceErrorSpoolerTest, ErrorModeZeroNeverHoldsButStillClearsTheStatus) {
  const size_t start = Mark();
  RecordingHost host;
  bool heldDuring = true;
  host.whileOpen = [&](CShowMsgDlgModel&) { heldDuring = Held(); };
  ShowDeviceError(Args(Record(0), kJam), host);
  Mark();
  EXPECT_FALSE(heldDuring);
  // Mode 0 sends only the job attribute change that clears the status text.
  EXPECT_EQ(QueueOps(start), (std::vector<std::string>{"Set-Job-Attributes"}));
  EXPECT_EQ(JobText(), "(none)");
}

TEST_F(DeviceErrorSpoolerTest, NoPrinterNameAsksTheSpoolerNothing) {
  const size_t start = Mark();
  StateInfo r = Record(1);
  r.szPrinterName.clear();
  RecordingHost host;
  host.whileOpen = [](CShowMsgDlgModel& d) { d.OnSelect(1); };
  EXPECT_EQ(ShowDeviceError(Args(r, kJam), host), 1);
  // Nothing but the marker itself.
  EXPECT_EQ(Mark(), start + 1);
  EXPECT_EQ(JobText(), "Paper jam");
}

TEST_F(DeviceErrorSpoolerTest, WithoutTheShowFlagTheQueueIsLeftAlone) {
  const size_t start = Mark();
  DeviceErrorArgs a = Args(Record(1), kJam);
  a.showDialog = false;
  RecordingHost host;
  EXPECT_EQ(ShowDeviceError(a, host), 0);
  Mark();
  EXPECT_TRUE(QueueOps(start).empty());
  EXPECT_EQ(JobText(), "Paper jam");
}

TEST_F(DeviceErrorSpoolerTest, AnotherJobWaitingRestartsThePrinterAndReleasesTheQueue) {
  m_printer->SetJobQueueAnswer(0, Queue({{7, 3}, {9, 3}}));
  RecordingHost host;
  host.whileOpen = [&](CShowMsgDlgModel& d) { d.OnSelect(2); };
  // In mode 2, choice 2 with another job queued restarts the printer once, returns 1 and still
  // releases the queue.
  EXPECT_EQ(ShowDeviceError(Args(Record(2), kJam), host), 1);
  EXPECT_EQ(host.dialogRecord.bOtherJobQueued, 1);
  EXPECT_EQ(m_printer->CountOf(0x0301), 1u);
  EXPECT_FALSE(Held());
}

TEST_F(DeviceErrorSpoolerTest, NetworkCardPrinterIsReachedThroughItsQueue) {
  sim::PrinterConfig cfg;
  cfg.model = kCard;
  cfg.serial = "NET0001";
  // Port 0 lets the emulator pick a free TCP port, which TcpPort() reports.
  sim::Printer* net = m_bus.Server().AddTcpPrinter(cfg, "127.0.0.1", 0);
  ASSERT_TRUE(net);
  std::string err;
  ASSERT_TRUE(s_cupsd->AddSocketQueue("net", kCard, net->TcpPort(), &err)) << err;
  net->SetJobQueueAnswer(0, Queue({{7, 3}, {9, 3}}));

  // The record's port: an "IP_" port name, or the queue's device URI.
  for (const std::string& port :
       {std::string("IP_127.0.0.1"), "socket://127.0.0.1:" + std::to_string(net->TcpPort())}) {
    SCOPED_TRACE(port);
    StateInfo r = Record(1);
    r.szPrinterName = "net";
    r.szSymbolicLink.clear();
    r.szPortName = port;
    r.wszPortName = port;
    RecordingHost host;
    bool heldDuring = false;
    host.whileOpen = [&](CShowMsgDlgModel& d) {
      heldDuring = Held("net");
      d.OnSelect(2);
    };
    // The counts are taken before each pass, so each port form must send one queue query and one
    // reset of its own.
    const size_t queries = net->CountOf(0x0503), resets = net->CountOf(0x0301);
    EXPECT_EQ(ShowDeviceError(Args(r, kJam), host), 1);
    EXPECT_TRUE(heldDuring);
    EXPECT_EQ(host.dialogRecord.bOtherJobQueued, 1);
    EXPECT_EQ(net->CountOf(0x0503), queries + 1);
    EXPECT_EQ(net->CountOf(0x0301), resets + 1);
    EXPECT_FALSE(Held("net"));
  }
}

}  // namespace
}  // namespace kovo::smon
