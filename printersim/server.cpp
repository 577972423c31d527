// The emulator's event loop: sockets, framing of both command sets, timers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "model/model_groups.h"
#include "model/model_table.h"
#include "model/wire_rules.h"
#include "platform/paths.h"
#include "printersim/sim_internal.h"

namespace kovo::sim {

namespace {

// Commands whose body is a data block rather than parameters. HeaderDone uses this test to mark
// dataBlock: BodyBytes then keeps only the first kFrameParamsKept bytes in the recorded params,
// and only these commands can feed an image or be sent in two phases.
bool IsDataCommand(uint16_t cmd) {
  switch (cmd) {
    case 0x8308:
    case 0x8301:
    case 0xE001:
    case 0xE002:
    case 0x830B:
    case 0x830C:
      return true;
    default:
      return false;
  }
}

// The serial becomes the last part of the socket file name, so only 1 to 64 letters, digits, '.',
// '_' and '-' pass, and a '/' can never reach the path. The cast to unsigned char keeps isalnum
// defined for bytes above 0x7F.
bool ValidSerial(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char ch : s) {
    if (!(isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-'))
      return false;
  }
  return true;
}

}  // namespace

// Stop unplugs every printer, so destroying the server also removes its socket files.
ServerImpl::~ServerImpl() {
  Stop();
}

// Milliseconds of the clock chosen at Start; m_clock is only set there, so this needs a started
// server.
uint64_t ServerImpl::Now() {
  return m_clock->NowMs();
}

// Turns protocol milliseconds into clock milliseconds. A virtual clock takes them unchanged. The
// real clock multiplies by the scale read from RealClock at Start: with a scale of 0.5, 2000
// protocol ms become 1000.
uint64_t ServerImpl::Dur(uint64_t ms) {
  if (m_virtual) return ms;
  return static_cast<uint64_t>(static_cast<double>(ms) * m_scale);
}

// Bumps the eventfd so a blocked epoll_wait in Loop returns and re-reads m_stop and its timeout.
// The write's result is ignored: if the counter is already nonzero, a wake-up is pending anyway.
void ServerImpl::Wake() {
  if (m_wake >= 0) {
    uint64_t one = 1;
    ssize_t r = write(m_wake, &one, sizeof one);
    (void)r;
  }
}

// The model's USB id holds the vendor id in its high 16 bits and the product id in its low 16
// bits. For example, id 0x12345678 and serial SIM0001 give "vid_1234&pid_5678#SIM0001", in
// lowercase hex.
std::string ServerImpl::SocketName(const PrinterState& p) const {
  uint32_t id = ModelTable::Updater().UsbId(p.cfg.model);
  char name[96];
  snprintf(name, sizeof name, "vid_%04x&pid_%04x#", (id >> 16) & 0xFFFF, id & 0xFFFF);
  return std::string(name) + p.cfg.serial;
}

// Does nothing while already running. Only a RealClock gets scaling; any other clock is treated as
// virtual, and durations are then used unchanged. The eventfd is registered with data 0, which
// Loop reads as a wake-up rather than a listener or connection id.
bool ServerImpl::Start(const std::string& busDir, std::string* err) {
  std::lock_guard<std::mutex> lk(m_mu);
  if (m_running) return true;
  m_clock = m_clockArg ? m_clockArg : &TheClock();
  if (auto* rc = dynamic_cast<RealClock*>(m_clock)) {
    m_scale = rc->Scale();
  } else {
    m_virtual = true;
  }
  m_busDir = busDir;
  if (!busDir.empty() && !MakeDirs(busDir, 0755)) {
    if (err) *err = "cannot create bus folder " + busDir;
    return false;
  }
  m_ep = epoll_create1(EPOLL_CLOEXEC);
  m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_ep < 0 || m_wake < 0) {
    if (err) *err = std::string("epoll: ") + strerror(errno);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  epoll_ctl(m_ep, EPOLL_CTL_ADD, m_wake, &ev);
  m_running = true;
  m_stop = false;
  m_thread = std::thread([this] { Loop(); });
  return true;
}

// m_stop is set under the lock, but the join happens outside it, because the loop must take the
// lock to see the flag. neverBack is set before each unplug so that NextTimeoutMs no longer counts
// a replug timer for a stopped printer.
void ServerImpl::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_mu);
    if (!m_running) return;
    m_stop = true;
  }
  Wake();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lk(m_mu);
  for (auto& p : m_printers) {
    p->neverBack = true;
    Unplug(*p);
  }
  if (m_wake >= 0) close(m_wake);
  if (m_ep >= 0) close(m_ep);
  m_wake = m_ep = -1;
  m_running = false;
}

