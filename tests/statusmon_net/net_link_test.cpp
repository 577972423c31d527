// The monitor's network link against the emulator on loopback TCP and against raw peers that
// refuse, never accept, stay silent, stop mid-answer or hang up.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/lockfile.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "tests/statusmon_net/net_test_util.h"
#include "tests/support/temp_dir.h"
#include "usblink/usb_link.h"

namespace kovo::test {
namespace {

class NetLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start(""));
    link.SetTimeOut(300, 300);
    link.m_bUseTcpip = true;
    link.m_szIP = "127.0.0.1";
  }
  void TearDown() override { m_server.Stop(); }

  sim::Printer* AddPrinter(uint32_t model) {
    sim::PrinterConfig cfg;
    cfg.model = model;
    cfg.serial = "T" + std::to_string(model);
    sim::Printer* p = m_server.AddTcpPrinter(cfg, "127.0.0.1", 0);
    EXPECT_NE(p, nullptr);
    if (p) link.m_nPort = p->TcpPort();
    return p;
  }

  static size_t LockFiles() {
    size_t n = 0;
    if (DIR* d = opendir(LockDirectory().c_str())) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  }

  static uint64_t Ms(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
  }

  TempDir m_dir{"netlink"};
  ScopedEnv m_lockDir{"KOVO_LOCK_DIR", m_dir.File("locks")};
  ScopedEnv m_logDir{"KOVO_LOG_DIR", m_dir.File("logs")};
  VirtualClock m_clock;
  ScopedClock m_scoped{&m_clock};
  sim::Server m_server{&m_clock};
  CUsbLink link;
};

TEST_F(NetLinkTest, ExchangesFramesWithANetworkPrinterUnderTheAddressRight) {
  sim::Printer* p = AddPrinter(67);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  EXPECT_TRUE(link.m_bOpen);
  CVelCmd cmd(Program::kMonitor);
  cmd.SetLink(&link);
  EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);
  EXPECT_EQ(p->CountOf(RDS_RSS), 1u);
  // The right is named after the address exactly as stored: the link's lock file is the one
  // that name gives.
  ASSERT_EQ(LockFiles(), 1u);
  NamedLock probe;
  ASSERT_EQ(probe.Open("Global\\127.0.0.1"), 0);
  EXPECT_EQ(LockFiles(), 1u);
  link.CloseUsb();
  EXPECT_FALSE(link.m_bOpen);
  EXPECT_EQ(link.m_socket_fd, -1);
}

// However its address is written, or by its name, one printer has one right.
TEST_F(NetLinkTest, EveryFormOfAnAddressTakesTheSameRight) {
  ASSERT_NE(AddPrinter(67), nullptr);
  for (const char* form : {"127.0.0.1", "0177.0.0.1", "2130706433", "0x7f.1", "localhost"}) {
    SCOPED_TRACE(form);
    CUsbLink other;
    other.SetTimeOut(300, 300);
    other.m_bUseTcpip = true;
    other.m_szIP = form;
    other.m_nPort = link.m_nPort;
    ASSERT_EQ(other.OpenUsb(), kOpenOk);
    CVelCmd cmd(Program::kMonitor);
    cmd.SetLink(&other);
    EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);
    other.CloseUsb();
  }
  EXPECT_EQ(LockFiles(), 1u);
  EXPECT_EQ(CUsbLink::CanonicalAddress("printer.lan"), "printer.lan");
  EXPECT_EQ(CUsbLink::CanonicalAddress("127.0.0.1 x"), "127.0.0.1 x");
}

TEST_F(NetLinkTest, RefusedConnectionIs10061FromOpenAndReopen) {
  link.SetLogEnable(1, "netlink", false);
  link.m_nPort = ClosedLoopbackPort();
  EXPECT_EQ(link.OpenUsb(), kWsaConnRefused);
  EXPECT_FALSE(link.m_bOpen);
  EXPECT_EQ(link.ReOpenUsb(), kWsaConnRefused);
  EXPECT_NE(TempDir::Read(link.Log().Path())
                .find("CUsbLink::OpenTcpip(), closesocket() return 0, dwError = 10061,"),
            std::string::npos);
}

TEST_F(NetLinkTest, NoAddressAndUnacceptedConnectionAreCode2) {
  link.m_szIP = "";  // no address to look up
  link.m_nPort = 9100;
  EXPECT_EQ(link.OpenUsb(), kOpenNoPipe);

  // A listener whose backlog is full drops further connection attempts: the wait ends at the
  // read time-out.
  RawListener full(0);
  ASSERT_TRUE(full.Ok());
  std::vector<std::unique_ptr<CUsbLink>> fillers;
  for (int i = 0; i < 4; ++i) {
    auto f = std::make_unique<CUsbLink>();
    f->SetTimeOut(100, 100);
    f->m_bUseTcpip = true;
    f->m_szIP = "127.0.0.1";
    f->m_nPort = full.Port();
    f->OpenUsb();
    fillers.push_back(std::move(f));
  }
  link.m_szIP = "127.0.0.1";
  link.m_nPort = full.Port();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.OpenUsb(), kOpenNoPipe);
  EXPECT_GE(Ms(t0), 250u);
  EXPECT_LT(Ms(t0), 5000u);
}

