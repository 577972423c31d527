/*
 * Tests the status monitor's channel: a ChannelServer listening on a Unix socket named after the
 * monitor title, the DriverSideClient and the statusmon_send tool that talk to it, and the request
 * and answer encoding in between. RecordingHandler stands in for the monitor's handling and
 * answers each event with a number built from the request, so every answer shows which request it
 * belongs to. PollLoop stands in for a window's event loop, so most server tests run twice: once
 * on the server's own threads and once inside the owner's loop. Each test points
 * KOVO_STATUSMON_DIR at a temporary folder, starts a server, sends through the tool, the client or
 * raw sockets, and checks answers, the handler's record, connection closes and the socket file.
 * The tests that fork and switch users skip themselves unless run as root.
 */
#include "statusmon/engine/channel.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "statusmon/driverside/client.h"
#include "statusmon/engine/command_line.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo::smon {
namespace {

using test::RunTool;
using test::ScopedEnv;
using test::TempDir;

// Answers events with code * 10 + value so that every answer shows which request it belongs
// to; records, commands and the OK command get 0. Code 1000 can be held until released.
class RecordingHandler : public ChannelHandler {
 public:
  // Every request is recorded before anything else, so Count includes requests that are still
  // being held.
  int64_t Handle(const ChannelRequest& r) override {
    std::unique_lock<std::mutex> lock(mu);
    seen.push_back(r);
    // Only error-dialog events block, and only while hold is set. held counts them so that
    // WaitHeld can see one arrive.
    if (r.message == WM_KOVO_PRINTER && r.wparam == MSG_SHOW_ERROR_DLG && hold) {
      ++held;
      cv.notify_all();
      if (nestedLoop) {
        // As a modal dialog does on a window's thread: its own loop runs until released.
        lock.unlock();
        nestedLoop([this] {
          std::lock_guard<std::mutex> l(mu);
          return !hold;
        });
        lock.lock();
      } else {
        // In thread mode the server's handler thread simply waits on cv until Release clears hold.
        cv.wait(lock, [this] { return !hold; });
      }
    }
    // Event 3 with value 1 answers 31, and event 7 with value -1 answers 69. Records, the OK
    // command and any other message answer 0.
    return r.message == WM_KOVO_PRINTER ? int64_t{r.wparam} * 10 + r.lparam : 0;
  }
  // With `later` set, error events wait for ChannelServer::Answer; their tickets are kept.
  bool HandleLater(const ChannelRequest& r, uint64_t ticket) override {
    // Returning false makes the server call Handle as usual. Returning true leaves the answer to a
    // later ChannelServer::Answer with this ticket.
    if (!later || r.message != WM_KOVO_PRINTER || r.wparam != MSG_SHOW_ERROR_DLG) return false;
    std::lock_guard<std::mutex> lock(mu);
    tickets.push_back(ticket);
    cv.notify_all();
    return true;
  }
  void PeerGone(uint64_t ticket) override {
    std::lock_guard<std::mutex> lock(mu);
    // Tickets of senders that closed before their later answer. The test matches them against
    // tickets[2].
    gone.push_back(ticket);
    cv.notify_all();
  }
  // Waits (bounded) until pred holds under the lock.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mu);
    // Gives up after 10 seconds and returns pred's last result, so a test fails instead of
    // hanging.
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
  void AfterAnswer(const ChannelRequest& r, int64_t) override {
    if (!IsOkCommand(r)) return;
    // onOk runs before okDone is set, so once WaitOkDone succeeds, whatever onOk did, such as
    // stopping the server, has finished.
    if (onOk) onOk();
    okDone = true;
  }
  // The after-answer step runs after the sender has its answer: wait for it, bounded.
  bool WaitOkDone() {
    // Polls up to 2000 times every 5 ms, about 10 seconds in all, without taking mu.
    for (int i = 0; i < 2000 && !okDone; ++i) usleep(5000);
    return okDone;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  }
  void WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(mu);
    // Unbounded, unlike WaitFor: the test hangs if no error event arrives.
    cv.wait(lock, [&] { return held >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    // Threads waiting on cv wake at once. A nested loop sees hold cleared at its next iteration,
    // which PollLoop starts at most about 50 ms later.
    hold = false;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<ChannelRequest> seen;
  bool hold = false;
  int held = 0;
  std::function<void()> onOk;
  std::function<void(const std::function<bool()>&)> nestedLoop;
  // Atomic because AfterAnswer sets it on a server thread while WaitOkDone reads it without the
  // lock.
  std::atomic<bool> okDone{false};
  bool later = false;
  // Guarded by mu, like seen, hold and held.
  std::vector<uint64_t> tickets, gone;
};

// A plain poll() loop on a thread of its own, serving a ChannelServer in loop mode as a window's
// event loop does.
class PollLoop : public ChannelLoop {
 public:
  PollLoop() {
    // Non-blocking, so Iterate can drain every wake byte with a read loop that stops when the pipe
    // is empty.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  }
  ~PollLoop() override {
    // Quit has to run while the pipe is open, since it wakes the loop through it.
    Quit();
    close(wake_[0]);
    close(wake_[1]);
  }

  bool Start(ChannelServer& server, ChannelHandler& handler, const std::string& title,
             std::string* error) {
    server_ = &server;
    std::promise<bool> started;
    // Start waits on the future, so started is still alive when the thread sets it. If StartInLoop
    // fails the thread still iterates until Quit, and Stop runs on this thread at the end either
    // way.
    thread_ = std::thread([&] {
      started.set_value(server.StartInLoop(title, &handler, this, error));
      RunUntil([this] { return quit_; });
      server.Stop();
    });
    return started.get_future().get();
  }
  // Runs job on the loop's thread and waits for it.
  void Call(std::function<void()> job) {
    // The caller blocks until the job has run, so job and done, captured by reference, outlive
    // their use. Call must not run on the loop's own thread, because the loop that would run the
    // job is the one waiting here.
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back([&] {
        job();
        done.set_value();
      });
    }
    const char c = 1;
    // A single byte wakes the poll in Iterate, which then runs every queued job.
    [[maybe_unused]] ssize_t w = write(wake_[1], &c, 1);
    done.get_future().wait();
  }
  void Quit() {
    // A no-op when the loop never started. quit_ is set inside a job, so only the loop thread
    // writes it, and RunUntil sees it after that iteration.
    if (!thread_.joinable()) return;
    Call([this] { quit_ = true; });
    thread_.join();
  }
  // Loop iterations until done(); nests, as a modal dialog's loop does.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) Iterate();
  }

  void Watch(int fd) override { fds_[fd] = true; }
  // Calls for descriptors that are not being watched are ignored instead of adding them.
  void Enable(int fd, bool on) override {
    if (fds_.count(fd)) fds_[fd] = on;
  }
  void Unwatch(int fd) override { fds_.erase(fd); }
  // A period of 0 leaves sweeping off.
  void StartSweep(uint32_t periodMs) override { sweepMs_ = periodMs; }

 private:
  void Iterate() {
    // The wake pipe is always entry 0. The server's descriptors follow only while they are
    // enabled.
    std::vector<pollfd> p{{wake_[0], POLLIN, 0}};
    for (const auto& [fd, on] : fds_)
      if (on) p.push_back({fd, POLLIN, 0});
    // Waits no longer than 50 ms, so nested loop predicates and idle sweeps are rechecked at least
    // that often.
    poll(p.data(), p.size(), sweepMs_ ? int(std::min<uint32_t>(sweepMs_, 50)) : 50);
    // Once a period is set, SweepIdle runs after every poll return, not only when the period has
    // passed.
    if (sweepMs_) server_->SweepIdle();
    if (p[0].revents) {
      char buf[64];
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The jobs are taken out under the lock and run without it, so other threads can queue new
        // jobs while these run.
        jobs.swap(jobs_);
      }
      for (auto& j : jobs) j();
    }
    for (size_t i = 1; i < p.size(); ++i) {
      // Each descriptor is looked up again, because a job or an earlier OnReadable in this pass
      // may have unwatched or disabled it.
      const auto it = fds_.find(p[i].fd);
      if (p[i].revents && it != fds_.end() && it->second) server_->OnReadable(p[i].fd);
    }
  }

