// The link's data path: chunking, short reads, time-outs, the empty-attempt rule, blocking
// pipes, the I/O right and the folder of its lock files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/lockfile.h"
#include "protocol/velcmd.h"
#include "tests/core/raw_peer.h"
#include "tests/fakes/scripted_pipe.h"
#include "tests/support/run_tool.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using EnvVar = test::ScopedEnv;

// Reads a whole file as text; a file that cannot be opened yields an empty string.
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
    // "dwWriteLen = " is 13 characters long, so the number starts right after it; stoi stops at
    // the first non-digit.
    auto at = line.find("dwWriteLen = ");
    if (line.find("SingleWrite() return") != std::string::npos && at != std::string::npos)
      out.push_back(std::stoi(line.substr(at + 13)));
  }
  return out;
}

// A link opened on a raw peer, with KOVO_LOG_DIR set to a temporary folder. Members are built in
// the order written, so the variable is set before the link exists and stays set until the link is
// gone.
struct LinkOnPeer {
  test::TempDir logs{"linklog"};
  EnvVar logDir{"KOVO_LOG_DIR", logs.Path()};
  test::RawPeerBackend peer;
  CUsbLink link{&peer};
  LinkOnPeer() {
    link.m_szSymbolicLink = test::kTestPath;
    // EXPECT instead of ASSERT because this runs in a constructor.
    EXPECT_EQ(link.OpenUsb(), kOpenOk);
  }
};

// The largest single transfer follows KOVO_OS_VERSION_CODE. At code 15 it is 262144 bytes, so
// 300000 goes out as 262144 + 37856. At code 5 it is 4096, so 10000 goes out as 4096 + 4096 +
// 1808.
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
    // Level 2 logs one line per SingleWrite with its length, which WriteChunks collects.
    t.link.SetLogEnable(2, "chunks", false);
    std::vector<uint8_t> data(c.length, 0x5A);
    uint32_t written = 0;
    // The peer drains while the host writes: more than a socket buffer goes out.
    std::thread drain([&] {
      size_t got = 0;
      while (got < c.length) {
        auto s = t.peer.Sent();
        got += s.size();
        // Sleeping a millisecond when nothing new came keeps the loop from spinning.
        if (s.empty()) usleep(1000);
      }
    });
    EXPECT_EQ(t.link.WriteData(data.data(), c.length, &written), kRcWritten);
    drain.join();
    EXPECT_EQ(written, c.length);
    // Switching the log off before reading makes the file complete.
    t.link.SetLogEnable(0, nullptr, false);
    EXPECT_EQ(WriteChunks(ReadAll(t.logs.File("chunks.log"))), c.chunks) << "code " << c.osCode;
  }
}

// Zero bytes succeed at once: each count is reset from 99 to zero and nothing reaches the peer.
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

// Ten of 64 bytes arrive, then nothing within the 50 ms time-out. The read fails but reports and
// keeps the ten bytes, and it zeroes bytes 10 to 63, which were filled with 0xEE.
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

// ReadData keeps reading until all seven bytes are in: three arrive at once and four arrive 20 ms
// later from another thread.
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
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
}

// After the peer hangs up, a read fails and a write ends with one of two codes; either is
// accepted.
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

// With time-outs of zero, a failed read drops the read pipe, so m_hPipeR becomes null while the
// link stays open. The next read then reports the closed pipe instead of trying again.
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

// A link that was never opened has no pipes. A single transfer on a null handle zeroes the count
// and leaves the buffer as it was, and the data calls report closed pipes.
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
  // A null write buffer is reported as such although the pipe is missing too, so the buffer is
  // checked first.
  EXPECT_EQ(link.WriteData(nullptr, 4, &n), kRcNoWriteBuffer);
}

