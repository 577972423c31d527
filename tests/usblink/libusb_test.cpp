// The libusb back end against USB printers that umockdev plays: enumeration and device paths,
// sharing one printer between links and programs, whole-packet reads and the counts of
// cancelled transfers. Runs under umockdev's preload (umockdev-wrapper); skips without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/usblink/umockdev_printer.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo {
namespace {

using test::Bytes;
using test::FakeUsbPrinter;
using test::UsbDescription;
using test::UsbTestbed;

class LibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preload must be in place before anything opens /sys or /dev.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
      GTEST_SKIP() << "umockdev's preload is not active (run through umockdev-wrapper; "
                      "sanitizer builds cannot preload it)";
    m_bed = std::make_unique<UsbTestbed>();
  }

  // The back end is made after the devices are plugged in, as a program starting later.
  Backend& Usb() {
    if (!m_backend) m_backend = MakeLibusbBackend();
    return *m_backend;
  }

  static std::string PathOf(uint16_t pid, const std::string& instance) {
    return MakeDevicePath(0x2e7a, pid, instance);
  }

  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const DeviceEntry& e : Usb().Enumerate()) out.push_back(e.path);
    return out;
  }

  // Opens a link on the path with the I/O right in a folder of this test.
  std::unique_ptr<CUsbLink> Link(const std::string& path, Backend* backend = nullptr) {
    auto link = std::make_unique<CUsbLink>(backend ? backend : &Usb());
    link->SetTimeOut(500, 500);
    EXPECT_EQ(kOpenOk, link->OpenUsbByLink(path));
    return link;
  }

  // One exchange as the command layer brackets it: the frame out, the answer back.
  static Bytes Exchange(CUsbLink& link, const Bytes& frame, uint32_t answerLen) {
    link.WaitIORight();
    uint32_t n = 0;
    Bytes answer(answerLen);
    if (link.WriteData(frame.data(), static_cast<uint32_t>(frame.size()), &n) == kRcWritten)
      link.ReadData(answer.data(), answerLen, &n);
    link.ReleaseIORight();
    answer.resize(n);
    return answer;
  }

  std::unique_ptr<UsbTestbed> m_bed;  // made once umockdev is known to run
  test::TempDir m_locks{"libusb-locks"};
  test::ScopedEnv m_lockEnv{"KOVO_LOCK_DIR", m_locks.Path()};
  std::unique_ptr<Backend> m_backend;
};

TEST_F(LibusbTest, PrinterInterfacesAreListedByModelIdsAndSerial) {
  UsbDescription printer;
  UsbDescription noSerial;
  noSerial.name = "1-2";
  noSerial.devnum = 3;
  noSerial.pid = 0x4102;
  noSerial.serial = "";
  UsbDescription vendorClass;
  vendorClass.name = "1-3";
  vendorClass.devnum = 4;
  vendorClass.interfaceClass = 0xff;
  vendorClass.serial = "OTHER";
  m_bed->Add(printer);
  m_bed->Add(noSerial);
  m_bed->Add(vendorClass);

  EXPECT_EQ((std::vector<std::string>{PathOf(0x4101, "KV0001"), PathOf(0x4102, "1-2")}), Paths());
  const std::vector<DeviceEntry> entries = Usb().Enumerate();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("USB\\VID_2E7A&PID_4101\\KV0001", entries[0].instanceId);
}

TEST_F(LibusbTest, PrintersSharingASerialGetPathsOfTheirOwn) {
  UsbDescription first;
  first.serial = "0000";
  UsbDescription second = first;
  second.name = "1-2";
  second.devnum = 3;
  m_bed->Add(first);
  FakeUsbPrinter& other = m_bed->Add(second);

  const std::string secondPath = PathOf(0x4101, "0000_1-2");
  EXPECT_EQ((std::vector<std::string>{PathOf(0x4101, "0000_1-1"), secondPath}), Paths());
  // The bare serial names neither printer.
  CUsbLink bare(&Usb());
  EXPECT_EQ(kOpenNoPipe, bare.OpenUsbByLink(PathOf(0x4101, "0000")));

  auto link = Link(secondPath);
  uint32_t n = 0;
  const uint8_t byte = 0x5a;
  EXPECT_EQ(kRcWritten, link->WriteData(&byte, 1, &n));
  EXPECT_EQ(Bytes{0x5a}, other.Written());
}