// Checks run in this order: server running, serial syntax, known model (a USB id of 0 means
// unknown), bus folder for bus printers, then serial unique across all printers, TCP ones
// included. A zero compChunk is replaced by 512. If Plug fails, the state and its handle are
// destroyed with ps and nothing is registered.
Printer* ServerImpl::Add(const PrinterConfig& cfg, bool tcp, const std::string& addr, uint16_t port,
                         std::string* err) {
  std::lock_guard<std::mutex> lk(m_mu);
  if (!m_running) {
    if (err) *err = "server not started";
    return nullptr;
  }
  if (!ValidSerial(cfg.serial)) {
    if (err) *err = "serial must be 1-64 letters, digits, '.', '_' or '-'";
    return nullptr;
  }
  if (ModelTable::Updater().UsbId(cfg.model) == 0) {
    if (err) *err = "unknown model " + std::to_string(cfg.model);
    return nullptr;
  }
  if (!tcp && m_busDir.empty()) {
    if (err) *err = "no bus folder";
    return nullptr;
  }
  for (auto& q : m_printers) {
    if (q->cfg.serial == cfg.serial) {
      if (err) *err = "serial " + cfg.serial + " already in use";
      return nullptr;
    }
  }
  auto ps = std::make_unique<PrinterState>();
  ps->cfg = cfg;
  if (ps->cfg.compChunk == 0) ps->cfg.compChunk = 512;
  ps->tcp = tcp;
  ps->tcpAddr = addr;
  ps->tcpPort = port;
  ps->handle.reset(new Printer(this, ps.get()));
  if (!Plug(*ps, err)) return nullptr;
  m_printers.push_back(std::move(ps));
  return m_printers.back()->handle.get();
}

// Opens the listening socket and registers it with epoll; it returns at once if the printer is
// already present. For TCP, an empty address means 127.0.0.1. A port of 0 lets the kernel choose,
// and getsockname stores the chosen port in tcpPort, so a later replug binds the same one.
bool ServerImpl::Plug(PrinterState& p, std::string* err) {
  if (p.present) return true;
  int fd = -1;
  if (p.tcp) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Lets a replug bind the port again while connections from before the unplug still linger in
    // the kernel.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(p.tcpPort);
    if (inet_pton(AF_INET, p.tcpAddr.empty() ? "127.0.0.1" : p.tcpAddr.c_str(), &sa.sin_addr) !=
        1) {
      if (err) *err = "bad address " + p.tcpAddr;
      close(fd);
      return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
      if (err) *err = std::string("tcp bind: ") + strerror(errno);
      close(fd);
      return false;
    }
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
    p.tcpPort = ntohs(sa.sin_port);
    p.socketPath.clear();
  } else {
    std::string path = m_busDir + "/" + SocketName(p);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, hence >= rather than >.
    if (path.size() >= sizeof sa.sun_path) {
      if (err) *err = "socket path too long: " + path;
      return false;
    }
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is not a socket and counts as a
    // taken name.
    if (lstat(path.c_str(), &st) == 0) {
      // A socket nobody answers on is left over from a process that died; anything else is
      // not ours to replace.
      bool stale = false;
      if (S_ISSOCK(st.st_mode)) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed connect means nothing listens on the file, so it can be removed.
        stale = connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0;
        close(probe);
      }
      if (!stale) {
        if (err) *err = "name taken on the bus: " + path;
        return false;
      }
      unlink(path.c_str());
    }
    // Listen under a hidden name first and then move into place: a watcher that connects the
    // moment the printer appears must find it accepting.
    std::string hidden = m_busDir + "/." + SocketName(p) + ".new";
    sockaddr_un hs{};
    hs.sun_family = AF_UNIX;
    // If the hidden name does not fit in sun_path, the socket binds directly at the final path and
    // the rename below is skipped.
    if (hidden.size() >= sizeof hs.sun_path) hidden = path;
    memcpy(hs.sun_path, hidden.c_str(), hidden.size() + 1);
    // Removes a hidden file left by an earlier failed attempt, which would make bind fail.
    unlink(hidden.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // rename replaces the final name in one step, so the name never exists without a listener
    // behind it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&hs), sizeof hs) != 0 || listen(fd, 64) != 0 ||
        (hidden != path && rename(hidden.c_str(), path.c_str()) != 0)) {
      if (err) *err = std::string("bind ") + path + ": " + strerror(errno);
      unlink(hidden.c_str());
      close(fd);
      return false;
    }
    p.socketPath = path;
  }
  p.listenFd = fd;
  p.listenId = m_nextId++;
  // Listener ids share m_nextId with connection ids, so one epoll data field tells them apart in
  // Loop.
  m_listeners[p.listenId] = &p;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = p.listenId;
  epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
  p.present = true;
  p.stats.present = true;
  // Wakes threads waiting on m_cv for a change of presence.
  m_cv.notify_all();
  return true;
}