// System errors a socket cannot produce: a scripted pipe stands in for the device. The codes
// decide which text a user sees.
TEST(LinkDataPath, WriteFailuresMapToTheirCodes) {
  // chunk and budget go to the script's writeChunk and writeBudget, and refused goes to its
  // startRefused; cancels says whether the pipe must see at least one cancel.
  struct Case {
    IoStatus result;
    uint32_t chunk, budget;
    bool refused;
    uint8_t code;
    uint32_t written;
    bool cancels;
    bool single;  // one SingleWrite: WriteData would try the rest once more
  };
  const Case cases[] = {
      {IoStatus::kCrcError, 0xFFFFFFFF, 0xFFFFFFFF, false, kRcWriteCrc, 0, true, false},
      {IoStatus::kFailed, 0xFFFFFFFF, 0xFFFFFFFF, false, kRcWriteFailed, 0, true, false},
      // five empty attempts and one more
      {IoStatus::kOk, 0, 0xFFFFFFFF, false, kRcWriteNothing, 0, true, false},
      // part went out, then five empty attempts and one more
      {IoStatus::kOk, 4, 4, false, kRcWritePartial, 4, false, true},
      // refused, then the result fails
      {IoStatus::kOk, 0xFFFFFFFF, 0xFFFFFFFF, true, kRcWriteFailed, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    auto s = std::make_shared<test::Script>();
    s->writeResult = c.result;
    s->writeChunk = c.chunk;
    s->writeBudget = c.budget;
    s->startRefused = c.refused;
    test::ScriptedBackend b(s);
    CUsbLink link(&b);
    link.m_szSymbolicLink = test::kTestPath;
    ASSERT_EQ(link.OpenUsb(), kOpenOk);
    // Reaches the link's write pipe to read how many cancels it saw.
    auto* pipe = static_cast<test::ScriptedPipe*>(link.m_hPipeW.get());
    uint8_t data[16] = {0};
    uint32_t n = 0;
    EXPECT_EQ(c.single ? link.SingleWrite(link.m_hPipeW, data, 16, &n, link.m_OverlappedW, 100)
                       : link.WriteData(data, 16, &n),
              c.code);
    EXPECT_EQ(n, c.written);
    EXPECT_EQ(pipe->cancels >= 1, c.cancels);
  }
}

// Each case fills the buffer with 0xEE and expects the answer bytes followed by zeroes up to six,
// so unread bytes end up zeroed in every outcome. A refused start that still completes gives
// kRcReadRefused, yet it reports all six bytes and cancels nothing.
TEST(LinkDataPath, ReadFailuresMapToTheirCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answer;
    IoStatus result;
    bool refused, endsEmpty;
    uint8_t code;
    uint32_t read;
    bool cancels;
  };
  const std::vector<uint8_t> six = {0xA5, 0, 3, 0x50, 4, 0};
  const Case cases[] = {
      {"RefusedStartThenComplete", six, IoStatus::kOk, true, false, kRcReadRefused, 6, false},
      {"CompletesEmpty", {}, IoStatus::kOk, false, true, kRcReadNothing, 0, true},
      {"CrcError", {}, IoStatus::kCrcError, false, false, kRcReadCrc, 0, true},
      {"Fails", {}, IoStatus::kFailed, false, false, kRcReadFailed, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<test::Script>();
    s->answer = c.answer;
    s->readResult = c.result;
    s->readStartRefused = c.refused;
    s->readEndsEmpty = c.endsEmpty;
    test::ScriptedBackend b(s);
    CUsbLink link(&b);
    link.m_szSymbolicLink = test::kTestPath;
    ASSERT_EQ(link.OpenUsb(), kOpenOk);
    auto* pipe = static_cast<test::ScriptedPipe*>(link.m_hPipeR.get());
    uint8_t buf[6];
    std::memset(buf, 0xEE, sizeof buf);
    // Starting at 99 shows the count is written on failure too.
    uint32_t n = 99;
    EXPECT_EQ(link.ReadData(buf, 6, &n), c.code);
    EXPECT_EQ(n, c.read);
    std::vector<uint8_t> want = c.answer;
    want.resize(6, 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), want);
    EXPECT_EQ(pipe->cancels >= 1, c.cancels);
  }
}

