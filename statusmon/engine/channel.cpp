#include "statusmon/engine/channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "localisation/utf.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "statusmon/engine/channel_socket.h"
#include "statusmon/engine/stream_io.h"
#include "statusmon/engine/user_folders.h"

namespace kovo::smon {
namespace {

// Longest socket file name: with "/proc/self/fd/N/" in front it must still fit a socket
// address (108 bytes), which a longer name never could.
constexpr size_t kNameMax = 80;

// 64-bit FNV-1a: only used to shorten file names that would not fit the file system.
uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Shared between the server and its threads, so that a thread left running past Stop() (the
// one that called it) never touches freed memory.
struct Shared {
  ChannelHandler* handler = nullptr;
  std::atomic<bool> stopping{false};
  int idleMs = static_cast<int>(kIdleTimeoutMs);
  uid_t ownUid = 0;
};

struct Connection {
  UniqueFd fd;
  std::thread thread;
  std::atomic<bool> done{false};
};

// A connection served by a loop: the request gathered so far.
struct LoopConn {
  UniqueFd fd;
  ChannelDecoder decoder;
  bool busy = false;    // its request is being handled
  bool paused = false;  // its reports are off until then
  bool closed = false;
  bool served = false;     // it has had an answer
  uint64_t ticket = 0;     // its request taken by HandleLater
  ChannelRequest pending;  // that request, for AfterAnswer
  uint64_t sinceMs = 0;    // opened, or began its current request
};

// The server whose connection the current thread serves, if any.
thread_local const Shared* tServing = nullptr;

// Requests of one connection, one at a time, until the peer leaves or breaks the rules.
void Serve(std::shared_ptr<Shared> shared, std::shared_ptr<Connection> conn) {
  tServing = shared.get();
  const int fd = conn->fd.get();
  bool served = false;
  ChannelDecoder decoder;
  while (!shared->stopping.load()) {
    const int idleMs = shared->idleMs;
    bool read = true;
    while (read && decoder.state() == ChannelDecoder::State::kNeedMore) {
      const std::span<uint8_t> room = decoder.Room();
      // A served peer may stay quiet between requests; a new one must speak up.
      const int firstMs = served && !decoder.Started() ? -1 : idleMs;
      read = ReadFull(fd, room.data(), room.size(), {firstMs, idleMs}) == ReadResult::kOk;
      if (read) decoder.Commit(room.size());
    }
    if (!read || decoder.state() == ChannelDecoder::State::kRefused) break;
    if (shared->stopping.load()) break;
    const ChannelRequest req = decoder.Take();
    const bool known = ReachesHandler(req.message);
    const int64_t result = known ? shared->handler->Handle(req) : 0;
    const auto answer = EncodeAnswer(result);
    const bool sent = WriteFull(fd, answer.data(), answer.size());
    if (known) shared->handler->AfterAnswer(req, result);
    if (!sent) break;
    served = true;
  }
  // The peer sees the end at once; the descriptor itself goes with the connection record.
  shutdown(fd, SHUT_RDWR);
  conn->done.store(true);
}

}  // namespace

std::string ChannelDirectory() {
  const char* env = std::getenv("KOVO_STATUSMON_DIR");
  if (env && *env) return env;
  return UserRuntimeDirectory() + "/kovo-statusmon";
}

std::string MonitorTitle(std::string_view printerName, std::string_view portName) {
  const auto cut = [](std::string_view value, size_t chars) {
    return value.substr(0, Utf8PrefixBytes(value, chars));
  };
  return std::string(cut(printerName, kPrinterNameChars)) +
         " :: " + std::string(cut(portName, kPortNameChars));
}

std::string ChannelFileName(std::string_view title) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : title) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 0xF]);
    }
  }
  // A name too long for a socket address keeps its start and gets a digest of the whole
  // title, so that both ends still derive the same name.
  if (name.size() + 5 > kNameMax) {
    char digest[24];
    std::snprintf(digest, sizeof(digest), "~%016llx",
                  static_cast<unsigned long long>(Fnv1a(title)));
    size_t keep = kNameMax - 5 - std::strlen(digest);
    // Never cut inside an escape.
    while (keep > 0 && keep < name.size() &&
           (name[keep - 1] == '%' || (keep >= 2 && name[keep - 2] == '%')))
      --keep;
    name = name.substr(0, keep) + digest;
  }
  return name + ".sock";
}

