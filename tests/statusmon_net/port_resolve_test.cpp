// Printer name to link: IPv4 names, socket:// and usb:// queues of a real cupsd, against the
// emulator on loopback TCP and on the virtual bus.

#include "statusmon/engine/port_resolve.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "model/model_table.h"
#include "protocol/velcmd.h"
#include "tests/statusmon_net/net_test_util.h"
#include "tests/support/cupsd_fixture.h"
#include "tests/support/sim_fixture.h"
#include "usblink/transport.h"

namespace kovo::test {
namespace {

// Gives the model's full name from the monitor's table; AddQueue registers each spooler queue
// under it.
std::string FullName(uint32_t model) {
  return ModelTable::Monitor().FullName(model);
}

class PortResolveTest : public ::testing::Test {
 protected:
  // One spooler serves the whole suite; when it cannot run, ForSuite fills s_skip and SetUp skips
  // every test with that reason.
  static void SetUpTestSuite() { s_cupsd = Cupsd::ForSuite(&s_skip); }
  static void TearDownTestSuite() { s_cupsd.reset(); }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    // Each test gets its own simulated bus and a backend over its directory, so USB opens through
    // the link reach only this bus's printers.
    m_backend = MakeSimBusBackend(m_bus.Dir());
    link = std::make_unique<CUsbLink>(m_backend.get());
  }

  void AddQueue(const std::string& name, const std::string& uri, uint32_t model) {
    std::string err;
    ASSERT_TRUE(s_cupsd->AddQueue(name, uri, FullName(model), {}, &err)) << err;
  }

  static std::unique_ptr<Cupsd> s_cupsd;
  static std::string s_skip;
  TempDir m_locks{"portres"};
  ScopedEnv m_lockDir{"KOVO_LOCK_DIR", m_locks.Path()};
  SimBus m_bus;
  std::unique_ptr<Backend> m_backend;
  std::unique_ptr<CUsbLink> link;
};

std::unique_ptr<Cupsd> PortResolveTest::s_cupsd;
std::string PortResolveTest::s_skip;

TEST_F(PortResolveTest, Ipv4NameIsANetworkPrinterOn9100WithoutTheSpooler) {
  std::string addr;
  // The port is fixed at 9100, so the helper tries spare loopback addresses; it gives null after
  // 20 clashes.
  sim::Printer* p = AddNetPrinterOnPort(m_bus.Server(), 10, 9100, &addr);
  ASSERT_NE(p, nullptr);
  // A bare IPv4 name skips the spooler and connects on 9100 with 10-second time-outs, marking the
  // model as kModelNetByAddress.
  ASSERT_EQ(OpenByName(*link, addr), kOpenOk);
  EXPECT_TRUE(link->m_bUseTcpip);
  EXPECT_EQ(link->m_szIP, addr);
  EXPECT_EQ(link->m_nPort, 9100);
  EXPECT_EQ(link->m_dwTimeOutR, 10000u);
  EXPECT_EQ(link->m_dwTimeOutW, 10000u);
  EXPECT_EQ(link->m_dwModelSN, kModelNetByAddress);
  CVelCmd cmd(Program::kMonitor);
  cmd.SetLink(link.get());
  EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);

  // Nobody there: refused, and the model is not claimed.
  CUsbLink other(m_backend.get());
  // Set beforehand to show that a refused connection leaves the model untouched.
  other.m_dwModelSN = 7;
  EXPECT_EQ(OpenByName(other, SpareLoopbackAddress(999)), kWsaConnRefused);
  EXPECT_EQ(other.m_dwModelSN, 7u);
}