// The file is unlinked first, so the name disappears before connections drop. The fd is taken out
// of epoll before it is closed. The ids are copied because CloseConn erases from p.conns. tcpPort
// is kept for the next Plug.
void ServerImpl::Unplug(PrinterState& p) {
  if (!p.present) return;
  if (!p.socketPath.empty()) unlink(p.socketPath.c_str());
  if (p.listenFd >= 0) {
    if (m_ep >= 0) epoll_ctl(m_ep, EPOLL_CTL_DEL, p.listenFd, nullptr);
    close(p.listenFd);
  }
  m_listeners.erase(p.listenId);
  p.listenFd = -1;
  std::vector<uint64_t> ids(p.conns.begin(), p.conns.end());
  for (uint64_t id : ids) CloseConn(id);
  p.present = false;
  p.stats.present = false;
  m_cv.notify_all();
}

// Runs timers from the caller's thread under the same lock as the event thread; SteppedClock uses
// this.
void ServerImpl::Tick() {
  std::lock_guard<std::mutex> lk(m_mu);
  RunTimers();
}

// poll with a zero timeout only peeks. A readable listener means a connection is waiting for
// accept. Any unsent answer bytes, or unread request bytes, mean the server is not quiet.
bool ServerImpl::Quiet() {
  std::lock_guard<std::mutex> lk(m_mu);
  // Bytes still in a socket (or a connection not yet accepted) are requests not yet handled;
  // the event thread reads them only under the lock held here.
  auto readable = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };
  for (auto& [id, p] : m_listeners)
    if (p->listenFd >= 0 && readable(p->listenFd)) return false;
  for (auto& [id, c] : m_conns)
    if (!c->out.empty() || readable(c->fd)) return false;
  return true;
}

uint64_t ServerImpl::Violations() {
  std::lock_guard<std::mutex> lk(m_mu);
  uint64_t n = 0;
  for (auto& p : m_printers) n += p->stats.ioRightViolations;
  return n;
}

// Returns the epoll_wait timeout in ms; -1 blocks until an event. Past-due timers count as 0. For
// example, a burn due in 300 ms and a replug due in 50 give 50. Connections in the middle of a
// frame wake the loop when kBodyIdleMs have passed since their last byte, measured on the real
// monotonic clock whatever clock the server uses. The result never exceeds 1000.
int ServerImpl::NextTimeoutMs() {
  uint64_t now = Now();
  int64_t best = -1;
  auto consider = [&](int64_t ms) {
    if (ms < 0) ms = 0;
    if (best < 0 || ms < best) best = ms;
  };
  bool timers = false;
  for (auto& p : m_printers) {
    if (p->burnArmed) {
      timers = true;
      consider(static_cast<int64_t>(p->burnAt) - static_cast<int64_t>(now));
    }
    if (p->replugArmed && !p->neverBack) {
      timers = true;
      consider(static_cast<int64_t>(p->replugAt) - static_cast<int64_t>(now));
    }
  }
  // A virtual clock can jump ahead at any moment, so with virtual timers armed the loop polls
  // every 5 real ms instead of trusting the computed delay.
  if (m_virtual && timers) best = 5;  // virtual time moves without us
  uint64_t rnow = MonotonicMs();
  for (auto& [id, c] : m_conns) {
    if (c->holding) consider(20);  // an error may be cleared through the control calls
    if (c->st != Conn::St::kIdle)
      consider(static_cast<int64_t>(c->lastByteRealMs + kBodyIdleMs) - static_cast<int64_t>(rnow));
  }
  for (auto& p : m_printers)
    if (!p->heldAfterClose.empty()) consider(20);
  if (best > 1000) best = 1000;
  return static_cast<int>(best);
}

