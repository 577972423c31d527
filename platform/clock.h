#pragma once
// One clock for every fixed sleep and wait of the programs, so that tests can run
// protocol waits on a virtual clock and demos can scale them with KOVO_TIME_SCALE.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace kovo {

// Real monotonic milliseconds, never scaled or virtual: for bounds that follow the peer on the
// wire (idle connections, stalled writes), not the protocol's waits.
uint64_t MonotonicMs();

struct LocalTime {
  int year, month, day, hour, minute, second;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // A protocol sleep: scaled by the time scale on the real clock, instant on a virtual one.
  virtual void SleepMs(uint32_t ms) = 0;
  // Monotonic milliseconds; used for clock-based bounds.
  virtual uint64_t NowMs() = 0;
  // Wall-clock seconds and microseconds since the epoch.
  virtual void WallTime(int64_t* sec, int64_t* usec) = 0;
  LocalTime Local();
};

class RealClock final : public Clock {
 public:
  explicit RealClock(double scale) : m_scale(scale) {}
  void SleepMs(uint32_t ms) override;
  uint64_t NowMs() override;
  void WallTime(int64_t* sec, int64_t* usec) override;
  double Scale() const { return m_scale; }

 private:
  double m_scale;
};

// Advances only when someone sleeps on it (or a test calls Advance); never blocks.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t startEpochSec = 1767225600) : m_epoch(startEpochSec) {}
  void SleepMs(uint32_t ms) override { Advance(ms); }
  uint64_t NowMs() override;
  void WallTime(int64_t* sec, int64_t* usec) override;
  void Advance(uint64_t ms);
  // Total of all sleeps so far.
  uint64_t SleptMs();

 private:
  std::mutex m_mu;
  uint64_t m_nowMs = 0;
  int64_t m_epoch;
};

// The process clock: a RealClock with KOVO_TIME_SCALE unless a test installed another.
Clock& TheClock();
// Installs a clock for the current process (nullptr restores the real one). Not thread-safe
// against concurrent TheClock() users; install before starting threads.
void SetClock(Clock* clock);
// KOVO_TIME_SCALE as read at first use (default 1; negative or invalid counts as 1).
double TimeScale();

class ScopedClock {
 public:
  explicit ScopedClock(Clock* c) { SetClock(c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace kovo
