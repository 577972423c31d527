// Finding and opening printers through the real link on a virtual bus of stand-in printers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "tests/usblink/bus_fixture.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {
namespace {

using test::BusName;
using test::PathOfName;
using test::ScopedEnv;
using test::StandInBus;
using test::UsbIdOfModel;

constexpr uint32_t kFirst = 5;  // sorts before kAsked on the bus (smaller product ID)
constexpr uint32_t kAsked = 12;
constexpr uint32_t kUnknownId = 0xFFFFFFF0;  // in no model row

// The real virtual-bus back end with a hook after each enumeration: the device list can change
// between the steps of one opening, which no real printer can be timed to do.
class HookedBackend final : public Backend {
 public:
  explicit HookedBackend(std::unique_ptr<Backend> real) : m_real(std::move(real)) {}
  const char* Name() const override { return "hooked"; }
  std::vector<DeviceEntry> Enumerate() override {
    std::vector<DeviceEntry> r = m_real->Enumerate();
    ++m_calls;
    if (afterEnumerate) afterEnumerate(m_calls);
    return r;
  }
  std::unique_ptr<Pipe> Open(const std::string& path, bool async, int* err) override {
    std::unique_ptr<Pipe> p = m_real->Open(path, async, err);
    if (afterOpen) afterOpen();
    return p;
  }
  std::unique_ptr<DeviceWatch> Watch(DeviceEvents ev) override {
    return m_real->Watch(std::move(ev));
  }
  std::function<void(int call)> afterEnumerate;
  std::function<void()> afterOpen;

 private:
  std::unique_ptr<Backend> m_real;
  int m_calls = 0;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() : m_locks("KOVO_LOCK_DIR", bus.Root() + "/lock") {}

