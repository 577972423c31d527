// A print job through the backend `kovo` against the same bytes written by a bare loop over the
// same link to the same emulated printer, in alternating rounds.
//   bench_backend            50 MB, 15 rounds each
//   KOVO_BENCH_QUICK=1       50 MB, 5 rounds each (CI)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "printersim/printersim.h"
#include "usblink/usb_link.h"

namespace {

using Steady = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's order alone; an even count averages
// the two middle values, e.g. {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Until the printer has taken every byte: both ways end when the printer has the job.
bool WaitReceived(kovo::sim::Printer* p, uint64_t bytes) {
  // 60000 polls 200 microseconds apart allow about 12 seconds before the round counts as failed.
  for (int i = 0; i < 60000; ++i) {
    if (p->PrintData().bytes >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

double ThroughBackend(kovo::sim::Printer* p, const std::string& file, uint64_t bytes) {
  p->ClearPrintData();
  const auto t0 = Steady::now();
  // The child runs the backend as its own program, with the device URI in DEVICE_URI and arguments
  // in the CUPS backend order, ending with the job file; its standard error goes to /dev/null.
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DEVICE_URI", "kovo://usb/P-450?serial=BENCH1", 1);
    unsetenv("PRINTER");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(KOVO_BACKEND_PATH, "kovo", "1", "bench", "bench", "1", "", file.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails; the parent then sees exit status 127 and the round returns -1.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // The time covers the process start, the whole job and the wait until the printer has counted
  // every byte; a signal, a nonzero exit or missing bytes gives -1.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || !WaitReceived(p, bytes)) return -1;
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

double BareLoop(kovo::sim::Printer* p, const std::string& file, uint64_t bytes) {
  p->ClearPrintData();
  // The clock starts before the link opens, so opening counts here as the backend's start counts
  // on the other side.
  const auto t0 = Steady::now();
  kovo::CUsbLink link;
  if (link.OpenUsbByLink(p->DevicePath()) != kovo::kOpenOk) return -1;
  const int fd = open(file.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(0x10000);
  for (;;) {
    const ssize_t k = read(fd, buf.data(), buf.size());
    if (k <= 0) break;
    uint32_t done = 0;
    // Each 64 KiB chunk is written between WaitIORight and ReleaseIORight.
    link.WaitIORight();
    link.WriteData(buf.data(), static_cast<uint32_t>(k), &done);
    link.ReleaseIORight();
  }
  close(fd);
  link.CloseUsb();
  // Closing the link does not mean the printer holds every byte, so this waits as the backend path
  // does.
  if (!WaitReceived(p, bytes)) return -1;
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

}  // namespace

int main() {
  const bool quick = std::getenv("KOVO_BENCH_QUICK") != nullptr;
  // The same 50 MB either way: a smaller job would weigh the program's start against it.
  const uint64_t size = 50000000;
  const int rounds = quick ? 5 : 15;
  // The bus and lock directories are set before the server starts and before any fork, so the
  // forked backend inherits them.
  char dir[] = "/tmp/kovo-bench-backend-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("KOVO_SIMBUS", (std::string(dir) + "/bus").c_str(), 1);
  setenv("KOVO_LOCK_DIR", (std::string(dir) + "/lock").c_str(), 1);
  const std::string file = std::string(dir) + "/job.bin";
  {
    // 50 pages of 1,000,000 bytes, each ending in a form feed: 50 × 1,000,000 = 50,000,000 bytes
    // in the file.
    std::vector<char> page(size / 50, 'p');
    page.back() = '\f';
    FILE* f = fopen(file.c_str(), "wb");
    for (int i = 0; i < 50; ++i) fwrite(page.data(), 1, page.size(), f);
    fclose(f);
  }
  // The count of bytes actually written, which is size rounded down to a multiple of 50.
  const uint64_t bytes = size / 50 * 50;
  kovo::sim::Server server;
  if (!server.Start(std::string(dir) + "/bus")) return 1;
  kovo::sim::PrinterConfig cfg;
  cfg.model = 40;
  // This serial is the one named in the backend's DEVICE_URI.
  cfg.serial = "BENCH1";
  kovo::sim::Printer* p = server.AddPrinter(cfg);
  if (!p) return 1;

  std::vector<double> backend, bare;
  // Each round runs the backend and then the bare loop, so slow moments of the machine fall on
  // both.
  for (int i = 0; i < rounds; ++i) {
    backend.push_back(ThroughBackend(p, file, bytes));
    bare.push_back(BareLoop(p, file, bytes));
    if (backend.back() < 0 || bare.back() < 0) {
      std::fprintf(stderr, "bench_backend: a round failed\n");
      return 1;
    }
  }
  // The ratio is only printed; the exit status does not depend on it.
  const double ratio = Median(backend) / Median(bare);
  std::printf(
      "print job of %.0f MB: through the backend %.3f s, bare loop over the same link %.3f s "
      "(medians of %d alternating rounds); ratio %.2f (target <= 1.20)\n",
      static_cast<double>(bytes) / 1e6, Median(backend), Median(bare), rounds, ratio);
  server.Stop();
  std::string rm = std::string("rm -rf ") + dir;
  return std::system(rm.c_str()) == 0 ? 0 : 0;
}
