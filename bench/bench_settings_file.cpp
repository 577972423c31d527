// The settings dialog's save of the table file list against a hand-edited Renova.ini that names
// one table key many times over: the time per line must stay flat as the file grows.
//   bench_settings_file            full run
//   KOVO_BENCH_QUICK=1             a short run (CI)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "localisation/profile.h"
#include "renova/engine/settings_file.h"

namespace {

using Steady = std::chrono::steady_clock;

// Seconds to read a file of `lines` duplicate table lines, write a three-row list and save it.
double SaveSeconds(const std::string& path, int lines) {
  std::string text = "[FW_INFO1]\r\nModel=P-290\r\n";
  for (int i = 0; i < lines; ++i) text += "TableFile" + std::to_string(1 + i % 3) + "=t.bin,x\r\n";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::vector<kovo::TableFileEntry> rows{{"a.bin", "A"}, {"b.bin", "B"}, {"c.bin", "C"}};
  const auto start = Steady::now();
  const bool ok = kovo::WriteTableFiles("FW_INFO1", rows, path);
  const double s = std::chrono::duration<double>(Steady::now() - start).count();
  if (!ok || kovo::ReadTableFiles("FW_INFO1", path).size() != 3) {
    std::fprintf(stderr, "the save failed\n");
    std::exit(1);
  }
  return s;
}

}  // namespace

int main() {
  const bool quick = std::getenv("KOVO_BENCH_QUICK") != nullptr;
  char dir[] = "/tmp/kovo-bench-ini-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/Renova.ini";
  const int small = quick ? 4000 : 16000;
  const double a = SaveSeconds(path, small);
  const double b = SaveSeconds(path, 4 * small);
  std::printf(
      "table list save: %d duplicate lines %.4f s, %d lines %.4f s; growth %.1fx for 4x the "
      "lines\n",
      small, a, 4 * small, b, a > 0 ? b / a : 0.0);
  // Linear: a quadratic save would grow 16x.
  kovo::bench::ReportTarget("table list save, growth for 4x the lines", a > 0 ? b / a : 0.0,
                            kovo::bench::Bound::kAtMost, 6.0, "x");
  unlink(path.c_str());
  rmdir(dir);
  return 0;
}
