#pragma once
// Loopback helpers for the network link's tests: raw peers that refuse, stall or hang up, and
// spare loopback addresses (127.x.y.z) so fixed printer ports can be served without clashing
// with other tests on the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "printersim/printersim.h"

namespace kovo::test {

// A listening socket on 127.0.0.1 (port 0 picks one); backlog as given.
class RawListener {
 public:
  explicit RawListener(int backlog = 8, const std::string& addr = "127.0.0.1", uint16_t port = 0) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t len = sizeof(sa);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(m_fd, backlog) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    m_port = ntohs(sa.sin_port);
  }
  ~RawListener() {
    if (m_fd >= 0) close(m_fd);
  }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  bool Ok() const { return m_fd >= 0; }
  uint16_t Port() const { return m_port; }
  // The next queued connection (the link's connect has completed in the backlog already).
  int Accept() { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A port on 127.0.0.1 that nobody listens on (bound, never listened, then released).
inline uint16_t ClosedLoopbackPort() {
  RawListener l(0);
  return l.Port();  // closed again when l goes: nothing listens there now
}

// A spare loopback address for a printer that must listen on a fixed port.
inline std::string SpareLoopbackAddress(int salt) {
  const unsigned v =
      static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(salt) * 104729u;
  return "127." + std::to_string(1 + v % 250) + "." + std::to_string((v / 250) % 256) + "." +
         std::to_string(2 + (v / 64000) % 250);
}

// An emulated network printer on a fixed port of a spare loopback address.
inline sim::Printer* AddNetPrinterOnPort(sim::Server& server, uint32_t model, uint16_t port,
                                         std::string* addr) {
  sim::PrinterConfig cfg;
  cfg.model = model;
  cfg.serial = "NET" + std::to_string(model);
  for (int salt = 0; salt < 20; ++salt) {
    *addr = SpareLoopbackAddress(salt + static_cast<int>(port));
    if (sim::Printer* p = server.AddTcpPrinter(cfg, *addr, port)) return p;
  }
  return nullptr;
}

}  // namespace kovo::test