TEST_F(NetLinkTest, ReadsAreBoundedByTheReadTimeOutEvenMidAnswer) {
  RawListener peer;
  ASSERT_TRUE(peer.Ok());
  link.m_nPort = peer.Port();
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  int fd = peer.Accept();
  ASSERT_GE(fd, 0);

  // Silent printer: 0x27, the buffer as it was.
  uint8_t buf[10];
  std::memset(buf, 0xCC, sizeof(buf));
  uint32_t got = 99;
  EXPECT_EQ(link.ReadData(buf, sizeof(buf), &got), kRcReadNothing);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buf[0], 0xCC);
  EXPECT_EQ(buf[9], 0xCC);

  // A printer that stops after three bytes of ten: the bytes, then 0x27, no hang.
  const uint8_t part[3] = {0xA5, 0x00, 0x07};
  ASSERT_EQ(send(fd, part, sizeof(part), 0), 3);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.ReadData(buf, sizeof(buf), &got), kRcReadNothing);
  EXPECT_LT(Ms(t0), 5000u);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[0], 0xA5);
  EXPECT_EQ(buf[3], 0x00);
  close(fd);
}

TEST_F(NetLinkTest, HangUpIs2AOnReadAnd1AOnWriteWithoutSignal) {
  RawListener peer;
  ASSERT_TRUE(peer.Ok());
  link.m_nPort = peer.Port();
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  int fd = peer.Accept();
  ASSERT_GE(fd, 0);
  linger lg{1, 0};  // reset, not a polite close
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(fd);

  uint8_t buf[6];
  uint32_t got = 0;
  EXPECT_EQ(link.ReadData(buf, sizeof(buf), &got), kRcNetPeerClosed);
  const uint8_t frame[6] = {0xA5, 0x00, 0x03, 0x50, 0x04, 0x00};
  uint32_t sent = 0;
  EXPECT_EQ(link.WriteData(frame, sizeof(frame), &sent), kRcNetSendFailed);
  EXPECT_EQ(sent, 0u);

  EXPECT_EQ(link.WriteData(nullptr, 6, &sent), kRcNoWriteBuffer);
  EXPECT_EQ(link.ReadData(nullptr, 6, &got), kRcNoReadBuffer);
  link.CloseUsb();
  EXPECT_EQ(link.WriteData(frame, sizeof(frame), &sent), kRcWritePipeClosed);
  EXPECT_EQ(link.ReadData(buf, sizeof(buf), &got), kRcReadPipeClosed);
}

// A printer that takes the connection but stops reading: once the socket buffers are full the
// send gives up after the write time-out with 0x1A and the count of what went out.
TEST_F(NetLinkTest, APeerThatStopsReadingEndsTheWriteAtTheSendTimeOut) {
  RawListener peer;
  ASSERT_TRUE(peer.Ok());
  link.m_nPort = peer.Port();
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  const int fd = peer.Accept();
  ASSERT_GE(fd, 0);
  // More than loopback's buffers on both sides can hold.
  const std::vector<uint8_t> data(32u << 20, 0x5A);
  uint32_t sent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.WriteData(data.data(), static_cast<uint32_t>(data.size()), &sent),
            kRcNetSendFailed);
  EXPECT_LT(Ms(t0), 10000u);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());
  close(fd);
}

TEST_F(NetLinkTest, ReopenWaitsOneSecondOnTheProjectClockAndLogsTheClose) {
  ASSERT_NE(AddPrinter(67), nullptr);
  link.SetLogEnable(1, "netlink-reopen", false);
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  EXPECT_EQ(m_clock.SleptMs(), 0u);
  ASSERT_EQ(link.ReOpenUsb(), kOpenOk);
  EXPECT_EQ(m_clock.SleptMs(), 1000u);
  EXPECT_TRUE(link.m_bOpen);
  const std::string log = TempDir::Read(link.Log().Path());
  EXPECT_NE(log.find("CUsbLink::CloseTcpip(), shutdown() return 0, dwError = 0,"),
            std::string::npos);
  EXPECT_NE(log.find("CUsbLink::CloseTcpip(), closesocket() return 0, dwError = 0,"),
            std::string::npos);
}

TEST_F(NetLinkTest, APrinterResetEndsItsConnectionsAndTheMonitorConnectsAgain) {
  ASSERT_NE(AddPrinter(50), nullptr);
  CUsbLink bystander;
  bystander.SetTimeOut(300, 300);
  bystander.m_bUseTcpip = true;
  bystander.m_szIP = link.m_szIP;
  bystander.m_nPort = link.m_nPort;
  ASSERT_EQ(bystander.OpenUsb(), kOpenOk);
  ASSERT_EQ(link.OpenUsb(), kOpenOk);
  CVelCmd cmd(Program::kMonitor);
  cmd.SetLink(&link);
  EXPECT_EQ(cmd.DoCommand1(RESET_PRINTER, 1), kRcRead);
  EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);
  uint8_t buf[6];
  uint32_t got = 0;
  EXPECT_EQ(bystander.ReadData(buf, sizeof(buf), &got), kRcNetPeerClosed);
}

}  // namespace
}  // namespace kovo::test
