#pragma once
// Process measurements shared by the benchmarks.

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace kovo::bench {

// One line per target, alike in every benchmark, so that a script can list the targets missed:
//   target met: WHAT VALUE (<= LIMIT)     or     target MISSED: WHAT VALUE (>= LIMIT)
// Returns whether it was met; a noisy machine may miss one, so nothing fails on it.
enum class Bound { kAtMost, kAtLeast };
inline bool ReportTarget(const char* what, double value, Bound bound, double limit,
                         const char* unit = "") {
  const bool met = bound == Bound::kAtMost ? value <= limit : value >= limit;
  std::printf("target %s: %s %.3g%s (%s %.3g%s)\n", met ? "met" : "MISSED", what, value, unit,
              bound == Bound::kAtMost ? "<=" : ">=", limit, unit);
  std::fflush(stdout);
  return met;
}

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
