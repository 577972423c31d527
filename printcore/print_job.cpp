/*
 * Runs one print job from start to finish. RunPrintJob builds a Job, whose Run opens the input,
 * sets up two links to the same printer (m_data for print bytes, m_status for status exchanges
 * through m_cmd), finds the printer and sends the input copy by copy in blocks. Between blocks,
 * and after a write that stalls or breaks, Watch reads the status. A stop status goes to OnError,
 * which waits until the printer is ready; a transfer failure goes to Relink. Every step returns a
 * Next, and EndOf turns it into the JobEnd that Run reports once through Ended, after clearing the
 * reason it shows.
 */
#include "printcore/print_job.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "model/model_table.h"
#include "platform/clock.h"
#include "platform/lockfile.h"
#include "platform/unique_fd.h"
#include "protocol/catalogue/error_catalogue.h"
#include "protocol/velcmd.h"
#include "statusmon/engine/messages.h"
#include "usblink/usb_link.h"

namespace kovo::print {

namespace {

// Goes through unsigned char so that bytes above 0x7F never reach tolower as negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Enumerates the printers again on each call, so a printer plugged in between Open's tries is
// found. Returns the path of the first device whose instance equals the serial with case ignored,
// or an empty path.
std::string FindAttached(const std::string& serial) {
  const std::string wanted = Lower(serial);
  for (const DeviceEntry& e : DefaultBackend().Enumerate())
    if (Lower(DeviceInstance(e.path)) == wanted) return e.path;
  return {};
}

// The monitor's "Printing..." state.
constexpr int64_t kStatePrinting = 1024;

// Supply levels as IPP's marker-levels has them.
constexpr int kLevelUnavailable = -1;
constexpr int kLevelUnknown = -2;
constexpr int kLevelSomeLeft = -3;

// Device error codes are catalogue codes; one-byte codes are transfer failures.
bool IsTransferFailure(uint32_t status, uint32_t code) {
  // A stop whose code fits in one byte is a broken transfer, not a printer error. For example,
  // kStatusStop with code 0x8000 goes to OnError, but kStatusStop with code 0x42 goes to Relink.
  return status == kRcNoLink || (status == kStatusStop && code < 0x100);
}

// The printer's error states that IPP has a keyword for; any other is "other". Only the alert
// groups' states, which mean the same on every model (the smaller codes differ by table).
struct ErrorReason {
  uint32_t code;
  Reason reason;
};
// ReasonOfError searches this table in order, so a code listed twice would take its first reason.
// A code that is not listed reports kOther.
constexpr ErrorReason kErrorReasons[] = {
    {0x8000, Reason::kMediaEmpty},
    {0x10008000, Reason::kMediaEmpty},
    {0x8008, Reason::kInputTrayMissing},
    {0x30000, Reason::kMediaJam},
    {0x3000F, Reason::kMediaJam},
    {0x30100, Reason::kMediaJam},
    {0x30200, Reason::kMediaJam},
    {0x30300, Reason::kMediaJam},
    {0x30400, Reason::kMediaJam},
    {0x30500, Reason::kMediaJam},
    {0x30600, Reason::kMediaJam},
    {0x30700, Reason::kMediaJam},
    {0x30800, Reason::kMediaJam},
    {0x30900, Reason::kMediaJam},
    {0x30A00, Reason::kMediaJam},
    {0x40000, Reason::kMediaJam},
    {0x40100, Reason::kMediaJam},
    {0x50000, Reason::kMediaJam},
    {0x50100, Reason::kMediaJam},
    {0x60100, Reason::kMediaJam},
    {0x70100, Reason::kMediaJam},
    {0x10030000, Reason::kMediaJam},
    {0x10030400, Reason::kMediaJam},
    {0x50001, Reason::kDoorOpen},
    {0x50101, Reason::kDoorOpen},
    {0x50201, Reason::kDoorOpen},
    {0x50301, Reason::kOutputTrayMissing},
    {0x50401, Reason::kOutputAreaFull},
    {0x80103, Reason::kMarkerSupplyEmpty},
    {0x80104, Reason::kMarkerSupplyEmpty},
    {0x80303, Reason::kMarkerSupplyEmpty},
    {0x80004, Reason::kMarkerSupplyMissing},
    {0x80204, Reason::kMarkerSupplyMissing},
};

// Holds the state of one job for a single Run. m_cmd talks only over m_status, so status exchanges
// and print data never share a connection. Open opens both links to the same printer, and Run
// closes both on every path after Open succeeds.
class Job {
 public:
  Job(const PrintJobSettings& s, JobReporter& r, JobMonitor* m, const JobCancel* cancel)
      : m_s(s), m_report(r), m_monitor(m), m_external(cancel), m_cmd(Program::kMonitor) {}

