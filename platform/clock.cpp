/*
 * Provides time through a Clock interface. RealClock reads the system clocks and scales its
 * sleeps; VirtualClock's time moves only through Advance, under its mutex. TheClock returns the
 * clock installed with SetClock, or else one process-wide RealClock using the KOVO_TIME_SCALE
 * factor read on first use. Local() is built on the virtual WallTime, so it follows whichever
 * clock is in use.
 */
#include "platform/clock.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace kovo {

uint64_t MonotonicMs() {
  using namespace std::chrono;
  // steady_clock does not jump when the wall clock is changed, so differences between calls stay
  // meaningful.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime Clock::Local() {
  int64_t sec = 0, usec = 0;
  WallTime(&sec, &usec);
  time_t t = static_cast<time_t>(sec);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  // struct tm counts years from 1900 and months from 0, so both are shifted to calendar values.
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec};
}

void RealClock::SleepMs(uint32_t ms) {
  // E.g. 500 ms at scale 0.01 sleeps 5 ms (5000 µs); a scale of 0 skips the sleep entirely.
  double scaled = static_cast<double>(ms) * m_scale;
  if (scaled <= 0.0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(scaled * 1000.0)));
}

uint64_t RealClock::NowMs() {
  return MonotonicMs();
}

void RealClock::WallTime(int64_t* sec, int64_t* usec) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  *sec = tv.tv_sec;
  *usec = tv.tv_usec;
}

uint64_t VirtualClock::NowMs() {
  std::lock_guard<std::mutex> lk(m_mu);
  return m_nowMs;
}

void VirtualClock::WallTime(int64_t* sec, int64_t* usec) {
  std::lock_guard<std::mutex> lk(m_mu);
  *sec = m_epoch + static_cast<int64_t>(m_nowMs / 1000);
  *usec = static_cast<int64_t>(m_nowMs % 1000) * 1000;
}

void VirtualClock::Advance(uint64_t ms) {
  std::lock_guard<std::mutex> lk(m_mu);
  m_nowMs += ms;
}

uint64_t VirtualClock::SleptMs() {
  std::lock_guard<std::mutex> lk(m_mu);
  return m_nowMs;
}

double TimeScale() {
  static const double scale = [] {
    const char* s = std::getenv("KOVO_TIME_SCALE");
    if (!s || !*s) return 1.0;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // Rejects text with trailing characters (e.g. "2x"), negatives, NaN and infinity; each falls
    // back to 1.0.
    if (end == s || *end != '\0' || !(v >= 0.0) || !std::isfinite(v)) return 1.0;
    // Beyond this a scaled sleep no longer fits the integer durations it becomes.
    return std::min(v, 1e6);
  }();
  return scale;
}

namespace {
std::atomic<Clock*> g_override{nullptr};
}

Clock& TheClock() {
  // The acquire load pairs with SetClock's release store, so a clock installed on another thread
  // is seen fully built.
  Clock* c = g_override.load(std::memory_order_acquire);
  if (c) return *c;
  // Built once, with the scale as read at that moment.
  static RealClock real(TimeScale());
  return real;
}

void SetClock(Clock* clock) {
  // Passing nullptr returns to the real clock; the pointer is only stored, and nothing here
  // deletes it.
  g_override.store(clock, std::memory_order_release);
}

}  // namespace kovo
