// The link's data path: chunking, short reads, time-outs, the empty-attempt rule, blocking
// pipes, and the I/O right between processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/lockfile.h"
#include "protocol/velcmd.h"
#include "tests/core/raw_peer.h"
#include "tests/fakes/scripted_pipe.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using EnvVar = test::ScopedEnv;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines of the level-2 transfer log that name the chunk sizes of one WriteData.
std::vector<int> WriteChunks(const std::string& log) {
  std::vector<int> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("dwWriteLen = ");
    if (line.find("SingleWrite() return") != std::string::npos && at != std::string::npos)
      out.push_back(std::stoi(line.substr(at + 13)));
  }
  return out;
}

struct LinkOnPeer {
  test::TempDir logs{"linklog"};
  EnvVar logDir{"KOVO_LOG_DIR", logs.Path()};
  test::RawPeerBackend peer;
  CUsbLink link{&peer};
  LinkOnPeer() {
    link.m_szSymbolicLink = test::kTestPath;
    EXPECT_EQ(link.OpenUsb(), kOpenOk);
  }
};

TEST(LinkDataPath, WritesAreCutIntoTransfersOfTheMaximumSize) {
  struct Case {
    const char* osCode;
    uint32_t length;
    std::vector<int> chunks;
  };
  const Case cases[] = {{"15", 300000, {262144, 37856}}, {"5", 10000, {4096, 4096, 1808}}};
  for (const Case& c : cases) {
    EnvVar os("KOVO_OS_VERSION_CODE", c.osCode);
    LinkOnPeer t;
    t.link.SetLogEnable(2, "chunks", false);
    std::vector<uint8_t> data(c.length, 0x5A);
    uint32_t written = 0;
    // The peer drains while the host writes: more than a socket buffer goes out.
    std::thread drain([&] {
      size_t got = 0;
      while (got < c.length) {
        auto s = t.peer.Sent();
        got += s.size();
        if (s.empty()) usleep(1000);
      }
    });
    EXPECT_EQ(t.link.WriteData(data.data(), c.length, &written), kRcWritten);
    drain.join();
    EXPECT_EQ(written, c.length);
    t.link.SetLogEnable(0, nullptr, false);
    EXPECT_EQ(WriteChunks(ReadAll(t.logs.File("chunks.log"))), c.chunks) << "code " << c.osCode;
  }
}

TEST(LinkDataPath, EmptyTransfersSucceedWithoutMoving) {
  LinkOnPeer t;
  uint8_t b[1] = {0};
  uint32_t n = 99;
  EXPECT_EQ(t.link.WriteData(b, 0, &n), kRcWritten);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t.link.ReadData(b, 0, &n), kRcRead);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(t.peer.Sent().empty());
}

TEST(LinkDataPath, ShortReadThenSilenceKeepsWhatCameAndZeroesTheRest) {
  LinkOnPeer t;
  t.link.SetTimeOut(50, 50);
  std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  t.peer.Answer(ten);
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof(buf));
  uint32_t read = 0;
  EXPECT_EQ(t.link.ReadData(buf, 64, &read), kRcReadFailed);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), ten);
  for (int i = 10; i < 64; ++i) ASSERT_EQ(buf[i], 0) << i;
}

TEST(LinkDataPath, ReadGatheredFromSeveralShortTransfers) {
  LinkOnPeer t;
  t.peer.Answer({1, 2, 3});
  std::thread later([&] {
    usleep(20000);
    t.peer.Answer({4, 5, 6, 7});
  });
  uint8_t buf[7];
  uint32_t read = 0;
  EXPECT_EQ(t.link.ReadData(buf, 7, &read), kRcRead);
  later.join();
  EXPECT_EQ(read, 7u);
  EXPECT_EQ(buf[6], 7);
}

TEST(LinkDataPath, PrinterGoneEndsTransfersAtOnceWithACode) {
  LinkOnPeer t;
  t.link.SetTimeOut(5000, 5000);
  t.peer.Hangup();
  uint8_t buf[6];
  uint32_t n = 0;
  EXPECT_EQ(t.link.ReadData(buf, 6, &n), kRcReadFailed);
  const uint8_t frame[6] = {0xA5, 0, 3, 0x50, 4, 0};
  uint8_t code = t.link.WriteData(frame, 6, &n);
  EXPECT_TRUE(code == kRcWriteFailed || code == kRcWriteRefused) << int(code);
}

