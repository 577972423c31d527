// Firmware update cost with the time scale at 0 (only the protocol work remains):
//  1. a full silent update of one emulated printer: wall and CPU time;
//  2. plug-and-burn plans on 32 emulated printers at once against one: wall time
//     (target: 32 at once within 1.5x of one) and the process's peak memory.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "model/model_table.h"
#include "printersim/printersim.h"
#include "renova/engine/command_line.h"
#include "renova/engine/plug_and_burn_pool.h"

namespace {

constexpr uint32_t kModel = 40;
constexpr size_t kImageSize = 1 << 20;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using kovo::bench::Bound;
using kovo::bench::CpuSeconds;
using kovo::bench::PeakKiB;
using kovo::bench::ReportTarget;

// Renova.ini and a 1 MiB image of version `ver` in `dir`.
void WriteConfig(const std::string& dir, const std::string& ver, bool plugAndBurn) {
  std::ofstream(dir + "/Renova.ini")
      << "[FW_INFO1]\nFwName=fw.bin\nModel=" << kovo::ModelTable::Updater().ShortName(kModel)
      << "\nDelay1=1\nDelay2=1\nPlugAndBurn=" << (plugAndBurn ? 1 : 0) << "\n";
  std::vector<uint8_t> img(kImageSize);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 13);
  auto h = kovo::sim::MakeKvHeader(kovo::ModelTable::Updater().UsbId(kModel) & 0xFFFF, 1, 1, ver);
  std::copy(h.begin(), h.end(), img.begin() + 0x1040);
  std::ofstream(dir + "/fw.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
}

struct Bus {
  std::string dir;
  kovo::sim::Server server;
  explicit Bus(const std::string& root, int printers) {
    static int n = 0;
    dir = root + "/bus" + std::to_string(++n);
    std::filesystem::create_directories(dir);
    setenv("KOVO_SIMBUS", dir.c_str(), 1);
    server.Start(dir);
    for (int i = 0; i < printers; ++i) {
      kovo::sim::PrinterConfig cfg;
      cfg.model = kModel;
      cfg.serial = "B" + std::to_string(1000 + i);
      cfg.fwVersion = "1.00";
      server.AddPrinter(cfg);
    }
  }
};

// Counts the plans' start and end reports, as the window would.
class CountingView : public kovo::RenovaView {};

// Plans on `printers` printers, all at once or one after another.
double PlugAndBurn(const std::string& root, int printers, bool together, int* ok) {
  WriteConfig(root, "2.00", true);
  Bus bus(root, printers);
  CountingView view;
  double t0 = Now();
  {
    kovo::PlugAndBurnPool pool(root, view);
    for (auto* p : bus.server.Printers()) {
      pool.Arrive(p->DevicePath());
      if (!together) pool.JoinAll();
    }
    pool.JoinAll();
    *ok = 0;
    for (bool r : pool.Results()) *ok += r ? 1 : 0;
  }
  return Now() - t0;
}

}  // namespace

int main() {
  setenv("KOVO_TIME_SCALE", "0", 0);  // another scale may be given for comparison
  char tmpl[] = "/tmp/kovo-bench-renova-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  setenv("KOVO_LOCK_DIR", (std::string(root) + "/locks").c_str(), 1);

  // 1. Silent update of one printer.
  {
    WriteConfig(root, "2.00", false);
    Bus bus(root, 1);
    kovo::RenovaCommandLine cl;
    double w0 = Now(), c0 = CpuSeconds();
    uint32_t result = kovo::RunSilentMode(root, cl, nullptr);
    double wall = Now() - w0, cpu = CpuSeconds() - c0;
    std::printf(
        "silent update, 1 printer, 1 MiB image: result %u, wall %.3f s, cpu %.3f s "
        "(no time target: reported)\n",
        result, wall, cpu);
    ReportTarget("silent update result is 11", result == 11 ? 1 : 0, Bound::kAtLeast, 1);
  }

  // 2. Plug-and-burn: one printer, then 32 at once.
  // Medians of five runs: the emulator and the scheduler make single runs noisy.
  auto median = [&](int printers, bool together, int* ok) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) t.push_back(PlugAndBurn(root, printers, together, ok));
    std::sort(t.begin(), t.end());
    return t[2];
  };
  int ok1 = 0, ok32 = 0, okSeq = 0;
  double one = median(1, true, &ok1);
  double many = median(32, true, &ok32);
  double seq = median(32, false, &okSeq);
  std::printf(
      "plug-and-burn, 1 printer: wall %.3f s (%d updated; no target: the reference of the next "
      "line)\n",
      one, ok1);
  std::printf("plug-and-burn, 32 printers at once: wall %.3f s (%d updated), %.2fx of one\n", many,
              ok32, one > 0 ? many / one : 0.0);
  ReportTarget("plug-and-burn, 32 printers at once / one", one > 0 ? many / one : 0.0,
               Bound::kAtMost, 1.5, "x");
  std::printf(
      "plug-and-burn, 32 printers one after another: wall %.3f s (%d updated; no target: "
      "reported)\n",
      seq, okSeq);
  std::printf("peak memory (max RSS): %ld KiB (no target: reported)\n", PeakKiB());
  std::filesystem::remove_all(root);
  return ok1 == 1 && ok32 == 32 && okSeq == 32 ? 0 : 1;
}
