// Device URIs round-trip, and the queue's settings come from its PPD and the job's options.

#include <gtest/gtest.h>

#include "cupsdriver/ppd_info.h"
#include "printcore/device_uri.h"
#include "tests/support/temp_dir.h"

namespace kovo::cups {
using namespace print;
namespace {

// Models and serials hold spaces, '/', '&', '?', '%' and dots. MakeUsbUri must escape these so
// that ParseDeviceUri returns the originals.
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
  // A model and serial with no special characters appear in the URI unescaped.
  EXPECT_EQ(MakeUsbUri("P-450", "SIM0001"), "kovo://usb/P-450?serial=SIM0001");
  DeviceUri n;
  ASSERT_TRUE(ParseDeviceUri(MakeNetUri("192.168.1.20", 54321), &n));
  EXPECT_TRUE(n.network);
  EXPECT_EQ(n.host, "192.168.1.20");
  EXPECT_EQ(n.port, 54321);
  ASSERT_TRUE(ParseDeviceUri("kovo://printer.example", &n));
  // A network URI that names no port parses with port 9100.
  EXPECT_EQ(n.port, 9100);
}

// The result is the third '#'-separated field of a device path, and a string with no '#' gives an
// empty result.
TEST(DeviceUri, InstanceOfADevicePath) {
  EXPECT_EQ(
      DeviceInstance("\\\\?\\usb#vid_2e7a&pid_4128#SIM01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"),
      "SIM01");
  EXPECT_EQ(DeviceInstance("\\\\?\\usb#vid_2e7a&pid_4128#1-4.2#{x}"), "1-4.2");
  EXPECT_EQ(DeviceInstance("no marks"), "");
}

// The refused URIs are a wrong scheme, a USB URI with no serial or another query key, and a
// missing host. Also refused are port 0 or 70000, ports with non-digits, broken percent escapes,
// and host characters outside letters, digits, dots and hyphens, or a leading hyphen.
TEST(DeviceUri, RefusesWhatNamesNoPrinter) {
  DeviceUri u;
  for (const char* bad :
       {"usb://Kovo/P-450?serial=1", "kovo://usb/P-450", "kovo://usb/P-450?x=1", "kovo://",
        "kovo://host:0", "kovo://host:70000", "kovo://host:9x", "kovo://usb/P%4?serial=1",
        "kovo://usb/P-450?serial=%",
        // A NUL would end the host where the link reads it.
        "kovo://127.0.0.1%00evil:9611", "kovo://127.0.0.1%00evil",
        // Digits only, as every other port of the project.
        "kovo://127.0.0.1: 9611", "kovo://127.0.0.1:+9611", "kovo://127.0.0.1:-1",
        "kovo://127.0.0.1:009611", "kovo://-o:9100", "kovo://ho%20st:9100", "kovo://a_b:9100"})
    EXPECT_FALSE(ParseDeviceUri(bad, &u)) << bad;
  // "09611" parses as 9611, even though "009611" in the list above is refused.
  ASSERT_TRUE(ParseDeviceUri("kovo://printer-7.example:09611", &u));
  EXPECT_EQ(u.host, "printer-7.example");
  EXPECT_EQ(u.port, 9611);
}

// USB ports show "model serial" and network ports show "host:port", with 9100 filled in. When
// "P-450 MONITOR0001234567890123456" (32 characters) exceeds 31, the serial alone is shown. A
// 34-character serial keeps its last 30 characters after '~', and a long host is cut with '~'
// while ":port" is kept.
TEST(DeviceUri, ReadablePortFitsTheMonitorsField) {
  struct Case {
    const char* uri;
    size_t capacity;
    const char* shown;
  } cases[] = {
      {"kovo://usb/P-450?serial=DEMO0001", 31, "P-450 DEMO0001"},
      {"kovo://usb/P-450?serial=MONITOR0001234567890123456", 31, "MONITOR0001234567890123456"},
      {"kovo://usb/P-450?serial=A123456789012345678901234567890123", 31,
       "~456789012345678901234567890123"},
      {"kovo://192.168.100.200:54321", 31, "192.168.100.200:54321"},
      {"kovo://printer.example", 31, "printer.example:9100"},
      {"kovo://printer-in-the-long-corridor.example.com:9100", 31,
       "printer-in-the-long-corri~:9100"},
  };
  for (const Case& c : cases) {
    DeviceUri u;
    ASSERT_TRUE(ParseDeviceUri(c.uri, &u)) << c.uri;
    const std::string shown = ReadablePort(u, c.capacity);
    EXPECT_EQ(shown, c.shown) << c.uri;
    EXPECT_LE(shown.size(), c.capacity) << c.uri;
  }
}

// The nickname, model extension and default error mode come from the PPD. The job's KovoErrorMode
// overrides the mode, a non-numeric value leaves it at 1, and an unreadable PPD gives 0.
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
