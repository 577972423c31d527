// kovo: the CUPS backend of Kovo printers. Without arguments it lists the attached printers;
// with CUPS's job arguments it carries the job to the printer named by DEVICE_URI through the
// print core, and speaks for it in CUPS's backend language.

#include <cups/backend.h>
#include <cups/cups.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cupsdriver/cups_reporter.h"
#include "cupsdriver/job_pages.h"
#include "cupsdriver/list.h"
#include "cupsdriver/ppd_info.h"
#include "cupsdriver/side_channel.h"
#include "model/model_table.h"
#include "platform/lockfile.h"
#include "printcore/print_job.h"
#include "printcore/relay.h"

using namespace kovo::cups;
namespace print = kovo::print;

namespace {

// How long a job waits for the user's monitor before it prints without one.
constexpr int kMonitorWaitMs = 15000;

print::JobCancel g_cancel;

// Cancel-Job and a stopping cupsd send SIGTERM: the job stops at its next block boundary.
void OnTerm(int) {
  g_cancel.Request();
  kovo::EndLockWaits();
}

bool OtherJobsWaiting(const std::string& queue, const std::string& user, int jobId) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  bool waiting = false;
  for (int i = 0; i < n; ++i)
    if (jobs[i].id != jobId && jobs[i].user && user == jobs[i].user) waiting = true;
  cupsFreeJobs(n, jobs);
  return waiting;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stderr, nullptr, _IONBF, 0);
  signal(SIGPIPE, SIG_IGN);
  if (argc == 1) {
    ReportDevices(ListDevices());
    return CUPS_BACKEND_OK;
  }
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  struct sigaction term {};
  term.sa_handler = OnTerm;  // no SA_RESTART: a blocked read or wait returns to look
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);

  const char* env = getenv("DEVICE_URI");
  const std::string uriText = env ? env : argv[0];
  print::PrintJobSettings settings;
  if (!print::ParseDeviceUri(uriText, &settings.uri)) {
    fprintf(stderr, "ERROR: Unusable kovo device URI: %s\n", uriText.c_str());
    return CUPS_BACKEND_FAILED;
  }
  const char* ppd = getenv("PPD");
  const QueueSettings queue = ReadQueueSettings(ppd ? ppd : "", argv[5]);
  settings.model = kovo::ModelTable::Monitor().ModelByFullNameNoCase(queue.nickName);
  if (settings.model == 0 && !settings.uri.network)
    settings.model = kovo::ModelTable::Monitor().ModelByShortName(settings.uri.model);

  // Given a file, the backend makes the copies; a stream from filters holds them already.
  const uint32_t copies = atoi(argv[4]) > 0 ? static_cast<uint32_t>(atoi(argv[4])) : 1;
  const print::JobInput input =
      argc == 7 ? print::JobInput::File(argv[6], copies) : print::JobInput::Descriptor(0);
  const int jobId = atoi(argv[1]);
  if (argc == 6)
    settings.pages = [jobId] {
      const CupsJobPages p = JobPages(jobId);
      return print::PageCount{p.done, p.total};
    };
  SideChannel sideChannel;
  CupsReporter reporter([](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); },
                        &sideChannel);

  print::JobInfo job;
  job.jobId = static_cast<uint32_t>(jobId);
  job.user = argv[2];
  job.title = argv[3];
  // The monitor counts a file's copies; those inside a stream it cannot follow (0: unknown).
  job.copies = argc == 7 || copies == 1 ? static_cast<int>(copies) : 0;
  const char* printer = getenv("PRINTER");
  job.queue = printer ? printer : "";
  job.port = uriText;
  job.errorMode = queue.errorMode;
  job.otherJobsWaiting = [q = job.queue, u = job.user, id = jobId] {
    return OtherJobsWaiting(q, u, id);
  };
  std::string ext = queue.modelExt;
  if (ext.empty() && settings.model) ext = kovo::ModelTable::Monitor().ExtCode(settings.model);
  print::RelayMonitor monitor(job, settings.uri);
  const bool relay = !job.queue.empty() && monitor.Launch(ext);
  // The side channel's thread starts after the relay's fork (a process with threads must not
  // fork) and before the wait for the monitor, so that filters are answered meanwhile.
  sideChannel.SetDeviceId(
      DeviceId(settings.model, settings.uri.network ? std::string() : settings.uri.serial));
  if (sideChannel.Start()) settings.drain = &sideChannel;
  const bool withMonitor = relay && monitor.Await(kMonitorWaitMs);
  if (!withMonitor) reporter.Log(print::LogLevel::kDebug, "printing without a status monitor");
  return CupsExitStatus(
      print::RunPrintJob(settings, input, reporter, withMonitor ? &monitor : nullptr, &g_cancel));
}
