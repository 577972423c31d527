// Plug-and-burn through the updater's window: printers arrive on the virtual bus, the window's
// device notices start one worker each, and every report goes through the window thread.
// 1 against 32 against 128 printers at once, at a time scale where the emulator's burning time
// dominates as it does on real printers. Target: wall time for 128 within 1.2x of one.
// Reports the process's peak memory and its CPU time per printer (emulator included).

#include <stdlib.h>
#include <sys/resource.h>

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

bool Until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

struct Run {
  double wall = 0, cpu = 0;
  int updated = 0;
};

Run PlugAndBurn(const std::string& root, int printers) {
  static int n = 0;
  std::string bus = root + "/bus" + std::to_string(++n);
  std::filesystem::create_directories(bus);
  setenv("KOVO_SIMBUS", bus.c_str(), 1);
  kovo::sim::Server server;
  server.Start(bus);
  Run r;
  {
    kovo::RenovaWindowOptions opt;
    opt.exeDir = root;
    kovo::CRenovaDlg w(opt);
    w.Open();
    double c0 = CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < printers; ++i) {
      kovo::sim::PrinterConfig cfg;
      cfg.model = kModel;
      cfg.serial = "W" + std::to_string(1000 + i);
      server.AddPrinter(cfg);
    }
    Until([&] { return w.WorkersStarted() == printers && w.WorkersRunning() == 0; }, 600000);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - c0;
  }
  for (auto* p : server.Printers()) r.updated += p->FwVersion() == "2.00" ? 1 : 0;
  server.Stop();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // 60 s of burning become 12 s, several times the data transfer as on real printers; the
  // protocol's own fixed waits shrink alike.
  setenv("KOVO_TIME_SCALE", "0.2", 0);
  char tmpl[] = "/tmp/kovo-bench-window-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  setenv("KOVO_LOCK_DIR", (std::string(root) + "/locks").c_str(), 1);
  setenv("KOVO_LOG_DIR", (std::string(root) + "/log").c_str(), 1);
  WriteConfig(root);
  QApplication app(argc, argv);

  std::printf("plug-and-burn through the window, %zu KiB image, burning %u s at time scale %s\n",
              kImageSize / 1024, kBurnSeconds, getenv("KOVO_TIME_SCALE"));
  bool allOk = true;
  double one = 0;
  for (int n : {1, 32, 128}) {
    Run r = PlugAndBurn(root, n);
    if (n == 1) one = r.wall;
    allOk = allOk && r.updated == n;
    std::printf(
        "%3d printers: wall %.2f s (%d updated), %.2fx of one, "
        "cpu %.1f ms per printer, peak memory %ld KiB\n",
        n, r.wall, r.updated, one > 0 ? r.wall / one : 0.0, r.cpu * 1000 / n, PeakKiB());
    if (n == 128)
      ReportTarget("plug-and-burn through the window, 128 printers / one",
                   one > 0 ? r.wall / one : 0.0, Bound::kAtMost, 1.2, "x");
  }
  std::filesystem::remove_all(root);
  return allOk ? 0 : 1;
}
