// Firmware update cost:
//  1. a full silent update of one emulated printer with the time scale at 0 (only the protocol
//     work remains): wall and CPU time;
//  2. plug-and-burn on 32 emulated printers at once against one:
//     - at time scale 0, the work: CPU time per printer (target: within 1.5x of one printer
//       alone, which catches work that grows with the number of printers);
//     - at time scale 0.1 (the protocol's waits a tenth of real), the wall time (target: 32 at
//       once within 1.5x of one: the printers do not wait for each other);
//     and the process's peak memory.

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
#include "platform/clock.h"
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

struct Run {
  double wall = 0, cpu = 0;
  int ok = 0;
};

// Plans on `printers` printers, all at once or one after another.
Run PlugAndBurn(const std::string& root, int printers, bool together) {
  WriteConfig(root, "2.00", true);
  Bus bus(root, printers);
  CountingView view;
  Run r;
  const double t0 = Now(), c0 = CpuSeconds();
  {
    kovo::PlugAndBurnPool pool(root, view);
    for (auto* p : bus.server.Printers()) {
      pool.Arrive(p->DevicePath());
      if (!together) pool.JoinAll();
    }
    pool.JoinAll();
    for (bool ok : pool.Results()) r.ok += ok ? 1 : 0;
  }
  r.wall = Now() - t0;
  r.cpu = CpuSeconds() - c0;
  return r;
}

// Medians of five runs: the emulator and the scheduler make single runs noisy.
Run Median(const std::string& root, int printers, bool together) {
  std::vector<Run> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(PlugAndBurn(root, printers, together));
  auto mid = [&](double Run::*f) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(r.*f);
    std::sort(v.begin(), v.end());
    return v[2];
  };
  Run m;
  m.wall = mid(&Run::wall);
  m.cpu = mid(&Run::cpu);
  m.ok = std::min_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
           return a.ok < b.ok;
         })->ok;
  return m;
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

  // 2. Plug-and-burn: the work at time scale 0, then the waits overlapping at 0.1.
  Run one, many, seq, oneScaled, manyScaled;
  {
    kovo::RealClock instant(0);
    kovo::ScopedClock use(&instant);
    one = Median(root, 1, true);
    many = Median(root, 32, true);
    seq = Median(root, 32, false);
  }
  {
    kovo::RealClock tenth(0.1);
    kovo::ScopedClock use(&tenth);
    oneScaled = Median(root, 1, true);
    manyScaled = Median(root, 32, true);
  }
  std::printf("plug-and-burn at time scale 0, 1 printer: wall %.3f s, cpu %.3f s (%d updated)\n",
              one.wall, one.cpu, one.ok);
  std::printf(
      "plug-and-burn at time scale 0, 32 printers at once: wall %.3f s, cpu %.3f s (%d updated)\n",
      many.wall, many.cpu, many.ok);
  const double cpuRatio = one.cpu > 0 ? many.cpu / 32 / one.cpu : 0.0;
  ReportTarget("plug-and-burn CPU per printer, 32 at once / one alone", cpuRatio, Bound::kAtMost,
               1.5, "x");
  std::printf(
      "plug-and-burn at time scale 0, 32 printers one after another: wall %.3f s (%d updated; no "
      "target: reported)\n",
      seq.wall, seq.ok);
  std::printf(
      "plug-and-burn at time scale 0.1, 1 printer: wall %.3f s; 32 at once: wall %.3f s (%d, %d "
      "updated)\n",
      oneScaled.wall, manyScaled.wall, oneScaled.ok, manyScaled.ok);
  ReportTarget("plug-and-burn wall at time scale 0.1, 32 at once / one",
               oneScaled.wall > 0 ? manyScaled.wall / oneScaled.wall : 0.0, Bound::kAtMost, 1.5,
               "x");
  std::printf("peak memory (max RSS): %ld KiB (no target: reported)\n", PeakKiB());
  std::filesystem::remove_all(root);
  return one.ok == 1 && many.ok == 32 && seq.ok == 32 && oneScaled.ok == 1 && manyScaled.ok == 32
             ? 0
             : 1;
}
