// The relay's side of meeting the user's session: it trusts only folders of the user's own, and
// a relay that finds none prints without a monitor instead of connecting.

#include "printcore/relay.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "statusmon/engine/port_resolve.h"
#include "statusmon/engine/user_folders.h"
#include "tests/support/temp_dir.h"

namespace kovo::cups {
using namespace print;
namespace {

// Only a 0700 folder owned by the caller is accepted. A group-searchable folder, a symlink to the
// good folder, a plain file and a path that does not exist must all be refused, and so, under
// root, must a folder given to another owner.
TEST(Relay, TrustsOnlyAFolderOfTheUsersOwnClosedToOthers) {
  test::TempDir dir("relay");
  const std::string own = dir.Path() + "/own", open = dir.Path() + "/open",
                    link = dir.Path() + "/link", file = dir.Write("file", "x"),
                    other = dir.Path() + "/other";
  mkdir(own.c_str(), 0700);
  mkdir(open.c_str(), 0700);
  // The exact mode is set with chmod because mkdir's mode is reduced by the umask. The group
  // search bit is then the only difference from the accepted folder.
  chmod(open.c_str(), 0710);
  symlink(own.c_str(), link.c_str());
  mkdir(other.c_str(), 0700);
  const bool root = getuid() == 0;
  // Only root can give a folder to another owner, so the foreign-owner check runs only as root.
  if (root) chown(other.c_str(), 65534, 65534);
  std::string why;
  EXPECT_TRUE(smon::IsPrivateFolder(own, &why)) << why;
  for (const std::string& bad : {open, link, file, dir.Path() + "/missing"})
    EXPECT_FALSE(smon::IsPrivateFolder(bad, &why)) << bad;
  if (root) {
    EXPECT_FALSE(smon::IsPrivateFolder(other, &why));
  }
}

TEST(Relay, RefusesAnAgentInAFolderItDoesNotTrust) {
  test::TempDir dir("relay");
  // A runtime folder others may write into, with a socket where the agent's would be.
  const std::string run = dir.Path() + "/run";
  // Mode 0777 is set again with chmod because the umask may cut it at mkdir. The agent's own 0700
  // folder below this open parent must still be refused.
  mkdir(run.c_str(), 0777);
  chmod(run.c_str(), 0777);
  mkdir(AgentFolder(run).c_str(), 0700);
  // The listener is non-blocking, so the final accept returns -1 at once when nobody connected
  // instead of hanging the test.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string path = AgentSocket(run);
  // sun_path has to hold the path and its terminating NUL, both of which the memcpy copies.
  ASSERT_LT(path.size(), sizeof sa.sun_path);
  memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    // The child runs the relay on one end of the pair and exits with its result. The parent keeps
    // the other end to read the relay's first byte.
    _exit(RunRelay(sv[1], run, {"q", "kovo://usb/P-450?serial=1", "k40"}));
  }
  close(sv[1]);
  char hello = 0;
  EXPECT_EQ(recv(sv[0], &hello, 1, 0), 1);
  // 'N' is the byte a relay sends when it found no trusted folder and prints without a monitor.
  EXPECT_EQ(hello, 'N');
  int st = 0;
  waitpid(pid, &st, 0);
  // This is checked after waitpid, so any connection the relay made would already be queued on the
  // listener.
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);  // nobody connected
  close(sv[0]);
  close(listener);
}

// The child passes (exit 0) only if three things hold after dropping to "nobody": no supplementary
// group is 0, both real and effective uid are nobody's, and setuid(0) fails.
TEST(Relay, DropsCompletelyToTheJobsUser) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  const pid_t pid = fork();
  if (pid == 0) {
    std::string why;
    if (!DropToUser("nobody", &why)) _exit(2);
    const passwd* pw = getpwnam("nobody");
    gid_t groups[64];
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] == 0) _exit(3);
    _exit(getuid() == pw->pw_uid && geteuid() == pw->pw_uid && setuid(0) != 0 ? 0 : 4);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Relay, StartRequestRoundTripsAndRefusesBrokenPayloads) {
  MonitorStart m;
  // A start request is encoded and decoded back, and each of the three fields must come through
  // unchanged.
  ASSERT_TRUE(DecodeMonitorStart(EncodeMonitorStart({"q1", "kovo://usb/P?serial=1", "k40"}), &m));
  EXPECT_EQ(m.queue, "q1");
  EXPECT_EQ(m.port, "kovo://usb/P?serial=1");
  EXPECT_EQ(m.ext, "k40");
  // The refused payloads are two fields, an empty first field, an empty second field, four fields,
  // and a NUL inside the second field. The explicit length 6 is needed so the string keeps its
  // embedded NUL.
  const std::vector<std::string> bad = {"q\np", "\np\ne", "q\n\ne", "q\np\ne\nx",
                                        std::string("q\np\0\ne", 6)};
  for (const std::string& b : bad) EXPECT_FALSE(DecodeMonitorStart({b.begin(), b.end()}, &m)) << b;
}

TEST(Relay, TheRecordShowsTheUserAReadablePortAndKeepsTheUriForTheMonitor) {
  struct Case {
    const char* uri;
    const char* shown;
    bool network;
  } cases[] = {{"kovo://usb/P-450?serial=MONITOR0001", "P-450 MONITOR0001", false},
               {"kovo://printer-in-the-long-corridor.example.com:9611",
                "printer-in-the-long-corri~:9611", true}};
  for (const Case& c : cases) {
    JobInfo job;
    job.queue = "q";
    job.port = c.uri;
    DeviceUri uri;
    ASSERT_TRUE(ParseDeviceUri(c.uri, &uri)) << c.uri;
    // The record is built into bytes and parsed back, so the test sees the port name exactly as
    // the monitor receives it. The wide port field must still classify the URI as network or not.
    const smon::StateInfo sent =
        smon::ParseStateInfo(smon::BuildStateInfo(JobRecord(job, 40, "", uri)));
    EXPECT_EQ(sent.szPortName, c.shown);
    EXPECT_EQ(IsNetworkPortName(sent.wszPortName), c.network) << sent.wszPortName;
  }
}

}  // namespace
}  // namespace kovo::cups