  ChannelServer* server_ = nullptr;
  // Watched descriptors, each mapped to whether it is currently enabled.
  std::map<int, bool> fds_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<std::function<void()>> jobs_;
  bool quit_ = false;
  uint32_t sweepMs_ = 0;
  std::thread thread_;
};

// True once the server has closed fd (within a bound).
bool ClosedByServer(int fd, int withinMs = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, withinMs) <= 0) return false;
  char c;
  // recv returning 0 means the server closed the stream. Any data, an error, or no event within
  // withinMs counts as not closed.
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// A raw connection that sends nothing; -1 when the connect itself failed.
int SilentPeer(const std::string& path) {
  // AFullQueueOfWaitingPeers calls this until the listener's queue is full and the connect fails.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!ConnectUnix(fd, path)) {
    close(fd);
    return -1;
  }
  return fd;
}

class Channel : public ::testing::Test {
 protected:
  // env_ is built from tmp_, which is declared first and so is created before it.
  Channel() : env_("KOVO_STATUSMON_DIR", tmp_.File("run")) {}

  void StartServer() {
    std::string error;
    if (inLoop_) {
      // Only in loop mode do held error events run a nested loop, on the loop's thread, as a modal
      // dialog would.
      handler_.nestedLoop = [this](const std::function<bool()>& done) { loop_.RunUntil(done); };
      ASSERT_TRUE(loop_.Start(server_, handler_, kTitle, &error)) << error;
    } else {
      ASSERT_TRUE(server_.Start(kTitle, &handler_, &error)) << error;
    }
  }
  // Stop() where it belongs: on the loop's thread in loop mode.
  void StopServer() {
    if (inLoop_)
      loop_.Call([this] { server_.Stop(); });
    else
      server_.Stop();
  }

  std::string Tool(const std::string& args) {
    // Every tool call names the same printer and port, so it reaches the monitor started under
    // kTitle. stderr is discarded, so r.out holds only the answers.
    return std::string(STATUSMON_SEND_PATH) +
           " --printer 'Kovo P-480' --port USB001 --timeout 30000 " + args + " 2>/dev/null";
  }

  // A raw connection for malformed bytes.
  int RawConnect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed connect is only reported, and the descriptor is returned anyway.
    EXPECT_TRUE(ConnectUnix(fd, ChannelPath(kTitle)));
    timeval tv{10, 0};  // a bound on a broken server, never reached when it works
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  }

  // The same string MonitorTitle builds from "Kovo P-480" and "USB001", as the names test shows.
  static constexpr const char* kTitle = "Kovo P-480 :: USB001";
  TempDir tmp_{"smonchan"};
  ScopedEnv env_;
  RecordingHandler handler_;
  ChannelServer server_;
  bool inLoop_ = false;
  PollLoop loop_;  // after the server: it stops the server on its own thread first
};

