#pragma once
// Process measurements shared by the benchmarks.

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Keeps this process, and the peers it starts afterwards, on the CPU it runs on, unless
// KOVO_BENCH_UNPINNED is set; says which on standard output. Where the scheduler puts a peer costs
// an idle CPU's wake-up on each round trip, tens of microseconds on small virtual machines, and it
// lands on one contender or the other by chance. On one CPU both pay the same switches, and a
// ratio of round trips is the code's own cost.
inline bool PinPeersToOneCpu() {
  const bool pin = std::getenv("KOVO_BENCH_UNPINNED") == nullptr;
  if (pin) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(std::max(0, sched_getcpu())), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
  }
  std::printf("peers %s\n", pin ? "pinned to one CPU" : "unpinned");
  return pin;
}

}  // namespace kovo::bench