  void SetUp() override {
    first = bus.Add(kFirst, "s1");
    a1 = bus.Add(kAsked, "a1");
    a2 = bus.Add(kAsked, "a2");
    unknown = bus.AddName(BusName(kUnknownId, "x"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(unknown.empty());
    // Files on the bus folder that are no printers.
    std::ofstream(bus.Dir() + "/" + BusName(UsbIdOfModel(kAsked), "0plain")) << "not a socket";
    bus.AddName("printer-without-a-bus-name");
    backend = MakeSimBusBackend(bus.Dir());
  }

  static std::string NameOf(const std::string& path) {
    return path.substr(8, path.size() - 8 - 1 - std::string(kPrinterClassGuid).size());
  }

  StandInBus bus;
  ScopedEnv m_locks;
  std::unique_ptr<Backend> backend;
  std::string first, a1, a2, unknown;
};

TEST_F(DiscoveryTest, CountsByIdentifierOrEveryInterface) {
  CUsbLink link(backend.get());
  EXPECT_EQ(link.EnumDeviceNum(kAsked, 0x102), 2u);
  EXPECT_EQ(link.EnumDeviceNum(kFirst, 0x102), 1u);
  EXPECT_EQ(link.EnumDeviceNum(kAsked, 0x002), 4u);
  EXPECT_EQ(link.EnumDeviceNum(1, 0x102), 0u);
  EXPECT_EQ(link.EnumDeviceNum(0, 0x102), 0u);  // no model, no identifier
}

TEST_F(DiscoveryTest, InstanceIndexChoosesAmongPrintersOfTheModel) {
  struct Case {
    uint32_t instance;
    uint32_t code;
    const std::string* path;
  } cases[] = {{1, kOpenOk, &a1},
               {2, kOpenOk, &a2},
               {3, kOpenNotLinked, nullptr},
               {0, kOpenNotLinked, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    CUsbLink link(backend.get());
    ASSERT_EQ(link.OpenUsb(kFirst, 1, 0x102, 3), kOpenOk);  // something open beforehand
    EXPECT_EQ(link.OpenUsb(kAsked, c.instance, 0x102, 3), c.code);
    EXPECT_EQ(link.IsOpen(), c.code == kOpenOk);
    EXPECT_EQ(link.m_hPipeR != nullptr, c.code == kOpenOk);
    EXPECT_EQ(link.m_dwModelSN, kAsked);
    EXPECT_EQ(link.m_szVIDPID, "VID_2E7A&PID_410C");
    EXPECT_EQ(link.m_dwInstIndex, c.instance);
    EXPECT_EQ(link.m_dwEnumMode, 0x102u);
    if (c.path) {
      EXPECT_EQ(link.m_szSymbolicLink, *c.path);
      EXPECT_EQ(link.m_dwLinked, 1u);
      EXPECT_TRUE(link.m_bEnableMutex);
      EXPECT_EQ(bus.Connections(NameOf(*c.path)), 1);
    } else {
      EXPECT_EQ(link.m_dwLinked, 0u);
    }
  }
}

TEST_F(DiscoveryTest, ModeWithoutIdentifierCountsAllAndCorrectsTheModel) {
  struct Case {
    uint32_t mode;
    uint32_t instance;
    const std::string* path;
    uint32_t model;  // after opening
  } cases[] = {
      {0x102, 1, &a1, kAsked},     // by identifier: the first printer of the model
      {0x002, 1, &first, kFirst},  // the first printer of the class is of another model
      {0x002, 3, &a2, kAsked},
      {0x002, 4, &unknown, kAsked},  // identifiers of no model: the model stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << " " << c.instance);
    CUsbLink link(backend.get());
    EXPECT_EQ(link.OpenUsb(kAsked, c.instance, c.mode, 3), kOpenOk);
    EXPECT_EQ(link.m_szSymbolicLink, *c.path);
    EXPECT_EQ(link.m_dwModelSN, c.model);
    EXPECT_EQ(link.m_szVIDPID, "VID_2E7A&PID_410C");  // left as asked
  }
  CUsbLink link(backend.get());
  EXPECT_EQ(link.OpenUsb(kAsked, 5, 0x002, 3), kOpenNotLinked);
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(DiscoveryTest, ModelOutOfRangeLeavesAnOpenLinkOpen) {
  CUsbLink link(backend.get());
  ASSERT_EQ(link.OpenUsb(kAsked, 2, 0x102, 3), kOpenOk);
  std::shared_ptr<Pipe> pipe = link.m_hPipeR;
  for (uint32_t model : {0u, 87u, 0xFFFFFFFFu}) {
    EXPECT_EQ(link.OpenUsb(model, 1, 0x102, 3), kOpenNoModel);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.m_hPipeR, pipe);
    EXPECT_EQ(link.m_dwModelSN, kAsked);
    EXPECT_EQ(link.m_dwInstIndex, 2u);
    EXPECT_EQ(link.m_szSymbolicLink, a2);
  }
  EXPECT_EQ(bus.Closed(NameOf(a2)), 0);
}

TEST_F(DiscoveryTest, NoPrinterOfTheModelClosesTheLink) {
  CUsbLink link(backend.get());
  ASSERT_EQ(link.OpenUsb(kAsked, 1, 0x102, 3), kOpenOk);
  EXPECT_EQ(link.OpenUsb(1, 1, 0x102, 3), kOpenNoModel);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.m_hPipeR, nullptr);
  EXPECT_EQ(link.m_hPipeW, nullptr);
  EXPECT_EQ(bus.Closed(NameOf(a1)), 1);
  // The stored link survives closing, so the printer can be opened again without a search.
  EXPECT_EQ(link.m_szSymbolicLink, a1);
  EXPECT_EQ(link.OpenUsb(), kOpenOk);
  EXPECT_EQ(bus.Connections(NameOf(a1)), 2);
}

TEST_F(DiscoveryTest, OpenByLinkTakesTheModelFromTheIdentifiers) {
  CUsbLink link(backend.get());
  EXPECT_EQ(link.OpenUsbByLink(a2), kOpenOk);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.m_dwModelSN, kAsked);
  EXPECT_EQ(link.m_szVIDPID, "VID_2E7A&PID_410C");
  EXPECT_EQ(link.m_szSymbolicLink, a2);

  CUsbLink other(backend.get());
  other.m_dwModelSN = 3;
  EXPECT_EQ(other.OpenUsbByLink(unknown), kOpenNoModel);
  EXPECT_EQ(other.m_dwModelSN, 0u);
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(DiscoveryTest, BadPathsGiveCodes) {
  const std::string guid = kPrinterClassGuid;
  const uint32_t id = UsbIdOfModel(kAsked);
  char ids[32];
  std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", id >> 16, id & 0xFFFF);
  struct Case {
    std::string path;
    uint32_t code;
  } cases[] = {
      {"", kOpenNoModel},
      {"\\\\?\\usb#vid_2e7a#a1#" + guid, kOpenNoModel},  // no "pid"
      {"garbage", kOpenNoModel},
      {"\\\\?\\usb#" + std::string(ids) + "#gone#" + guid, kOpenNoPipe},  // not on the bus
      {"\\\\?\\usb#" + std::string(ids) + "#../../etc#" + guid, kOpenNoPipe},
      {"\\\\?\\usb#" + std::string(ids) + "#0plain#" + guid, kOpenNoPipe},  // not a socket
      {std::string(ids), kOpenNoPipe},  // the identifiers alone are no device path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CUsbLink link(backend.get());
    EXPECT_EQ(link.OpenUsbByLink(c.path), c.code);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.m_hPipeR, nullptr);
  }
}

TEST_F(DiscoveryTest, SocketWithoutListenerIsFoundButCannotBeOpened) {
  bus.Remove(NameOf(a1));
  bus.Remove(NameOf(a2));
  const std::string stale = bus.AddStale(kAsked, "stale");
  CUsbLink link(backend.get());
  EXPECT_EQ(link.EnumDeviceNum(kAsked, 0x102), 1u);
  EXPECT_EQ(link.OpenUsb(kAsked, 1, 0x102, 3), kOpenNoPipe);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.m_szSymbolicLink, stale);
  EXPECT_FALSE(link.m_bEnableMutex);
}

TEST_F(DiscoveryTest, DeviceListChangingDuringAnOpening) {
  HookedBackend hooked(MakeSimBusBackend(bus.Dir()));
  {
    // Gone between counting and choosing: the instance no longer exists.
    hooked.afterEnumerate = [&](int call) {
      if (call == 1) bus.Remove(NameOf(a2));
    };
    CUsbLink link(&hooked);
    EXPECT_EQ(link.OpenUsb(kAsked, 2, 0x102, 3), kOpenNotLinked);
    EXPECT_FALSE(link.IsOpen());
  }
  {
    // Gone between choosing and opening.
    hooked.afterEnumerate = [&](int call) {
      if (call == 4) bus.Remove(NameOf(a1));
    };
    CUsbLink link(&hooked);
    EXPECT_EQ(link.OpenUsb(kAsked, 1, 0x102, 3), kOpenNoPipe);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.m_szSymbolicLink, a1);
  }
  {
    // A printer of the model arrives ahead of the others while the list is walked.
    ASSERT_FALSE(bus.Add(kAsked, "z3").empty());
    std::string early;
    hooked.afterEnumerate = [&](int call) {
      if (call == 5) early = bus.Add(kAsked, "0early");
    };
    CUsbLink link(&hooked);
    EXPECT_EQ(link.OpenUsb(kAsked, 1, 0x102, 3), kOpenOk);
    EXPECT_EQ(link.m_szSymbolicLink, early);
  }
}