// With every write moving zero bytes, WriteData gives up with kRcWriteNothing. The level 3 log has
// one "before WriteFile" line per attempt, and six are counted.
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
  // Each search restarts one character past the last match, so every occurrence is counted once.
  for (size_t at = 0; (at = log.find("before WriteFile", at)) != std::string::npos; ++at) ++starts;
  EXPECT_EQ(starts, 6u);
}

// The name always starts with "Global\" and continues with text from the device path in lower
// case. A path of only "\\?\" leaves nothing after the prefix.
TEST(IoRight, NameFollowsTheDevicePath) {
  EXPECT_EQ(CUsbLink::IoRightName(test::kTestPath),
            "Global\\usb#vid_2e7a&pid_4101#test01#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
  EXPECT_EQ(CUsbLink::IoRightName("\\\\?\\"), "Global\\");
  EXPECT_EQ(CUsbLink::IoRightName("AB\\CDE\\F"), "Global\\def");
}

// Without a device path, EnableMutex(true) returns 0, and waiting for and releasing the right
// still succeed. With a path, enabling twice leaves only one lock file in KOVO_LOCK_DIR.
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
  // 400 characters make the name longer than a file name may be. Paths that differ only in one
  // character before the GUID must still get different lock files, and equal paths the same one.
  const std::string head = "\\\\?\\usb#vid_2e7a&pid_4101#" + std::string(400, 'S');
  const std::string guid = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  NamedLock a, same, other;
  ASSERT_EQ(a.Open(CUsbLink::IoRightName(head + "1" + guid)), 0);
  ASSERT_EQ(same.Open(CUsbLink::IoRightName(head + "1" + guid)), 0);
  ASSERT_EQ(other.Open(CUsbLink::IoRightName(head + "2" + guid)), 0);
  EXPECT_EQ(a.Path(), same.Path());
  EXPECT_NE(a.Path(), other.Path());
  // flock locks belong to an open file description, so a second open of the same file in this
  // process still conflicts with the lock a holds.
  a.Lock();
  int fd = open(other.Path().c_str(), O_RDWR);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // another printer's right is free
  close(fd);
  fd = open(same.Path().c_str(), O_RDWR);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);  // this printer's is taken
  close(fd);
  a.Unlock();
}

// While a holds the right, b blocks in WaitIORight: after 50 ms it still has not got the right,
// and it gets it once a releases.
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

// --- a printer another program holds ---

// Another process holding the flock on `path` until the object goes.
class OtherHolder {
 public:
  // Forks a child that takes an exclusive flock on the file, reports through the ready pipe
  // whether it got it, then blocks reading the release pipe. The constructor returns only once the
  // child has answered.
  explicit OtherHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(m_release), 0);
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = open(path.c_str(), O_RDONLY);
      const char ok = flock(fd, LOCK_EX) == 0 ? 1 : 0;
      // The child closes its own copy of the release pipe's write end, so its read sees end of
      // file as soon as the parent closes the last one.
      close(m_release[1]);
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(m_release[0], &c, 1) > 0) {
      }
      // _exit skips the test framework's exit handlers in the child; the exit drops the flock.
      _exit(0);
    }
    close(ready[1]);
    close(m_release[0]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 1);
    close(ready[0]);
  }
  // Closing the write end ends the child's read loop, and waitpid returns once the child has
  // exited and the lock is free.
  ~OtherHolder() {
    close(m_release[1]);
    waitpid(m_pid, nullptr, 0);
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_release[2] = {-1, -1};
};

// Filled in by RecordNotice on the waiting thread; the main thread polls g_notices to learn that a
// notice came.
LockWaitNotice g_notice;
std::atomic<int> g_notices{0};

void RecordNotice(const LockWaitNotice& n) {
  g_notice = n;
  ++g_notices;
}

