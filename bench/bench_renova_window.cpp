// Plug-and-burn through the updater's window: printers arrive on the virtual bus, the window's
// device notices start one worker each, and every report goes through the window thread.
// 1 against 32 against 128 printers at once, at a time scale where the emulator's burning time
// dominates as it does on real printers. Targets: wall time for 128 within 1.2x of one; memory
// per printer above one printer at most 1 MiB.
// Each count runs in a process of its own, the emulator in another one, so that the peak
// memory reported is the updater's alone.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "localisation/qt_start.h"
#include "model/model_table.h"
#include "printersim/printersim.h"
#include "renova/ui/renova_dlg.h"

namespace {

constexpr uint32_t kModel = 40;
constexpr size_t kImageSize = 256 * 1024;
constexpr uint16_t kBurnSeconds = 60;  // the image header's waiting time

using kovo::bench::Bound;
using kovo::bench::CpuSeconds;
using kovo::bench::PeakKiB;
using kovo::bench::ReportTarget;

void WriteConfig(const std::string& dir) {
  const auto& t = kovo::ModelTable::Updater();
  std::ofstream(dir + "/Renova.ini") << "[FW_INFO1]\nFwName=fw.bin\nModel=" << t.ShortName(kModel)
                                     << "\nDelay1=1\nDelay2=1\nPlugAndBurn=1\n";
  std::vector<uint8_t> img(kImageSize);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 13);
  auto h = kovo::sim::MakeKvHeader(t.UsbId(kModel) & 0xFFFF, 1, kBurnSeconds, "2.00");
  std::copy(h.begin(), h.end(), img.begin() + 0x1040);
  std::ofstream(dir + "/fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

// Lets the window take reports until `done` holds (at most `ms`).
bool Until(const std::function<bool()>& done, int ms = 30000) {
  return kovo::ServeEventsUntil(done, ms);
}

// The emulator in a process of its own: adds `printers` printers when told (a byte on `go`),
// and answers with the number that run 2.00 when told again.
pid_t StartEmulator(const std::string& bus, int printers, int go, int answer) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  kovo::sim::Server server;
  server.Start(bus);
  char c;
  if (read(go, &c, 1) == 1) {
    for (int i = 0; i < printers; ++i) {
      kovo::sim::PrinterConfig cfg;
      cfg.model = kModel;
      cfg.serial = "W" + std::to_string(1000 + i);
      server.AddPrinter(cfg);
    }
  }
  int updated = 0;
  if (read(go, &c, 1) == 1)
    for (auto* p : server.Printers()) updated += p->FwVersion() == "2.00" ? 1 : 0;
  if (write(answer, &updated, sizeof updated) != sizeof updated) _exit(1);
  server.Stop();
  _exit(0);
}

// One count in this process: prints "wall cpu updated peakKiB baseKiB".
int RunOne(const std::string& root, int printers) {
  std::string bus = root + "/bus" + std::to_string(printers);
  std::filesystem::create_directories(bus);
  setenv("KOVO_SIMBUS", bus.c_str(), 1);
  int go[2], answer[2];
  if (pipe(go) != 0 || pipe(answer) != 0) return 1;
  pid_t emu = StartEmulator(bus, printers, go[0], answer[1]);
  int argc = 1;
  char name[] = "bench_renova_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  double wall = 0, cpu = 0;
  long base = 0;
  {
    kovo::RenovaWindowOptions opt;
    opt.exeDir = root;
    kovo::CRenovaDlg w(opt);
    w.Open();
    Until([&] { return w.Idle(); }, 60000);
    base = PeakKiB();  // the window without printers
    double c0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    if (write(go[1], "a", 1) != 1) return 1;
    Until([&] { return w.WorkersStarted() == printers && w.WorkersRunning() == 0; }, 600000);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = CpuSeconds() - c0;
  }
  int updated = 0;
  if (write(go[1], "b", 1) != 1 || read(answer[0], &updated, sizeof updated) != sizeof updated)
    return 1;
  waitpid(emu, nullptr, 0);
  std::printf("%f %f %d %ld %ld\n", wall, cpu, updated, PeakKiB(), base);
  return 0;
}

struct Run {
  double wall = 0, cpu = 0;
  int updated = 0;
  long peak = 0, base = 0;
};

Run Spawn(const char* self, int printers) {
  Run r;
  std::string cmd = std::string(self) + " --run " + std::to_string(printers);
  if (FILE* f = popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%lf %lf %d %ld %ld", &r.wall, &r.cpu, &r.updated, &r.peak, &r.base) != 5)
      r.updated = -1;
    pclose(f);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // 60 s of burning become 12 s, several times the data transfer as on real printers; the
  // protocol's own fixed waits shrink alike.
  setenv("KOVO_TIME_SCALE", "0.2", 0);
  if (argc == 3 && std::string(argv[1]) == "--run")
    return RunOne(getenv("KOVO_BENCH_ROOT"), std::atoi(argv[2]));

  char tmpl[] = "/tmp/kovo-bench-window-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  setenv("KOVO_BENCH_ROOT", root, 1);
  setenv("KOVO_LOCK_DIR", (std::string(root) + "/locks").c_str(), 1);
  setenv("KOVO_LOG_DIR", (std::string(root) + "/log").c_str(), 1);
  WriteConfig(root);

  std::printf("plug-and-burn through the window, %zu KiB image, burning %u s at time scale %s\n",
              kImageSize / 1024, kBurnSeconds, getenv("KOVO_TIME_SCALE"));
  bool allOk = true;
  Run one;
  double cpuPer32 = 0;
  for (int n : {1, 32, 128}) {
    Run r = Spawn(argv[0], n);
    if (n == 1) one = r;
    allOk = allOk && r.updated == n;
    double perPrinter = n > 1 ? static_cast<double>(r.peak - one.peak) / (n - 1) : 0.0;
    std::printf(
        "%3d printers: wall %.2f s (%d updated), %.2fx of one, "
        "cpu %.1f ms per printer, peak memory %ld KiB (window alone %ld KiB)",
        n, r.wall, r.updated, one.wall > 0 ? r.wall / one.wall : 0.0, r.cpu * 1000 / n, r.peak,
        r.base);
    if (n > 1) std::printf(", %.0f KiB per printer above one", perPrinter);
    std::printf("\n");
    if (n == 128)
      ReportTarget("plug-and-burn through the window, 128 printers / one",
                   one.wall > 0 ? r.wall / one.wall : 0.0, Bound::kAtMost, 1.2, "x");
    // The wall time is mostly the printers' burn: the window's own CPU per printer above one is
    // what shows a cost that grows with the number of printers (32 printers are the reference).
    const double cpuPerPrinter = n > 1 ? (r.cpu - one.cpu) / (n - 1) : 0.0;
    if (n == 32) cpuPer32 = cpuPerPrinter;
    if (n == 128)
      ReportTarget("window CPU per printer above one, 128 printers / 32",
                   cpuPer32 > 0 ? cpuPerPrinter / cpuPer32 : 0.0, Bound::kAtMost, 1.5, "x");
    if (n > 1)
      ReportTarget((std::to_string(n) + " printers, memory per printer above one").c_str(),
                   perPrinter, Bound::kAtMost, 1024, " KiB");
  }
  std::filesystem::remove_all(root);
  return allOk ? 0 : 1;
}
