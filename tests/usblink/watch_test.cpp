// Arrival and removal notices on the virtual bus, and the libusb back end without hardware.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/usblink/bus_fixture.h"
#include "usblink/simbus.h"
#include "usblink/usb_link.h"

namespace kovo {
namespace {

using test::BusName;
using test::PathOfName;
using test::StandInBus;
using test::UsbIdOfModel;

// Collects notices as "arrival PATH" / "removal PATH".
class Recorder {
 public:
  // Both callbacks capture this, so the Recorder must outlive any watch given them. Each test
  // declares rec before its watch, so the watch is destroyed first.
  DeviceEvents Events() {
    return {[this](const std::string& p) { Push("arrival " + p); },
            [this](const std::string& p) { Push("removal " + p); }};
  }
  // Waits (at most 5 s of real time; notices come within milliseconds) for n notices.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(m_mu);
    // On timeout it returns whatever has arrived, which may be fewer than n notices.
    m_cv.wait_for(lk, std::chrono::seconds(5), [&] { return m_seen.size() >= n; });
    return m_seen;
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_seen;
  }

 private:
  void Push(std::string s) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_seen.push_back(std::move(s));
    // Each push wakes WaitFor so that it checks the new count.
    m_cv.notify_all();
  }
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<std::string> m_seen;
};

TEST(SimBusWatch, ReportsPrintersComingAndGoing) {
  StandInBus bus;
  const std::string before = bus.Add(7, "old");
  std::unique_ptr<Backend> backend = MakeSimBusBackend(bus.Dir());
  Recorder rec;
  std::unique_ptr<DeviceWatch> watch = backend->Watch(rec.Events());
  ASSERT_NE(watch, nullptr);

  // Things that are no printers come and go unannounced.
  const std::string plain = bus.Dir() + "/" + BusName(UsbIdOfModel(7), "plain");
  std::ofstream(plain) << "x";
  unlink(plain.c_str());
  bus.AddName("not-a-bus-name");
  bus.Remove("not-a-bus-name");
  mkdir((bus.Dir() + "/" + BusName(UsbIdOfModel(7), "dir")).c_str(), 0700);

  // One notice at a time, so that each file is looked at while it is there.
  const std::string name = BusName(UsbIdOfModel(9), "new");
  const std::string path = bus.AddName(name);
  // The file, the odd name and the directory above gave no notices, so the first notice must be
  // this arrival.
  EXPECT_EQ(rec.WaitFor(1).back(), "arrival " + path);
  bus.Remove(name);
  EXPECT_EQ(rec.WaitFor(2).back(), "removal " + path);
  bus.Remove(BusName(UsbIdOfModel(7), "old"));
  // The printer that existed before the watch started was never announced, but its removal is.
  // That makes four notices in all.
  EXPECT_EQ(rec.WaitFor(3).back(), "removal " + before);
  // A printer that appears under its name by a rename, as a careful server binds it.
  StandInBus other;
  const std::string tmpName = BusName(UsbIdOfModel(3), "moved");
  other.AddName(tmpName);
  // The socket enters the watched folder by rename rather than by creation, and must still be
  // announced.
  ASSERT_EQ(rename((other.Dir() + "/" + tmpName).c_str(), (bus.Dir() + "/" + tmpName).c_str()), 0);
  EXPECT_EQ(rec.WaitFor(4).back(), "arrival " + PathOfName(tmpName));
  const size_t total = rec.Seen().size();
  EXPECT_EQ(total, 4u);
  // Destroying the watch unregisters it, so the unlink below must not add a removal.
  watch.reset();
  unlink((bus.Dir() + "/" + tmpName).c_str());
  EXPECT_EQ(rec.Seen().size(), total);  // nothing after unregistering
}

TEST(SimBusWatch, PathsOpenTheAnnouncedPrinter) {
  StandInBus bus;
  test::ScopedEnv locks("KOVO_LOCK_DIR", bus.Root() + "/lock");
  test::ScopedEnv sim("KOVO_SIMBUS", bus.Dir());
  Recorder rec;
  std::unique_ptr<DeviceWatch> watch = DefaultBackend().Watch(rec.Events());
  ASSERT_NE(watch, nullptr);
  const std::string name = BusName(UsbIdOfModel(12), "hot");
  bus.AddName(name);
  std::vector<std::string> seen = rec.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  CUsbLink link;
  // substr(8) strips the 8 characters of "arrival " and leaves the announced path.
  EXPECT_EQ(link.OpenUsbByLink(seen[0].substr(8)), kOpenOk);
  EXPECT_EQ(link.m_dwModelSN, 12u);
  EXPECT_EQ(bus.Connections(name), 1);
}

TEST(SimBusWatch, MissingFolderGivesNoWatch) {
  StandInBus bus;
  Recorder rec;
  EXPECT_EQ(MakeSimBusWatch(bus.Dir() + "/nowhere", rec.Events()), nullptr);
}

