// kovoctl watch [--paths]: "arrival PORT SERIAL" and "removal PORT SERIAL" lines as printers
// come and go, until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "tools/kovoctl/commands.h"
#include "tools/kovoctl/found.h"
#include "usblink/transport.h"

namespace kovo {

int KovoctlWatch(int argc, char** argv) {
  const bool paths = argc == 1 && std::strcmp(argv[0], "--paths") == 0;
  if (argc != 0 && !paths) {
    std::fputs("kovoctl watch: takes only --paths\nusage: kovoctl watch [--paths]\n", stderr);
    return 2;
  }
  // Blocked before the watch's thread starts, so only sigwait below takes them.
  sigset_t stopSignals, old;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &old);

  std::mutex out;
  // A printer that left can no longer be asked where it was: its port is kept from before.
  std::map<std::string, std::string> ports;
  for (const DeviceEntry& e : DefaultBackend().Enumerate()) ports[e.path] = e.location;
  auto print = [&](const char* what, const std::string& path, bool arrived) {
    std::lock_guard<std::mutex> lk(out);
    if (arrived) ports[path] = LocationOf(DefaultBackend().Enumerate(), path);
    std::string port = ports[path];
    if (!arrived) ports.erase(path);
    std::string serial = SerialOfPath(path);
    std::printf("%s %s %s", what, port.empty() ? "-" : port.c_str(),
                serial.empty() ? "-" : serial.c_str());
    if (paths) std::printf(" %s", path.c_str());
    std::printf("\n");
    std::fflush(stdout);
  };
  DeviceEvents events;
  events.arrived = [&](const std::string& p) { print("arrival", p, true); };
  events.removed = [&](const std::string& p) { print("removal", p, false); };
  std::unique_ptr<DeviceWatch> watch = DefaultBackend().Watch(std::move(events));
  if (!watch) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::fputs("kovoctl watch: arrival and removal notices are not available\n", stderr);
    return 1;
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  watch.reset();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return 0;
}

}  // namespace kovo