// The wait for a printer another program holds is told about after a second with that
// program's process, ends at once when the process is told to stop, and ends at its bound on a
// thread that has one; it never takes the right from the holder.
TEST(IoRight, WaitForAnotherProgramIsToldAndCanAlwaysEnd) {
  test::TempDir locks("locks");
  EnvVar lockDir("KOVO_LOCK_DIR", locks.Path());
  NamedLock lock;
  ASSERT_EQ(lock.Open("Global\\busy"), 0);
  OtherHolder other(lock.Path());
  const int probe = open(lock.Path().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(FlockHolder(probe), other.Pid());
  close(probe);

  SetLockWaitObserver(RecordNotice);
  g_notices = 0;
  std::atomic<bool> done{false};
  // Starts true, so a false seen below comes from Lock itself.
  bool got = true;
  std::thread waiter([&] {
    got = lock.Lock();
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (g_notices == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    usleep(10000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(g_notices.load(), 1);
  EXPECT_EQ(g_notice.holder, other.Pid());
  EXPECT_EQ(g_notice.path, lock.Path());
  EXPECT_FALSE(done.load());
  const auto asked = std::chrono::steady_clock::now();
  EndLockWaits();
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_FALSE(got);
  EXPECT_NE(lock.Error().find("was ended"), std::string::npos) << lock.Error();
  ResumeLockWaits();
  SetLockWaitObserver(nullptr);

  // With a 100 ms bound on this thread, Lock gives up well under 900 ms, names the holding process
  // in its error and holds nothing. The bound is reset to 0 right after.
  LimitLockWaitsOnThisThread(100);
  const auto bounded = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.Lock());
  LimitLockWaitsOnThisThread(0);
  EXPECT_LT(std::chrono::steady_clock::now() - bounded, std::chrono::milliseconds(900));
  EXPECT_NE(lock.Error().find("another program (process " + std::to_string(other.Pid()) +
                              ") is using the printer"),
            std::string::npos)
      << lock.Error();
  EXPECT_FALSE(lock.Held());
}

// --- the lock folder ---

mode_t ModeOf(const std::string& path) {
  // Returns 0 when stat fails, so any mode check on a missing path fails.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The lock file the link uses for kTestPath: the escaped right name plus ".lock" inside the given
// folder.
std::string LockFileOf(const std::string& dir) {
  return dir + "/" + EscapeFileName(CUsbLink::IoRightName(test::kTestPath)) + ".lock";
}

TEST(LockFolder, IsCreatedWithItsParentsStickyAndOpenToEveryone) {
  test::TempDir root("lockroot");
  const std::string dir = root.Path() + "/a/b/locks";
  EnvVar lockDir("KOVO_LOCK_DIR", dir);
  // A umask of 027 would strip the bits for others. The folder, made along with its missing
  // parents a and b, still ends up 01777 and the lock file 0666, so both modes are set regardless
  // of the umask. The old umask is restored right after the open.
  const mode_t oldMask = umask(027);
  test::RawPeerBackend peer;
  CUsbLink link{&peer};
  link.m_szSymbolicLink = test::kTestPath;
  EXPECT_EQ(link.OpenUsb(), kOpenOk);
  umask(oldMask);
  EXPECT_EQ(ModeOf(dir) & 07777, 01777u);
  EXPECT_EQ(ModeOf(LockFileOf(dir)) & 07777, 0666u);
}

// Every process of the machine picks the same folder, whatever it may write there: a process
// that cannot use it fails instead of going to a folder of its own.
TEST(LockFolder, ChoiceDoesNotDependOnWhatTheUserMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and another user";
  // With the variable unset, the built-in folder choice applies.
  EnvVar lockDir("KOVO_LOCK_DIR", nullptr);
  const std::string seen = test::InChild([] {
    // A private /run/lock (tmpfs in this child's own mount namespace, so nothing of the
    // machine changes) whose kovo folder only root may write.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("none", "/run/lock", "tmpfs", 0, "mode=0755") || mkdir("/run/lock/kovo", 0755))
      return std::string("skip");
    // Each look runs in its own child, so only the second one gives up root; as root, the choice
    // is /run/lock/kovo.
    const std::string root = test::InChild([] { return LockDirectory(); });
    // As nobody, the same folder is chosen, and opening a lock there fails with EACCES instead of
    // moving elsewhere.
    const std::string nobody = test::InChild([] {
      if (!test::BecomeNobody()) return std::string("setresuid failed");
      NamedLock lock;
      return LockDirectory() + " " + std::to_string(lock.Open("Global\\x"));
    });
    return root + " | " + nobody;
  });
  if (seen == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(seen, "/run/lock/kovo | /run/lock/kovo " + std::to_string(EACCES));
}

// A flock that fails for another reason than a signal does not count as taken: the exchange
// fails without a byte sent, and the link says why.
TEST(IoRight, ALockThatCannotBeTakenStopsTheExchange) {
  LinkOnPeer t;
  const std::string path = LockFileOf(std::getenv("KOVO_LOCK_DIR"));
  int lockFd = -1;
  // The link's open lock file is found among this process's descriptors by the path each one links
  // to.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The error_code overload keeps a descriptor that vanishes during the scan from throwing.
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path)
      lockFd = std::stoi(e.path().filename().string());
  }
  ASSERT_GE(lockFd, 0);
  // An O_PATH descriptor in its place: flock on it fails with EBADF.
  const int pathOnly = open(path.c_str(), O_PATH | O_CLOEXEC);
  // dup3 puts the O_PATH descriptor at the lock's own descriptor number, which the link keeps
  // using.
  ASSERT_EQ(dup3(pathOnly, lockFd, O_CLOEXEC), lockFd);
  close(pathOnly);
  CVelCmd cmd;
  cmd.SetLink(&t.link);
  testing::internal::CaptureStderr();
  // The command fails as if the write pipe were closed, says on standard error that there is no
  // I/O right, sends nothing and leaves the link closed.
  EXPECT_EQ(cmd.DoCommand0(RDS_RSS), kRcWritePipeClosed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no I/O right for"), std::string::npos) << err;
  EXPECT_TRUE(t.peer.Sent().empty());
  EXPECT_FALSE(t.link.IsOpen());
}

// A folder or lock file that another user could remove or redirect is refused, and the open
// fails with a message saying why, instead of going on without the right.
TEST(LockFolder, UnsafeOrUnusableFoldersFailTheOpen) {
  // Rows with needsRoot need a second user and are left out otherwise; says holds a piece of the
  // expected message.
  struct Case {
    const char* name;
    bool needsRoot;
    // Prepares the case under `root`; returns the lock folder to use.
    std::function<std::string(const std::string& root)> make;
    const char* says;  // empty: the folder is fine and the open succeeds
  };
  // The same as Folder: mkdir, then chmod, so the umask cannot alter the mode.
  auto dirMode = [](const std::string& path, mode_t mode) {
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
  };
  const Case cases[] = {
      {"FileInItsPlace", false,
       [](const std::string& r) {
         // A regular file stands where the folder should be.
         std::ofstream(r + "/locks") << "x";
         return r + "/locks";
       },
       "is not a folder"},
      {"ParentIsAFile", false,
       [](const std::string& r) {
         std::ofstream(r + "/file") << "x";
         // The parent is a file, so the folder cannot be created.
         return r + "/file/locks";
       },
       "cannot create lock folder"},
      {"WritableByOthersNotSticky", false,
       [&](const std::string& r) { return dirMode(r + "/locks", 0777); },
       "writable by other users and not sticky"},
      {"SymlinkInASharedFolder", false,
       [&](const std::string& r) {
         dirMode(r + "/real", 0700);
         dirMode(r + "/shared", 01777);
         // The same kind of link is refused here in a sticky shared folder but accepted in the
         // 0700 folder of the next row.
         symlink((r + "/real").c_str(), (r + "/shared/locks").c_str());
         return r + "/shared/locks";
       },
       "symbolic link in a shared folder"},
      {"SymlinkInAPrivateFolder", false,
       [&](const std::string& r) {
         dirMode(r + "/real", 0700);
         dirMode(r + "/private", 0700);
         symlink((r + "/real").c_str(), (r + "/private/locks").c_str());
         return r + "/private/locks";
       },
       ""},
      {"LockFileIsASymlink", false,
       [&](const std::string& r) {
         const std::string dir = dirMode(r + "/locks", 0700);
         std::ofstream(r + "/victim") << "keep";
         // The victim is 0600 with "keep", and both are checked after the open.
         chmod((r + "/victim").c_str(), 0600);
         symlink((r + "/victim").c_str(), LockFileOf(dir).c_str());
         return dir;
       },
       "is a symbolic link"},
      {"LockFileIsAFifo", false,
       [&](const std::string& r) {
         const std::string dir = dirMode(r + "/locks", 0700);
         mkfifo(LockFileOf(dir).c_str(), 0666);
         return dir;
       },
       "is not a regular file"},
      {"OtherUsersFolderNotSticky", true,
       [&](const std::string& r) {
         const std::string dir = dirMode(r + "/locks", 0755);
         // uid 12345 is neither root nor the user running the test; chown needs root.
         EXPECT_EQ(chown(dir.c_str(), 12345, 12345), 0);
         return dir;
       },
       "belongs to user 12345, neither root nor this user"},
      // Its owner may delete the lock files of others, sticky bit or not.
      {"OtherUsersStickyFolder", true,
       [&](const std::string& r) {
         // 0711 lets the other user pass through root to reach the shared folder.
         chmod(r.c_str(), 0711);
         dirMode(r + "/shared", 01777);
         EXPECT_EQ(test::RunAsNobody("mkdir -m 1777 " + r + "/shared/locks").status, 0);
         return r + "/shared/locks";
       },
       "belongs to user 65534, neither root nor this user"},
      {"RootsStickyFolder", false,
       [&](const std::string& r) { return dirMode(r + "/locks", 01777); }, ""},
  };
  // Checked once, since several rows depend on it.
  const bool otherUser = test::CanRunAsNobody();
  std::string notRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !otherUser) {
      notRun += std::string(" ") + c.name;
      continue;
    }
    test::TempDir root("lockroot");
    // Each root is 0700, so only this user reaches its contents unless a case opens it up.
    chmod(root.Path().c_str(), 0700);
    EnvVar lockDir("KOVO_LOCK_DIR", c.make(root.Path()));
    test::RawPeerBackend peer;
    CUsbLink link{&peer};
    link.m_szSymbolicLink = test::kTestPath;
    testing::internal::CaptureStderr();
    const uint32_t opened = link.OpenUsb();
    const std::string err = testing::internal::GetCapturedStderr();
    // A redirected lock file leaves its target as it was.
    if (std::filesystem::exists(root.File("victim"))) {
      EXPECT_EQ(test::TempDir::Read(root.File("victim")), "keep");
      EXPECT_EQ(ModeOf(root.File("victim")) & 0777, 0600u);
    }
    // An empty says marks a row where the open must succeed.
    if (*c.says == '\0') {
      EXPECT_EQ(opened, kOpenOk);
      EXPECT_TRUE(link.IsOpen());
      continue;
    }
    // A refused folder fails the open with kOpenNoPipe, leaves the link closed, and standard error
    // names both the device path and the reason.
    EXPECT_EQ(opened, kOpenNoPipe);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_NE(err.find("no I/O right for " + std::string(test::kTestPath)), std::string::npos)
        << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // Rows that could not run are reported, not passed.
  if (!notRun.empty())
    GTEST_SKIP() << "rows that need root and a second user were not run:" << notRun;
}

}  // namespace
}  // namespace kovo