TEST_F(DiscoveryTest, OneOfTwoHandlesFailing) {
  ScopedEnv os("KOVO_OS_VERSION_CODE", "4");
  HookedBackend hooked(MakeSimBusBackend(bus.Dir()));
  // The file goes after the first open; the listener stays, so its connection can be watched.
  hooked.afterOpen = [&] { unlink((bus.Dir() + "/" + NameOf(a1)).c_str()); };
  CUsbLink link(&hooked);
  EXPECT_EQ(link.OpenUsb(kAsked, 1, 0x102, 3), kOpenSomePipes);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.m_hPipeR, nullptr);
  EXPECT_EQ(link.m_hPipeW, nullptr);
  EXPECT_FALSE(link.m_bEnableMutex);
  EXPECT_EQ(bus.Connections(NameOf(a1)), 1);
  EXPECT_EQ(bus.Closed(NameOf(a1)), 1);
}

TEST_F(DiscoveryTest, AtMostOneHundredInterfacesAreLookedAt) {
  for (int i = 0; i < 100; ++i)
    ASSERT_FALSE(bus.Add(kAsked, "n" + std::to_string(100 + i)).empty());
  CUsbLink link(backend.get());
  // 104 printers of the class; the model's come first in name order after model 5's one.
  EXPECT_EQ(link.EnumDeviceNum(kAsked, 0x002), 100u);
  EXPECT_EQ(link.EnumDeviceNum(kAsked, 0x102), 99u);
  EXPECT_EQ(link.OpenUsb(kAsked, 99, 0x102, 3), kOpenOk);
  EXPECT_EQ(link.OpenUsb(kAsked, 100, 0x102, 3), kOpenNotLinked);
  EXPECT_EQ(link.OpenUsb(kAsked, 101, 0x002, 3), kOpenNotLinked);
}