std::string ChannelPath(std::string_view title) {
  return ChannelDirectory() + "/" + ChannelFileName(title);
}

struct ChannelServer::Impl {
  mutable std::mutex mu;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::list<std::shared_ptr<Connection>> conns;
  std::thread acceptThread;
  UniqueFd listenFd;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  bool running = false;
  bool stopInProgress = false;
  std::condition_variable stopDone;
  uint32_t idleMs = kIdleTimeoutMs;
  size_t maxConns = kMaxConnections;
  uint64_t nextTicket = 0;
  ChannelLoop* loop = nullptr;
  std::map<int, std::shared_ptr<LoopConn>> loopConns;

  bool Open(const std::string& sockPath, ChannelHandler* handler, ChannelLoop* withLoop,
            std::string* error);
  void AcceptLoop();
  void AcceptInLoop();
  void ServeInLoop(const std::shared_ptr<LoopConn>& conn);
  bool ServeOne(const std::shared_ptr<LoopConn>& conn);
  void Reply(const std::shared_ptr<LoopConn>& conn, const ChannelRequest& req, bool known,
             int64_t result);
  void Drop(const std::shared_ptr<LoopConn>& conn);
  void StopLoop();
  void ReapLocked();
  void RemoveSocketFile();
};

void ChannelServer::Impl::ReapLocked() {
  for (auto it = conns.begin(); it != conns.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = conns.erase(it);
    } else {
      ++it;
    }
  }
}

void ChannelServer::Impl::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (shared->stopping.load()) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd fd(accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors or memory: the pending peer stays queued, so pause instead of
      // spinning on a socket that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        poll(&fds[1], 1, 100);
      continue;
    }
    if (!PeerIsUserOrRoot(fd.get(), shared->ownUid)) continue;
    auto conn = std::make_shared<Connection>();
    conn->fd = std::move(fd);
    std::lock_guard<std::mutex> lock(mu);
    ReapLocked();
    if (shared->stopping.load()) return;
    if (conns.size() >= maxConns) continue;  // closed with the record: no thread, no answer
    conn->thread = std::thread(Serve, shared, conn);
    conns.push_back(std::move(conn));
  }
}

void ChannelServer::Impl::RemoveSocketFile() {
  if (path.empty()) return;
  struct stat st {};
  // Only our own socket: a newer server may have replaced the file.
  if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) unlink(path.c_str());
}

ChannelServer::ChannelServer() : m(std::make_unique<Impl>()) {}

ChannelServer::~ChannelServer() {
  Stop();
}

bool ChannelServer::Start(const std::string& windowTitle, ChannelHandler* handler,
                          std::string* error) {
  return StartAtPath(ChannelPath(windowTitle), handler, error);
}

bool ChannelServer::StartAtPath(const std::string& path, ChannelHandler* handler,
                                std::string* error) {
  return m->Open(path, handler, nullptr, error);
}

bool ChannelServer::StartInLoop(const std::string& windowTitle, ChannelHandler* handler,
                                ChannelLoop* loop, std::string* error) {
  return StartInLoopAtPath(ChannelPath(windowTitle), handler, loop, error);
}

bool ChannelServer::StartInLoopAtPath(const std::string& path, ChannelHandler* handler,
                                      ChannelLoop* loop, std::string* error) {
  if (!loop) {
    if (error) *error = "no loop";
    return false;
  }
  return m->Open(path, handler, loop, error);
}