TEST_F(PortResolveTest, SocketQueuesReachTheirPrinter) {
  std::string addr9100, addr54321;
  // Port 0 lets the emulator pick a free port, reused by several cases below.
  sim::Printer* plain = m_bus.Server().AddTcpPrinter(sim::PrinterConfig{}, "127.0.0.1", 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(AddNetPrinterOnPort(m_bus.Server(), 10, 9100, &addr9100), nullptr);
  ASSERT_NE(AddNetPrinterOnPort(m_bus.Server(), 67, 54321, &addr54321), nullptr);

  struct Case {
    const char* queue;
    std::string uri;
    uint32_t model;
    std::string ip;
    int port;
  } cases[] = {
      {"sock-port", "", 10, "127.0.0.1", plain->TcpPort()},  // socket://127.0.0.1:PORT
      // Not an IPv4 literal, but 8 or more digits and dots: taken as the address as written.
      {"sock-dotted", "socket://127.000.000.001:" + std::to_string(plain->TcpPort()), 10,
       "127.000.000.001", plain->TcpPort()},
      {"sock-noport", "socket://" + addr9100, 12, addr9100, 9100},
      // A host name is looked up when connecting.
      {"sock-host", "socket://localhost:" + std::to_string(plain->TcpPort()), 10, "localhost",
       plain->TcpPort()},
      // These models are always reached on 54321, whatever the URI says.
      {"sock-alt", "socket://" + addr54321 + ":9999", 67, addr54321, 54321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    // An empty URI means the fixture builds the socket queue itself from the model and the port.
    if (c.uri.empty())
      ASSERT_TRUE(s_cupsd->AddSocketQueue(c.queue, c.model, plain->TcpPort()));
    else
      AddQueue(c.queue, c.uri, c.model);
    CUsbLink l(m_backend.get());
    ASSERT_EQ(OpenByName(l, c.queue), kOpenOk);
    EXPECT_TRUE(l.m_bUseTcpip);
    EXPECT_EQ(l.m_dwModelSN, c.model);
    EXPECT_EQ(l.m_szIP, c.ip);
    EXPECT_EQ(l.m_nPort, c.port);
    // Queues found through the spooler get 30-second time-outs, unlike the 10 seconds of a bare
    // IPv4 name.
    EXPECT_EQ(l.m_dwTimeOutR, 30000u);
    EXPECT_EQ(l.m_dwTimeOutW, 30000u);
    CVelCmd cmd(Program::kMonitor);
    cmd.SetLink(&l);
    EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);
  }
}

TEST_F(PortResolveTest, UsbQueuesAndTheirCodes) {
  sim::Printer* usb = m_bus.Add(10, "SERIAL-A1");
  ASSERT_NE(usb, nullptr);
  std::string err;
  // Serials match in any case; further query items are ignored.
  ASSERT_TRUE(s_cupsd->AddUsbQueue("usb-found", 10, "serial-a1&interface=1", &err)) << err;
  // One queue names a serial that no printer on the bus has; the next names none, and each failure
  // has its own code.
  AddQueue("usb-missing", "usb://Kovo/Printer?serial=NOPE", 10);
  AddQueue("usb-noserial", "usb://Kovo/Printer", 10);

  struct Case {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"usb-found", kOpenOk},
      {"usb-missing", kOpenNotAttached},
      {"usb-noserial", kOpenNoSerial},
      {"no-such-queue", kOpenNoQueue},
      {"", kOpenNoName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUsbLink l(m_backend.get());
    EXPECT_EQ(OpenByName(l, c.name), c.code);
    // No USB-side open, failed or not, switches the link to TCP.
    EXPECT_FALSE(l.m_bUseTcpip);
  }

  CUsbLink l(m_backend.get());
  ASSERT_EQ(OpenByName(l, "usb-found"), kOpenOk);
  EXPECT_EQ(l.m_szSymbolicLink, usb->DevicePath());
  EXPECT_EQ(l.m_dwModelSN, 10u);
  CVelCmd cmd(Program::kMonitor);
  cmd.SetLink(&l);
  EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcRead);
}

TEST_F(PortResolveTest, DevicePathPrefixInAnyCaseOpensByPath) {
  sim::Printer* p = m_bus.Add(10, "PATH1");
  ASSERT_NE(p, nullptr);
  std::string path = p->DevicePath();
  // Rewrites three characters from offset 4 in mixed case; the open still succeeds, so the prefix
  // is matched without regard to case.
  path.replace(4, 3, "UsB");
  ASSERT_EQ(OpenByName(*link, path), kOpenOk);
  EXPECT_EQ(link->m_dwModelSN, 10u);
  EXPECT_FALSE(link->m_bUseTcpip);

  // A model the monitor's table does not know is not opened.
  const uint32_t id = ModelTable::Updater().UsbId(ModelTable::Updater().LastModel());
  if (ModelTable::Monitor().ModelByUsbId(id) == 0) {
    CUsbLink l(m_backend.get());
    // The path is built from the id's upper and lower 16 bits and a made-up serial.
    EXPECT_EQ(OpenByName(l, MakeDevicePath(id >> 16, id & 0xFFFF, "X1")), kOpenNoModel);
  }
}

