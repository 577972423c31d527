// kovo: the CUPS backend of Kovo printers. Without arguments it lists the attached printers;
// with CUPS's job arguments it carries the job to the printer named by DEVICE_URI.

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cupsdriver/device_uri.h"
#include "cupsdriver/list.h"
#include "cupsdriver/ppd_info.h"
#include "cupsdriver/print_job.h"
#include "cupsdriver/relay.h"
#include "model/model_table.h"

using namespace kovo::cups;

namespace {

// How long a job waits for the user's monitor before it prints without one.
constexpr int kMonitorWaitMs = 15000;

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
    return kBackendOk;
  }
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return kBackendFailed;
  }
  const char* env = getenv("DEVICE_URI");
  const std::string uriText = env ? env : argv[0];
  JobSettings settings;
  if (!ParseDeviceUri(uriText, &settings.uri)) {
    fprintf(stderr, "ERROR: Unusable kovo device URI: %s\n", uriText.c_str());
    return kBackendFailed;
  }
  const char* ppd = getenv("PPD");
  const QueueSettings queue = ReadQueueSettings(ppd ? ppd : "", argv[5]);
  settings.model = kovo::ModelTable::Monitor().ModelByFullNameNoCase(queue.nickName);
  if (settings.model == 0 && !settings.uri.network)
    settings.model = kovo::ModelTable::Monitor().ModelByShortName(settings.uri.model);

  int fd = 0;
  if (argc == 7) {
    fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror("ERROR: Cannot open the job's file");
      return kBackendFailed;
    }
  }
  auto out = [](const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); };

  JobInfo job;
  job.jobId = static_cast<uint32_t>(atoi(argv[1]));
  job.user = argv[2];
  job.title = argv[3];
  job.copies = atoi(argv[4]) > 0 ? atoi(argv[4]) : 1;
  const char* printer = getenv("PRINTER");
  job.queue = printer ? printer : "";
  job.port = uriText;
  job.errorMode = queue.errorMode;
  job.otherJobsWaiting = [q = job.queue, u = job.user, id = atoi(argv[1])] {
    return OtherJobsWaiting(q, u, id);
  };
  std::string ext = queue.modelExt;
  if (ext.empty() && settings.model) ext = kovo::ModelTable::Monitor().ExtCode(settings.model);
  RelayMonitor monitor(job, settings.uri);
  const bool withMonitor = !job.queue.empty() && monitor.Start(ext, kMonitorWaitMs);
  if (!withMonitor) out("DEBUG: printing without a status monitor");
  return RunPrintJob(settings, fd, withMonitor ? &monitor : nullptr, out);
}
