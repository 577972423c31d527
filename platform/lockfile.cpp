#include "platform/lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace kovo {

namespace {

std::atomic<LockWaitObserver> g_observer{nullptr};
std::atomic<bool> g_waitsEnded{false};
static_assert(std::atomic<bool>::is_always_lock_free, "EndLockWaits runs in signal handlers");
thread_local unsigned t_waitLimitMs = 0;
thread_local const std::atomic<bool>* t_endWhen = nullptr;

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid  // older C libraries name only the union member
#endif

constexpr long kTickMs = 50;

int WakeSignal() {
  return SIGRTMIN + 5;
}

void OnWake(int) {}

// Interrupts this thread's blocking calls every kTickMs while the object lives, with a signal
// (SIGRTMIN+5) whose handler does nothing. Without a timer (Running() false) the caller polls.
class WakeTicks {
 public:
  WakeTicks() {
    static std::once_flag once;
    std::call_once(once, [] {
      struct sigaction sa {};
      sa.sa_handler = OnWake;  // no SA_RESTART: the tick must end the flock
      sigemptyset(&sa.sa_mask);
      sigaction(WakeSignal(), &sa, nullptr);
    });
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, &m_oldMask);
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = WakeSignal();
    ev.sigev_notify_thread_id = gettid();
    if (timer_create(CLOCK_MONOTONIC, &ev, &m_timer) != 0) return;
    const itimerspec every{{0, kTickMs * 1000000L}, {0, kTickMs * 1000000L}};
    m_running = timer_settime(m_timer, 0, &every, nullptr) == 0;
    if (!m_running) timer_delete(m_timer);
  }
  ~WakeTicks() {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    if (m_running) {
      timer_delete(m_timer);
      // A tick already sent must not interrupt what the thread does next.
      pthread_sigmask(SIG_BLOCK, &wake, nullptr);
      const timespec now{0, 0};
      while (sigtimedwait(&wake, nullptr, &now) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  WakeTicks(const WakeTicks&) = delete;
  WakeTicks& operator=(const WakeTicks&) = delete;
  bool Running() const { return m_running; }

 private:
  timer_t m_timer{};
  sigset_t m_oldMask{};
  bool m_running = false;
};

int Fail(std::string* why, int err, const std::string& text) {
  if (why) *why = text + ": " + std::strerror(err);
  return err;
}

// mkdir -p of the folders above `dir`; they keep the usual mode.
void MakeParents(const std::string& dir) {
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
    mkdir(dir.substr(0, at).c_str(), 0755);
}

bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Opens the lock file, creating it only when it is missing: in a shared sticky folder the
// kernel may refuse O_CREAT on another user's existing file (fs.protected_regular), which
// would leave this process without the lock that every other one uses. O_NONBLOCK keeps a
// FIFO planted under the lock's name from hanging the open.
int OpenShared(const std::string& path) {
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | kFlags);
    // flock needs no write access: a file another user has not opened up yet still serves.
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // other users' processes must be able to open it too
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EAGAIN;
  return -1;
}

// The folder checked and the file opened; -1 with errno and *why when either is unfit.
int OpenLockFile(const std::string& path, std::string* why) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (int err = PrepareLockDirectory(dir, why); err != 0) {
    errno = err;
    return -1;
  }
  int fd = OpenShared(path);
  if (fd < 0) {
    const int err = errno;
    Fail(why, err,
         err == ELOOP ? "lock file " + path + " is a symbolic link"
                      : "cannot open lock file " + path);
    errno = err;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(why, EPERM, "lock file " + path + " is not a regular file");
    errno = EPERM;
    return -1;
  }
  return fd;
}

// The lock file for a name. A name too long for one file name keeps a readable head and gets
// a hash of the whole name, so every process still derives the same file.
std::string LockPath(std::string_view name) {
  constexpr size_t kMaxStem = 200;
  std::string stem = EscapeFileName(name);
  if (stem.size() > kMaxStem) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(h));
    stem.resize(kMaxStem - 17);
    stem += tail;
  }
  return LockDirectory() + "/" + stem + ".lock";
}