  JobEnd Run(const JobInput& input);

 private:
  // kGoOn continues the job. The other values unwind to Copy, which turns them through EndOf into
  // kCancelled, kRetry or kStopped.
  enum class Next { kGoOn, kCancel, kRetry, kStop };

  bool Open();
  Next WriteBlock(const uint8_t* data, size_t n);
  Next Watch();
  JobEnd Copy(int fd);
  JobEnd Copies(int fd, uint32_t copies);
  ssize_t ReadInput(int fd, uint8_t* buf, size_t n);
  void NoteStatus(uint32_t status, uint32_t code);
  void ReportPages(bool now);
  JobProgress Progress() const;
  Next Relink();
  Next OnError(uint32_t code);
  uint32_t Status(uint32_t* code);
  // Sets the one reason the job shows now (none: nullptr), clearing the one before.
  void ShowReason(const Reason* reason);
  void ClearReasons();
  // Always false when no JobCancel was given.
  bool StopRequested() const { return m_external && m_external->Requested(); }
  static JobEnd EndOf(Next n);

  PrintJobSettings m_s;
  JobReporter& m_report;
  JobMonitor* m_monitor;
  const JobCancel* m_external;
  CUsbLink m_data;    // print data only
  CUsbLink m_status;  // status exchanges, so that they never land inside the print data
  CVelCmd m_cmd;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_relinked{false};
  // Holds at most one bit, because ShowReason replaces the whole set each time.
  ReasonSet m_reasons = 0;
  // The monotonic time of the last status read. WriteBlock uses it to decide when the next read is
  // due.
  uint64_t m_lastStatus = 0;
  // Counts the bytes the printer has taken over all copies. It is not reset between copies.
  uint64_t m_sent = 0;
  int m_ribbonLevel = kLevelUnknown;  // as last reported
  PageCount m_pages;                  // as last reported
  // The time of the last page query. Zero means there has been none yet, so the first query is
  // never delayed.
  uint64_t m_lastPages = 0;
};

// Sends only the difference. Going from offline to media-jam calls SetReasons(media-jam, offline).
// Showing the reason already shown sends nothing.
void Job::ShowReason(const Reason* reason) {
  const ReasonSet want = reason ? Bit(*reason) : 0;
  if (want == m_reasons) return;
  m_report.SetReasons(want & ~m_reasons, m_reasons & ~want);
  m_reasons = want;
}

void Job::ClearReasons() {
  if (m_reasons) m_report.SetReasons(0, m_reasons);
  m_reasons = 0;
}

// Makes up to findTries attempts, stopping early on a stop request. Attempts are errorPollMs*5
// apart, which is 5 s with the defaults, so 12 tries span about a minute. A failed attempt closes
// both links, so a half-opened pair is never reused, and shows offline.
bool Job::Open() {
  Clock& clock = TheClock();
  // Static, so that ShowReason gets an address that stays valid.
  static constexpr Reason kOffline = Reason::kOffline;
  if (m_s.uri.network) {
    m_report.SetMessage("Connecting to printer");
    for (uint32_t i = 0; i < m_s.findTries && !StopRequested(); ++i) {
      if (m_data.OpenTcp(m_s.uri.host, m_s.uri.port) == kOpenOk &&
          m_status.OpenTcp(m_s.uri.host, m_s.uri.port) == kOpenOk) {
        // A network printer has no identifiers to read, so its model comes only from the settings.
        m_data.m_dwModelSN = m_status.m_dwModelSN = m_s.model;
        return true;
      }
      m_data.CloseUsb();
      m_status.CloseUsb();
      ShowReason(&kOffline);
      clock.SleepMs(m_s.errorPollMs * 5);
    }
    return false;
  }
  for (uint32_t i = 0; i < m_s.findTries && !StopRequested(); ++i) {
    const std::string path = FindAttached(m_s.uri.serial);
    if (!path.empty() && m_data.OpenUsbByLink(path, ModelTable::Monitor()) == kOpenOk &&
        m_status.OpenUsbByLink(path, ModelTable::Monitor()) == kOpenOk) {
      // A model of 0 in the settings keeps the one the USB link found.
      if (m_s.model) m_data.m_dwModelSN = m_status.m_dwModelSN = m_s.model;
      m_report.Log(LogLevel::kDebug, "printer " + path);
      return true;
    }
    m_data.CloseUsb();
    m_status.CloseUsb();
    if (i == 0) m_report.SetMessage("Waiting for printer to become available");
    ShowReason(&kOffline);
    clock.SleepMs(m_s.errorPollMs * 5);
  }
  return false;
}

// Clears *code first, so a read that sets no code reports 0. It stamps m_lastStatus before the
// exchange, so the pacing in WriteBlock counts from the start of the read.
uint32_t Job::Status(uint32_t* code) {
  *code = 0;
  m_lastStatus = MonotonicMs();
  const uint32_t status = m_cmd.CheckDeviceStatus(code, {.quiet = true});
  NoteStatus(status, *code);
  return status;
}

// The ribbon as a supply. The protocol tells only whether it is out or missing, so a printer
// that says neither has some left, how much unknown.
void Job::NoteStatus(uint32_t status, uint32_t code) {
  // A transfer failure says nothing about the ribbon, so the level stays as it was. Any status
  // other than stop gives -3 (some left). A stop for a ribbon-empty code gives 0, and one for
  // ribbon-missing gives -1. Any other stop, such as a jam, keeps the last level.
  if (!IsTransferFailure(status, code)) {
    int level = m_ribbonLevel;
    if (status != kStatusStop)
      level = kLevelSomeLeft;
    else if (ReasonOfError(code) == Reason::kMarkerSupplyEmpty)
      level = 0;
    else if (ReasonOfError(code) == Reason::kMarkerSupplyMissing)
      level = kLevelUnavailable;
    // Supplies is called only when the level changes.
    if (level != m_ribbonLevel) {
      m_ribbonLevel = level;
      m_report.Supplies({{.name = "Ribbon",
                          .type = "ribbon-wax",
                          .color = "none",
                          .level = level,
                          .missing = level == kLevelUnavailable}});
    }
  }
  // Runs after every status read, transfer failures included. ReportPages limits how often it
  // actually asks.
  ReportPages(false);
}

JobProgress Job::Progress() const {
  // bytesTotal stays 0 because the input may be a stream. The page counts are the ones last
  // reported.
  return {.bytesSent = m_sent, .pages = m_pages.done, .pagesTotal = m_pages.total};
}

// The spooler's page counts, at most once a status period unless `now`; the monitor's page
// counter follows them, with a total only where the spooler knows one.
void Job::ReportPages(bool now) {
  if (!m_s.pages) return;
  const uint64_t t = MonotonicMs();
  // With statusEveryMs at 1000, a call 400 ms after the last query returns without asking. When
  // m_lastPages is 0 the check is skipped.
  if (!now && m_lastPages && t - m_lastPages < m_s.statusEveryMs) return;
  m_lastPages = t;
  const PageCount p = m_s.pages();
  // Counts that have not changed are sent neither to the monitor nor to the reporter.
  if (p.done == m_pages.done && p.total == m_pages.total) return;
  if (m_monitor && p.total && p.total != m_pages.total)
    m_monitor->Event(smon::MSG_ADD_1_PAGE, p.total);
  if (m_monitor && p.done && p.done != m_pages.done)
    m_monitor->Event(smon::MSG_PRINT_ONE_PAGE, p.done);
  m_pages = p;
  m_report.Progress(Progress());
}

// The next bytes of the job. A drain asked for meanwhile is answered once nothing more is
// waiting: everything read before has gone to the printer by then.
ssize_t Job::ReadInput(int fd, uint8_t* buf, size_t n) {
  // Without a drain this is just a blocking read. With one, a pending request is answered true
  // only when a zero-timeout poll finds no input ready. The loop then blocks on the input and the
  // wake descriptor together, and goes round again when only the wake fired. If poll fails, -1 is
  // returned with errno set, and Copy retries on EINTR.
  for (DrainRequests* drain = m_s.drain; drain;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {drain->WakeFd(), POLLIN, 0}};
    if (drain->Pending() && poll(p, 1, 0) == 0) drain->Answer(true);
    if (poll(p, 2, -1) < 0) return -1;
    // Any event on the input breaks out, POLLHUP included, so end of input and errors reach
    // read().
    if (p[0].revents) break;
  }
  return read(fd, buf, n);
}

// A file is sent once per copy, from its start; the monitor counts the copies.
JobEnd Job::Copies(int fd, uint32_t copies) {
  JobEnd end = JobEnd::kPrinted;
  // Stops at the first copy that does not end kPrinted. Run passes more than one copy only for a
  // file it opened itself, which it can seek back to.
  for (uint32_t c = 1; c <= copies && end == JobEnd::kPrinted; ++c) {
    if (c > 1 && lseek(fd, 0, SEEK_SET) != 0) {
      m_report.Log(LogLevel::kError, std::string("Cannot read the job again: ") + strerror(errno));
      return JobEnd::kFailed;
    }
    // The copy counter is sent only when there is more than one copy.
    if (m_monitor && copies > 1) m_monitor->Event(smon::MSG_PRINT_ONE_COPY, c);
    end = Copy(fd);
  }
  return end;
}

// Shows offline and tells the monitor: value 1 while the printer is away, 0 once it is back. m_cmd
// then waits for the USB printer to return. If the wait fails, the result is kStop when a stop was
// requested, otherwise kRetry, which gives the job back to the spooler. Only m_data is reopened
// here.
Job::Next Job::Relink() {
  static constexpr Reason kOffline = Reason::kOffline;
  ShowReason(&kOffline);
  m_report.SetMessage("The printer went away; waiting for it to come back");
  if (m_monitor) m_monitor->Event(smon::MSG_RELINK_USB, 1);
  if (!m_cmd.WaitRelinkUsb(true, 0)) {
    if (StopRequested()) return Next::kStop;
    m_report.Log(LogLevel::kError, "The printer did not come back");
    return Next::kRetry;
  }
  if (m_data.ReOpenUsb() != kOpenOk) return Next::kRetry;
  if (m_monitor) m_monitor->Event(smon::MSG_RELINK_USB, 0);
  ShowReason(nullptr);
  m_report.SetMessage("Printing");
  return Next::kGoOn;
}

Job::Next Job::OnError(uint32_t code) {
  const Reason reason = ReasonOfError(code);
  std::string text;
  // The message text comes from the catalogue for this model. Without one, the code is shown as
  // "Printer error (0x8000)".
  if (auto e = LookupError(Program::kMonitor, m_status.m_dwModelSN, code)) text = e->message;
  char hex[32];
  snprintf(hex, sizeof hex, "0x%X", code);
  ShowReason(&reason);
  m_report.SetMessage((text.empty() ? std::string("Printer error") : text) + " (" + hex + ")");
  if (m_monitor) {
    // -1 (nobody answered) and any option other than 0 fall through to waiting for the printer.
    const int64_t choice = m_monitor->Error(code);
    // Option 0 is "Cancel printing"; the others go on once the printer is ready.
    if (choice == 0) {
      m_report.SetMessage("Job cancelled at the printer's error");
      return Next::kCancel;
    }
  }
  // Go on once the printer says it is ready again.
  for (;;) {
    if (StopRequested()) return Next::kStop;
    uint32_t again = 0;
    const uint32_t st = Status(&again);
    if (IsTransferFailure(st, again)) return Relink();
    if (st != kStatusStop) break;
    if (again != code) {
      code = again;
      const Reason now = ReasonOfError(code);
      ShowReason(&now);
    }
    TheClock().SleepMs(m_s.errorPollMs);
  }
  ShowReason(nullptr);
  m_report.SetMessage("Printing");
  return Next::kGoOn;
}

// Performs one status read and routes its result. Any status other than stop clears a reason still
// shown and puts back "Printing".
Job::Next Job::Watch() {
  uint32_t code = 0;
  const uint32_t st = Status(&code);
  if (IsTransferFailure(st, code)) return Relink();
  if (st == kStatusStop) return OnError(code);
  if (m_reasons) {
    ShowReason(nullptr);
    m_report.SetMessage("Printing");
  }
  return Next::kGoOn;
}

// Writes until all n bytes are taken. The I/O right is held only around each write call. Progress
// comes from `written` even when a write fails, so the next pass starts at the first byte not
// taken. Failing to get the right counts as the printer having gone.
Job::Next Job::WriteBlock(const uint8_t* data, size_t n) {
  size_t off = 0;
  while (off < n) {
    if (!m_data.WaitIORight()) return Relink();
    uint32_t written = 0;
    const uint64_t t0 = MonotonicMs();
    const uint8_t rc = m_data.WriteData(data + off, static_cast<uint32_t>(n - off), &written);
    // A write that took nothing and returned within half of writeStallMs (under 1000 ms with the
    // default 2000) counts as refused, not stalled.
    const bool refused = written == 0 && MonotonicMs() - t0 < m_s.writeStallMs / 2;
    m_data.ReleaseIORight();
    off += written;
    m_sent += written;
    if (rc == kRcWritten && off == n) break;
    // A stall or a broken pipe: the status says which.
    if (Next w = Watch(); w != Next::kGoOn) return w;
    if (StopRequested()) return Next::kStop;
    // Refused at once while the printer answers: only the data connection is broken. A stall is
    // left alone, since a new connection would drop what the printer holds of the old one.
    if ((refused || !m_data.IsOpen()) && m_data.ReOpenUsb() != kOpenOk) {
      // If the data link cannot be reopened, the job waits for the printer itself. A kGoOn from
      // Relink lets the loop write the rest of the block.
      if (Next r = Relink(); r != Next::kGoOn) return r;
    }
  }
  // Reads the status only once statusEveryMs has passed since the last read. With 1000 ms and a
  // block every 300 ms, that is every fourth block.
  if (MonotonicMs() - m_lastStatus >= m_s.statusEveryMs) return Watch();
  return Next::kGoOn;
}

JobEnd Job::EndOf(Next n) {
  switch (n) {
    case Next::kCancel:
      return JobEnd::kCancelled;
    case Next::kRetry:
      return JobEnd::kRetry;
    case Next::kStop:
      return JobEnd::kStopped;
    case Next::kGoOn:
      break;
  }
  return JobEnd::kPrinted;
}

// Reads the status before the first byte, so an error that is already there is waited out before
// sending. The buffer has blockBytes, which Run also sets as the link's largest transfer, so each
// block fits in one write.
JobEnd Job::Copy(int fd) {
  if (Next w = Watch(); w != Next::kGoOn) return EndOf(w);
  std::vector<uint8_t> buf(m_s.blockBytes);
  for (;;) {
    if (StopRequested()) return JobEnd::kStopped;
    ssize_t k = ReadInput(fd, buf.data(), buf.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      m_report.Log(LogLevel::kError, std::string("Cannot read the job: ") + strerror(errno));
      return JobEnd::kFailed;
    }
    if (k == 0) break;
    if (Next w = WriteBlock(buf.data(), static_cast<size_t>(k)); w != Next::kGoOn) return EndOf(w);
    m_report.Progress(Progress());
  }
  m_report.Log(LogLevel::kDebug, std::to_string(m_sent) + " bytes sent");
  // Set at the end of each copy.
  m_report.SetMessage("Ready to print");
  return JobEnd::kPrinted;
}

// A cancel request also ends the job's waits for the I/O right.
class LockWaitsEndWith {
 public:
  // Gives this thread the cancel flag only while Run lasts. The destructor takes it away, so a
  // later job on the same thread never sees this job's flag.
  explicit LockWaitsEndWith(const JobCancel* c) {
    EndLockWaitsOnThisThreadWhen(c ? c->Flag() : nullptr);
  }
  ~LockWaitsEndWith() { EndLockWaitsOnThisThreadWhen(nullptr); }
  LockWaitsEndWith(const LockWaitsEndWith&) = delete;
  LockWaitsEndWith& operator=(const LockWaitsEndWith&) = delete;
};

// Ended is called exactly once on each way out. A file is opened here only when no descriptor is
// given, and UniqueFd closes it on return. A caller's descriptor is never closed.
JobEnd Job::Run(const JobInput& input) {
  const LockWaitsEndWith lockWaits(m_external);
  UniqueFd owned;
  int fd = input.fd;
  if (fd < 0) {
    owned.reset(open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned) {
      const std::string why = "Cannot open the job's file: " + std::string(strerror(errno));
      m_report.Log(LogLevel::kError, why);
      m_report.Ended(JobEnd::kFailed, why);
      return JobEnd::kFailed;
    }
    fd = owned.get();
  }
  // The write timeout is writeStallMs, so a stalled write returns and WriteBlock can read the
  // status.
  m_data.SetTimeOut(5000, m_s.writeStallMs);
  m_status.SetTimeOut(5000, 5000);
  m_data.m_dwMaxTransfer = m_s.blockBytes;
  // Binds the command layer to the status link before the first Status call.
  m_cmd.SetLink(&m_status);
  m_cmd.SetDeviceInfo(kJobPageCount, kJobPageTimeSec, &m_cancel, &m_relinked);
  if (!Open()) {
    const bool stopped = StopRequested();
    if (!stopped) m_report.Log(LogLevel::kError, "The printer is not available");
    ClearReasons();
    // A printer that cannot be found gives kRetry, so the spooler tries the job again later.
    const JobEnd end = stopped ? JobEnd::kStopped : JobEnd::kRetry;
    m_report.Ended(end, stopped ? "stopped" : "The printer is not available");
    return end;
  }
  // Clears the offline reason left by earlier attempts in Open.
  ShowReason(nullptr);
  PrinterFacts facts;
  // Only the model is known here. The firmware version and print count stay unset.
  facts.model = m_status.m_dwModelSN;
  m_report.Facts(facts);
  if (m_monitor) {
    m_monitor->Begin(m_status.m_dwModelSN,
                     m_s.uri.network ? std::string() : m_status.m_szSymbolicLink);
    m_monitor->Event(smon::MSG_DEVICE_STATUS, kStatePrinting);
  }
  m_report.SetMessage("Printing");
  // A descriptor is sent once, whatever copies says.
  const JobEnd end = Copies(fd, input.fd < 0 ? input.copies : 1);
  ReportPages(true);
  // A drain still pending is answered true only if the job printed.
  if (m_s.drain && m_s.drain->Pending()) m_s.drain->Answer(end == JobEnd::kPrinted);
  if (m_monitor) m_monitor->End();
  m_data.CloseUsb();
  m_status.CloseUsb();
  // Reasons are cleared before Ended, so Ended stays the last call to the reporter.
  ClearReasons();
  m_report.Ended(end, {});
  return end;
}

}  // namespace