TEST(SimBusWatch, FolderRemovedReportsItsPrintersGone) {
  StandInBus bus;
  const std::string sub = bus.Dir() + "/inner";
  mkdir(sub.c_str(), 0700);
  const std::string name = BusName(UsbIdOfModel(4), "p");
  // A bare socket file in the inner folder.
  {
    StandInBus tmp;
    tmp.AddName(name);
    // The printer is in the inner folder before the watch starts, so no arrival is expected for
    // it.
    ASSERT_EQ(rename((tmp.Dir() + "/" + name).c_str(), (sub + "/" + name).c_str()), 0);
  }
  Recorder rec;
  std::unique_ptr<DeviceWatch> watch = MakeSimBusWatch(sub, rec.Events());
  ASSERT_NE(watch, nullptr);
  // The folder moves away with the printer in it.
  ASSERT_EQ(rename(sub.c_str(), (sub + "-gone").c_str()), 0);
  // Comparing the whole list checks that this removal is the only notice.
  EXPECT_EQ(rec.WaitFor(1), std::vector<std::string>{"removal " + PathOfName(name)});
}

TEST(SimBusWatch, UnregisteringFromInsideACallback) {
  StandInBus bus;
  std::unique_ptr<DeviceWatch> watch;
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  DeviceEvents ev;
  ev.arrived = [&](const std::string&) {
    std::lock_guard<std::mutex> lk(mu);
    ++calls;
    // The watch is destroyed on the thread that is delivering its notice. The test finishes only
    // if that does not deadlock.
    watch.reset();
    cv.notify_all();
  };
  {
    // Holding mu while creating the watch makes an early callback wait until watch is assigned
    // before it resets it.
    std::lock_guard<std::mutex> lk(mu);
    watch = MakeSimBusWatch(bus.Dir(), ev);
    ASSERT_NE(watch, nullptr);
  }
  bus.Add(5, "a");
  bus.Add(5, "b");
  bus.Add(5, "c");
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(5), [&] { return calls > 0; });
  // Three printers arrive, yet only one callback may run, because the watch is gone after the
  // first.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(watch, nullptr);
}

TEST(SimBusWatch, UnregisteringWhileEventsFire) {
  StandInBus bus;
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // Fifty names are reused in a cycle, so arrivals and removals keep firing for as long as the
    // rounds run.
    for (int i = 0; !done; i = (i + 1) % 50) {
      const std::string name = BusName(UsbIdOfModel(6), "c" + std::to_string(i));
      bus.AddName(name);
      bus.Remove(name);
    }
  });
  std::atomic<int> inFlight{0};
  std::atomic<int> after{0};
  for (int round = 0; round < 30; ++round) {
    std::atomic<bool> gone{false};
    DeviceEvents ev;
    // One lambda serves both notices. It counts itself in flight and yields, which widens the
    // window in which reset can overlap it.
    ev.arrived = ev.removed = [&](const std::string&) {
      ++inFlight;
      if (gone) ++after;
      std::this_thread::yield();
      --inFlight;
    };
    std::unique_ptr<DeviceWatch> w = MakeSimBusWatch(bus.Dir(), ev);
    ASSERT_NE(w, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w.reset();
    gone = true;
    // After reset returns, no callback may still be running.
    EXPECT_EQ(inFlight, 0);
  }
  done = true;
  churn.join();
  // No callback may start once reset has returned in any round.
  EXPECT_EQ(after, 0);
}

// No USB hardware here: the back end must still answer with empty lists and error codes.
TEST(LibusbBackend, WithoutHardwareGivesCodes) {
  std::unique_ptr<Backend> usb = MakeLibusbBackend();
  ASSERT_NE(usb, nullptr);
  EXPECT_STREQ(usb->Name(), "libusb");
  for (const DeviceEntry& e : usb->Enumerate()) {
    // rfind(prefix, 0) == 0 is a prefix test on each listed path and instance id.
    EXPECT_EQ(e.path.rfind("\\\\?\\usb#vid_", 0), 0u) << e.path;
    EXPECT_EQ(e.instanceId.rfind("USB\\VID_", 0), 0u) << e.instanceId;
  }
  for (const char* path : {"", "garbage", "\\\\?\\usb#vid_ffff&pid_fffe#nowhere#{x}"}) {
    int err = 0;
    EXPECT_EQ(usb->Open(path, true, &err), nullptr) << path;
    EXPECT_NE(err, 0);
  }
  Recorder rec;
  // A refused watch is null, and reset on null does nothing; either way no notices may appear.
  std::unique_ptr<DeviceWatch> w = usb->Watch(rec.Events());  // may be refused here
  w.reset();
  EXPECT_TRUE(rec.Seen().empty());

  CUsbLink link(usb.get());
  // A well-formed path that names no device gives kOpenNoPipe.
  EXPECT_EQ(link.OpenUsbByLink("\\\\?\\usb#vid_2e7a&pid_4101#nowhere#{x}"), kOpenNoPipe);
  EXPECT_EQ(link.OpenUsb(1, 40, 0x102, 3), kOpenNoModel);
}

}  // namespace
}  // namespace kovo