bool WaitForTurn(int fd, const std::string& name, const std::string& path, std::string* error) {
  // A blocking flock keeps this process in the kernel's queue of waiters, so it gets its turn
  // among programs that take the lock exchange by exchange; the ticks end it now and then to
  // look at the stop request, the thread's bound and the notice.
  using Steady = std::chrono::steady_clock;
  const Steady::time_point start = Steady::now();
  const unsigned limitMs = t_waitLimitMs;
  bool told = false;
  std::optional<WakeTicks> ticks;  // started once another holds the lock
  for (;;) {
    if (LockWaitsEnded() || (t_endWhen && t_endWhen->load())) {
      Fail(error, EINTR, "the wait for " + path + " was ended");
      return false;
    }
    const bool block = ticks && ticks->Running();
    if (flock(fd, block ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      Fail(error, errno, "cannot lock " + path);
      return false;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    if (limitMs != 0 && waited >= limitMs) {
      const long holder = FlockHolder(fd);
      Fail(error, EWOULDBLOCK,
           "another program" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
               " is using the printer");
      return false;
    }
    if (!told && waited >= 1000) {
      told = true;
      if (LockWaitObserver observe = g_observer.load())
        observe(LockWaitNotice{name, path, FlockHolder(fd)});
    }
    if (!ticks) {
      ticks.emplace();
    } else if (!ticks->Running()) {
      const timespec pause{0, kTickMs * 1000000L / 5};
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

std::string LockDirectory() {
  if (const char* env = std::getenv("KOVO_LOCK_DIR"); env && *env) return env;
  struct stat st {};
  if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock/kovo";
  return "/tmp/kovo-lock";
}

int PrepareLockDirectory(const std::string& dir, std::string* why) {
  if (dir.empty()) return Fail(why, EINVAL, "no lock folder");
  MakeParents(dir);
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);  // umask must not narrow a folder every user shares
  } else if (errno != EEXIST) {
    return Fail(why, errno, "cannot create lock folder " + dir);
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return Fail(why, errno, "cannot examine lock folder " + dir);
  if (S_ISLNK(st.st_mode)) {
    // Whoever may write the folder holding the link may point it elsewhere.
    const size_t slash = dir.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : dir.substr(0, slash);
    struct stat up {};
    if (lstat(parent.c_str(), &up) != 0 || OthersMayWrite(up) ||
        (up.st_uid != 0 && up.st_uid != geteuid()))
      return Fail(why, EPERM, "lock folder " + dir + " is a symbolic link in a shared folder");
    if (stat(dir.c_str(), &st) != 0) return Fail(why, errno, "cannot examine lock folder " + dir);
  }
  if (!S_ISDIR(st.st_mode)) return Fail(why, ENOTDIR, "lock folder " + dir + " is not a folder");
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  // The owner of a folder may delete any file in it, sticky or not.
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return Fail(why, EPERM,
                "lock folder " + dir + " belongs to user " + std::to_string(st.st_uid) +
                    ", neither root nor this user");
  if (!sticky && OthersMayWrite(st))
    return Fail(why, EPERM, "lock folder " + dir + " is writable by other users and not sticky");
  return 0;
}

std::string EscapeFileName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-' || (c == '.' && i != 0);
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.empty()) out = "%00";
  return out;
}

int NamedLock::Open(std::string_view name) {
  Close();
  std::string path = LockPath(name);
  int fd = OpenLockFile(path, &m_error);
  if (fd < 0) return errno ? errno : EIO;
  // Proves that flock works here (a file system without locks would let everyone in).
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else if (errno != EWOULDBLOCK) {
    const int err = errno;
    Fail(&m_error, err, "cannot lock " + path);
    close(fd);
    return err;
  }
  m_fd = fd;
  m_path = std::move(path);
  m_name = std::string(name);
  return 0;
}

bool NamedLock::Lock() {
  if (m_fd < 0) return false;
  if (m_depth > 0) {
    ++m_depth;
    return true;
  }
  if (!WaitForTurn(m_fd, m_name, m_path, &m_error)) return false;
  m_depth = 1;
  return true;
}

void NamedLock::Unlock() {
  if (m_fd < 0 || m_depth == 0) return;
  if (--m_depth > 0) return;
  flock(m_fd, LOCK_UN);
}

void NamedLock::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_depth = 0;
  m_path.clear();
  m_name.clear();
}

long FlockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" after the number.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream in(line);
    std::string number, type, kind, mode, dev;
    long pid = 0;
    if (!(in >> number >> type) || type == "->" || type != "FLOCK") continue;
    if (!(in >> kind >> mode >> pid >> dev)) continue;
    if (dev == id && pid > 0) return pid;
  }
  return 0;
}

void SetLockWaitObserver(LockWaitObserver observer) {
  g_observer = observer;
}

void EndLockWaits() {
  g_waitsEnded.store(true);
}

void ResumeLockWaits() {
  g_waitsEnded.store(false);
}

bool LockWaitsEnded() {
  return g_waitsEnded.load();
}

void EndLockWaitsOnThisThreadWhen(const std::atomic<bool>* flag) {
  t_endWhen = flag;
}

void LimitLockWaitsOnThisThread(unsigned ms) {
  t_waitLimitMs = ms;
}

bool TryHoldProcessLock(std::string_view name, int* fdOut, int* errOut) {
  if (errOut) *errOut = 0;
  int fd = OpenLockFile(LockPath(name), nullptr);
  if (fd < 0) {
    if (errOut) *errOut = errno ? errno : EIO;
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errOut && errno != EWOULDBLOCK) *errOut = errno;
    close(fd);
    return false;
  }
  if (fdOut) *fdOut = fd;
  return true;
}

}  // namespace kovo