// The lock is released only around epoll_wait, so control calls can change state between waits.
// m_stop is checked again after the wait because Stop may have run meanwhile. Timers run after
// every batch of events and after every timeout.
void ServerImpl::Loop() {
  epoll_event evs[64];
  for (;;) {
    int timeout;
    {
      std::lock_guard<std::mutex> lk(m_mu);
      if (m_stop) return;
      timeout = NextTimeoutMs();
    }
    // An interrupted wait returns -1; the loop below then does nothing and only runs timers.
    int n = epoll_wait(m_ep, evs, 64, timeout);
    std::lock_guard<std::mutex> lk(m_mu);
    if (m_stop) return;
    for (int i = 0; i < n; ++i) {
      uint64_t id = evs[i].data.u64;
      if (id == 0) {
        uint64_t v;
        ssize_t r = read(m_wake, &v, sizeof v);
        (void)r;
        continue;
      }
      if (auto li = m_listeners.find(id); li != m_listeners.end()) {
        Accept(*li->second);
        continue;
      }
      auto ci = m_conns.find(id);
      // The event may belong to a connection already closed.
      if (ci == m_conns.end()) continue;  // closed by an earlier event or a control call
      Conn& c = *ci->second;
      if (evs[i].events & EPOLLOUT) {
        OnWritable(c);
        if (m_conns.find(id) == m_conns.end()) continue;
      }
      if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) OnReadable(c);
    }
    RunTimers();
  }
}

// Accepts until accept4 fails, which on the non-blocking listener happens when the backlog is
// empty. The command set is fixed per connection from the model at accept time, so a model change
// after a burn affects only new connections.
void ServerImpl::Accept(PrinterState& p) {
  for (;;) {
    int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (p.tcp) {
      int one = 1;
      // Answers are small; without TCP_NODELAY they could wait for Nagle's algorithm.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto c = std::make_unique<Conn>();
    c->id = m_nextId++;
    c->fd = fd;
    c->p = &p;
    c->spc = IsSpcModel(p.cfg.model);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    epoll_ctl(m_ep, EPOLL_CTL_ADD, fd, &ev);
    p.conns.insert(c->id);
    p.stats.connections = static_cast<uint32_t>(p.conns.size());
    m_conns[c->id] = std::move(c);
  }
}

// Does nothing for an unknown id. Print data held by this connection is handed to the printer, so
// it survives the close. If the closing connection is the flash writer, an open image is logged as
// unfinished and dropped, and an armed burn starts at once.
void ServerImpl::CloseConn(uint64_t id) {
  auto it = m_conns.find(id);
  if (it == m_conns.end()) return;
  Conn& c = *it->second;
  PrinterState& p = *c.p;
  if (m_ep >= 0) epoll_ctl(m_ep, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  p.conns.erase(id);
  p.stats.connections = static_cast<uint32_t>(p.conns.size());
  // What a stopped printer took in stays in it, to be printed once the error is cleared.
  if (!c.held.empty())
    p.heldAfterClose.insert(p.heldAfterClose.end(), c.held.begin(), c.held.end());
  if (p.writerConn == id) {
    if (p.openImage >= 0) {
      ProtoError(p, "missing end of data: connection closed with image " +
                        std::to_string(p.openImage) + " (kind " +
                        std::to_string(p.images[p.openImage].kind) + ") still open");
      p.openImage = -1;
    }
    if (p.burnArmed) p.burnAt = Now();  // the writer let go: start burning now
    p.writerConn = 0;
  }
  m_conns.erase(it);
}

void ServerImpl::OnReadable(Conn& c) {
  uint64_t id = c.id;
  ssize_t n = recv(c.fd, m_rbuf.data(), m_rbuf.size(), 0);
  // recv returning 0 means the peer closed. EAGAIN, EWOULDBLOCK and EINTR are not errors and leave
  // the connection open.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    CloseConn(id);
    return;
  }
  if (n < 0) return;
  // Real time of the last byte; NextTimeoutMs uses it for the body idle limit.
  c.lastByteRealMs = MonotonicMs();
  Feed(c, m_rbuf.data(), static_cast<size_t>(n));
}

// Once the buffer is drained, the connection drops back to EPOLLIN only; with a level-triggered
// EPOLLOUT left on, every wait would return at once.
void ServerImpl::OnWritable(Conn& c) {
  WriteOut(c);
  if (c.out.empty()) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c.id;
    epoll_ctl(m_ep, EPOLL_CTL_MOD, c.fd, &ev);
  }
}

