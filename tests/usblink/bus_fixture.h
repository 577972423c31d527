#pragma once
// A temporary virtual bus whose printers are plain listening Unix sockets named by the bus
// contract. Enough for finding, opening and notices; connections are counted, not answered.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "usblink/transport.h"

#include "tests/support/temp_dir.h"

namespace kovo::test {

inline uint32_t UsbIdOfModel(uint32_t model) {
  return ModelTable::Updater().UsbId(model);
}

inline std::string BusName(uint32_t usbId, const std::string& serial) {
  char b[32];
  std::snprintf(b, sizeof b, "vid_%04x&pid_%04x#", usbId >> 16, usbId & 0xFFFF);
  return b + serial;
}

inline std::string PathOfName(const std::string& name) {
  return std::string("\\\\?\\usb#") + name + "#" + kPrinterClassGuid;
}

// Removes a folder and what it holds (one level of sub-folders is enough here).
inline void RemoveTree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string full = dir + "/" + n;
      struct stat st;
      if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(full);
      else
        unlink(full.c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

class StandInBus {
 public:
  StandInBus() {
    char t[] = "/tmp/kovo-disc-XXXXXX";
    m_root = mkdtemp(t);
    m_dir = m_root + "/bus";
    mkdir(m_dir.c_str(), 0700);
  }
  ~StandInBus() {
    for (auto& [name, p] : m_printers) {
      if (p.listenFd >= 0) close(p.listenFd);
      for (int fd : p.conns) close(fd);
    }
    RemoveTree(m_root);
  }
  StandInBus(const StandInBus&) = delete;
  StandInBus& operator=(const StandInBus&) = delete;

  const std::string& Dir() const { return m_dir; }
  const std::string& Root() const { return m_root; }

  // A listening printer socket; returns its device path ("" on failure).
  std::string AddName(const std::string& name) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string file = m_dir + "/" + name;
    if (fd < 0 || file.size() >= sizeof a.sun_path) return "";
    std::memcpy(a.sun_path, file.c_str(), file.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return "";
    }
    m_printers[name].listenFd = fd;
    return PathOfName(name);
  }
  std::string Add(uint32_t model, const std::string& serial) {
    return AddName(BusName(UsbIdOfModel(model), serial));
  }
  // A socket file whose listener is gone: still a socket, but nobody answers.
  std::string AddStale(uint32_t model, const std::string& serial) {
    const std::string name = BusName(UsbIdOfModel(model), serial);
    std::string path = AddName(name);
    close(m_printers[name].listenFd);
    m_printers[name].listenFd = -1;
    return path;
  }
  // Unplugs: removes the file and closes the connections.
  void Remove(const std::string& name) {
    unlink((m_dir + "/" + name).c_str());
    auto it = m_printers.find(name);
    if (it == m_printers.end()) return;
    if (it->second.listenFd >= 0) close(it->second.listenFd);
    for (int fd : it->second.conns) close(fd);
    m_printers.erase(it);
  }
  // Connections made to the printer so far (accepted and kept).
  int Connections(const std::string& name) {
    auto it = m_printers.find(name);
    if (it == m_printers.end() || it->second.listenFd < 0) return 0;
    for (;;) {
      int c = accept4(it->second.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      it->second.conns.push_back(c);
    }
    return static_cast<int>(it->second.conns.size());
  }
  // Connections whose host side has been closed.
  int Closed(const std::string& name) {
    Connections(name);
    int closed = 0;
    for (int fd : m_printers[name].conns) {
      pollfd p{fd, POLLIN, 0};
      char b;
      if (poll(&p, 1, 0) == 1 && recv(fd, &b, 1, MSG_PEEK) == 0) ++closed;
    }
    return closed;
  }

 private:
  struct StandIn {
    int listenFd = -1;
    std::vector<int> conns;
  };
  std::string m_root, m_dir;
  std::map<std::string, StandIn> m_printers;
};

}  // namespace kovo::test
