// Throughput and round trip of the printer link against a bare socket to the same emulated
// printer, and heap allocations per command.
//   bench_link            full run
//   KOVO_BENCH_QUICK=1    a short run (CI)

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"

namespace {

// Allocations made by the measuring thread only: the in-process emulator allocates on its own.
std::atomic<uint64_t> g_allocs{0};
thread_local bool t_counting = false;

}  // namespace

void* operator new(size_t n) {
  if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

void WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) std::exit(1);
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void ReadAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t k = read(fd, p, n);
    if (k <= 0) std::exit(1);
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Bytes per second of `image` written `rounds` times to a sink that reads and discards, over a
// Unix socket.
double BareSinkRate(const std::vector<uint8_t>& image, int rounds) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  std::thread sink([fd = sv[1]] {
    std::vector<uint8_t> buf(1 << 16);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
  });
  auto t0 = Steady::now();
  for (int r = 0; r < rounds; ++r) WriteAll(sv[0], image.data(), image.size());
  shutdown(sv[0], SHUT_WR);
  sink.join();
  auto t1 = Steady::now();
  close(sv[0]);
  close(sv[1]);
  return static_cast<double>(image.size()) * rounds / Seconds(t0, t1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main() {
  using namespace kovo;
  const bool quick = std::getenv("KOVO_BENCH_QUICK") != nullptr;
  char tmpl[] = "/tmp/kovo-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("KOVO_SIMBUS", dir.c_str(), 1);
  setenv("KOVO_LOCK_DIR", (dir + "/lock").c_str(), 1);
  VirtualClock vclock;  // the protocol's fixed sleeps take no time
  SetClock(&vclock);

  sim::Server server(&vclock);
  if (!server.Start(dir)) return 1;
  sim::PrinterConfig cfg;
  cfg.model = 1;
  cfg.serial = "BENCH1";
  sim::Printer* printer = server.AddPrinter(cfg);

  CUsbLink link;
  if (link.OpenUsbByLink(printer->DevicePath()) != kOpenOk) return 1;
  auto cmd = std::make_unique<CVelCmd>();
  cmd->SetLink(&link);

  // The link and the bare paths are measured in alternating rounds (the order flipping every
  // round), and the figure is the median of the per-round ratios: a noisy moment of a shared
  // machine spoils one round, not the result.

  // --- 2 MiB image in DoCmdSendData blocks ---
  const int rounds = quick ? 5 : 21;
  std::vector<uint8_t> image(2u << 20);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131);
  const uint32_t block = kMaxSendDataBlock;
  const double mib = static_cast<double>(image.size()) / (1 << 20);

  auto linkImage = [&] {
    auto t0 = Steady::now();
    cmd->DoCommand1(ESD_SDS, 2);
    for (size_t off = 0; off < image.size(); off += block) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, image.size() - off));
      if (cmd->DoCmdSendData(0x8308, image.data() + off, n, true) != kRcRead) std::exit(1);
    }
    cmd->DoCommand0(0x8307);
    auto t1 = Steady::now();
    printer->ClearImages();
    printer->ClearFrames();
    return static_cast<double>(image.size()) / Seconds(t0, t1);
  };
  // The same frames written by hand on a bare socket to the same printer: the cost of the
  // exchanges themselves, without the link and the command layer.
  int pfd = ConnectUnix(dir + "/" + printer->SocketName());
  auto exchange = [&](const uint8_t* frame, size_t n) {
    uint8_t hdr[6];
    WriteAll(pfd, frame, n);
    ReadAll(pfd, hdr, 6);
    uint8_t rest[512];
    ReadAll(pfd, rest, static_cast<size_t>((hdr[1] << 8 | hdr[2]) - 3));
  };
  std::vector<uint8_t> bframe(6 + block);
  auto bareImage = [&] {
    auto t0 = Steady::now();
    const uint8_t announce[7] = {0xA5, 0, 4, 0x50, 0x83, 0x06, 2};
    exchange(announce, 7);
    for (size_t off = 0; off < image.size(); off += block) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, image.size() - off));
      bframe[0] = 0xA5;
      bframe[1] = static_cast<uint8_t>((n + 3) >> 8);
      bframe[2] = static_cast<uint8_t>(n + 3);
      bframe[3] = 0x50;
      bframe[4] = 0x83;
      bframe[5] = 0x08;
      std::memcpy(bframe.data() + 6, image.data() + off, n);
      exchange(bframe.data(), 6 + n);
    }
    const uint8_t end[6] = {0xA5, 0, 3, 0x50, 0x83, 0x07};
    exchange(end, 6);
    auto t1 = Steady::now();
    printer->ClearImages();
    printer->ClearFrames();
    return static_cast<double>(image.size()) / Seconds(t0, t1);
  };
  std::vector<double> vsSink, vsFrames, linkRates;
  for (int r = 0; r < rounds; ++r) {
    double link = 0, frames = 0, sink = 0;
    if (r % 2 == 0) {
      link = linkImage();
      frames = bareImage();
      sink = BareSinkRate(image, 1);
    } else {
      sink = BareSinkRate(image, 1);
      frames = bareImage();
      link = linkImage();
    }
    linkRates.push_back(link);
    vsSink.push_back(link / sink);
    vsFrames.push_back(link / frames);
  }
  close(pfd);
  // The target holds the link against the bare path to the same printer; a sink does none of
  // the printer's work, so that ratio only shows what the emulator costs.
  std::printf(
      "image %.0f MiB, %d alternating rounds: link %.1f MiB/s (median); median ratio to the same "
      "frames by hand on a bare socket to the printer %.2f; median ratio to a "
      "bare socket into a sink %.2f (no target)\n",
      mib, rounds, Median(linkRates) / (1 << 20), Median(vsFrames), Median(vsSink));
  bench::ReportTarget("image write, link / bare frames", Median(vsFrames), bench::Bound::kAtLeast,
                      0.90, "x");

  // --- round trip of DoCommand0(0x0400) against a bare write-and-read ---
  const int perRound = quick ? 500 : 2000;
  const int rtRounds = quick ? 5 : 21;
  int fd = ConnectUnix(dir + "/" + printer->SocketName());
  const uint8_t frame[6] = {0xA5, 0x00, 0x03, 0x50, 0x04, 0x00};
  uint8_t answer[64];
  // Warm both paths.
  for (int i = 0; i < 200; ++i) {
    WriteAll(fd, frame, 6);
    ReadAll(fd, answer, 9);
    cmd->DoCommand0(RDS_RSS);
  }
  auto bareRun = [&] {
    auto t0 = Steady::now();
    for (int i = 0; i < perRound; ++i) {
      WriteAll(fd, frame, 6);
      ReadAll(fd, answer, 9);
    }
    return Seconds(t0, Steady::now()) / perRound * 1e6;
  };
  uint64_t allocs = 0;
  auto linkRun = [&] {
    printer->ClearFrames();
    const uint64_t before = g_allocs.load();
    t_counting = true;
    auto t0 = Steady::now();
    for (int i = 0; i < perRound; ++i)
      if (cmd->DoCommand0(RDS_RSS) != kRcRead) std::exit(1);
    auto t1 = Steady::now();
    t_counting = false;
    allocs += g_allocs.load() - before;
    return Seconds(t0, t1) / perRound * 1e6;
  };
  std::vector<double> rtRatios, linkUs, bareUs;
  for (int r = 0; r < rtRounds; ++r) {
    double l = 0, b = 0;
    if (r % 2 == 0) {
      l = linkRun();
      b = bareRun();
    } else {
      b = bareRun();
      l = linkRun();
    }
    linkUs.push_back(l);
    bareUs.push_back(b);
    rtRatios.push_back(l / b);
  }
  close(fd);
  std::printf(
      "DoCommand0(0x0400), %d alternating rounds of %d: link %.2f us, bare %.2f us (medians), "
      "median ratio %.2f\n",
      rtRounds, perRound, Median(linkUs), Median(bareUs), Median(rtRatios));
  bench::ReportTarget("DoCommand0 round trip, link / bare", Median(rtRatios), bench::Bound::kAtMost,
                      1.30, "x");
  bench::ReportTarget("heap allocations per command with logging off",
                      static_cast<double>(allocs) / (static_cast<double>(perRound) * rtRounds),
                      bench::Bound::kAtMost, 0.0);
  printer = nullptr;
  cmd.reset();
  SetClock(nullptr);
  return 0;
}