void ServerImpl::WriteOut(Conn& c) {
  while (!c.out.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A partial send
    // erases only the bytes that went out.
    ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN waits for EPOLLOUT; errors surface as a hang-up on read
    }
    c.out.erase(0, static_cast<size_t>(w));
  }
}

// Injected faults apply in this order: stall, drop, cut, garble. A cut and a garble can hit the
// same answer. Cut and garbled answers count as answers; dropped ones do not. With cutKeep 3, a
// 10-byte answer leaves as 3 bytes, and garbling turns a leading 0xA5 into 0x5A.
void ServerImpl::SendRaw(Conn& c, std::vector<uint8_t> bytes) {
  PrinterState& p = *c.p;
  if (p.stalled) return;
  if (p.dropN) {
    --p.dropN;
    return;
  }
  if (p.cutN) {
    --p.cutN;
    if (bytes.size() > p.cutKeep) bytes.resize(p.cutKeep);
  }
  if (p.garbleN && !bytes.empty()) {
    --p.garbleN;
    bytes[0] ^= 0xFF;
  }
  p.stats.answers++;
  bool wasEmpty = c.out.empty();
  c.out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A direct send is tried only when nothing is queued, so bytes never overtake earlier ones.
  if (wasEmpty) WriteOut(c);
  if (!c.out.empty()) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u64 = c.id;
    epoll_ctl(m_ep, EPOLL_CTL_MOD, c.fd, &ev);
  }
}

// The length field counts hdr3 and the two command bytes plus the payload. A 4-byte payload gives
// length 7 and the header A5 00 07 hdr3 cmdHi cmdLo. The command echoed is the request currently
// held in c.cmd.
void ServerImpl::SendFramed(Conn& c, const std::vector<uint8_t>& payload, uint8_t hdr3) {
  std::vector<uint8_t> b(6 + payload.size());
  uint32_t len = static_cast<uint32_t>(payload.size()) + 3;
  b[0] = 0xA5;
  b[1] = static_cast<uint8_t>(len >> 8);
  b[2] = static_cast<uint8_t>(len);
  b[3] = hdr3;
  b[4] = static_cast<uint8_t>(c.cmd >> 8);
  b[5] = static_cast<uint8_t>(c.cmd);
  if (!payload.empty()) memcpy(b.data() + 6, payload.data(), payload.size());
  SendRaw(c, std::move(b));
}

// An exchange is open while a request is being read or while answer bytes sit in our buffer. After
// that it stays open only as long as the kernel still reports bytes in the send queue (SIOCOUTQ).
// Once that queue is empty, the flag is cleared so later checks return false at once.
bool ServerImpl::ExchangeOpen(Conn& d) {
  if (d.st != Conn::St::kIdle || !d.out.empty()) return true;
  if (!d.exchangeOpen) return false;
  int queued = 0;
  if (ioctl(d.fd, SIOCOUTQ, &queued) == 0 && queued > 0) return true;
  d.exchangeOpen = false;
  return false;
}

// Each request is checked against every other connection of the same printer. At most one
// violation is counted per request, because of the break. The log keeps kMaxLogLines entries, but
// stderr gets every line. Then the parse state is reset for a new frame.
void ServerImpl::BeginRequest(Conn& c) {
  PrinterState& p = *c.p;
  c.exchangeOpen = false;  // a new request ends this connection's previous exchange
  if (p.conns.size() > 1) {
    for (uint64_t other : p.conns) {
      if (other == c.id) continue;
      auto it = m_conns.find(other);
      if (it == m_conns.end() || !ExchangeOpen(*it->second)) continue;
      p.stats.ioRightViolations++;
      char line[160];
      snprintf(line, sizeof line,
               "request on connection %llu while connection %llu's exchange (0x%04X) is open",
               static_cast<unsigned long long>(c.id), static_cast<unsigned long long>(other),
               it->second->cmd);
      if (p.ioLog.size() < kMaxLogLines) p.ioLog.emplace_back(line);
      fprintf(stderr, "kovo-printersim [%s]: %s\n", p.cfg.serial.c_str(), line);
      break;
    }
  }
  c.st = Conn::St::kHeader;
  c.hdrHave = 0;
  c.params.clear();
  c.bodyLen = c.bodyHave = 0;
  c.dataBlock = false;
  c.sinkImage = -1;
  c.twoPhase = false;
  c.frameRecorded = false;
  c.exchangeOpen = true;
}

