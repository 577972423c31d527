/*
 * Copies a job from a file descriptor to one printer over two links to the same device: one
 * carries only print data, the other only the status exchanges of a command object. Run opens both
 * links, and Copy reads blocks and hands each to WriteBlock, which writes under the data link's
 * I/O right. On a short or failed write, WriteBlock reads status through Watch, which sends a
 * stopped printer to OnError and a lost link to Relink. Each of these returns go on, cancel or
 * retry, which Copy maps to a CUPS exit status.
 */
#include "cupsdriver/print_job.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "model/model_table.h"
#include "platform/clock.h"
#include "protocol/catalogue/error_catalogue.h"
#include "protocol/velcmd.h"
#include "statusmon/engine/messages.h"
#include "statusmon/engine/spooler.h"
#include "usblink/usb_link.h"

namespace kovo::cups {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares the URI's serial with each enumerated device's instance name, ignoring case. An empty
// result means no such printer is attached.
std::string FindAttached(const std::string& serial) {
  const std::string wanted = Lower(serial);
  for (const DeviceEntry& e : DefaultBackend().Enumerate())
    if (Lower(DeviceInstance(e.path)) == wanted) return e.path;
  return {};
}

// Device error codes are catalogue codes; one-byte codes are transfer failures.
// The monitor's "Printing..." state.
constexpr int64_t kStatePrinting = 1024;

// Watch and OnError's wait both use this to choose Relink rather than error handling.
bool IsTransferFailure(uint32_t status, uint32_t code) {
  return status == kRcNoLink || (status == kStatusStop && code < 0x100);
}

class Job {
 public:
  Job(const JobSettings& s, JobMonitor* m, const CupsLine& out)
      : m_s(s), m_monitor(m), m_out(out), m_cmd(Program::kMonitor) {}

  int Run(int fd);

 private:
  enum class Next { kGoOn, kCancel, kRetry };

  bool Open();
  Next WriteBlock(const uint8_t* data, size_t n);
  Next Watch();
  int Copy(int fd);
  Next Relink();
  Next OnError(uint32_t code);
  uint32_t Status(uint32_t* code);
  void SetReason(const char* reason);