bool ChannelServer::Impl::Open(const std::string& sockPath, ChannelHandler* handler,
                               ChannelLoop* withLoop, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  if (!handler) {
    *error = "no handler";
    return false;
  }
  if (running || listenFd) {
    *error = "already started";
    return false;
  }
  Listener opened;
  if (!OpenListener(sockPath, withLoop != nullptr, &opened, error)) return false;
  int wake[2] = {-1, -1};
  if (!withLoop && pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    unlink(sockPath.c_str());
    *error = std::string("pipe: ") + std::strerror(err);
    return false;
  }
  wakeRead.reset(wake[0]);
  wakeWrite.reset(wake[1]);
  listenFd = std::move(opened.fd);
  path = sockPath;
  dev = opened.dev;
  ino = opened.ino;
  // Fresh shared state: a thread left over from an earlier run keeps seeing its own stop.
  auto fresh = std::make_shared<Shared>();
  fresh->handler = handler;
  fresh->ownUid = geteuid();
  fresh->idleMs = static_cast<int>(idleMs);
  shared = std::move(fresh);
  running = true;
  loop = withLoop;
  if (loop) {
    loop->Watch(listenFd.get());
    loop->StartSweep(std::max<uint32_t>(idleMs / 4, 10));
    return true;
  }
  // Under the lock: the accept thread and its connections read this member when stopping.
  std::lock_guard<std::mutex> lock(mu);
  acceptThread = std::thread([impl = this] { impl->AcceptLoop(); });
  return true;
}

void ChannelServer::Impl::AcceptInLoop() {
  if (shared->stopping.load()) {
    loop->Enable(listenFd.get(), false);
    return;
  }
  // A bounded batch, so that a flood of peers cannot keep the window from its other work.
  for (int i = 0; i < 16; ++i) {
    UniqueFd accepted(accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted) {
      // Out of descriptors: the pending peer stays queued and the socket stays readable, so
      // listen again only once a connection has closed.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        loop->Enable(listenFd.get(), false);
      return;
    }
    const int fd = accepted.get();
    if (!PeerIsUserOrRoot(fd, shared->ownUid)) continue;
    auto conn = std::make_shared<LoopConn>();
    conn->fd = std::move(accepted);
    conn->sinceMs = MonotonicMs();
    std::shared_ptr<LoopConn> evict;
    {
      std::lock_guard<std::mutex> lock(mu);
      // At the cap a peer that has said nothing yet makes room (the oldest); served peers and
      // requests under way stay, and the newcomer is turned away instead.
      if (loopConns.size() >= maxConns) {
        for (const auto& [other, c] : loopConns)
          if (!c->served && !c->busy && !c->decoder.Started() &&
              (!evict || c->sinceMs < evict->sinceMs))
            evict = c;
        if (!evict) continue;
      }
    }
    if (evict) Drop(evict);
    {
      std::lock_guard<std::mutex> lock(mu);
      loopConns[fd] = conn;
    }
    loop->Watch(fd);
  }
}