// The tests that hold for both ways of serving: threads of the server's own, or the owner's
// event loop.
class ChannelBothWays : public Channel, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks loop mode before any test body calls StartServer.
  ChannelBothWays() { inLoop_ = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Serving, ChannelBothWays, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InLoop" : "InThreads"; });

TEST(ChannelNames, TitleBecomesAnEscapedFileName) {
  EXPECT_EQ(MonitorTitle("Kovo P-480", "USB001"), "Kovo P-480 :: USB001");
  // Spaces become %20 and colons %3A, while letters, digits, '-', '.' and '_' stay as they are.
  EXPECT_EQ(ChannelFileName("Kovo P-480 :: USB001"), "Kovo%20P-480%20%3A%3A%20USB001.sock");
  // '/' is escaped too, so the name stays a single path component inside the channel folder.
  EXPECT_EQ(ChannelFileName("a/../b_c.d"), "a%2F..%2Fb_c.d.sock");
  EXPECT_EQ(ChannelFileName("\xE7\x85\xA7"), "%E7%85%A7.sock");
}

// 60 characters of three bytes each make 180 bytes, escaped to 540 characters. The name is cut to
// at most 80 characters, yet still differs for titles that differ only at their ends, and is the
// same on every call.
TEST(ChannelNames, OverlongTitlesStillGiveDistinctUsableNames) {
  // 60 Chinese characters: 540 bytes escaped, beyond what a socket address can reach.
  std::string a, b;
  for (int i = 0; i < 60; ++i) a += "\xE7\x85\xA7";
  b = a + "x";
  const std::string na = ChannelFileName(a + " :: USB001");
  const std::string nb = ChannelFileName(b + " :: USB001");
  EXPECT_LE(na.size(), 80u);
  EXPECT_NE(na, nb);
  EXPECT_EQ(na, ChannelFileName(a + " :: USB001"));
  EXPECT_TRUE(na.ends_with(".sock"));
  EXPECT_EQ(na.find('/'), std::string::npos);
}

TEST_F(Channel, ToolSendsRecordEventsAndOkAndPrintsEachAnswer) {
  StartServer();
  const auto r = RunTool(
      Tool("state dwDevModelSN=49 'szPrinterName=Kovo P-480' szPortName=USB001 nTotalPage=2 "
           "nPlane=4 bShowProgressbar=1 event MSG_PRINT_ONE_PAGE 2 event 1000 0x4101 "
           "event 7 -1 ok"));
  EXPECT_EQ(r.status, 0);
  // The answers in order: 0 for the state record, 32 for event 3 with 2, 10000 + 0x4101 for event
  // 1000, 69 for event 7 with -1, and 0 for ok.
  EXPECT_EQ(r.out, "0\n32\n" + std::to_string(10000 + 0x4101) + "\n69\n0\n");
  ASSERT_EQ(handler_.Count(), 5u);
  const auto& rec = handler_.seen[0];
  EXPECT_EQ(rec.message, WM_COPYDATA);
  EXPECT_EQ(rec.wparam, kCopyDataStateInfo);
  // The tool sends the state record as exactly kStateInfoSize bytes, with the named fields filled
  // in.
  ASSERT_EQ(rec.payload.size(), kStateInfoSize);
  StateInfoBytes bytes;
  std::copy(rec.payload.begin(), rec.payload.end(), bytes.begin());
  const StateInfo info = ParseStateInfo(bytes);
  EXPECT_EQ(info.dwDevModelSN, 49u);
  EXPECT_EQ(info.szPrinterName, "Kovo P-480");
  EXPECT_EQ(info.nTotalPage, 2);
  EXPECT_EQ(info.bShowProgressbar, 1);
  EXPECT_EQ(handler_.seen[3].lparam, -1);
  EXPECT_TRUE(IsOkCommand(handler_.seen[4]));
  // The after-answer step runs once the tool already has its answer, so it is waited for here.
  EXPECT_TRUE(handler_.WaitOkDone());
}

TEST_F(Channel, ToolRefusesBadCommandsBeforeSendingAnything) {
  StartServer();
  for (const char* args : {"state nPlane=x", "state noSuchField=1", "event 7", "event bogus 1",
                           "frobnicate", "raw 1 2 3 ABC", ""}) {
    // Each bad list exits 1, and the handler count stays 0, so the tool checks the whole command
    // list before it sends anything.
    EXPECT_EQ(RunTool(Tool(args)).status, 1) << args;
  }
  EXPECT_EQ(handler_.Count(), 0u);
  EXPECT_EQ(RunTool(std::string(STATUSMON_SEND_PATH) + " --help").status, 0);
}

TEST_F(Channel, ToolListsFieldsInTurnAndWaitsWithoutLimitOnTimeoutZero) {
  StartServer();
  const auto r = RunTool(std::string(STATUSMON_SEND_PATH) +
                         " --printer 'Kovo P-480' --port USB001 --timeout 0 event 3 1 fields ok");
  // With --timeout 0 the tool waits without limit. "fields" prints the field names between the
  // answers 31 and 0 and sends nothing, so the handler sees two requests.
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.out.starts_with("31\n")) << r.out;
  EXPECT_NE(r.out.find("\nszPrinterName\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n0\n")) << r.out;
  EXPECT_EQ(handler_.Count(), 2u);
  // Alone, "fields" needs no monitor at all.
  EXPECT_EQ(RunTool(std::string(STATUSMON_SEND_PATH) + " fields").status, 0);
}

TEST_F(Channel, ToolReportsAMissingMonitor) {
  // No server was started, so the tool exits 2 rather than 1 or 3.
  const auto r = RunTool(Tool("--wait 0 event 3 1"));
  EXPECT_EQ(r.status, 2);
}

TEST_P(ChannelBothWays, MalformedRequestsCloseTheConnectionAndReachNobody) {
  StartServer();
  auto header = [](uint32_t msg, uint32_t wp, int64_t lp, uint32_t len) {
    ChannelRequest r{msg, wp, lp, {}};
    std::vector<uint8_t> b = EncodeRequest(r);
    // Bytes 16 to 19 of the header hold the payload length, least significant first. They are
    // overwritten after encoding, and the payload itself is left off.
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(len >> (8 * i));
    return b;
  };
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"oversized", header(WM_COPYDATA, kCopyDataStateInfo, 0, kMaxPayload + 1)},
      {"huge length", header(WM_COPYDATA, kCopyDataStateInfo, 0, 0xFFFFFFFF)},
      {"payload on an event",
       [&] {
         auto b = header(WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, 2, 2);
         b.push_back(1), b.push_back(2);
         return b;
       }()},
      {"payload on the OK command",
       [&] {
         auto b = header(WM_COMMAND, IDOK, 0, 1);
         b.push_back(0);
         return b;
       }()},
      {"cut header", std::vector<uint8_t>{0x55, 0x55, 0, 0, 3, 0}},
      {"cut payload",
       [&] {
         auto b = header(WM_COPYDATA, kCopyDataStateInfo, 0, 100);
         b.resize(b.size() + 10, 0xAA);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    const int fd = RawConnect();
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    // Closing the write side ends the cut cases mid-request, so the server sees the end of the
    // stream instead of waiting for more bytes.
    shutdown(fd, SHUT_WR);  // the cut cases end here
    uint8_t buf[8];
    // Zero bytes means the server closed the connection without writing any part of an answer.
    EXPECT_EQ(recv(fd, buf, sizeof(buf), 0), 0)
        << c.name << ": expected a close, no answer; " << std::strerror(errno);
    close(fd);
  }
  EXPECT_EQ(handler_.Count(), 0u);
  // The tool sees the same: a garbled request of its own ends with status 3.
  EXPECT_EQ(RunTool(Tool("raw 0x5555 3 2 AABB")).status, 3);
  EXPECT_EQ(handler_.Count(), 0u);
  // And the server keeps serving.
  EXPECT_EQ(RunTool(Tool("event 3 2")).out, "32\n");
}

