// Round trip of one event through the monitor's channel (server and driver-side client)
// against a bare Unix-socket round trip of the same sizes, measured in alternating rounds.
//   bench_channel            full run
//   KOVO_BENCH_QUICK=1       a short run (CI)
// Another contender (e.g. the event carried on to a running window) is one more entry in
// `contenders` below.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "statusmon/driverside/client.h"
#include "statusmon/engine/channel.h"
#include "statusmon/engine/stream_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovo::smon::ChannelHandler;
using kovo::smon::ChannelRequest;

// Answers every request with 0, so the server side costs only the channel's own work.
class ZeroHandler : public ChannelHandler {
 public:
  int64_t Handle(const ChannelRequest&) override { return 0; }
};

using kovo::smon::WriteFull;

// True only for a complete read, which matches how WriteFull is used in the loops below.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  return kovo::smon::ReadFull(fd, p, n) == kovo::smon::ReadResult::kOk;
}

// The floor: a thread that reads a 20-byte request and writes an 8-byte answer.
class BareServer {
 public:
  explicit BareServer(const std::string& path) : m_path(path) {
    m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address is zeroed and at most size minus one bytes are copied, so the path stays
    // zero-terminated.
    path.copy(a.sun_path, sizeof(a.sun_path) - 1);
    // Removes a socket file left at the path, which would otherwise make bind fail.
    unlink(path.c_str());
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_listen, 4))
      std::abort();
    // The thread serves one connection only and ends when a read or write fails, for example when
    // the client closes its end.
    m_thread = std::thread([this] {
      const int fd = accept(m_listen, nullptr, nullptr);
      uint8_t req[kovo::smon::kRequestHeaderSize];
      const uint8_t answer[kovo::smon::kAnswerSize] = {};
      while (ReadFull(fd, req, sizeof(req)) && WriteFull(fd, answer, sizeof(answer))) {
      }
      close(fd);
    });
  }
  // join returns only after the client's socket is closed, so bareFd has to be closed before this
  // runs.
  ~BareServer() {
    m_thread.join();
    close(m_listen);
    unlink(m_path.c_str());
  }

 private:
  std::string m_path;
  int m_listen = -1;
  std::thread m_thread;
};

// roundMediansUs gets one entry per round: the median of that round's round trips in microseconds.
struct Contender {
  const char* name;
  std::function<void()> roundTrip;
  std::vector<double> roundMediansUs;
};

// For an even count this takes the upper middle value, e.g. {1, 2, 3, 4} gives 3; an empty vector
// gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  const bool quick = std::getenv("KOVO_BENCH_QUICK") != nullptr;
  const int rounds = quick ? 5 : 21;
  const int perRound = quick ? 200 : 2000;
  // The server's threads and the bare peer share the bench's CPU: see PinPeersToOneCpu.
  kovo::bench::PinPeersToOneCpu();

  char dirTemplate[] = "/tmp/kovo-bench-channel-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  // Set before the server starts, so its files lie under the temporary directory that is removed
  // at the end.
  setenv("KOVO_STATUSMON_DIR", (dir + "/run").c_str(), 1);

  ZeroHandler handler;
  kovo::smon::ChannelServer server;
  std::string error;
  if (!server.Start(kovo::smon::MonitorTitle("Bench", "USB001"), &handler, &error)) {
    std::fprintf(stderr, "bench_channel: %s\n", error.c_str());
    return 1;
  }
  kovo::smon::DriverSideClient client;
  // Connects only after the server has started; it fails with a message in `error`.
  if (!client.Connect("Bench", "USB001", 5000, &error)) {
    std::fprintf(stderr, "bench_channel: %s\n", error.c_str());
    return 1;
  }

  // Built before the connect below, so the socket is already listening; its thread accepts that
  // one connection.
  BareServer bare(dir + "/bare.sock");
  const int bareFd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (!kovo::smon::ConnectUnix(bareFd, dir + "/bare.sock")) return 1;

  std::vector<Contender> contenders;
  contenders.push_back({"channel event round trip",
                        [&] {
                          int64_t result = 0;
                          if (client.SendEvent(kovo::smon::MSG_PRINT_ONE_PAGE, 1, &result) !=
                              kovo::smon::SendStatus::kOk)
                            std::abort();
                        },
                        {}});
  contenders.push_back({"bare Unix-socket round trip",
                        [&] {
                          // The request is encoded on every call, so the bare round trip includes
                          // building it as well.
                          const std::vector<uint8_t> req = kovo::smon::EncodeRequest(
                              {kovo::smon::WM_KOVO_PRINTER, kovo::smon::MSG_PRINT_ONE_PAGE, 1, {}});
                          uint8_t answer[kovo::smon::kAnswerSize];
                          if (!WriteFull(bareFd, req.data(), req.size()) ||
                              !ReadFull(bareFd, answer, sizeof(answer)))
                            std::abort();
                        },
                        {}});

  // Warm-up, then rounds that alternate the contenders so that load changes hit both alike.
  for (auto& c : contenders)
    for (int i = 0; i < perRound / 10; ++i) c.roundTrip();
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      // The order turns each round: round 0 runs contender 0 then 1, round 1 runs 1 then 0.
      Contender& c = contenders[(k + static_cast<size_t>(r)) % contenders.size()];
      std::vector<double> us(static_cast<size_t>(perRound));
      for (int i = 0; i < perRound; ++i) {
        const auto t0 = Clock::now();
        c.roundTrip();
        us[static_cast<size_t>(i)] =
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      }
      c.roundMediansUs.push_back(Median(us));
    }
  }

  std::printf("bench_channel: %d rounds of %d round trips each, medians\n", rounds, perRound);
  for (const auto& c : contenders)
    std::printf("  %-32s %8.2f us\n", c.name, Median(c.roundMediansUs));
  std::vector<double> ratios;
  // Rounds are paired by index: contender 0 over contender 1 in the same round, so entries added
  // later do not change this ratio.
  for (size_t r = 0; r < contenders[0].roundMediansUs.size(); ++r)
    ratios.push_back(contenders[0].roundMediansUs[r] / contenders[1].roundMediansUs[r]);
  const double ratio = Median(ratios);
  std::printf("  channel / bare (median of rounds) %6.2fx\n", ratio);
  // A missed target is printed only; main still returns 0.
  kovo::bench::ReportTarget("channel round trip / bare round trip", ratio,
                            kovo::bench::Bound::kAtMost, 2.0, "x");

  // Closing this first ends the bare server's loop, so its destructor's join can return.
  close(bareFd);
  client.Close();
  server.Stop();
  // rmdir removes only empty directories, after the server has stopped.
  rmdir((dir + "/run").c_str());
  rmdir(dir.c_str());
  return 0;
}