void ChannelServer::Impl::Drop(const std::shared_ptr<LoopConn>& conn) {
  if (conn->closed) return;
  conn->closed = true;
  {
    std::lock_guard<std::mutex> lock(mu);
    loopConns.erase(conn->fd.get());
  }
  loop->Unwatch(conn->fd.get());
  shutdown(conn->fd.get(), SHUT_RDWR);
  // Closing with unread bytes would reset the peer instead of showing it an orderly end.
  uint8_t sink[4096];
  for (int i = 0; i < 64 && recv(conn->fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  conn->fd.reset();
  // A descriptor is free again: accept what waited for one.
  if (!shared->stopping.load() && listenFd) loop->Enable(listenFd.get(), true);
}

void ChannelServer::Impl::ServeInLoop(const std::shared_ptr<LoopConn>& c) {
  // A peer whose next request is already waiting once it has its answer is served at once,
  // without another turn of the loop; a short run, so that the window's own work still comes.
  for (int i = 0; i < 8 && ServeOne(c); ++i) {
  }
}

// True when the request was answered at once and the connection may take the next one.
bool ChannelServer::Impl::ServeOne(const std::shared_ptr<LoopConn>& c) {
  if (shared->stopping.load()) {
    Drop(c);
    return false;
  }
  // Read only what the request still lacks: pipelined requests stay in the socket, which reports
  // them again once this one is answered.
  ChannelDecoder& decoder = c->decoder;
  while (decoder.state() == ChannelDecoder::State::kNeedMore) {
    const std::span<uint8_t> room = decoder.Room();
    const ssize_t r = recv(c->fd.get(), room.data(), room.size(), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // the rest comes later
    if (r <= 0) {
      Drop(c);
      return false;
    }
    if (!decoder.Started()) c->sinceMs = MonotonicMs();
    decoder.Commit(static_cast<size_t>(r));
  }
  if (decoder.state() == ChannelDecoder::State::kRefused) {
    Drop(c);
    return false;
  }
  const ChannelRequest req = decoder.Take();
  const bool known = ReachesHandler(req.message);
  int64_t result = 0;
  if (known) {
    c->busy = true;
    const std::shared_ptr<Shared> keep = shared;
    const uint64_t ticket = ++nextTicket;
    c->ticket = ticket;
    c->pending = req;
    // Answered later (perhaps already, from inside HandleLater).
    if (keep->handler->HandleLater(req, ticket)) return false;
    c->ticket = 0;
    c->pending = {};
    result = keep->handler->Handle(req);
    c->busy = false;
    if (c->closed) return false;  // stopped meanwhile
  }
  Reply(c, req, known, result);
  // The OK command's end comes through the loop, before anything that follows it.
  return !c->closed && !IsOkCommand(req) && !shared->stopping.load();
}

void ChannelServer::Impl::Reply(const std::shared_ptr<LoopConn>& c, const ChannelRequest& req,
                                bool known, int64_t result) {
  const auto answer = EncodeAnswer(result);
  // The sender waits for this answer, so its buffer has room; a peer that sends without
  // reading its answers breaks the rules and loses its connection instead of stalling us.
  const bool sent = send(c->fd.get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(answer.size());
  if (known) shared->handler->AfterAnswer(req, result);
  if (c->closed) return;
  if (!sent) return Drop(c);
  c->served = true;
  c->sinceMs = MonotonicMs();
  if (c->paused) {
    c->paused = false;
    loop->Enable(c->fd.get(), true);
  }
}

void ChannelServer::OnReadable(int fd) {
  if (!m->loop || !m->running) return;
  if (fd == m->listenFd.get()) return m->AcceptInLoop();
  std::shared_ptr<LoopConn> conn;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    const auto it = m->loopConns.find(fd);
    if (it != m->loopConns.end()) conn = it->second;
  }
  if (!conn) return;
  // One request at a time per connection: while a loop nested in its handler runs, more bytes
  // of that peer wait in the socket (and its reports stop, or they would come without end).
  if (conn->busy) {
    // A peer that closed while its answer is still to come is gone for good: nobody is left to
    // receive the answer. (A peer that only shut down its sending side still reads it.)
    pollfd p{fd, POLLIN, 0};
    if (conn->ticket && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
      const uint64_t ticket = conn->ticket;
      m->Drop(conn);
      m->shared->handler->PeerGone(ticket);
      return;
    }
    conn->paused = true;
    m->loop->Enable(fd, false);
    return;
  }
  m->ServeInLoop(conn);
}

bool ChannelServer::Answer(uint64_t ticket, int64_t result) {
  if (!m->loop || !m->running || ticket == 0) return false;
  std::shared_ptr<LoopConn> conn;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    for (const auto& [fd, c] : m->loopConns)
      if (c->ticket == ticket) conn = c;
  }
  if (!conn || conn->closed) return false;
  const ChannelRequest req = std::move(conn->pending);
  conn->pending = {};
  conn->ticket = 0;
  conn->busy = false;
  m->Reply(conn, req, true, result);
  return true;
}

void ChannelServer::SweepIdle() {
  if (!m->loop || !m->running) return;
  const uint64_t now = MonotonicMs();
  std::vector<std::shared_ptr<LoopConn>> idle;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    for (const auto& [fd, c] : m->loopConns) {
      // A quiet peer that has been served may stay; one that never finished a request may not.
      const bool waitingForBytes = !c->busy && (!c->served || c->decoder.Started());
      if (waitingForBytes && now - c->sinceMs >= m->idleMs) idle.push_back(c);
    }
  }
  for (auto& c : idle) m->Drop(c);
}

void ChannelServer::Close() {
  std::lock_guard<std::mutex> lock(m->mu);
  if (!m->running) return;
  m->shared->stopping.store(true);
  if (m->wakeWrite) {
    const char c = 1;
    [[maybe_unused]] ssize_t w = write(m->wakeWrite.get(), &c, 1);
  }
  m->RemoveSocketFile();
  for (auto& c : m->conns) shutdown(c->fd.get(), SHUT_RDWR);
  // The loop sees each of its connections end and drops it.
  for (auto& [fd, c] : m->loopConns) shutdown(fd, SHUT_RDWR);
}

void ChannelServer::Impl::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!running) return;
    shared->stopping.store(true);
    RemoveSocketFile();
  }
  std::map<int, std::shared_ptr<LoopConn>> all;
  {
    std::lock_guard<std::mutex> lock(mu);
    all = loopConns;
  }
  for (auto& [fd, c] : all) Drop(c);
  loop->Unwatch(listenFd.get());
  listenFd.reset();
  std::lock_guard<std::mutex> lock(mu);
  running = false;
  loop = nullptr;
}

