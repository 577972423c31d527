// Arrival and removal notices on the virtual bus: inotify on the bus folder, a thread that
// waits on it and on an eventfd that ends it.

#include "platform/unique_fd.h"
#include "usblink/simbus.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>

namespace kovo {

namespace {

// The device path of the printer whose bus file is `name` (a valid bus name).
std::string DevicePathOf(const std::string& name) {
  uint16_t vid = 0, pid = 0;
  std::string serial;
  IsSimBusName(name, &vid, &pid, &serial);
  return MakeDevicePath(vid, pid, serial);
}

// Everything the watch thread touches; shared so that a watch destroyed from its own callback
// can let the thread finish on its own.
struct WatchState {
  std::string dir;
  DeviceEvents events;
  UniqueFd inotifyFd;
  UniqueFd stopFd;
  std::atomic<bool> stopping{false};
  std::set<std::string> present;  // names announced as printers (thread-only after start)

  bool IsPrinterSocket(const std::string& name) const {
    if (!IsSimBusName(name, nullptr, nullptr, nullptr)) return false;
    struct stat st;
    const std::string full = dir + "/" + name;
    return ::lstat(full.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

  std::set<std::string> Scan() const {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (IsPrinterSocket(name)) names.insert(std::move(name));
    }
    ::closedir(d);
    return names;
  }

  void Arrived(const std::string& name) {
    if (stopping || !IsPrinterSocket(name) || !present.insert(name).second) return;
    if (events.arrived) events.arrived(DevicePathOf(name));
  }

  void Removed(const std::string& name) {
    if (stopping || present.erase(name) == 0) return;
    if (events.removed) events.removed(DevicePathOf(name));
  }

  // After lost events the folder itself is the truth.
  void Resync() {
    const std::set<std::string> now = Scan();
    const std::set<std::string> before = present;
    for (const std::string& n : before)
      if (!now.count(n)) Removed(n);
    for (const std::string& n : now) Arrived(n);
  }

  void Run() {
    Resync();
    alignas(inotify_event) char buf[8192];
    for (;;) {
      pollfd fds[2] = {{inotifyFd.get(), POLLIN, 0}, {stopFd.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stopping || fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) return;  // error or hang-up on the inotify descriptor
      const ssize_t n = ::read(inotifyFd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += sizeof(inotify_event) + ev->len;
        if (stopping) return;
        if (ev->mask & IN_Q_OVERFLOW) {
          Resync();
          continue;
        }
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          // The folder is gone: every printer on it left.
          for (const std::string& name : std::set<std::string>(present)) Removed(name);
          return;
        }
        if (ev->len == 0) continue;
        const std::string name(ev->name, ::strnlen(ev->name, ev->len));
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) Arrived(name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) Removed(name);
      }
    }
  }
};

class SimBusWatch : public DeviceWatch {
 public:
  explicit SimBusWatch(std::shared_ptr<WatchState> state) : m_state(std::move(state)) {
    m_thread = std::thread([s = m_state] { s->Run(); });
  }
  ~SimBusWatch() override {
    m_state->stopping = true;
    const uint64_t one = 1;
    ssize_t ignored = ::write(m_state->stopFd.get(), &one, sizeof one);
    (void)ignored;
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();  // destroyed from a callback: the thread ends when it returns
    else
      m_thread.join();
  }

 private:
  std::shared_ptr<WatchState> m_state;
  std::thread m_thread;
};

}  // namespace

std::unique_ptr<DeviceWatch> MakeSimBusWatch(const std::string& dir, DeviceEvents events) {
  auto state = std::make_shared<WatchState>();
  state->dir = dir;
  state->events = std::move(events);
  state->inotifyFd.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  state->stopFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (state->inotifyFd.get() < 0 || state->stopFd.get() < 0) return nullptr;
  const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                        IN_MOVE_SELF | IN_ONLYDIR;
  // Printers already on the bus are known, not announced; a later removal is reported. The
  // scan comes before the watch and the thread starts with a resync, so a printer that comes
  // or goes while the watch is being set up is still announced.
  state->present = state->Scan();
  if (::inotify_add_watch(state->inotifyFd.get(), dir.c_str(), mask) < 0) return nullptr;
  return std::make_unique<SimBusWatch>(std::move(state));
}

}  // namespace kovo