TEST_P(ChannelBothWays, ARequestInPiecesHoldsUpNobodyAndPipelinedOnesAreAnsweredInTurn) {
  StartServer();
  auto event = [](uint32_t code, int64_t value) {
    return EncodeRequest({WM_KOVO_PRINTER, code, value, {}});
  };
  // Reads one whole answer in as many pieces as arrive. It returns -1 if the connection closes or
  // fails first.
  auto answer = [](int fd) {
    std::array<uint8_t, kAnswerSize> b{};
    size_t got = 0;
    while (got < b.size()) {
      const ssize_t r = recv(fd, b.data() + got, b.size() - got, 0);
      if (r <= 0) return int64_t{-1};
      got += size_t(r);
    }
    return DecodeAnswer(b);
  };
  const int slow = RawConnect();
  std::vector<uint8_t> record = EncodeRequest(
      {WM_COPYDATA, kCopyDataStateInfo, 0, std::vector<uint8_t>(kStateInfoSize, 0x11)});
  // A cut header, then a cut payload: the other sender is served meanwhile.
  for (const size_t upTo : {size_t{7}, kRequestHeaderSize + 500}) {
    // The first pass sends bytes 0 to 6 and the second bytes 7 to header+499, so together they
    // form one contiguous prefix.
    const size_t from = upTo == 7 ? 0 : 7;
    ASSERT_EQ(send(slow, record.data() + from, upTo - from, MSG_NOSIGNAL), ssize_t(upTo - from));
    EXPECT_EQ(RunTool(Tool("event 3 4")).out, "34\n");
  }
  ASSERT_EQ(send(slow, record.data() + kRequestHeaderSize + 500,
                 record.size() - kRequestHeaderSize - 500, MSG_NOSIGNAL),
            ssize_t(record.size() - kRequestHeaderSize - 500));
  // The state record, finished by the last send, answers 0 like any record.
  EXPECT_EQ(answer(slow), 0);
  // Three requests in one write come back as three answers, in order.
  std::vector<uint8_t> three;
  for (int i = 1; i <= 3; ++i) {
    const auto e = event(MSG_PRINT_ONE_COPY, i);
    three.insert(three.end(), e.begin(), e.end());
  }
  ASSERT_EQ(send(slow, three.data(), three.size(), MSG_NOSIGNAL), ssize_t(three.size()));
  // MSG_PRINT_ONE_COPY answers 40 + value, so 41, 42 and 43 in that order show the pipelined
  // requests were answered in turn.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(answer(slow), 40 + i);
  close(slow);
  // Six requests: two tool events, the record and three copies. The record is seen[2] because both
  // tool events reached the handler before it was complete.
  ASSERT_EQ(handler_.Count(), 6u);
  EXPECT_EQ(handler_.seen[2].payload, std::vector<uint8_t>(kStateInfoSize, 0x11));
}

TEST_P(ChannelBothWays, APipelineLongerThanOneTurnIsAnsweredWholeAndInOrder) {
  StartServer();
  constexpr int kRequests = 20;
  std::vector<uint8_t> all;
  for (int i = 1; i <= kRequests; ++i) {
    const auto e = EncodeRequest({WM_KOVO_PRINTER, MSG_PRINT_ONE_COPY, i, {}});
    all.insert(all.end(), e.begin(), e.end());
  }
  const int fd = RawConnect();
  // Twenty requests in a single write, more than the server handles in one turn for one
  // connection.
  ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), ssize_t(all.size()));
  // A second peer is served as well.
  EXPECT_EQ(RunTool(Tool("event 3 4")).out, "34\n");
  for (int i = 1; i <= kRequests; ++i) {
    std::array<uint8_t, kAnswerSize> b{};
    // MSG_WAITALL waits for the whole eight-byte answer or the socket's 10-second receive bound.
    ASSERT_EQ(recv(fd, b.data(), b.size(), MSG_WAITALL), ssize_t(b.size())) << i;
    EXPECT_EQ(DecodeAnswer(b), 40 + i);
  }
  close(fd);
  EXPECT_EQ(handler_.Count(), size_t(kRequests + 1));
}

TEST_P(ChannelBothWays, UnknownMessagesAreAnsweredZeroAndHaveNoEffect) {
  StartServer();
  const auto r = RunTool(Tool("raw 0x0400 1 2 0102 raw 0x0111 2 0 event 4 1"));
  EXPECT_EQ(r.status, 0);
  // The unknown message 0x0400 with a two-byte payload answers 0 without reaching the handler. The
  // command 0x0111 reaches it and answers 0, and event 4 with value 1 answers 41.
  EXPECT_EQ(r.out, "0\n0\n41\n");
  // Only known message numbers reach the handler (a command other than OK is one of them).
  ASSERT_EQ(handler_.Count(), 2u);
  EXPECT_FALSE(IsOkCommand(handler_.seen[0]));
}

TEST_F(Channel, PeersOfOtherUsersAreClosedWithoutAnAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartServer();
  // getpwnam's record is overwritten by the next call: keep the numbers.
  const passwd* pw = getpwnam("nobody");
  // 0 stands for "not found" here, since uid 0 is root and never the other user this test needs.
  const uid_t nobody = pw ? pw->pw_uid : 0;
  pw = getpwnam("lp");
  const uid_t lp = pw ? pw->pw_uid : 0;
  if (!nobody || !lp) GTEST_SKIP() << "needs the users nobody and lp";
  // The spooler's user gets no exception: the driver side's relay runs as the job's user.
  struct {
    uid_t uid;
    // 3 is also the child's exit code when the send or the read fails, which a server close
    // causes.
    int exitCode;  // 0 answered, 3 closed without an answer
  } const cases[] = {{nobody, 3}, {lp, 3}};
  for (const auto& c : cases) {
    const size_t before = handler_.Count();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The peer's credentials are the effective user's; the file system user stays root so
      // that the private folder can be reached and only the peer check decides.
      // (The driver side's client would refuse this monitor itself: a raw connection.)
      if (seteuid(c.uid) != 0) _exit(10);
      // setfsuid(0) undoes the switch of file-system user that seteuid causes, so only the
      // server's check of peer credentials decides.
      setfsuid(0);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (!ConnectUnix(fd, ChannelPath(kTitle))) _exit(2);
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      const std::vector<uint8_t> req = EncodeRequest({WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, 1, {}});
      std::array<uint8_t, kAnswerSize> answer{};
      if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()) ||
          recv(fd, answer.data(), answer.size(), MSG_WAITALL) != ssize_t(answer.size()))
        _exit(3);
      // Event 3 with value 1 answers 31. Any other value exits 9.
      _exit(DecodeAnswer(answer) == 31 ? 0 : 9);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << "uid " << c.uid;
    // A refused peer must leave the handler untouched, not merely go unanswered.
    EXPECT_EQ(handler_.Count() - before, c.exitCode == 0 ? 1u : 0u) << "uid " << c.uid;
  }
}

