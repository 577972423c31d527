#include "statusmon/engine/channel_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/clock.h"
#include "statusmon/engine/user_folders.h"

namespace kovo::smon {
namespace {

std::string Errno(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// A socket address for path. Paths longer than sun_path go through the folder's descriptor,
// which the caller keeps open until after bind or connect.
bool MakeAddress(const std::string& path, sockaddr_un* addr, socklen_t* len, UniqueFd* dirFd) {
  dirFd->reset();
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string target = path;
  if (target.size() >= sizeof(addr->sun_path)) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    dirFd->reset(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd->valid()) return false;
    target = "/proc/self/fd/" + std::to_string(dirFd->get()) + "/" + name;
    if (target.size() >= sizeof(addr->sun_path)) {
      dirFd->reset();
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr->sun_path, target.data(), target.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
  return true;
}

bool BindUnix(int fd, const std::string& path) {
  sockaddr_un addr;
  socklen_t len = 0;
  UniqueFd dirFd;
  if (!MakeAddress(path, &addr, &len, &dirFd)) return false;
  return bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

// Whether a server answers at path. A listener whose queue stays full for a while is alive too.
bool ServerAlive(const std::string& path) {
  const uint64_t until = MonotonicMs() + 1000;
  for (;;) {
    const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    if (ConnectUnix(probe.get(), path)) return true;
    if (errno != EAGAIN) return false;
    if (MonotonicMs() >= until) return true;
    usleep(20 * 1000);
  }
}

bool PeerUid(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  *uid = cred.uid;
  return true;
}

}  // namespace

bool ConnectUnix(int fd, const std::string& path) {
  sockaddr_un addr;
  socklen_t len = 0;
  UniqueFd dirFd;
  if (!MakeAddress(path, &addr, &len, &dirFd)) return false;
  // A full queue of waiting peers would hold a blocking connect for as long as it stays full.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  errno = err;
  return rc == 0;
}

bool OpenListener(const std::string& path, bool nonBlocking, Listener* out, std::string* error) {
  const std::string dir = FolderOf(path);
  if (!MakePrivateFolder(dir, error)) return false;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };

  // One starter at a time decides whether an existing socket file is stale.
  const UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) return fail(Errno("cannot open " + dir, errno));
  while (flock(dirFd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(Errno("socket", errno));
  if (!BindUnix(fd.get(), path)) {
    if (errno != EADDRINUSE) return fail(Errno("cannot bind " + path, errno));
    if (ServerAlive(path)) return fail("another monitor already serves " + path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
      return fail(path + " exists and is not a stale socket of ours");
    unlink(path.c_str());
    if (!BindUnix(fd.get(), path)) return fail(Errno("cannot bind " + path, errno));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(Errno("socket file vanished", errno));
  const char* failed = nullptr;
  if (listen(fd.get(), 64) != 0) {
    failed = "listen";
  } else if (nonBlocking && fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) {
    // The loop never waits in accept: a peer that goes away before it is accepted must not
    // stall the window.
    failed = "fcntl";
  }
  if (failed) {
    const int err = errno;
    unlink(path.c_str());
    return fail(Errno(failed, err));
  }
  out->fd = std::move(fd);
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  return true;
}

bool PeerIsUserOrRoot(int fd, uid_t ownUid) {
  uid_t uid = 0;
  // The driver side's relay runs as the job's user, so no spooler account needs a way in.
  return PeerUid(fd, &uid) && (uid == ownUid || uid == 0);
}

bool SocketFolderTrusted(const std::string& socketPath, bool* missing, std::string* why) {
  errno = 0;
  const bool ok = IsPrivateFolder(FolderOf(socketPath), why);
  *missing = !ok && errno == ENOENT;
  return ok;
}

bool ServerTrusted(int fd, std::string* why) {
  uid_t uid = 0;
  if (!PeerUid(fd, &uid)) {
    *why = std::string("cannot tell who serves the socket: ") + std::strerror(errno);
    return false;
  }
  if (uid != geteuid()) {
    *why = "the socket is served by user " + std::to_string(uid) + ", not by us";
    return false;
  }
  return true;
}

}  // namespace kovo::smon