// Bytes are parsed frame by frame. A handler may close the connection (for example through an
// unplug fault), so the id is looked up again before c is touched on each pass. In the framed set,
// zero padding is skipped only between frames. The first other byte that is not 0xA5 turns the
// whole connection into print data, and nothing here turns it back.
void ServerImpl::Feed(Conn& c, const uint8_t* data, size_t n) {
  PrinterState& p = *c.p;
  uint64_t id = c.id;
  while (n > 0) {
    if (m_conns.find(id) == m_conns.end()) return;  // a fault closed it
    if (c.printData) {
      if (!c.holding) CheckPrintDataTurn(c);
      PrintBytes(p, &c, data, n);
      return;
    }
    if (c.st == Conn::St::kIdle) {
      if (!c.spc) {
        // Zero bytes between frames are the host's padding to 64.
        size_t skip = 0;
        while (skip < n && data[skip] == 0) ++skip;
        data += skip;
        n -= skip;
        if (n == 0) return;
        if (data[0] != 0xA5) {
          c.printData = true;
          p.print.connections++;
          continue;
        }
      }
      BeginRequest(c);
    }
    if (c.st == Conn::St::kHeader) {
      // Header sizes: 4 bytes in the alternative set, 6 in the framed set.
      size_t need = (c.spc ? 4 : 6) - c.hdrHave;
      size_t take = std::min(need, n);
      memcpy(c.hdr + c.hdrHave, data, take);
      c.hdrHave += take;
      data += take;
      n -= take;
      if (c.hdrHave == (c.spc ? 4u : 6u)) HeaderDone(c);
      continue;
    }
    if (c.st == Conn::St::kBody) {
      size_t take = std::min<size_t>(c.bodyLen - c.bodyHave, n);
      BodyBytes(c, data, take);
      data += take;
      n -= take;
      if (c.bodyHave == c.bodyLen) Complete(c);
    }
  }
}

// The alternative set's header is the command and the body length, both little-endian. The framed
// length is big-endian and includes the flags and command bytes. For example, A5 00 0B 50 83 08
// means command 0x8308 with flags 0x50 and a body of 11 - 3 = 8 bytes. A length below 3 is logged
// and read as an empty body.
void ServerImpl::HeaderDone(Conn& c) {
  PrinterState& p = *c.p;
  if (c.spc) {
    c.cmd = static_cast<uint16_t>(c.hdr[0] | c.hdr[1] << 8);
    c.bodyLen = static_cast<uint32_t>(c.hdr[2] | c.hdr[3] << 8);
    c.flags = 0;
  } else {
    uint32_t len = static_cast<uint32_t>(c.hdr[1]) << 8 | c.hdr[2];
    c.flags = c.hdr[3];
    c.cmd = static_cast<uint16_t>(c.hdr[4] << 8 | c.hdr[5]);
    if (len < 3) {
      char msg[96];
      snprintf(msg, sizeof msg, "wrong length: frame 0x%04X announces length %u", c.cmd, len);
      ProtoError(p, msg);
      len = 3;
    }
    c.bodyLen = len - 3;
    c.dataBlock = IsDataCommand(c.cmd);
    if (c.dataBlock) {
      bool firstGen = c.cmd == 0x8301;
      bool flashBlock = firstGen || c.cmd == 0x8308;
      if (flashBlock) {
        int img = p.openImage;
        // 0x8301 blocks must go into an open first-generation image, and 0x8308 blocks into an
        // open image of any other kind. A block without one is logged; its body is still read so
        // framing stays in step, but nothing is stored.
        bool kindOk = img >= 0 && ((p.images[img].kind == kKindFirstGen) == firstGen);
        if (!kindOk) {
          char msg[96];
          snprintf(msg, sizeof msg, "data block without announcement (0x%04X, %u bytes)", c.cmd,
                   c.bodyLen);
          ProtoError(p, msg);
        } else {
          c.sinkImage = img;
          // Grow geometrically: an exact reserve per block would copy the image every time.
          std::vector<uint8_t>& d = p.images[img].data;
          if (d.capacity() < d.size() + c.bodyLen)
            d.reserve(std::max(d.size() + c.bodyLen, 2 * d.capacity()));
        }
      }
      // In two phases, the header is recorded and answered at once with an empty payload, and the
      // body gets its own answer after Complete.
      c.twoPhase = c.flags == 0x50 && c.bodyLen > 0 && IsTwoPhaseCommand(c.cmd) &&
                   models::kTwoPhaseSend.Has(p.cfg.model);
      if (c.twoPhase) {
        // Header first: answer it, then the data block follows with its own answer.
        RecordFrame(c);
        SendFramed(c, {});
      }
    }
  }
  if (c.bodyLen == 0) {
    Complete(c);
  } else {
    c.st = Conn::St::kBody;
  }
}

