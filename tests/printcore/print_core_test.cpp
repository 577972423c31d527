// The print core as a spooler shell sees it: the job's bytes reach the printer whole from a file
// or a descriptor, its reports arrive in structured form, and a cancel from outside stops it.

#include "printcore/print_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printersim/printersim.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"

namespace kovo::print {
namespace {

// The model number given to every simulated printer in these tests.
constexpr uint32_t kModel = 40;

// Every report, in order, as text: "+media-empty", "-media-empty", "msg Paper out (0x8000)".
class Recorder : public JobReporter {
 public:
  // Reasons are walked in kAllReasons order, and for each one a removal is logged before an
  // addition. The set applies add and then remove, so a bit present in both ends up cleared.
  // Example: starting from {media-empty}, add 0 and remove media-empty give 0.
  void SetReasons(ReasonSet add, ReasonSet remove) override {
    std::lock_guard<std::mutex> lk(m_mu);
    for (Reason r : kAllReasons) {
      if (remove & Bit(r)) m_lines.push_back(std::string("-") + ReasonKeyword(r));
      if (add & Bit(r)) m_lines.push_back(std::string("+") + ReasonKeyword(r));
    }
    m_reasons = (m_reasons | add) & ~remove;
  }
  void SetMessage(const std::string& text) override { Add("msg " + text); }
  // Only the latest bytesSent is kept, so Bytes() is the last reported total, not a sum.
  void Progress(const JobProgress& p) override {
    std::lock_guard<std::mutex> lk(m_mu);
    m_bytes = p.bytesSent;
  }
  void Log(LogLevel, const std::string&) override {}
  // Calls are counted so the tests can require exactly one end report per job.
  void Ended(JobEnd end, const std::string&) override {
    std::lock_guard<std::mutex> lk(m_mu);
    ++m_ended;
    m_end = end;
  }
  // A report equal to `line`, or beginning with `head` and ending with `tail`.
  bool Saw(const std::string& head, const std::string& tail = "") const {
    std::lock_guard<std::mutex> lk(m_mu);
    // With an empty tail the match must be exact. Otherwise the line must start with head and end
    // with tail, and the length check stops the two from overlapping. Example: "msg Paper out
    // (0x8000)" matches head "msg Paper out" with tail "(0x8000)".
    for (const std::string& l : m_lines)
      if (tail.empty() ? l == head
                       : l.rfind(head, 0) == 0 && l.size() >= head.size() + tail.size() &&
                             l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
  ReasonSet Reasons() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_reasons;
  }
  uint64_t Bytes() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_bytes;
  }
  int EndedCount() const {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_ended;
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_lines.push_back(std::move(line));
  }
  // The lock is mutable so the const getters can take it. Reports arrive on the job's thread while
  // the test thread polls.
  mutable std::mutex m_mu;
  std::vector<std::string> m_lines;
  ReasonSet m_reasons = 0;
  uint64_t m_bytes = 0;
  int m_ended = 0;
  JobEnd m_end = JobEnd::kFailed;
};

// Counts Begin and End calls, and always answers 1 to Error.
class Monitor : public JobMonitor {
 public:
  void Begin(uint32_t, const std::string&) override { ++begun; }
  void Event(uint32_t, int64_t) override {}
  int64_t Error(uint32_t) override { return 1; }
  void End() override { ++ended; }
  std::atomic<int> begun{0}, ended{0};
};

// Each page is pageBytes letters cycling a to z, shifted by the page index, followed by a form
// feed. The total is pages × (pageBytes + 1), so JobBytes(3, 200000) is 600003 bytes.
std::string JobBytes(int pages, size_t pageBytes) {
  std::string b;
  for (int i = 0; i < pages; ++i) {
    for (size_t k = 0; k < pageBytes; ++k) b += static_cast<char>('a' + (k + i) % 26);
    b += '\f';
  }
  return b;
}

class PrintCore : public test::SimBusTest {
 protected:
  // The URI carries the serial, so each test reaches only its own simulated printer.
  PrintJobSettings Settings(const std::string& serial) {
    PrintJobSettings s;
    EXPECT_TRUE(ParseDeviceUri("kovo://usb/P-450?serial=" + serial, &s.uri));
    s.errorPollMs = 20;
    s.findTries = 3;
    return s;
  }
  test::TempDir m_dir{"core"};
};

TEST_F(PrintCore, AFileOrADescriptorReachesThePrinterWhole) {
  sim::Printer* p = bus().Add(kModel, "CORE1");
  ASSERT_NE(p, nullptr);
  const std::string bytes = JobBytes(3, 200000);
  const std::string file = m_dir.Write("job.bin", bytes);
  // Runs the same job twice, first by path and then by descriptor. Print data is cleared each pass
  // so the comparison sees only that pass.
  for (bool fromFile : {true, false}) {
    p->ClearPrintData();
    Recorder r;
    // The descriptor is opened on both passes but used only on the second, and it is closed after
    // the job returns.
    const int fd = open(file.c_str(), O_RDONLY);
    const JobInput in = fromFile ? JobInput::File(file) : JobInput::Descriptor(fd);
    EXPECT_EQ(RunPrintJob(Settings("CORE1"), in, r), JobEnd::kPrinted);
    close(fd);
    // Polls until the printer has received every byte, for up to 10000.
    ASSERT_TRUE(test::WaitUntil([&] { return p->PrintData().bytes == bytes.size(); }, 10000));
    const std::vector<uint8_t> got = p->PrintBytes();
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
    EXPECT_EQ(r.Bytes(), bytes.size());
    EXPECT_EQ(r.Reasons(), 0u);
    EXPECT_EQ(r.EndedCount(), 1);
  }
  Recorder r;
  // A file that does not exist must end the job as failed.
  EXPECT_EQ(RunPrintJob(Settings("CORE1"), JobInput::File(m_dir.File("missing")), r),
            JobEnd::kFailed);
}

TEST_F(PrintCore, APrinterErrorIsSetThenClearedAndTheJobGoesOn) {
  sim::Printer* p = bus().Add(kModel, "CORE2");
  ASSERT_NE(p, nullptr);
  // An alert is injected after page 1. The job then reports a paper-out message and the
  // media-empty reason.
  p->ErrorAfterPage(1, sim::kAlert0405, 0x8000);
  const std::string bytes = JobBytes(3, 300000);
  const std::string file = m_dir.Write("job.bin", bytes);
  Recorder r;
  Monitor m;
  // end starts as kFailed, so only a real kPrinted from the job passes the check.
  JobEnd end = JobEnd::kFailed;
  // The job runs on its own thread because it waits while the alert stands. Clearing the alert
  // from this thread lets it go on.
  std::thread job([&] { end = RunPrintJob(Settings("CORE2"), JobInput::File(file), r, &m); });
  EXPECT_TRUE(test::WaitUntil([&] { return r.Saw("msg Paper out", "(0x8000)"); }, 20000));
  EXPECT_EQ(r.Reasons(), Bit(Reason::kMediaEmpty));
  p->ClearAlerts();
  job.join();
  EXPECT_EQ(end, JobEnd::kPrinted);
  EXPECT_TRUE(r.Saw("-media-empty"));
  EXPECT_EQ(r.Reasons(), 0u);
  EXPECT_EQ(m.begun, 1);
  EXPECT_EQ(m.ended, 1);
}

TEST_F(PrintCore, ACancelFromOutsideStopsTheJobAndClearsItsReasons) {
  sim::Printer* p = bus().Add(kModel, "CORE3");
  ASSERT_NE(p, nullptr);
  // This alert shows up as the media-jam reason, which the test waits for before cancelling.
  p->ErrorAfterPage(1, sim::kAlert0405, 0x30000);
  const std::string file = m_dir.Write("job.bin", JobBytes(3, 300000));
  Recorder r;
  Monitor m;
  JobCancel cancel;
  // end starts as kPrinted, the opposite of the expected result, so an unassigned end fails the
  // check.
  JobEnd end = JobEnd::kPrinted;
  std::thread job(
      [&] { end = RunPrintJob(Settings("CORE3"), JobInput::File(file), r, &m, &cancel); });
  EXPECT_TRUE(test::WaitUntil([&] { return r.Reasons() == Bit(Reason::kMediaJam); }, 20000));
  // The cancel arrives while the alert holds the job. The job must stop after one page with its
  // reasons cleared and its monitor ended once.
  cancel.Request();
  job.join();
  EXPECT_EQ(end, JobEnd::kStopped);
  EXPECT_EQ(r.Reasons(), 0u);
  EXPECT_EQ(m.ended, 1);
  EXPECT_EQ(p->PrintData().pages, 1u);
}

}  // namespace
}  // namespace kovo::print
