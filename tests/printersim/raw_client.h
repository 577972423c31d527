/*
 * Connects a Unix stream socket to a printer's path and writes or reads raw bytes, with poll
 * timeouts, so tests can send partial, padded or unframed data. Frame builds a request: byte 0xA5,
 * then a length covering the flags, the command and the parameters. ReadFramed reads answers by
 * the same length rule. SpcRequest builds the alternative set's request: command and data length,
 * both low byte first.
 */
#pragma once
// A bare socket client for the wire details a command object never produces.

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kovo::test {

using Bytes = std::vector<uint8_t>;

class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied into the zeroed address, so the path stays
    // terminated. Longer paths are cut.
    memcpy(sa.sun_path, path.c_str(), std::min(path.size() + 1, sizeof sa.sun_path - 1));
    // If the connection fails, m_fd becomes -1, ok() reports false, and the later calls fail on
    // that descriptor.
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~RawClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  bool Write(const Bytes& b) {
    return send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // Reads up to n bytes, waiting at most timeoutMs for each piece.
  Bytes Read(size_t n, int timeoutMs = 1000) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      uint8_t buf[4096];
      // Never asks for more than is still missing, so the bytes of a following answer stay in the
      // socket.
      ssize_t r = recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // One framed answer: header, then the announced payload.
  Bytes ReadFramed(int timeoutMs = 1000) {
    Bytes h = Read(6, timeoutMs);
    if (h.size() < 6) return h;
    // The length counts from byte 3 on. A status answer with length 6 gives 6 header bytes + 3
    // payload bytes = 9.
    size_t len = static_cast<size_t>(h[1] << 8 | h[2]);
    Bytes pl = Read(len >= 3 ? len - 3 : 0, timeoutMs);
    h.insert(h.end(), pl.begin(), pl.end());
    return h;
  }
  // Waits until the printer has taken every byte written so far.
  bool WaitDrained(int timeoutMs = 1000) {
    for (int i = 0; i < timeoutMs; ++i) {
      int queued = 0;
      // SIOCOUTQ reports the bytes not yet taken from the send queue. Polling runs timeoutMs times
      // with 1 ms sleeps.
      if (ioctl(m_fd, SIOCOUTQ, &queued) == 0 && queued == 0) return true;
      usleep(1000);
    }
    return false;
  }
  bool WaitReadable(int timeoutMs = 1000) {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
  }
  bool Quiet(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }

 private:
  int m_fd = -1;
};

inline Bytes Frame(uint16_t cmd, const Bytes& params = {}, uint8_t flags = 0x50) {
  // For example, Frame(0x8407, {0x10, 0x77}) gives A5 00 05 50 84 07 10 77.
  uint16_t len = static_cast<uint16_t>(params.size() + 3);
  Bytes f = {0xA5,  static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
             flags, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)};
  f.insert(f.end(), params.begin(), params.end());
  return f;
}

inline Bytes SpcRequest(uint16_t cmd, const Bytes& data = {}) {
  Bytes f = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8),
             static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace kovo::test