TEST_P(ChannelBothWays, ManyConnectionsAtOnce) {
  StartServer();
  // 16 clients send 40 events each, all at once.
  constexpr int kClients = 16, kEach = 40;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      DriverSideClient c;
      // A client that fails to connect returns early. The shortfall then shows up in good.
      if (!c.Connect("Kovo P-480", "USB001", 5000, nullptr)) return;
      c.SetAnswerTimeout(30000);
      for (int i = 0; i < kEach; ++i) {
        int64_t result = -1;
        // MSG_RIBBON_COUNT answers 230 plus the value, and each value is unique across clients, so
        // an answer delivered to the wrong sender is not counted as good.
        if (c.SendEvent(MSG_RIBBON_COUNT, t * 1000 + i, &result) == SendStatus::kOk &&
            result == 230 + t * 1000 + i)
          ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kClients * kEach);
  EXPECT_EQ(handler_.Count(), static_cast<size_t>(kClients * kEach));
}

TEST_P(ChannelBothWays, ABlockedHandlerCallDoesNotHoldUpOtherConnections) {
  StartServer();
  handler_.hold = true;
  std::thread errorSender([] {
    DriverSideClient c;
    int64_t result = 0;
    ASSERT_TRUE(c.Connect("Kovo P-480", "USB001", 5000, nullptr));
    EXPECT_EQ(c.SendEvent(MSG_SHOW_ERROR_DLG, 5, &result), SendStatus::kOk);
    EXPECT_EQ(result, 10005);
  });
  // Continues only once the error event is held in the handler.
  handler_.WaitHeld(1);
  // While the error waits for its user, another sender's events are served.
  const auto r = RunTool(Tool("--timeout 20000 event 3 1 event 8 250"));
  EXPECT_EQ(r.status, 0);
  // Event 3 with 1 answers 31, and event 8 with 250 answers 330, while the error sender still
  // waits.
  EXPECT_EQ(r.out, "31\n330\n");
  handler_.Release();
  // Once released, the error sender gets 10005, which its thread checks.
  errorSender.join();
}

TEST_F(Channel, AnswerTimeOutClosesTheClientsConnection) {
  StartServer();
  handler_.hold = true;
  DriverSideClient c;
  ASSERT_TRUE(c.Connect("Kovo P-480", "USB001", 5000, nullptr));
  // An answer timeout of 50 ms is far shorter than the held handler will take.
  c.SetAnswerTimeout(50);
  int64_t result = 0;
  EXPECT_EQ(c.SendEvent(MSG_SHOW_ERROR_DLG, 1, &result), SendStatus::kTimeout);
  // After the timeout the client drops its connection rather than keeping it open for a late
  // answer.
  EXPECT_FALSE(c.Connected());
  // Lets the held handler thread return before the fixture destroys the server.
  handler_.Release();
}