// An ordinary request keeps its whole body in params, a data block only its first kFrameParamsKept
// bytes. Image bytes are appended up to kMaxImageBytesKept. The block that would cross that limit
// is logged, and storing stops for the rest of this frame. bodyHave counts every byte, stored or
// not.
void ServerImpl::BodyBytes(Conn& c, const uint8_t* data, size_t n) {
  PrinterState& p = *c.p;
  if (!c.dataBlock || c.params.size() < kFrameParamsKept) {
    size_t keep = c.dataBlock ? std::min(n, kFrameParamsKept - c.params.size()) : n;
    c.params.insert(c.params.end(), data, data + keep);
  }
  if (c.sinkImage >= 0 && c.sinkImage < static_cast<int>(p.images.size())) {
    std::vector<uint8_t>& d = p.images[c.sinkImage].data;
    if (d.size() + n <= kMaxImageBytesKept) {
      d.insert(d.end(), data, data + n);
    } else {
      ProtoError(p, "wrong length: image " + std::to_string(c.sinkImage) + " exceeds " +
                        std::to_string(kMaxImageBytesKept) + " bytes; the rest is dropped");
      c.sinkImage = -1;
    }
  }
  c.bodyHave += static_cast<uint32_t>(n);
}

// frameRecorded makes this run once per request, even when a two-phase header already recorded it.
// When kMaxFramesKept frames are held, the oldest frame is dropped; the per-command counts are
// never trimmed.
void ServerImpl::RecordFrame(Conn& c) {
  PrinterState& p = *c.p;
  if (c.frameRecorded) return;
  c.frameRecorded = true;
  p.stats.requests++;
  p.counts[c.cmd]++;
  ReceivedFrame f;
  f.conn = c.id;
  f.spc = c.spc;
  f.flags = c.flags;
  f.cmd = c.cmd;
  f.length = c.bodyLen;
  f.params = c.params;
  if (p.frames.size() >= kMaxFramesKept) p.frames.pop_front();
  p.frames.push_back(std::move(f));
}

// The state returns to idle before the handler runs, so an answer or a fault inside the handler
// meets a finished request.
void ServerImpl::Complete(Conn& c) {
  PrinterState& p = *c.p;
  c.st = Conn::St::kIdle;
  if (c.frameRecorded) {
    // The header of a two-phase block was recorded when it came; add what followed.
    if (!p.frames.empty() && p.frames.back().conn == c.id) p.frames.back().params = c.params;
  } else {
    RecordFrame(c);
  }
  if (c.spc) {
    HandleSpc(c);
  } else {
    HandleFramed(c);
  }
}

// Turning EPOLLIN off leaves held print data in the socket buffer, so the sender blocks once that
// buffer is full. EPOLLOUT stays on while answer bytes are pending.
void ServerImpl::SetReading(Conn& c, bool on) {
  epoll_event ev{};
  ev.events = (on ? EPOLLIN : 0u) | (c.out.empty() ? 0u : EPOLLOUT);
  ev.data.u64 = c.id;
  epoll_ctl(m_ep, EPOLL_CTL_MOD, c.fd, &ev);
}