void ChannelServer::Stop() {
  if (m->loop) return m->StopLoop();
  {
    std::unique_lock<std::mutex> lock(m->mu);
    if (m->stopInProgress) {
      // A connection thread must not wait: the stopper may be waiting for it. Anyone else
      // waits, so that the server is not destroyed under a stop that is still running.
      if (tServing == m->shared.get()) return;
      m->stopDone.wait(lock, [this] { return !m->stopInProgress; });
      return;
    }
    m->stopInProgress = true;
  }
  Close();
  std::thread acceptThread;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    acceptThread = std::move(m->acceptThread);
  }
  if (acceptThread.joinable()) acceptThread.join();
  std::list<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<std::mutex> lock(m->mu);
    conns.swap(m->conns);
    m->running = false;
  }
  for (auto& c : conns) {
    if (!c->thread.joinable()) continue;
    // A connection thread stopping its own server cannot wait for itself.
    if (c->thread.get_id() == std::this_thread::get_id()) {
      c->thread.detach();
      continue;
    }
    c->thread.join();
  }
  m->listenFd.reset();
  m->wakeRead.reset();
  m->wakeWrite.reset();
  std::lock_guard<std::mutex> lock(m->mu);
  m->stopInProgress = false;
  m->stopDone.notify_all();
}

bool ChannelServer::Running() const {
  std::lock_guard<std::mutex> lock(m->mu);
  return m->running && !m->shared->stopping.load();
}

bool ChannelServer::Stopping() const {
  return m->shared->stopping.load();
}

const std::string& ChannelServer::Path() const {
  return m->path;
}

size_t ChannelServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(m->mu);
  size_t n = 0;
  for (const auto& c : m->conns) n += c->done.load() ? 0 : 1;
  return n + m->loopConns.size();
}

void ChannelServer::SetLimits(uint32_t idleTimeoutMs, size_t maxConnections) {
  m->idleMs = idleTimeoutMs;
  m->maxConns = maxConnections;
}

}  // namespace kovo::smon
