#include "platform/lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string path = LockDirectory() + "/" + EscapeFileName(name) + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  fchmod(fd, 0666);  // other users' processes must be able to open it too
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

bool TryHoldProcessLock(std::string_view name, int* fdOut) {
  std::string path = LockDirectory() + "/" + EscapeFileName(name) + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fchmod(fd, 0666);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  if (fdOut) *fdOut = fd;
  return true;
}

}  // namespace kovo
