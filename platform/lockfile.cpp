#include "platform/lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kovo {

namespace {

bool EnsureSharedDir(const std::string& dir) {
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);  // umask must not narrow a folder every user shares
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), W_OK) == 0;
}

// Opens the lock file, creating it only when it is missing: in a shared sticky folder the
// kernel may refuse O_CREAT on another user's existing file (fs.protected_regular), which
// would leave this process without the lock that every other one uses.
int OpenShared(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // flock needs no write access: a file another user has not opened up yet still serves.
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // other users' processes must be able to open it too
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EAGAIN;
  return -1;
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

}  // namespace

std::string LockDirectory() {
  if (const char* env = std::getenv("KOVO_LOCK_DIR"); env && *env) {
    EnsureSharedDir(env);
    return env;
  }
  static const std::string dir = [] {
    if (EnsureSharedDir("/run/lock/kovo")) return std::string("/run/lock/kovo");
    EnsureSharedDir("/tmp/kovo-lock");
    return std::string("/tmp/kovo-lock");
  }();
  return dir;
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
  int fd = OpenShared(path);
  if (fd < 0) return errno;
  m_fd = fd;
  m_path = std::move(path);
  m_name = std::string(name);
  return 0;
}

void NamedLock::Lock() {
  if (m_fd < 0) return;
  if (m_depth++ > 0) return;
  while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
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

bool TryHoldProcessLock(std::string_view name, int* fdOut, int* errOut) {
  if (errOut) *errOut = 0;
  int fd = OpenShared(LockPath(name));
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