// Only a request that another connection is still receiving counts here; answers still pending
// elsewhere are not checked, unlike in BeginRequest.
void ServerImpl::CheckPrintDataTurn(Conn& c) {
  PrinterState& p = *c.p;
  // Print data is written under the I/O right like any request; only a request still
  // arriving elsewhere can be told apart from bytes the socket buffered earlier.
  for (uint64_t other : p.conns) {
    auto it = m_conns.find(other);
    if (other == c.id || it == m_conns.end() || it->second->st == Conn::St::kIdle) continue;
    p.stats.ioRightViolations++;
    char line[160];
    snprintf(line, sizeof line,
             "print data on connection %llu while connection %llu's request (0x%04X) arrives",
             static_cast<unsigned long long>(c.id), static_cast<unsigned long long>(other),
             it->second->cmd);
    if (p.ioLog.size() < kMaxLogLines) p.ioLog.emplace_back(line);
    fprintf(stderr, "kovo-printersim [%s]: %s\n", p.cfg.serial.c_str(), line);
    break;
  }
}

// Data is split after each form feed. Each piece, form feed included, is counted and kept up to
// kMaxPrintBytesKept; bytes beyond that are still counted. Alerts are checked before each piece.
// Example: "AB\fCD" with errorAfterPage 1 counts 3 bytes and page 1, raises the alert, and then
// holds "CD".
void ServerImpl::PrintBytes(PrinterState& p, Conn* c, const uint8_t* data, size_t n) {
  while (n > 0) {
    if (!p.alerts.empty()) {
      // A printer with an error pending takes no more data until it is cleared.
      if (!c) {
        // Without a connection, for example during a replay from ResumeHeldPrintData, the bytes go
        // back to the printer's own held buffer.
        p.heldAfterClose.insert(p.heldAfterClose.end(), data, data + n);
        return;
      }
      c->held.insert(c->held.end(), data, data + n);
      if (!c->holding) SetReading(*c, false);
      c->holding = true;
      return;
    }
    const void* ff = memchr(data, 0x0C, n);
    size_t take = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) + 1 : n;
    if (p.printKept.size() < kMaxPrintBytesKept) {
      size_t keep = std::min(take, kMaxPrintBytesKept - p.printKept.size());
      p.printKept.insert(p.printKept.end(), data, data + keep);
    }
    p.print.bytes += take;
    data += take;
    n -= take;
    if (!ff) break;
    p.print.pages++;
    // The test is for equality, so the alert is raised once, on exactly page n. Byte 0 = 1 marks
    // it pending, bytes 1 to 3 hold the 24-bit state big-endian, and the payload is zero-padded to
    // 16 bytes.
    if (p.errorAfterPage != 0 && p.print.pages == p.errorAfterPage) {
      AlertSlot& a = p.alerts[p.errorGroup];
      a.payload = {1, static_cast<uint8_t>(p.errorState >> 16),
                   static_cast<uint8_t>(p.errorState >> 8), static_cast<uint8_t>(p.errorState)};
      a.payload.resize(16, 0);
      a.persist = true;
    }
  }
}

// Runs when a printer has no alerts left. Data kept from closed connections is replayed first. A
// live connection resumes only once its printer's held buffer is empty, so older data prints
// first. A replay that raises an alert again holds the remainder once more.
void ServerImpl::ResumeHeldPrintData() {
  for (auto& p : m_printers) {
    if (p->heldAfterClose.empty() || !p->alerts.empty()) continue;
    std::vector<uint8_t> held;
    held.swap(p->heldAfterClose);
    PrintBytes(*p, nullptr, held.data(), held.size());
  }
  for (auto& [id, cp] : m_conns) {
    Conn& c = *cp;
    if (!c.holding || !c.p->alerts.empty() || !c.p->heldAfterClose.empty()) continue;
    std::vector<uint8_t> held;
    held.swap(c.held);
    c.holding = false;
    SetReading(c, true);
    PrintBytes(*c.p, &c, held.data(), held.size());
  }
}

// Every message goes to stderr; the list read back keeps at most kMaxLogLines of them.
void ServerImpl::ProtoError(PrinterState& p, std::string msg) {
  fprintf(stderr, "kovo-printersim [%s]: %s\n", p.cfg.serial.c_str(), msg.c_str());
  if (p.protoErrors.size() < kMaxLogLines) p.protoErrors.push_back(std::move(msg));
}

}  // namespace kovo::sim
