/*
 * Fills a buffer by looping over poll and recv, and drains one by looping over send. A signal
 * interruption is retried, and every other outcome becomes a ReadResult or false.
 */
#include "statusmon/engine/stream_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/clock.h"

namespace kovo::smon {

ReadResult ReadFull(int fd, uint8_t* buf, size_t n, const ReadWaits& waits) {
  // A deadline of 0 means no overall limit; it is only read when totalMs is not negative.
  const uint64_t deadline = waits.totalMs >= 0 ? MonotonicMs() + uint64_t(waits.totalMs) : 0;
  size_t got = 0;
  while (got < n) {
    int wait = got == 0 ? waits.firstMs : waits.nextMs;
    if (waits.totalMs >= 0) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) return ReadResult::kTimeout;
      const int left = static_cast<int>(deadline - now);
      // The wait is capped by the time left: with firstMs 500 and 200 ms left it waits 200, and a
      // wait of -1 becomes the full 200.
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // Without a limit the read itself waits: one system call less on every request.
    if (wait >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ReadResult::kFailed;
      if (ready == 0) return ReadResult::kTimeout;
    }
    // A short recv only advances got; the next pass waits up to nextMs for more.
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0) {
      return ReadResult::kClosed;
    } else if (errno != EINTR) {
      return ReadResult::kFailed;
    }
  }
  return ReadResult::kOk;
}

bool WriteFull(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = send(fd, buf, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A send that returns 0 is treated like an error, so the loop cannot spin without progress.
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace kovo::smon
