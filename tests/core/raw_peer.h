#pragma once
// A printer at the other end of a real socket whose bytes the test writes and reads itself:
// answers are queued before the command runs, and what the host sent is read back afterwards.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "usblink/transport.h"

namespace kovo::test {

class RawPeerBackend final : public Backend {
 public:
  ~RawPeerBackend() override {
    if (m_peer >= 0) close(m_peer);
  }
  const char* Name() const override { return "rawpeer"; }
  std::vector<DeviceEntry> Enumerate() override { return {}; }
  std::unique_ptr<Pipe> Open(const std::string&, bool, int* err) override {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      *err = errno;
      return nullptr;
    }
    if (m_peer >= 0) close(m_peer);
    m_peer = sv[1];
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    fcntl(m_peer, F_SETFL, fcntl(m_peer, F_GETFL) | O_NONBLOCK);
    ++opens;
    return MakeSocketPipe(sv[0]);
  }
  std::unique_ptr<DeviceWatch> Watch(DeviceEvents) override { return nullptr; }

  void Answer(const std::vector<uint8_t>& bytes) {
    ssize_t n = write(m_peer, bytes.data(), bytes.size());
    (void)n;
  }
  // Everything the host has written so far.
  std::vector<uint8_t> Sent() {
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = read(m_peer, buf, sizeof(buf));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void Hangup() {
    close(m_peer);
    m_peer = -1;
  }
  int opens = 0;

 private:
  int m_peer = -1;
};

inline constexpr const char* kTestPath =
    "\\\\?\\usb#vid_2e7a&pid_4101#TEST01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

}  // namespace kovo::test