// Mode 0x200: the port number on the virtual bus is the 1-based position in bus order.
TEST_F(DiscoveryTest, ByPortNumberFollowsTheVersionCode) {
  struct Case {
    const char* os;
    uint32_t instance;
    uint32_t code;
    const std::string* path;
  } cases[] = {
      {"15", 2, kOpenOk, &a1},
      {"6", 4, kOpenOk, &unknown},
      {"15", 5, kOpenNotLinked, nullptr},
      {"5", 2, kOpenNotLinked, nullptr},  // compares the device's identifiers with none
      {"4", 1, kOpenNotLinked, nullptr},  // no port numbers on the oldest systems
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.os << " " << c.instance);
    ScopedEnv os("KOVO_OS_VERSION_CODE", c.os);
    CUsbLink link(backend.get());
    EXPECT_EQ(link.OpenUsb(kFirst, c.instance, 0x202, 3), c.code);
    if (c.path) {
      EXPECT_EQ(link.m_szSymbolicLink, *c.path);
    }
  }
  // With an identifier, the oldest port rule takes the printer whose identifiers it names.
  ScopedEnv os("KOVO_OS_VERSION_CODE", "5");
  CUsbLink link(backend.get());
  std::string path;
  uint32_t linked = 9;
  EXPECT_EQ(link.GetLinkByInterface(2, &path, &linked, 0x202, UsbIdOfModel(kAsked)), 0u);
  EXPECT_EQ(path, a2);
  EXPECT_EQ(linked, 1u);
  EXPECT_NE(link.GetLinkByInterface(0, &path, &linked, 0x202, UsbIdOfModel(kAsked)), 0u);
  EXPECT_EQ(linked, 0u);
}

TEST_F(DiscoveryTest, OldSystemsOpenTwoHandles) {
  struct Case {
    const char* os;
    uint8_t openMode;
    int connections;
  } cases[] = {{"4", 3, 2}, {"4", 1, 1}, {"5", 3, 1}, {"15", 3, 1}};
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.os << " " << int(c.openMode));
    ScopedEnv os("KOVO_OS_VERSION_CODE", c.os);
    CUsbLink link(backend.get());
    ASSERT_EQ(link.OpenUsb(kAsked, 1, 0x102, c.openMode), kOpenOk);
    EXPECT_EQ(link.m_hPipeW == link.m_hPipeR, c.openMode == 3 && c.connections == 1);
    EXPECT_EQ(bus.Connections(NameOf(a1)) - before, c.connections);
    link.CloseUsb();
    EXPECT_EQ(bus.Closed(NameOf(a1)) - before, c.connections);
    before += c.connections;
  }
}

TEST_F(DiscoveryTest, OpeningLogsTheCount) {
  CUsbLink link(backend.get());
  ScopedEnv logs("KOVO_LOG_DIR", bus.Root() + "/log");
  mkdir((bus.Root() + "/log").c_str(), 0700);
  link.SetLogEnable(2, "disc", true);
  const std::string logPath = link.Log().Path();
  ASSERT_EQ(link.OpenUsb(kAsked, 2, 0x102, 3), kOpenOk);
  link.SetLogEnable(0, "disc", false);
  std::ifstream in(logPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("In OpenIOChannel, m_dwModelSN = 12, m_dwInstIndex = 2, m_dwEnumMode = 258, "
                      "dwDevNum = 2,\n"),
            std::string::npos)
      << text;
}

TEST(DevicePath, PartsReadBackAsTheyWereJoined) {
  const struct {
    uint16_t vid, pid;
    const char* instance;
  } cases[] = {
      {0x2e7a, 0x4128, "SIM01"}, {0x0000, 0xffff, "1-4.2"},    {0xABCD, 0x0001, "a_b-c.d"},
      {0x2e7a, 0x4132, ""},      {0x2e7a, 0x4132, "vid_ffff"},
  };
  for (const auto& c : cases) {
    const std::string path = MakeDevicePath(c.vid, c.pid, c.instance);
    SCOPED_TRACE(path);
    DevicePathParts parts;
    ASSERT_TRUE(ParseDevicePath(path, &parts));
    EXPECT_EQ(parts.vid, c.vid);
    EXPECT_EQ(parts.pid, c.pid);
    EXPECT_EQ(parts.instance, c.instance);
  }
  // Upper-case IDs, as a system may write them, read the same.
  DevicePathParts parts;
  ASSERT_TRUE(ParseDevicePath("\\\\?\\USB#VID_2E7A&PID_4128#Ab1#{x}", &parts));
  EXPECT_EQ(parts.vid, 0x2e7a);
  EXPECT_EQ(parts.instance, "Ab1");
  for (const char* bad : {"", "no marks", "\\\\?\\usb#vid_2e7a&pid_4128#SIM01",
                          "\\\\?\\usb#nothing#SIM01#{x}", "\\\\?\\usb#vid_12345&pid_0001#S#{x}"})
    EXPECT_FALSE(ParseDevicePath(bad, &parts)) << bad;
}

}  // namespace
}  // namespace kovo