// A printer that stops reading mid-write: the count names exactly the bytes that went out.
TEST(LinkDataPath, AStalledWriteCountsTheBytesThatWentOut) {
  LinkOnPeer t;
  t.link.SetTimeOut(50, 50);
  std::vector<uint8_t> data(4 << 20, 0x33);
  uint32_t written = 0;
  EXPECT_EQ(t.link.WriteData(data.data(), static_cast<uint32_t>(data.size()), &written),
            kRcWriteFailed);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
  EXPECT_EQ(t.peer.Sent().size(), written);
}

TEST(LinkDataPath, BlockingPipeClosesItselfWhenATransferFails) {
  test::RawPeerBackend peer;
  CUsbLink link(&peer);
  link.m_szSymbolicLink = test::kTestPath;
  link.SetTimeOut(0, 0);
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  peer.Answer({0xA5, 0x00, 0x03});
  uint8_t buf[3];
  uint32_t n = 0;
  EXPECT_EQ(link.ReadData(buf, 3, &n), kRcRead);
  peer.Hangup();
  EXPECT_EQ(link.ReadData(buf, 3, &n), kRcReadFailed);
  EXPECT_EQ(link.m_hPipeR, nullptr);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.ReadData(buf, 3, &n), kRcReadPipeClosed);
}

TEST(LinkDataPath, SingleTransfersOnANullHandleTouchNothing) {
  CUsbLink link;
  std::shared_ptr<Pipe> none;
  uint8_t buf[4] = {9, 9, 9, 9};
  uint32_t n = 5;
  EXPECT_EQ(link.SingleRead(none, buf, 4, &n, link.m_OverlappedR, 100), kRcNullHandle);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(link.SingleWrite(none, buf, 4, &n, link.m_OverlappedW, 100), kRcNullHandle);
  EXPECT_EQ(link.WriteData(buf, 4, &n), kRcWritePipeClosed);
  EXPECT_EQ(link.ReadData(buf, 4, &n), kRcReadPipeClosed);
  EXPECT_EQ(link.WriteData(nullptr, 4, &n), kRcNoWriteBuffer);
}

// System errors a socket cannot produce: a scripted pipe stands in for the device.
TEST(LinkDataPath, WriteFailuresMapToTheirCodes) {
  struct Case {
    IoStatus result;
    uint32_t chunk;
    bool refused;
    uint8_t code;
    uint32_t written;
  };
  const Case cases[] = {
      {IoStatus::kCrcError, 0xFFFFFFFF, false, kRcWriteCrc, 0},
      {IoStatus::kFailed, 0xFFFFFFFF, false, kRcWriteFailed, 0},
      {IoStatus::kOk, 0, false, kRcWriteNothing, 0},         // five empty attempts and one more
      {IoStatus::kOk, 0xFFFFFFFF, true, kRcWriteFailed, 0},  // refused, then the result fails
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<test::Script>();
    s->writeResult = c.result;
    s->writeChunk = c.chunk;
    s->startRefused = c.refused;
    test::ScriptedBackend b(s);
    CUsbLink link(&b);
    link.m_szSymbolicLink = test::kTestPath;
    ASSERT_EQ(link.OpenUsb(), kOpenOk);
    auto* pipe = static_cast<test::ScriptedPipe*>(link.m_hPipeW.get());
    uint8_t data[16] = {0};
    uint32_t n = 0;
    EXPECT_EQ(link.WriteData(data, 16, &n), c.code) << int(c.code);
    EXPECT_EQ(n, c.written);
    EXPECT_GE(pipe->cancels, 1) << int(c.code);
  }
}

