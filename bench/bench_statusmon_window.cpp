// The status monitor's window path: one event through the driver-side channel to the running
// statusmon window and back, against a bare Unix-socket round trip in the same run (alternating
// rounds of single round trips, median ratio; judged against a peer process, like for like);
// then the idle program's CPU time and resident memory.
//   bench_statusmon_window              full run (idle period 60 s)
//   KOVO_BENCH_QUICK=1                  a short run (idle period 5 s, scaled to 60 s)

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/messages.h"
#include "statusmon/engine/stream_io.h"

using namespace kovo::smon;
using Clock = std::chrono::steady_clock;

namespace {

bool ReadFull(int fd, uint8_t* p, size_t n) {
  return kovo::smon::ReadFull(fd, p, n) == ReadResult::kOk;
}

// One request and its answer on a connected channel socket.
bool RoundTrip(int fd, const std::vector<uint8_t>& request) {
  if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return false;
  std::array<uint8_t, kAnswerSize> answer;
  return ReadFull(fd, answer.data(), answer.size());
}

// The bare peer: answers every request with 0, without the window.
void ServeBare(int fd) {
  std::array<uint8_t, kRequestHeaderSize> head;
  const std::array<uint8_t, kAnswerSize> zero{};
  while (ReadFull(fd, head.data(), head.size()))
    if (write(fd, zero.data(), zero.size()) != ssize_t(zero.size())) break;
  close(fd);
}

// From a thread of this process.
void BareServer(int listenFd) {
  ServeBare(accept(listenFd, nullptr, nullptr));
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const bool quick = std::getenv("KOVO_BENCH_QUICK") != nullptr;
  const int rounds = quick ? 7 : 21;
  const int perRound = quick ? 200 : 1000;
  const int idleSeconds = quick ? 5 : 60;

  // Every peer shares the bench's CPU (children inherit it): see PinPeersToOneCpu.
  kovo::bench::PinPeersToOneCpu();

  // The bare peer in a process of its own, as the monitor is: on many machines a switch between
  // processes costs far more than one between threads. Forked before any thread starts.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t barePid = fork();
  if (barePid == 0) {
    close(pair[0]);
    ServeBare(pair[1]);
    _exit(0);
  }
  close(pair[1]);
  const int bareProc = pair[0];

  char tmpl[] = "/tmp/kovo-bench-smon-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string runDir = dir + "/run";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOVO_STATUSMON_DIR", runDir.c_str(), 1);
    setenv("KOVO_DRIVER_DIR", dir.c_str(), 1);
    unsetenv("KOVO_STATUSMON_TRACE");
    unsetenv("KOVO_TIME_SCALE");
    execl(KOVO_STATUSMON_PATH, KOVO_STATUSMON_PATH, "/n", "Bench", "/p", "USB001", nullptr);
    _exit(127);
  }
  const std::string sock = runDir + "/" + ChannelFileName(MonitorTitle("Bench", "USB001"));
  int mon = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!ConnectUnix(mon, sock)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "statusmon did not start\n");
      kill(pid, SIGKILL);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const std::string barePath = dir + "/bare.sock";
  const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", barePath.c_str());
  bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listenFd, 1);
  std::thread bareThread(BareServer, listenFd);
  const int bare = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(bare, reinterpret_cast<sockaddr*>(&addr), sizeof addr);

  // A page event redraws the page counter; the flag event changes only the record.
  for (const uint32_t code : {MSG_PRINT_ONE_PAGE, MSG_SET_FLAG25}) {
    std::vector<std::vector<uint8_t>> events;
    for (int i = 0; i < 2; ++i) {
      ChannelRequest r;
      r.message = WM_KOVO_PRINTER;
      r.wparam = code;
      r.lparam = 1 + i;
      events.push_back(EncodeRequest(r));
    }
    // Warm both paths up.
    for (int i = 0; i < 100; ++i)
      if (!RoundTrip(mon, events[i & 1]) || !RoundTrip(bare, events[i & 1]) ||
          !RoundTrip(bareProc, events[i & 1]))
        return 1;

    // Rounds rotate which path goes first; each round's figure is the median of its single
    // round trips, and the result the median of the per-round ratios, so that a moment when the
    // shared machine takes the CPU away spoils a few samples, not the result.
    const int fds[3] = {mon, bare, bareProc};
    std::vector<double> us[3], ratioThread, ratioProc;
    std::vector<double> samples(size_t(perRound), 0.0);
    auto roundMedian = [&](int fd) {
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        if (!RoundTrip(fd, events[size_t(i & 1)])) std::exit(1);
        samples[size_t(i)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      }
      return Median(samples);
    };
    for (int round = 0; round < rounds; ++round) {
      double m[3];
      for (int k = 0; k < 3; ++k) {
        const int which = (k + round) % 3;
        m[which] = roundMedian(fds[which]);
      }
      for (int k = 0; k < 3; ++k) us[k].push_back(m[k]);
      ratioThread.push_back(m[0] / m[1]);
      ratioProc.push_back(m[0] / m[2]);
    }
    const double rThread = Median(ratioThread), rProc = Median(ratioProc);
    std::printf(
        "%s round trip to the window: %.1f us; bare Unix socket to a thread: %.1f us, to "
        "another process: %.1f us\n  (medians of %d rotating rounds of %d round trips, each "
        "round its median)\n",
        EventCodeName(code), Median(us[0]), Median(us[1]), Median(us[2]), rounds, perRound);
    const std::string name = EventCodeName(code);
    std::printf("  window / bare thread: %.3gx (for reference)\n", rThread);
    // Like for like: the monitor is a process of its own.
    kovo::bench::ReportTarget((name + " to the window / bare process").c_str(), rProc,
                              kovo::bench::Bound::kAtMost, 1.5, "x");
  }

  const double cpu0 = CpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpu = CpuSeconds(pid) - cpu0;
  std::printf("idle statusmon: %.3f CPU seconds over %d s (%.3f s per 60 s)   resident %ld KiB\n",
              cpu, idleSeconds, cpu * 60.0 / idleSeconds, RssKiB(pid));

  ChannelRequest ok;
  ok.message = WM_COMMAND;
  ok.wparam = IDOK;
  RoundTrip(mon, EncodeRequest(ok));
  int status = 0;
  waitpid(pid, &status, 0);
  close(mon);
  close(bare);
  bareThread.join();
  close(bareProc);
  waitpid(barePid, nullptr, 0);
  close(listenFd);
  unlink(barePath.c_str());
  rmdir(runDir.c_str());
  rmdir(dir.c_str());
  return 0;
}
