// Device URIs round-trip, and the queue's settings come from its PPD and the job's options.

#include <gtest/gtest.h>

#include "printcore/device_uri.h"
#include "cupsdriver/ppd_info.h"
#include "tests/support/temp_dir.h"

namespace kovo::cups {
using namespace print;
namespace {

TEST(DeviceUri, UsbAndNetworkUrisRoundTrip) {
  struct Case {
    std::string model, serial;
  } usb[] = {{"P-450", "SIM0001"}, {"C 30/x", "a&b?c%d"}, {"P-100", "1-4.2"}};
  for (const Case& c : usb) {
    const std::string uri = MakeUsbUri(c.model, c.serial);
    DeviceUri u;
    ASSERT_TRUE(ParseDeviceUri(uri, &u)) << uri;
    EXPECT_FALSE(u.network);
    EXPECT_EQ(u.model, c.model) << uri;
    EXPECT_EQ(u.serial, c.serial) << uri;
  }
  EXPECT_EQ(MakeUsbUri("P-450", "SIM0001"), "kovo://usb/P-450?serial=SIM0001");
  DeviceUri n;
  ASSERT_TRUE(ParseDeviceUri(MakeNetUri("192.168.1.20", 54321), &n));
  EXPECT_TRUE(n.network);
  EXPECT_EQ(n.host, "192.168.1.20");
  EXPECT_EQ(n.port, 54321);
  ASSERT_TRUE(ParseDeviceUri("kovo://printer.example", &n));
  EXPECT_EQ(n.port, 9100);
}

TEST(DeviceUri, InstanceOfADevicePath) {
  EXPECT_EQ(
      DeviceInstance("\\\\?\\usb#vid_2e7a&pid_4128#SIM01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"),
      "SIM01");
  EXPECT_EQ(DeviceInstance("\\\\?\\usb#vid_2e7a&pid_4128#1-4.2#{x}"), "1-4.2");
  EXPECT_EQ(DeviceInstance("no marks"), "");
}

TEST(DeviceUri, RefusesWhatNamesNoPrinter) {
  DeviceUri u;
  for (const char* bad : {"usb://Kovo/P-450?serial=1", "kovo://usb/P-450", "kovo://usb/P-450?x=1",
                          "kovo://", "kovo://host:0", "kovo://host:70000", "kovo://host:9x",
                          "kovo://usb/P%4?serial=1", "kovo://usb/P-450?serial=%"})
    EXPECT_FALSE(ParseDeviceUri(bad, &u)) << bad;
}

TEST(QueueSettings, PpdGivesModelAndErrorModeAndTheJobMayChangeIt) {
  test::TempDir dir("ppd");
  const std::string ppd =
      dir.Write("q.ppd",
                "*PPD-Adobe: \"4.3\"\r\n*NickName: \"Kovo Photo Printer P-450\"\r\n"
                "*kovoModelExtension: \"k40\"\r\n*DefaultKovoErrorMode: 1\r\n");
  QueueSettings s = ReadQueueSettings(ppd, "copies=2 job-sheets=none");
  EXPECT_EQ(s.nickName, "Kovo Photo Printer P-450");
  EXPECT_EQ(s.modelExt, "k40");
  EXPECT_EQ(s.errorMode, 1);
  EXPECT_EQ(ReadQueueSettings(ppd, "KovoErrorMode=2").errorMode, 2);
  EXPECT_EQ(ReadQueueSettings(ppd, "KovoErrorMode=x").errorMode, 1);
  EXPECT_EQ(ReadQueueSettings(dir.Path() + "/missing.ppd", "").errorMode, 0);
}

}  // namespace
}  // namespace kovo::cups