TEST(LinkDataPath, AWriteThatKeepsMovingNothingStopsAfterSixAttempts) {
  auto s = std::make_shared<test::Script>();
  s->writeChunk = 0;
  test::ScriptedBackend b(s);
  test::TempDir logs("empty");
  EnvVar logDir("KOVO_LOG_DIR", logs.Path());
  CUsbLink link(&b);
  link.m_szSymbolicLink = test::kTestPath;
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  link.SetLogEnable(3, "empty", false);
  uint8_t data[8] = {0};
  uint32_t n = 0;
  EXPECT_EQ(link.WriteData(data, 8, &n), kRcWriteNothing);
  link.SetLogEnable(0, nullptr, false);
  std::string log = ReadAll(logs.File("empty.log"));
  size_t starts = 0;
  for (size_t at = 0; (at = log.find("before WriteFile", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 6u);
}

TEST(IoRight, NameFollowsTheDevicePath) {
  EXPECT_EQ(CUsbLink::IoRightName(test::kTestPath),
            "Global\\usb#vid_2e7a&pid_4101#test01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_EQ(CUsbLink::IoRightName("\\\\?\\"), "Global\\");
  EXPECT_EQ(CUsbLink::IoRightName("AB\\CDE\\F"), "Global\\def");
}

TEST(IoRight, EnablingTwiceMakesOneLockAndAnEmptyPathMakesNone) {
  test::TempDir locks("locks");
  EnvVar lockDir("KOVO_LOCK_DIR", locks.Path());
  CUsbLink link;
  EXPECT_EQ(link.EnableMutex(true), 0u);  // no symbolic link yet
  EXPECT_TRUE(link.WaitIORight());
  EXPECT_TRUE(link.ReleaseIORight());
  link.m_szSymbolicLink = test::kTestPath;
  EXPECT_EQ(link.EnableMutex(true), 0u);
  EXPECT_EQ(link.EnableMutex(true), 0u);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(locks.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// Device paths longer than a file name allows still give each printer its own lock.
TEST(IoRight, VeryLongDevicePathsKeepOneLockPerPrinter) {
  test::TempDir locks("locks");
  EnvVar lockDir("KOVO_LOCK_DIR", locks.Path());
  const std::string head = "\\\\?\\usb#vid_2e7a&pid_4101#" + std::string(400, 'S');
  const std::string guid = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  NamedLock a, same, other;
  ASSERT_EQ(a.Open(CUsbLink::IoRightName(head + "1" + guid)), 0);
  ASSERT_EQ(same.Open(CUsbLink::IoRightName(head + "1" + guid)), 0);
  ASSERT_EQ(other.Open(CUsbLink::IoRightName(head + "2" + guid)), 0);
  EXPECT_EQ(a.Path(), same.Path());
  EXPECT_NE(a.Path(), other.Path());
  a.Lock();
  int fd = open(other.Path().c_str(), O_RDWR);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another printer's right is free
  close(fd);
  fd = open(same.Path().c_str(), O_RDWR);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);  // this printer's is taken
  close(fd);
  a.Unlock();
}

TEST(IoRight, HeldRightBlocksAnotherLinkOnTheSamePrinter) {
  test::TempDir locks("locks");
  EnvVar lockDir("KOVO_LOCK_DIR", locks.Path());
  CUsbLink a, b;
  a.m_szSymbolicLink = b.m_szSymbolicLink = test::kTestPath;
  a.EnableMutex(true);
  a.WaitIORight();
  std::atomic<bool> got{false};
  std::thread other([&] {
    b.EnableMutex(true);
    b.WaitIORight();
    got = true;
    b.ReleaseIORight();
  });
  usleep(50000);
  EXPECT_FALSE(got.load());
  a.ReleaseIORight();
  other.join();
  EXPECT_TRUE(got.load());
}

// Two processes hammer one emulated printer; the emulator sees no exchange interleaved.
TEST(IoRight, ExchangesOfTwoProcessesNeverInterleave) {
  test::TempDir locks("locks");
  EnvVar lockDir("KOVO_LOCK_DIR", locks.Path());
  test::SimBus bus;
  sim::Printer* p = bus.Add(1, "IORIGHT1");
  ASSERT_NE(p, nullptr);
  auto hammer = [&](int rounds) {
    CUsbLink link;
    if (link.OpenUsbByLink(p->DevicePath()) != kOpenOk) return 1;
    auto cmd = std::make_unique<CVelCmd>();
    cmd->SetLink(&link);
    int bad = 0;
    uint8_t rec[kProductInfoSize];
    for (int i = 0; i < rounds; ++i) {
      if (cmd->DoCommand0(RDS_RSS) != kRcRead) ++bad;
      if (cmd->DoCmdGetData(0x0100, rec, sizeof(rec)) != kRcRead) ++bad;
    }
    return bad;
  };
  pid_t child = fork();
  if (child == 0) _exit(hammer(300) == 0 ? 0 : 1);
  EXPECT_EQ(hammer(300), 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(p->Stats().ioRightViolations, 0u);
  EXPECT_GE(p->Stats().requests, 1200u);
}

}  // namespace
}  // namespace kovo
