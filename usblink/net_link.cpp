// The network side of CUsbLink: a TCP connection to a network printer, used when m_bUseTcpip
// is set. The codes follow the Winsock numbers the callers and the error texts know.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "usblink/usb_link.h"

namespace kovo {

namespace {

// The Winsock number of a POSIX socket error, so logs and callers see the system's codes.
int SocketErrorCode(int err) {
  switch (err) {
    case 0:
      return 0;
    case EWOULDBLOCK:
    case EINPROGRESS:
    case EALREADY:
      return kWsaWouldBlock;
    case ECONNREFUSED:
      return kWsaConnRefused;
    case ETIMEDOUT:
      return 10060;
    case ENETUNREACH:
      return 10051;
    case EHOSTUNREACH:
      return 10065;
    case ECONNRESET:
      return 10054;
    case EADDRNOTAVAIL:
      return 10049;
    default:
      return 10000 + err;
  }
}

// Waits until fd is ready for `events`, at most timeoutMs (real time: an I/O time-out is never
// scaled); restarts after signals.
bool WaitReady(int fd, short events, uint32_t timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

uint32_t CUsbLink::OpenTcpip() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (m_szIP.empty() || getaddrinfo(m_szIP.c_str(), nullptr, &hints, &found) != 0 || !found)
    return kWsaHostNotFound;
  sockaddr_in sa = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  sa.sin_port = htons(static_cast<uint16_t>(m_nPort));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result = 0;
  bool connected = false;
  if (fd < 0) {
    result = SocketErrorCode(errno);
  } else {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
      connected = true;
    } else {
      result = SocketErrorCode(errno);
      if (result == kWsaWouldBlock && WaitReady(fd, POLLOUT, m_dwTimeOutR)) {
        int soErr = 0;
        socklen_t len = sizeof(soErr);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        result = SocketErrorCode(soErr);
        connected = soErr == 0;
      }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (!connected) {
    int closed = fd >= 0 ? close(fd) : -1;
    m_log.Message(1, "CUsbLink::OpenTcpip(), closesocket() return %d, dwError = %d,\n", closed,
                  result);
    m_socket_fd = -1;
    m_bOpen = false;
    return static_cast<uint32_t>(result);
  }
  m_socket_fd = fd;
  m_bOpen = true;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval tv{static_cast<time_t>(m_dwTimeOutW / 1000),
             static_cast<suseconds_t>((m_dwTimeOutW % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return 0;
}

void CUsbLink::CloseTcpip() {
  if (m_socket_fd >= 0) {
    int r = shutdown(m_socket_fd, SHUT_RDWR);
    m_log.Message(1, "CUsbLink::CloseTcpip(), shutdown() return %d, dwError = %d,\n", r,
                  r == 0 ? 0 : SocketErrorCode(errno));
    r = close(m_socket_fd);
    m_log.Message(1, "CUsbLink::CloseTcpip(), closesocket() return %d, dwError = %d,\n", r,
                  r == 0 ? 0 : SocketErrorCode(errno));
    m_socket_fd = -1;
  }
  m_bOpen = false;
}

uint32_t CUsbLink::NetOpen(bool reopen) {
  if (!reopen) m_byOpenMode = 3;
  if (m_bOpen) {
    CloseTcpip();
    // A printer that just dropped the connection needs a moment before it accepts again.
    if (reopen) TheClock().SleepMs(1000);
  }
  const uint32_t r = OpenTcpip();
  if (r == 0) return (!reopen || m_bEnableMutex) ? TakeRightOrClose(kOpenOk) : kOpenOk;
  TakeRightOrClose(kOpenNoPipe);  // gives up a right parked across a reset
  return r == kWsaConnRefused ? kWsaConnRefused : kOpenNoPipe;
}

uint8_t CUsbLink::NetWriteData(const uint8_t* data, uint32_t length, uint32_t* written) {
  if (m_socket_fd < 0) return kRcWritePipeClosed;
  uint8_t code = kRcWritten;
  uint32_t remaining = length;
  const uint8_t* pos = data;
  while (remaining > 0) {
    uint32_t n = std::min(remaining, m_dwMaxTransfer);
    m_log.HexDump(5, pos, n, kHexOut);
    ssize_t k;
    do {
      // A peer that went away must give a code, not SIGPIPE.
      k = send(m_socket_fd, pos, n, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    int err = k < 0 ? SocketErrorCode(errno) : 0;
    if (k != static_cast<ssize_t>(n))
      m_log.Message(2, "CUsbLink::WriteData(), send() return = %d, dwWriteLen = %d, error = %d,\n",
                    static_cast<int>(k), n, err);
    if (k < 0) {
      code = kRcNetSendFailed;
      break;
    }
    code = kRcWritten;
    *written += static_cast<uint32_t>(k);
    pos += k;
    remaining -= static_cast<uint32_t>(k);
  }
  m_log.HexDump(1, data, std::min<uint32_t>(*written, 256), kHexOut);
  if (*written > 256) m_log.Message(1, "     dwDataLen = %d, dwSendRtrn = %d,\n", length, *written);
  return code;
}

uint8_t CUsbLink::NetReadData(uint8_t* buffer, uint32_t length, uint32_t* read) {
  if (m_socket_fd < 0) return kRcReadPipeClosed;
  if (!WaitReady(m_socket_fd, POLLIN, m_dwTimeOutR)) return kRcReadNothing;
  std::memset(buffer, 0, length);
  uint8_t code = kRcRead;
  uint32_t remaining = length;
  uint8_t* pos = buffer;
  bool first = true;
  while (remaining > 0) {
    // Every receive after the first is bounded too: a printer that stops mid-answer must not
    // hold the monitor.
    if (!first && !WaitReady(m_socket_fd, POLLIN, m_dwTimeOutR)) {
      code = kRcReadNothing;
      break;
    }
    first = false;
    uint32_t n = std::min(remaining, m_dwMaxTransfer);
    ssize_t k;
    do {
      k = recv(m_socket_fd, pos, n, 0);
    } while (k < 0 && errno == EINTR);
    if (k != static_cast<ssize_t>(n))
      m_log.Message(2, "CUsbLink::ReadData(), recv() return = %d, dwReadLen = %d, error = %d,\n",
                    static_cast<int>(k), n, k < 0 ? SocketErrorCode(errno) : 0);
    if (k <= 0) {
      code = kRcNetPeerClosed;
      break;
    }
    code = kRcRead;
    *read += static_cast<uint32_t>(k);
    pos += k;
    remaining -= static_cast<uint32_t>(k);
  }
  m_log.HexDump(1, buffer, std::min<uint32_t>(*read, 256), kHexIn);
  return code;
}

}  // namespace kovo