// kOther, and any value outside the enum, give "other".
const char* ReasonKeyword(Reason r) {
  switch (r) {
    case Reason::kOffline:
      return "offline";
    case Reason::kMediaEmpty:
      return "media-empty";
    case Reason::kMediaJam:
      return "media-jam";
    case Reason::kDoorOpen:
      return "door-open";
    case Reason::kMarkerSupplyEmpty:
      return "marker-supply-empty";
    case Reason::kMarkerSupplyMissing:
      return "marker-supply-missing";
    case Reason::kOutputTrayMissing:
      return "output-tray-missing";
    case Reason::kOutputAreaFull:
      return "output-area-full";
    case Reason::kInputTrayMissing:
      return "input-tray-missing";
    case Reason::kOther:
      break;
  }
  return "other";
}

const char* ReasonSeverity(Reason r) {
  return r == Reason::kOffline ? "report" : "error";
}

// Compares exact codes only. For example, 0x30000 gives kMediaJam, and 0x30001, which is not in
// the table, gives kOther.
Reason ReasonOfError(uint32_t errorCode) {
  for (const ErrorReason& e : kErrorReasons)
    if (e.code == errorCode) return e.reason;
  return Reason::kOther;
}

JobEnd RunPrintJob(const PrintJobSettings& settings, const JobInput& input, JobReporter& reporter,
                   JobMonitor* monitor, const JobCancel* cancel) {
  // A new Job for each call, so calls share no state.
  Job job(settings, reporter, monitor, cancel);
  return job.Run(input);
}

}  // namespace kovo::print