  JobSettings m_s;
  JobMonitor* m_monitor;
  CupsLine m_out;
  CUsbLink m_data;    // print data only
  CUsbLink m_status;  // status exchanges, so that they never land inside the print data
  CVelCmd m_cmd;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_relinked{false};
  const char* m_reason = nullptr;
  uint64_t m_lastStatus = 0;
};

// At most one reason is raised at a time. Going from media-empty-error to nullptr prints only
// "STATE: -media-empty-error", and setting the same pointer again prints nothing. Pointers are
// compared, not text.
void Job::SetReason(const char* reason) {
  if (m_reason == reason) return;
  if (m_reason) m_out(std::string("STATE: -") + m_reason);
  if (reason) m_out(std::string("STATE: +") + reason);
  m_reason = reason;
}

bool Job::Open() {
  Clock& clock = TheClock();
  if (m_s.uri.network) {
    m_out("INFO: Connecting to printer");
    // Each try opens both connections. On failure, whatever did open is closed so the next try
    // starts clean. Tries are errorPollMs x 5 apart, so the defaults give 12 tries 5000 ms apart,
    // about a minute in all.
    for (uint32_t i = 0; i < m_s.findTries; ++i) {
      if (m_data.OpenTcp(m_s.uri.host, m_s.uri.port) == kOpenOk &&
          m_status.OpenTcp(m_s.uri.host, m_s.uri.port) == kOpenOk) {
        m_data.m_dwModelSN = m_status.m_dwModelSN = m_s.model;
        return true;
      }
      m_data.CloseUsb();
      m_status.CloseUsb();
      SetReason("offline-report");
      clock.SleepMs(m_s.errorPollMs * 5);
    }
    return false;
  }
  for (uint32_t i = 0; i < m_s.findTries; ++i) {
    const std::string path = FindAttached(m_s.uri.serial);
    if (!path.empty() && m_data.OpenUsbByLink(path, ModelTable::Monitor()) == kOpenOk &&
        m_status.OpenUsbByLink(path, ModelTable::Monitor()) == kOpenOk) {
      // Model 0 in the settings keeps whatever model the links found on opening.
      if (m_s.model) m_data.m_dwModelSN = m_status.m_dwModelSN = m_s.model;
      m_out("DEBUG: printer " + path);
      return true;
    }
    m_data.CloseUsb();
    m_status.CloseUsb();
    if (i == 0) m_out("INFO: Waiting for printer to become available");
    SetReason("offline-report");
    clock.SleepMs(m_s.errorPollMs * 5);
  }
  return false;
}

uint32_t Job::Status(uint32_t* code) {
  *code = 0;
  // This timestamp lets WriteBlock space its between-block status reads by statusEveryMs.
  m_lastStatus = MonotonicMs();
  return m_cmd.CheckDeviceStatus(code, {.quiet = true});
}

Job::Next Job::Relink() {
  SetReason("offline-report");
  m_out("INFO: The printer went away; waiting for it to come back");
  if (m_monitor) m_monitor->Event(smon::MSG_RELINK_USB, 1);
  // Relinking succeeds only if the command object sees the device come back and the data link
  // reopens; otherwise the job is given back to CUPS to retry. The monitor hears 1 at the start
  // and 0 only on success.
  if (!m_cmd.WaitRelinkUsb(true, 0)) {
    m_out("ERROR: The printer did not come back");
    return Next::kRetry;
  }
  if (m_data.ReOpenUsb() != kOpenOk) return Next::kRetry;
  if (m_monitor) m_monitor->Event(smon::MSG_RELINK_USB, 0);
  SetReason(nullptr);
  m_out("INFO: Printing");
  return Next::kGoOn;
}

Job::Next Job::OnError(uint32_t code) {
  const char* reason = ReasonOfError(code);
  std::string text;
  if (auto e = LookupError(Program::kMonitor, m_status.m_dwModelSN, code)) text = e->message;
  char hex[32];
  snprintf(hex, sizeof hex, "0x%X", code);
  SetReason(reason);
  m_out("INFO: " + (text.empty() ? std::string("Printer error") : text) + " (" + hex + ")");
  if (m_monitor) {
    // Any choice other than 0, including -1 when nobody was asked, falls through to the wait
    // below.
    const int64_t choice = m_monitor->Error(code);
    // Option 0 is "Cancel printing"; the others go on once the printer is ready.
    if (choice == 0) {
      m_out("INFO: Job cancelled at the printer's error");
      return Next::kCancel;
    }
  }
  // Go on once the printer says it is ready again.
  for (;;) {
    // Polls every errorPollMs while the printer reports stop, and raises the new reason if the
    // error code changes. Any other status ends the wait.
    uint32_t again = 0;
    const uint32_t st = Status(&again);
    if (IsTransferFailure(st, again)) return Relink();
    if (st != kStatusStop) break;
    if (again != code) {
      code = again;
      SetReason(ReasonOfError(code));
    }
    TheClock().SleepMs(m_s.errorPollMs);
  }
  SetReason(nullptr);
  m_out("INFO: Printing");
  return Next::kGoOn;
}

Job::Next Job::Watch() {
  uint32_t code = 0;
  const uint32_t st = Status(&code);
  if (IsTransferFailure(st, code)) return Relink();
  if (st == kStatusStop) return OnError(code);
  if (m_reason) {
    SetReason(nullptr);
    m_out("INFO: Printing");
  }
  return Next::kGoOn;
}

Job::Next Job::WriteBlock(const uint8_t* data, size_t n) {
  size_t off = 0;
  while (off < n) {
    if (!m_data.WaitIORight()) return Relink();
    uint32_t written = 0;
    const uint64_t t0 = MonotonicMs();
    const uint8_t rc = m_data.WriteData(data + off, static_cast<uint32_t>(n - off), &written);
    // A write of zero bytes that returned in under half the stall time counts as refused. With the
    // default 2000 ms, one that returns after 300 ms is refused, and one after 1500 ms is a stall.
    const bool refused = written == 0 && MonotonicMs() - t0 < m_s.writeStallMs / 2;
    m_data.ReleaseIORight();
    off += written;
    // Only a write that finishes the block leaves the loop. A partial write advances off, and the
    // rest is tried again after the status check.
    if (rc == kRcWritten && off == n) break;
    // A stall or a broken pipe: the status says which.
    if (Next w = Watch(); w != Next::kGoOn) return w;
    // Refused at once while the printer answers: only the data connection is broken. A stall is
    // left alone, since a new connection would drop what the printer holds of the old one.
    if ((refused || !m_data.IsOpen()) && m_data.ReOpenUsb() != kOpenOk) {
      // The data link alone could not be reopened, so the whole device is relinked.
      if (Next r = Relink(); r != Next::kGoOn) return r;
    }
  }
  // After a full block, status is read only if statusEveryMs has passed since the last read, so
  // with the 1000 ms default, fast blocks share one read per second.
  if (MonotonicMs() - m_lastStatus >= m_s.statusEveryMs) return Watch();
  return Next::kGoOn;
}

int Job::Run(int fd) {
  m_data.SetTimeOut(5000, m_s.writeStallMs);
  m_status.SetTimeOut(5000, 5000);
  m_data.m_dwMaxTransfer = m_s.blockBytes;
  // Status exchanges go through the command object on the status link only. The cancel and
  // relinked flags are handed to it.
  m_cmd.SetLink(&m_status);
  m_cmd.SetDeviceInfo(4, 5, &m_cancel, &m_relinked);
  if (!Open()) {
    m_out("ERROR: The printer is not available");
    return kBackendRetry;
  }
  SetReason(nullptr);
  if (m_monitor) {
    m_monitor->Begin(m_status.m_dwModelSN,
                     m_s.uri.network ? std::string() : m_status.m_szSymbolicLink);
    m_monitor->Event(smon::MSG_DEVICE_STATUS, kStatePrinting);
  }
  m_out("INFO: Printing");
  const int status = Copy(fd);
  if (m_monitor) m_monitor->End();
  return status;
}

int Job::Copy(int fd) {
  // A status read before the first byte lets an error that is already standing be handled, or
  // cancel the job, before any data is sent.
  if (Watch() == Next::kCancel) return kBackendCancel;
  std::vector<uint8_t> buf(m_s.blockBytes);
  uint64_t total = 0;
  for (;;) {
    // EINTR reads again, any other read error fails the job, and end of file finishes it; total
    // counts only blocks that WriteBlock finished.
    ssize_t k = read(fd, buf.data(), buf.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      m_out(std::string("ERROR: Cannot read the job: ") + strerror(errno));
      return kBackendFailed;
    }
    if (k == 0) break;
    switch (WriteBlock(buf.data(), static_cast<size_t>(k))) {
      case Next::kGoOn:
        break;
      case Next::kCancel:
        return kBackendCancel;
      case Next::kRetry:
        return kBackendRetry;
    }
    total += static_cast<uint64_t>(k);
  }
  m_out("DEBUG: " + std::to_string(total) + " bytes sent");
  m_out("INFO: Ready to print");
  return kBackendOk;
}

}  // namespace

const char* ReasonOfError(uint32_t errorCode) {
  // Maps the code through its printer status to one of four printer-state-reasons keywords. Any
  // status not listed gives other-error.
  switch (PrinterStatusOfError(errorCode)) {
    case kPrinterStatusPaperOut:
      return "media-empty-error";
    case kPrinterStatusPaperJam:
      return "media-jam-error";
    case kPrinterStatusDoorOpen:
      return "door-open-error";
    default:
      return "other-error";
  }
}

int RunPrintJob(const JobSettings& settings, int inputFd, JobMonitor* monitor,
                const CupsLine& out) {
  Job job(settings, monitor, out);
  return job.Run(inputFd);
}

}  // namespace kovo::cups