TEST_P(ChannelBothWays, OkIsAnsweredBeforeTheServerEnds) {
  // As the program does: the OK command's after-answer step stops the server.
  handler_.onOk = [this] { server_.Stop(); };
  StartServer();
  const auto r = RunTool(Tool("event 3 1 ok"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "31\n0\n");
  // The sender had its answer first; the server's end follows on the server's own thread.
  EXPECT_TRUE(handler_.WaitOkDone());
  struct stat st {};
  // The socket file is gone once the server has stopped from that step.
  EXPECT_NE(lstat(ChannelPath(kTitle).c_str(), &st), 0) << "socket file left behind";
}

TEST_P(ChannelBothWays, StopEndsIdleConnectionsAndRemovesTheSocket) {
  StartServer();
  DriverSideClient c;
  ASSERT_TRUE(c.Connect("Kovo P-480", "USB001", 5000, nullptr));
  int64_t result = 0;
  ASSERT_EQ(c.SendEvent(MSG_PRINT_ONE_COPY, 2, &result), SendStatus::kOk);
  StopServer();
  const SendStatus st = c.SendEvent(MSG_PRINT_ONE_COPY, 3, &result);
  // Which status appears depends on whether the client notices the close when sending or when
  // reading.
  EXPECT_TRUE(st == SendStatus::kClosed || st == SendStatus::kSendFailed) << SendStatusName(st);
  struct stat sb {};
  EXPECT_NE(lstat(ChannelPath(kTitle).c_str(), &sb), 0);
}

TEST_F(Channel, LaterAnswersReachTheirSendersAndASenderThatLeavesIsReported) {
  // Later answers are tested in loop mode only.
  inLoop_ = true;
  handler_.later = true;
  StartServer();
  int64_t errorAnswer = 0;
  std::thread waiting([&] {
    DriverSideClient c;
    ASSERT_TRUE(c.Connect("Kovo P-480", "USB001", 5000, nullptr));
    EXPECT_EQ(c.SendEvent(MSG_SHOW_ERROR_DLG, 5, &errorAnswer), SendStatus::kOk);
  });
  ASSERT_TRUE(handler_.WaitFor([&] { return handler_.tickets.size() == 1; }));
  // The loop is free meanwhile.
  EXPECT_EQ(RunTool(Tool("event 3 1")).out, "31\n");
  bool answered = false;
  // Answer runs on the loop's thread and returns true while the sender is still connected.
  loop_.Call([&] { answered = server_.Answer(handler_.tickets[0], 77); });
  waiting.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(errorAnswer, 77);

  // A sender that only stops sending still reads its answer; one that closes is reported gone
  // and its answer goes nowhere.
  const int halfClosed = RawConnect();
  const int leaving = RawConnect();
  const auto error = EncodeRequest({WM_KOVO_PRINTER, MSG_SHOW_ERROR_DLG, 6, {}});
  for (int fd : {halfClosed, leaving})
    ASSERT_EQ(send(fd, error.data(), error.size(), MSG_NOSIGNAL), ssize_t(error.size()));
  // The test takes tickets[1] to be halfClosed's and tickets[2] to be leaving's, in the order they
  // were sent.
  ASSERT_TRUE(handler_.WaitFor([&] { return handler_.tickets.size() == 3; }));
  shutdown(halfClosed, SHUT_WR);
  close(leaving);
  ASSERT_TRUE(handler_.WaitFor([&] { return handler_.gone.size() == 1; }));
  EXPECT_EQ(handler_.gone[0], handler_.tickets[2]);
  bool toHalf = false, toGone = true;
  loop_.Call([&] {
    // Answering the sender that left returns false, and nothing is written anywhere.
    toGone = server_.Answer(handler_.tickets[2], 1);
    toHalf = server_.Answer(handler_.tickets[1], 2);
  });
  EXPECT_FALSE(toGone);
  EXPECT_TRUE(toHalf);
  std::array<uint8_t, kAnswerSize> b{};
  ASSERT_EQ(recv(halfClosed, b.data(), b.size(), MSG_WAITALL), ssize_t(b.size()));
  // The half-closed sender still receives its answer, 2.
  EXPECT_EQ(DecodeAnswer(b), 2);
  close(halfClosed);
}

TEST_P(ChannelBothWays, PeersThatSendNothingAreClosedAfterTheIdleTime) {
  // Sets an idle limit of 300 ms and keeps the usual connection cap.
  server_.SetLimits(300, kMaxConnections);
  StartServer();
  const int silent = RawConnect();
  const int halfway = RawConnect();
  const auto event = EncodeRequest({WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, 1, {}});
  // Five bytes is part of a header, so halfway counts as having sent nothing complete.
  ASSERT_EQ(send(halfway, event.data(), 5, MSG_NOSIGNAL), 5);
  DriverSideClient served;
  ASSERT_TRUE(served.Connect("Kovo P-480", "USB001", 5000, nullptr));
  int64_t result = 0;
  ASSERT_EQ(served.SendEvent(MSG_PRINT_ONE_PAGE, 1, &result), SendStatus::kOk);
  EXPECT_TRUE(ClosedByServer(silent));
  EXPECT_TRUE(ClosedByServer(halfway));
  // A peer that has been served may stay quiet as long as it likes.
  usleep(600 * 1000);
  EXPECT_EQ(served.SendEvent(MSG_PRINT_ONE_PAGE, 2, &result), SendStatus::kOk);
  // Event 3 with value 2 answers 32.
  EXPECT_EQ(result, 32);
  close(silent);
  close(halfway);
}

TEST_P(ChannelBothWays, OpenConnectionsAreCapped) {
  server_.SetLimits(kIdleTimeoutMs, 4);
  StartServer();
  std::vector<int> peers;
  // Four silent peers fill the cap of four connections.
  for (int i = 0; i < 4; ++i) peers.push_back(RawConnect());
  DriverSideClient client;
  ASSERT_TRUE(client.Connect("Kovo P-480", "USB001", 5000, nullptr));
  client.SetAnswerTimeout(5000);
  int64_t result = 0;
  const SendStatus st = client.SendEvent(MSG_PRINT_ONE_PAGE, 1, &result);
  if (inLoop_) {
    // The window's server makes room: the oldest silent peer goes, the sender is served.
    EXPECT_EQ(st, SendStatus::kOk);
    // In loop mode the oldest silent peer, peers[0], is closed and the new sender is served, while
    // peers[1] stays open for at least the next 100 ms.
    EXPECT_TRUE(ClosedByServer(peers[0]));
    EXPECT_FALSE(ClosedByServer(peers[1], 100));
  } else {
    // In thread mode the new connection is refused, which the client sees at send or at read.
    EXPECT_TRUE(st == SendStatus::kClosed || st == SendStatus::kSendFailed) << SendStatusName(st);
  }
  for (int fd : peers) close(fd);
}

TEST_F(Channel, AFullQueueOfWaitingPeersHoldsUpNeitherClientsNorAStartingServer) {
  // A listener that never accepts, as a monitor that has stopped serving.
  ASSERT_EQ(mkdir(tmp_.File("run").c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = ChannelPath(kTitle);
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 0 with no accept, so the queue fills after a few connects.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> queued;
  for (int fd; (fd = SilentPeer(path)) >= 0 && queued.size() < 100;) queued.push_back(fd);
  // Fewer than 100 connects shows the queue did fill up.
  ASSERT_LT(queued.size(), 100u);

  const auto started = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Once the queue is full, a connect fails at once with EAGAIN instead of blocking.
  EXPECT_FALSE(ConnectUnix(probe, path));
  EXPECT_EQ(errno, EAGAIN);
  close(probe);
  DriverSideClient client;
  std::string error;
  EXPECT_FALSE(client.Connect("Kovo P-480", "USB001", 300, &error));
  // The client's 300 ms connect bound holds, checked with a 3-second margin.
  EXPECT_LT(elapsedMs(), 3000);
  // A second monitor takes the stuck one for alive and gives up instead of waiting.
  RecordingHandler other;
  ChannelServer second;
  // Start treats the listener as a live monitor and refuses, mentioning "another monitor", within
  // 6 seconds of the first connect.
  EXPECT_FALSE(second.Start(kTitle, &other, &error));
  EXPECT_NE(error.find("another monitor"), std::string::npos) << error;
  EXPECT_LT(elapsedMs(), 6000);
  for (int fd : queued) close(fd);
  close(listener);
}

TEST_F(Channel, OneLiveMonitorPerTitleAndStaleSocketsAreReplaced) {
  StartServer();
  RecordingHandler other;
  ChannelServer second;
  std::string error;
  EXPECT_FALSE(second.Start(kTitle, &other, &error));
  EXPECT_NE(error.find("another monitor"), std::string::npos) << error;
  // The refused start left the live one alone.
  EXPECT_EQ(RunTool(Tool("event 3 4")).out, "34\n");
  server_.Stop();

  // A crashed monitor leaves its socket file behind: the next one takes its place.
  const std::string path = ChannelPath(kTitle);
  {
    // A socket bound and then closed leaves a file on which nobody listens.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    close(fd);
  }
  // Start replaces the stale file, and the new server's handler gets the next event.
  EXPECT_TRUE(second.Start(kTitle, &other, &error)) << error;
  EXPECT_EQ(RunTool(Tool("event 3 5")).out, "35\n");
  EXPECT_EQ(other.Count(), 1u);
  second.Stop();

  // Something that is not a socket is never removed.
  tmp_.Write("run/" + ChannelFileName(kTitle), "keep me");
  EXPECT_FALSE(second.Start(kTitle, &other, &error));
  EXPECT_EQ(TempDir::Read(path), "keep me");
}

TEST(ChannelFolder, MustBeAPrivateFolderOfOurs) {
  TempDir tmp("smonfolder");
  RecordingHandler h;
  std::string error;
  {
    // Created with mode 0700 when missing.
    ScopedEnv env("KOVO_STATUSMON_DIR", tmp.File("new/deeper"));
    ChannelServer s;
    // The missing folder and its missing parent are both created, and the last one gets mode 0700.
    ASSERT_TRUE(s.Start("A :: B", &h, &error)) << error;
    struct stat st {};
    ASSERT_EQ(lstat(tmp.File("new/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    ASSERT_EQ(mkdir(tmp.File("open").c_str(), 0755), 0);
    ScopedEnv env("KOVO_STATUSMON_DIR", tmp.File("open"));
    ChannelServer s;
    // A folder open to others is refused, with an error that names 0700.
    EXPECT_FALSE(s.Start("A :: B", &h, &error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
  }
  {
    ASSERT_EQ(mkdir(tmp.File("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink(tmp.File("real").c_str(), tmp.File("link").c_str()), 0);
    ScopedEnv env("KOVO_STATUSMON_DIR", tmp.File("link"));
    ChannelServer s;
    // A symbolic link is refused even though it leads to a folder with mode 0700.
    EXPECT_FALSE(s.Start("A :: B", &h, &error));
  }
}

TEST(ChannelFolder, PathsLongerThanASocketAddressStillWork) {
  TempDir tmp("smonlong");
  // Two folder levels of 60 characters each, plus a 40-character printer name that escapes to 360
  // characters, make the path longer than sun_path.
  const std::string deep = tmp.File(std::string(60, 'd') + "/" + std::string(60, 'e'));
  ScopedEnv env("KOVO_STATUSMON_DIR", deep);
  std::string printer;
  for (int i = 0; i < 40; ++i) printer += "\xE7\x85\xA7";  // a long Chinese printer name
  const std::string title = MonitorTitle(printer, "USB001");
  ASSERT_GT(ChannelPath(title).size(), sizeof(sockaddr_un::sun_path));
  RecordingHandler h;
  ChannelServer s;
  std::string error;
  // Start, Connect and Stop all still work with a path that cannot fit in a socket address. The
  // last check shows Stop removes the file.
  ASSERT_TRUE(s.Start(title, &h, &error)) << error;
  DriverSideClient c;
  ASSERT_TRUE(c.Connect(printer, "USB001", 5000, &error)) << error;
  int64_t result = 0;
  EXPECT_EQ(c.SendEvent(MSG_PRINT_ONE_PAGE, 7, &result), SendStatus::kOk);
  EXPECT_EQ(result, 37);
  s.Stop();
  struct stat st {};
  EXPECT_NE(lstat(ChannelPath(title).c_str(), &st), 0);
}

TEST(ChannelFolder, DefaultsFollowTheRuntimeFolder) {
  TempDir tmp("smonrun");
  ScopedEnv a("KOVO_STATUSMON_DIR", nullptr);
  ScopedEnv state("XDG_STATE_HOME", tmp.File("state"));
  {
    ScopedEnv b("XDG_RUNTIME_DIR", "/run/user/1234");
    // When XDG_RUNTIME_DIR is set, the folder is kovo-statusmon inside it.
    EXPECT_EQ(ChannelDirectory(), "/run/user/1234/kovo-statusmon");
  }
  // Without a runtime folder: the user's own /run/user/UID, else the user's state folder;
  // never a name in a folder that anybody may write to first.
  ScopedEnv b("XDG_RUNTIME_DIR", nullptr);
  const std::string perUser = "/run/user/" + std::to_string(geteuid());
  struct stat st {};
  // /run/user/UID is used only if it is a directory owned by this user with no group or other
  // permission bits. Otherwise XDG_STATE_HOME/kovo is used.
  const bool ours = lstat(perUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  EXPECT_EQ(ChannelDirectory(), (ours ? perUser : tmp.File("state") + "/kovo") + "/kovo-statusmon");
}

// The driver side talks only to the user's own monitor: a socket in a folder that others may
// enter or that belongs to someone else, or served by another user, gets nothing.
TEST(ChannelTrust, TheClientRefusesAMonitorItCannotTrust) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "needs the user nobody";
  const uid_t nobody = pw->pw_uid;
  TempDir tmp("smontrust");
  ScopedEnv env("KOVO_STATUSMON_DIR", tmp.File("run"));
  RecordingHandler h;
  ChannelServer server;
  std::string error;
  ASSERT_TRUE(server.Start("P :: Q", &h, &error)) << error;
  auto connects = [] {
    DriverSideClient c;
    std::string why;
    // A connect timeout of 0 tries once, without waiting for the monitor.
    return c.Connect("P", "Q", 0, &why);
  };
  ASSERT_TRUE(connects());

  // Mode 0755 and then an owner of nobody each make the client refuse. Both are undone before the
  // server stops.
  ASSERT_EQ(chmod(tmp.File("run").c_str(), 0755), 0);
  EXPECT_FALSE(connects()) << "folder open to others";
  ASSERT_EQ(chmod(tmp.File("run").c_str(), 0700), 0);
  ASSERT_EQ(chown(tmp.File("run").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  EXPECT_FALSE(connects()) << "folder of another user";
  ASSERT_EQ(chown(tmp.File("run").c_str(), 0, static_cast<gid_t>(-1)), 0);
  server.Stop();

  // A socket another user listens on, in our own folder.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = ChannelPath("P :: Q");
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(1);
    // The socket is bound as root but listens as nobody, and the client's check sees the
    // listener's user.
    if (seteuid(nobody) != 0 || listen(fd, 4) != 0) _exit(1);  // the listener's user counts
    [[maybe_unused]] ssize_t w = write(ready[1], "r", 1);
    const int peer = accept(fd, nullptr, nullptr);
    char buf[64];
    // The child exits 7 only if bytes from the client reached it. Exit 0 means the client sent
    // nothing.
    _exit(peer >= 0 && read(peer, buf, sizeof buf) > 0 ? 7 : 0);  // 7: a request reached it
  }
  char c;
  // Waits until the child is listening before the client tries it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(connects()) << "server of another user";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

// The monitor cuts /p (and /n) to its field sizes; a sender given the whole names still finds it.
TEST_F(Channel, LongPortNamesLeadToTheSameSocket) {
  const std::string port = "usb://Kovo/P-480%20Card?serial=K480A1B2C3D4&interface=1";
  // The port is longer than the monitor's port field, so ParseCommandLine cuts it.
  ASSERT_GT(port.size(), kPortNameChars);
  const std::string_view args[] = {"/n", "Kovo P-480", "/p", port};
  const CCmdLineInfo cmd = ParseCommandLine(args);
  std::string error;
  // The server runs under the title built from the cut names.
  ASSERT_TRUE(server_.Start(MonitorTitle(cmd.szPrinterName, cmd.szPortName), &handler_, &error))
      << error;
  DriverSideClient c;
  // Both the client and the tool, given the full port, find the same socket, so they cut the names
  // the same way the monitor does.
  ASSERT_TRUE(c.Connect("Kovo P-480", port, 5000, &error)) << error;
  const auto r = RunTool(std::string(STATUSMON_SEND_PATH) + " --printer 'Kovo P-480' --port '" +
                         port + "' --timeout 20000 event 3 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "32\n");
}

TEST(ChannelWire, RequestAndAnswerLayout) {
  const ChannelRequest r{WM_KOVO_PRINTER, 1000, -2, {}};
  // A 20-byte header, each field least significant byte first: the message in 4 bytes, wparam 1000
  // as 0xE8 0x03 0 0, lparam -2 as 0xFE followed by seven 0xFF, and a payload length of 0 in 4
  // bytes.
  const std::vector<uint8_t> expect{0x55, 0x55, 0,    0,    0xE8, 0x03, 0, 0, 0xFE, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,    0};
  EXPECT_EQ(EncodeRequest(r), expect);
  const auto a = EncodeAnswer(-3);
  // The answer is eight bytes: -3 is 0xFD followed by 0xFF up to byte 7.
  EXPECT_EQ(a[0], 0xFD);
  EXPECT_EQ(a[7], 0xFF);
  EXPECT_EQ(DecodeAnswer(a), -3);
}

TEST(ChannelWire, DecodesRequestsOneAfterTheOtherAndRefusesWhatTheServerCloses) {
  const ChannelRequest record{WM_COPYDATA, kCopyDataStateInfo, 0, {1, 2, 3}};
  const ChannelRequest event{WM_KOVO_PRINTER, MSG_PRINT_ONE_PAGE, -1, {}};
  std::vector<uint8_t> stream = EncodeRequest(record);
  const std::vector<uint8_t> second = EncodeRequest(event);
  stream.insert(stream.end(), second.begin(), second.end());

  ChannelRequest got;
  size_t used = 0;
  ASSERT_EQ(DecodeRequest(stream, &got, &used), DecodeStatus::kComplete);
  // One call decodes one request and reports its length in used, here 20 + 3. The second call
  // starts at that offset.
  EXPECT_EQ(used, kRequestHeaderSize + 3);
  EXPECT_EQ(got.payload, record.payload);
  ASSERT_EQ(DecodeRequest(std::span(stream).subspan(used), &got, &used), DecodeStatus::kComplete);
  EXPECT_EQ(used, kRequestHeaderSize);
  EXPECT_EQ(got.lparam, -1);
  EXPECT_TRUE(got.payload.empty());

  auto withLength = [](ChannelRequest r, uint32_t length) {
    std::vector<uint8_t> b = EncodeRequest(r);
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    // Keeps the header and at most four payload bytes, so a declared length is checked without
    // building a whole payload.
    b.resize(kRequestHeaderSize + std::min<uint32_t>(length, 4));
    return b;
  };
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    DecodeStatus want;
  } const cases[] = {
      {"cut header", std::vector<uint8_t>(stream.begin(), stream.begin() + 19),
       DecodeStatus::kIncomplete},
      {"cut payload", std::vector<uint8_t>(stream.begin(), stream.begin() + 22),
       DecodeStatus::kIncomplete},
      {"largest payload, cut", withLength(record, kMaxPayload), DecodeStatus::kIncomplete},
      {"oversized", withLength(record, kMaxPayload + 1), DecodeStatus::kMalformed},
      {"payload on an event", withLength(event, 1), DecodeStatus::kMalformed},
      {"payload on a command", withLength({WM_COMMAND, IDOK, 0, {}}, 1), DecodeStatus::kMalformed},
      {"payload on an unknown message", withLength({0x400, 0, 0, {}}, 8),
       DecodeStatus::kIncomplete},
  };
  for (const auto& c : cases) {
    used = 0;
    EXPECT_EQ(DecodeRequest(c.bytes, &got, &used), c.want) << c.name;
    // used stays 0 unless a request is complete.
    EXPECT_EQ(used, 0u) << c.name;
  }
}

TEST(ChannelWire, TheDecoderGivesTheSameRequestsWhereverTheBytesAreSplit) {
  const ChannelRequest record{WM_COPYDATA, kCopyDataStateInfo, 7, {1, 2, 3, 4, 5}};
  const ChannelRequest ok{WM_COMMAND, IDOK, 0, {}};
  std::vector<uint8_t> stream = EncodeRequest(record);
  const std::vector<uint8_t> second = EncodeRequest(ok);
  stream.insert(stream.end(), second.begin(), second.end());

  // Every split point is tried, from 0 to the whole length, so each byte of both headers and of
  // the payload serves as the end of a part once.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ChannelDecoder decoder;
    std::vector<ChannelRequest> got;
    for (std::span<const uint8_t> part :
         {std::span(stream).first(cut), std::span(stream).subspan(cut)}) {
      while (!part.empty()) {
        // Feed returns how many bytes it took. After a complete request, Take hands it over before
        // feeding continues.
        part = part.subspan(decoder.Feed(part));
        ASSERT_NE(decoder.state(), ChannelDecoder::State::kRefused) << cut;
        if (decoder.state() == ChannelDecoder::State::kComplete) got.push_back(decoder.Take());
      }
    }
    ASSERT_EQ(got.size(), 2u) << cut;
    EXPECT_EQ(got[0].lparam, 7) << cut;
    EXPECT_EQ(got[0].payload, record.payload) << cut;
    EXPECT_TRUE(IsOkCommand(got[1])) << cut;
    // Both requests decoded leaves the decoder with no partial request begun.
    EXPECT_FALSE(decoder.Started()) << cut;
  }
}

}  // namespace
}  // namespace kovo::smon
