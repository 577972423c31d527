#pragma once
// Process measurements shared by the benchmarks.

#include <sys/resource.h>

#include <ctime>

namespace kovo::bench {

// CPU time of this process, all threads, in seconds.
inline double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Peak resident memory of this process in KiB.
inline long PeakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace kovo::bench
