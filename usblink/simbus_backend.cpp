// The virtual USB bus: each printer is a Unix stream socket named vid_XXXX&pid_YYYY#SERIAL in
// one folder; opening is one connect, and the connection carries the raw pipe bytes.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "usblink/simbus.h"
#include "usblink/transport.h"

namespace kovo {

bool IsSimBusName(const std::string& name, uint16_t* vid, uint16_t* pid, std::string* serial) {
  // vid_XXXX&pid_YYYY#SERIAL, lower-case hex, serial of letters, digits, '.', '_', '-'.
  if (name.size() < 19 || name.compare(0, 4, "vid_") != 0 || name.compare(8, 5, "&pid_") != 0 ||
      name[17] != '#')
    return false;
  auto hex4 = [&](size_t at, uint16_t* out) {
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = name[i];
      if (c >= '0' && c <= '9')
        v = v * 16 + static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
      else
        return false;
    }
    *out = static_cast<uint16_t>(v);
    return true;
  };
  uint16_t v = 0, p = 0;
  if (!hex4(4, &v) || !hex4(13, &p)) return false;
  std::string s = name.substr(18);
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
      return false;
  if (vid) *vid = v;
  if (pid) *pid = p;
  if (serial) *serial = s;
  return true;
}

bool SimBusNameFromPath(const std::string& path, std::string* name) {
  static const char kPrefix[] = "\\\\?\\usb#";
  const size_t pre = sizeof(kPrefix) - 1;
  const std::string suffix = std::string("#") + kPrinterClassGuid;
  if (path.size() <= pre + suffix.size()) return false;
  if (strncasecmp(path.c_str(), kPrefix, pre) != 0) return false;
  if (strcasecmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) != 0) return false;
  std::string n = path.substr(pre, path.size() - pre - suffix.size());
  // Device paths are compared without regard to case; the file names are lower-case.
  for (size_t i = 0; i < n.size() && i < 17; ++i)
    n[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i])));
  if (!IsSimBusName(n, nullptr, nullptr, nullptr)) return false;
  *name = n;
  return true;
}

namespace {

class SimBusBackend final : public Backend {
 public:
  explicit SimBusBackend(std::string dir) : m_dir(std::move(dir)) {}
  const char* Name() const override { return "simbus"; }

  std::vector<DeviceEntry> Enumerate() override {
    std::vector<std::string> names;
    if (DIR* d = opendir(m_dir.c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (!IsSimBusName(n, nullptr, nullptr, nullptr)) continue;
        struct stat st {};
        // A file that is not a socket is no printer.
        if (lstat((m_dir + "/" + n).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        names.push_back(std::move(n));
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<DeviceEntry> out;
    out.reserve(names.size());
    uint32_t pos = 0;
    for (const std::string& n : names) {
      uint16_t vid = 0, pid = 0;
      std::string serial;
      IsSimBusName(n, &vid, &pid, &serial);
      DeviceEntry e;
      e.path = MakeDevicePath(vid, pid, serial);
      char inst[32];
      std::snprintf(inst, sizeof(inst), "USB\\VID_%04X&PID_%04X\\", vid, pid);
      e.instanceId = std::string(inst) + serial;
      e.portNumber = ++pos;
      e.location = "virtual-" + std::to_string(pos);
      e.active = true;
      out.push_back(std::move(e));
    }
    return out;
  }

  std::unique_ptr<Pipe> Open(const std::string& path, bool /*async*/, int* err) override {
    std::string name;
    if (!SimBusNameFromPath(path, &name)) {
      *err = ENOENT;
      return nullptr;
    }
    std::string file = m_dir + "/" + FileOf(name);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (file.size() >= sizeof(addr.sun_path)) {
      *err = ENAMETOOLONG;
      return nullptr;
    }
    std::memcpy(addr.sun_path, file.c_str(), file.size() + 1);
    // Non-blocking from the start: a printer that stopped accepting refuses at once (EAGAIN)
    // instead of holding the caller; transfers go through poll anyway.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *err = errno;
      return nullptr;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
      *err = errno;
      close(fd);
      return nullptr;
    }
    return MakeSocketPipe(fd);
  }

  std::unique_ptr<DeviceWatch> Watch(DeviceEvents events) override {
    return MakeSimBusWatch(m_dir, std::move(events));
  }

 private:
  // The printer's file for a name from a device path. The monitor lower-cases whole device
  // paths, serial included, so a serial that differs only in case names the same printer.
  std::string FileOf(const std::string& name) const {
    struct stat st {};
    if (lstat((m_dir + "/" + name).c_str(), &st) == 0) return name;
    std::string found = name;
    if (DIR* d = opendir(m_dir.c_str())) {
      while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 &&
            IsSimBusName(e->d_name, nullptr, nullptr, nullptr)) {
          found = e->d_name;
          break;
        }
      }
      closedir(d);
    }
    return found;
  }

  std::string m_dir;
};

}  // namespace

std::unique_ptr<Backend> MakeSimBusBackend(const std::string& dir) {
  return std::make_unique<SimBusBackend>(dir);
}

}  // namespace kovo