TEST_F(LibusbTest, LinksAndProgramsTakeTurnsOnOnePrinter) {
  FakeUsbPrinter& printer = m_bed->Add(UsbDescription{});
  printer.answer = [](const Bytes& w) { return Bytes(w.rbegin(), w.rend()); };
  const std::string path = PathOf(0x4101, "KV0001");
  auto first = Link(path);
  auto second = Link(path);                                     // a second link of this program
  std::unique_ptr<Backend> otherProgram = MakeLibusbBackend();  // a handle of its own
  auto third = Link(path, otherProgram.get());
  std::unique_ptr<CUsbLink> twoPipes;  // a read and a write pipe, as under version codes below 5
  {
    test::ScopedEnv code("KOVO_OS_VERSION_CODE", "4");
    twoPipes = Link(path);
  }
  ASSERT_NE(twoPipes->m_hPipeR, twoPipes->m_hPipeW);

  for (CUsbLink* link : {first.get(), second.get(), third.get(), twoPipes.get(), first.get()})
    EXPECT_EQ((Bytes{3, 2, 1}), Exchange(*link, {1, 2, 3}, 3));

  // A program that does not take turns is refused while another holds the printer.
  third->EnableMutex(false);
  first->WaitIORight();
  uint32_t n = 0;
  const uint8_t byte = 7;
  EXPECT_EQ(kRcWriteFailed, third->WriteData(&byte, 1, &n));
  EXPECT_EQ(0u, n);
  EXPECT_GE(printer.ClaimsRefused(), 1);
  first->ReleaseIORight();
  EXPECT_EQ(kRcWritten, third->WriteData(&byte, 1, &n));
}

TEST_F(LibusbTest, KernelDriverIsDetachedWhileOpenAndGivenBackWithTheLastClose) {
  FakeUsbPrinter& printer = m_bed->Add(UsbDescription{});
  printer.SetDriverBound(true);
  printer.answer = [](const Bytes&) { return Bytes{0x20}; };
  const std::string path = PathOf(0x4101, "KV0001");
  auto first = Link(path);
  EXPECT_FALSE(printer.DriverBound());
  auto second = Link(path);
  EXPECT_EQ(Bytes{0x20}, Exchange(*first, {1}, 1));
  first.reset();
  EXPECT_FALSE(printer.DriverBound());
  EXPECT_EQ(Bytes{0x20}, Exchange(*second, {1}, 1));
  second.reset();
  EXPECT_TRUE(printer.DriverBound());
}

TEST_F(LibusbTest, AnswerInOnePacketIsReadAsHeaderThenPayload) {
  FakeUsbPrinter& printer = m_bed->Add(UsbDescription{});
  const Bytes answer = {0xa5, 0x00, 0x08, 0x00, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
  printer.answer = [&](const Bytes&) { return answer; };
  auto link = Link(PathOf(0x4101, "KV0001"));

  link->WaitIORight();
  const Bytes frame = {0xa5, 0x00, 0x03, 0x00, 0x12, 0x34};
  uint32_t n = 0;
  ASSERT_EQ(kRcWritten, link->WriteData(frame.data(), 6, &n));
  uint8_t header[6], payload[8];
  EXPECT_EQ(kRcRead, link->ReadData(header, sizeof header, &n));
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), Bytes(header, header + n));
  EXPECT_EQ(kRcRead, link->ReadData(payload, sizeof payload, &n));
  EXPECT_EQ(Bytes(answer.begin() + 6, answer.end()), Bytes(payload, payload + n));
  link->ReleaseIORight();
}

TEST_F(LibusbTest, TimedOutTransfersCountWhatMovedBeforeTheCancel) {
  FakeUsbPrinter& printer = m_bed->Add(UsbDescription{});
  printer.outRoom = 64;  // one packet of the frame goes out, then the printer stops taking
  printer.inOnCancel = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  auto link = Link(PathOf(0x4101, "KV0001"));
  link->SetTimeOut(100, 100);

  const Bytes frame(100, 0x33);
  uint32_t n = 0;
  EXPECT_EQ(kRcWriteFailed, link->WriteData(frame.data(), 100, &n));
  EXPECT_EQ(64u, n);

  uint8_t buf[64];
  EXPECT_EQ(kRcReadFailed, link->ReadData(buf, sizeof buf, &n));
  ASSERT_EQ(10u, n);
  EXPECT_EQ((Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}), Bytes(buf, buf + 10));
  EXPECT_EQ(Bytes(54, 0), Bytes(buf + 10, buf + 64));
}

TEST_F(LibusbTest, WatchKnowsPresentPrintersAndAnnouncesLaterOnes) {
  m_bed->Add(UsbDescription{});
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notices;
  auto note = [&](const char* what, const std::string& path) {
    std::lock_guard<std::mutex> lk(mu);
    notices.push_back(what + path);
    cv.notify_all();
  };
  std::unique_ptr<DeviceWatch> watch = Usb().Watch(
      {[&](const std::string& p) { note("+", p); }, [&](const std::string& p) { note("-", p); }});
  ASSERT_NE(nullptr, watch);

  UsbDescription later;
  later.name = "1-2";
  later.devnum = 3;
  later.serial = "KV0002";
  m_bed->Plug(later);
  m_bed->Unplug("1-1");
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(20), [&] { return notices.size() >= 2; });
  EXPECT_EQ(
      (std::vector<std::string>{"+" + PathOf(0x4101, "KV0002"), "-" + PathOf(0x4101, "KV0001")}),
      notices);
}

}  // namespace
}  // namespace kovo
