// statusmon-send's exit status against raw listeners: a monitor that never answers, one that
// hangs up, and none at all.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

// A Unix socket listening at path; connections wait in its backlog until accepted.
int Listen(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::string Send(const std::string& path, const std::string& args) {
  return std::string(STATUSMON_SEND_PATH) + " --path " + path + " --wait 0 " + args +
         " 2>/dev/null";
}

TEST(SendTool, NoAnswerWithinTheTimeOutIsExit4) {
  TempDir dir("sendexit");
  const std::string path = dir.File("s");
  const int fd = Listen(path);
  ASSERT_GE(fd, 0);
  // Connected through the backlog, the request sits unread: no answer ever comes.
  const auto r = RunTool(Send(path, "--timeout 100 event 3 1"));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  close(fd);
}

TEST(SendTool, AHangUpWithoutAnswerIsExit3) {
  TempDir dir("sendexit");
  const std::string path = dir.File("s");
  const int fd = Listen(path);
  ASSERT_GE(fd, 0);
  std::thread monitor([fd] {
    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    char buf[64];
    if (c >= 0) {
      (void)!read(c, buf, sizeof buf);
      close(c);
    }
  });
  const auto r = RunTool(Send(path, "--timeout 0 event 3 1"));
  monitor.join();
  EXPECT_EQ(r.status, 3);
  close(fd);
}

TEST(SendTool, NoMonitorIsExit2) {
  TempDir dir("sendexit");
  EXPECT_EQ(RunTool(Send(dir.File("absent"), "event 3 1")).status, 2);
}

}  // namespace
}  // namespace kovo::test