TEST(PortUriTest, SocketAndUsbUris) {
  struct Case {
    std::string uri;
    bool tcp;
    const char* addr;
    int port;
  } cases[] = {
      {"socket://192.168.1.20", true, "192.168.1.20", 9100},
      {"SOCKET://10.0.0.7:9101/", true, "10.0.0.7", 9101},
      {"socket://10.0.0.7:0", true, "10.0.0.7", 77},  // 0 keeps the earlier number
      {"socket://12345678", true, "12345678", 9100},
      {"socket://printer.lan:9100", true, "printer.lan", 9100},
      {"socket://print-1", true, "print-1", 9100},
      {"socket://-x", false, "", 77},
      {"socket://a_b", false, "", 77},
      {"socket://[::1]:9100", false, "", 77},
      {"socket://10.0.0.7:99999", false, "", 77},
      {"socket://10.0.0.7:+9100", false, "", 77},
      {"socket://10.0.0.7: 9100", false, "", 77},
      {"socket://10.0.0.7:-0", false, "", 77},
      {"socket://10.0.0.7:9100 ", false, "", 77},
      {"socket://:9100", false, "", 77},
      {"usb://Kovo/X?serial=1", false, "", 77},
      {"kovo://10.0.0.8:54321", true, "10.0.0.8", 54321},
      {"kovo://usb/P-450?serial=1", false, "", 77},
      {std::string("socket://10.0.0.7\0\0:9100", 24), false, "", 77},  // stops a C-string reader
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string addr;
    int port = 77;
    EXPECT_EQ(CheckIfTcpipPort(c.uri, &addr, &port), c.tcp);
    EXPECT_EQ(addr, c.addr);
    EXPECT_EQ(port, c.port);
  }
  // The serial is percent-decoded, so %2D gives '-'. It is found in any position among the query
  // items; an empty or missing item, or a socket URI, gives an empty serial.
  EXPECT_EQ(UsbUriSerial("usb://Kovo/X?serial=AB%2DC1&interface=1"), "AB-C1");
  EXPECT_EQ(UsbUriSerial("usb://Kovo/X?interface=1&serial=Z9"), "Z9");
  EXPECT_EQ(UsbUriSerial("usb://Kovo/X?serial="), "");
  EXPECT_EQ(UsbUriSerial("usb://Kovo/X"), "");
  EXPECT_EQ(UsbUriSerial("socket://1.2.3.4?serial=X"), "");
  EXPECT_EQ(UsbUriSerial("kovo://usb/P-450?serial=SIM%2D1"), "SIM-1");
  EXPECT_TRUE(IsNetworkPortName("kovo://10.0.0.8:9100"));
  EXPECT_FALSE(IsNetworkPortName("kovo://usb/P-450?serial=1"));
}

TEST(MonitorLinkTest, CreationOnADevicePathTakesTheModelFromIt) {
  CUsbLink link;
  const uint32_t id = ModelTable::Monitor().UsbId(10);
  const std::string path = MakeDevicePath(id >> 16, id & 0xFFFF, "AbC");
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The stored path is lowercased, the VID/PID text is 17 characters starting with vid_, and the
  // model comes from the USB id.
  InitMonitorLink(link, upper);
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(link.m_szSymbolicLink, lower);
  EXPECT_EQ(link.m_szVIDPID.size(), 17u);
  EXPECT_EQ(link.m_szVIDPID.rfind("vid_", 0), 0u);
  EXPECT_EQ(link.m_dwModelSN, 10u);
  // A path without a known id clears the VID/PID text and model set by the previous call instead
  // of keeping them.
  InitMonitorLink(link, "\\\\?\\nothing-here");
  EXPECT_EQ(link.m_szVIDPID, "");
  EXPECT_EQ(link.m_dwModelSN, 0u);
}

}  // namespace
}  // namespace kovo::test
