// kovoctl watch: "arrival PATH" and "removal PATH" lines as printers come and go, until
// SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <mutex>

#include "tools/kovoctl/commands.h"
#include "usblink/transport.h"

namespace kovo {

int KovoctlWatch(int argc, char** /*argv*/) {
  if (argc != 0) {
    std::fputs("kovoctl watch: takes no arguments\nusage: kovoctl watch\n", stderr);
    return 2;
  }
  // Blocked before the watch's thread starts, so only sigwait below takes them.
  sigset_t stopSignals, old;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &old);

  std::mutex out;
  auto print = [&out](const char* what, const std::string& path) {
    std::lock_guard<std::mutex> lk(out);
    std::printf("%s %s\n", what, path.c_str());
    std::fflush(stdout);
  };
  DeviceEvents events;
  events.arrived = [&](const std::string& p) { print("arrival", p); };
  events.removed = [&](const std::string& p) { print("removal", p); };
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
