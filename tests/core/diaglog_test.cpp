// The diagnostic log: levels, exact hex dumps, Start and End lines, where the file goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "protocol/velcmd.h"
#include "tests/core/raw_peer.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

// Points the log variables at folders that live only as long as this object: KOVO_LOG_DIR at a new
// temporary log folder and XDG_STATE_HOME at a second one. A test then never writes into the
// user's own folders and reads back exactly what was logged.
struct LogEnv {
  test::TempDir dir{"log"};
  test::TempDir state{"state"};
  test::ScopedEnv logDir{"KOVO_LOG_DIR", dir.Path()};
  test::ScopedEnv stateHome{"XDG_STATE_HOME", state.Path()};
  std::string Read(const std::string& path) {
    std::string s;
    test::ReadFileBytes(path, &s);
    return s;
  }
};

// Logs n bytes counting up from zero, wrapping at 256 because of the uint8_t cast, as one hex dump
// in direction dir and returns the text of dump.log. With the third argument false, the expected
// strings below hold only the dump and no Start line.
std::string Dump(uint32_t n, int dir) {
  LogEnv env;
  // One spare byte keeps data.data() pointing into a real buffer even when n is zero.
  std::vector<uint8_t> data(n + 1);
  for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i);
  {
    // The inner scope ends the log object before the file is read back.
    DiagLog log;
    log.SetLogEnable(1, "dump", false);
    log.HexDump(1, data.data(), n, dir);
  }
  return env.Read(env.dir.File("dump.log"));
}

TEST(DiagLog, HexDumpsAreByteExact) {
  // Zero bytes still write the direction prefix "OUT> " and a line end.
  EXPECT_EQ(Dump(0, kHexOut), "OUT> \n");
  // Twenty bytes: sixteen "XX " groups fill the first line, and the last four go on a line
  // indented by five spaces, the width of the prefix.
  EXPECT_EQ(Dump(20, kHexOut),
            "OUT> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n     10 11 12 13 \n");
  EXPECT_EQ(Dump(2, kHexIn), "IN > 00 01 \n");
  // kHexNone uses the prefix "--> " and ends the dump with an extra empty line.
  EXPECT_EQ(Dump(1, kHexNone), "--> 00 \n\n");
  std::string big = Dump(2048, kHexOut);
  // A large dump puts the prefix on a line of its own, unlike the short ones above.
  ASSERT_EQ(big.substr(0, 6), "OUT> \n");
  // Two pieces, each starting a fresh line of sixteen bytes.
  const std::string second = "\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n     10 ";
  // Byte 1023 is 0xFF and ends the first piece. Byte 1024 wraps back to 0x00 and starts the second
  // piece at the beginning of a line, without indent.
  EXPECT_NE(big.find("FF \n" + second.substr(1)), std::string::npos);
  // Each 1024-byte piece is 1024 * 3 characters of "XX " plus 64 lines of sixteen bytes: 63
  // continuation lines with five spaces of indent and 64 line ends, so 63 * 5 + 64 = 63 * 6 + 1.
  // The six characters of "OUT> \n" come only once.
  EXPECT_EQ(big.size(), 6 + 2 * (1024 * 3 + 63 * 6 + 1));
}

// With the third argument true, level 1 writes a Start line first, then the printer model, a
// summary line per command and the hex dump of the frame sent, and an End line by the time the
// scope has ended.
TEST(DiagLog, LevelsStartAndEndLines) {
  LogEnv env;
  test::RawPeerBackend peer;
  {
    CUsbLink link(&peer);
    link.m_szSymbolicLink = test::kTestPath;
    link.m_dwModelSN = 1;
    ASSERT_EQ(link.OpenUsb(), kOpenOk);
    link.EnableMutex(false);
    auto cmd = std::make_unique<CVelCmd>();
    cmd->SetLink(&link);
    cmd->SetLogEnable(1, nullptr, true);
    // The six-byte answer is queued before the command runs, so the reply is already waiting when
    // the command reads.
    peer.Answer({0xA5, 0, 3, 0, 0, 0});
    cmd->DoCommand0(RDS_RSS);
  }
  std::string log = env.Read(env.dir.File("VelCmd.log"));
  EXPECT_EQ(log.find("========================== Start  ["), 0u);
  // Model serial 1 appears by name, the same name kovoctl lists for model 1.
  EXPECT_NE(log.find("Printer Model = \"P-100\",\n\n"), std::string::npos);
  EXPECT_NE(log.find("==>DoCommand0(0x0400):: return = 0x20, m_wRspLen = 0,\n\n"),
            std::string::npos);
  // Level 1 leaves out the line naming CVelCmd::SendCommand but keeps the summary and the dump.
  EXPECT_EQ(log.find("CVelCmd::SendCommand"), std::string::npos);
  EXPECT_NE(log.find("OUT> A5 00 03 50 04 00 \n"), std::string::npos);
  EXPECT_NE(log.find("========================== End  ["), std::string::npos);
}

// With the third argument false, the first message starts the file. A level 2 message is dropped
// at level 1, and switching to level 0 writes the End line and stops all further writing.
TEST(DiagLog, NoStartLineWithoutCreateButAnEndLineOnSwitchingOff) {
  LogEnv env;
  DiagLog log;
  // A null name writes to VelCmd.log.
  log.SetLogEnable(1, nullptr, false);
  log.Message(1, "one\n");
  log.Message(2, "two\n");
  log.SetLogEnable(0, nullptr, false);
  std::string s = env.Read(env.dir.File("VelCmd.log"));
  EXPECT_EQ(s.find("one\n"), 0u);
  EXPECT_EQ(s.find("two"), std::string::npos);
  EXPECT_NE(s.find("End  ["), std::string::npos);
  log.Message(1, "after\n");
  EXPECT_EQ(env.Read(env.dir.File("VelCmd.log")), s);
}

// When KOVO_LOG_DIR cannot be used, the log goes into a kovo folder under XDG_STATE_HOME, and the
// port name cannot place it anywhere else.
TEST(DiagLog, FallsBackToTheStateFolderAndKeepsPortNamesInside) {
  LogEnv env;
  // A first folder that cannot exist: its parent is a plain file.
  std::string blocker = env.dir.Write("file", "x");
  // This second variable overrides the one LogEnv set, for the rest of the test.
  test::ScopedEnv unusable("KOVO_LOG_DIR", blocker + "/logs");
  DiagLog log;
  log.SetLogEnable(1, "../../etc/USB001", false);
  log.Message(1, "hello\n");
  std::string path = log.Path();
  const std::string folder = env.state.Path() + "/kovo/";
  ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
  // No slash follows the folder prefix, so the slashes and parent references of the port name did
  // not become folders.
  EXPECT_EQ(path.find('/', folder.size()), std::string::npos) << path;
  EXPECT_EQ(env.Read(path), "hello\n");
}

// One placement case: a name for the trace, how to build it, and whether a log file is expected to
// open there.
struct LogCase {
  const char* name;
  // Prepares the case under `root` (with a sticky folder "shared" open to everyone); returns
  // the log folder.
  std::function<std::string(const std::string& root)> make;
  bool logs;
};

// mkdir's mode is reduced by the umask and may drop the sticky bit, so chmod afterwards sets the
// exact mode. An already existing path still gets the chmod.
std::string Folder(const std::string& path, mode_t mode) {
  mkdir(path.c_str(), 0700);
  chmod(path.c_str(), mode);
  return path;
}

// Each case gets a fresh root with a victim file holding "keep" that links can point at. HOME and
// XDG_STATE_HOME are unset, so a refused folder leaves nowhere to fall back to and the log must
// simply stay closed.
void CheckWhereLogsGo(const std::vector<LogCase>& cases) {
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root("logroot");
    chmod(root.Path().c_str(), 0711);  // another user passes through to the shared folder
    Folder(root.File("shared"), 01777);
    root.Write("victim", "keep");
    test::ScopedEnv logDir("KOVO_LOG_DIR", c.make(root.Path()));
    test::ScopedEnv noState("XDG_STATE_HOME", nullptr);
    test::ScopedEnv noHome("HOME", nullptr);
    DiagLog log;
    // A FIFO opened for writing would wait for a reader: the test gives it one if it hangs.
    auto opened = std::async(std::launch::async, [&] { log.SetLogEnable(1, "port", false); });
    int reader = -1;
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits on the FIFO";
      // Opening the FIFO's read end lets the pending open for writing finish, so the thread can be
      // joined; the failure is already recorded.
      reader = open(root.File("logs/port.log").c_str(), O_RDONLY | O_NONBLOCK);
    }
    opened.get();
    log.Message(1, "hello\n");
    EXPECT_EQ(log.IsOpen(), c.logs) << log.Path();
    if (c.logs) {
      EXPECT_EQ(test::TempDir::Read(log.Path()), "hello\n");
    }
    // Whatever the case set up, the victim file keeps its content.
    EXPECT_EQ(test::TempDir::Read(root.File("victim")), "keep");
    // Nothing was written through the linked folder into its target.
    EXPECT_NE(access(root.File("elsewhere/port.log").c_str(), F_OK), 0);
    if (reader >= 0) close(reader);
  }
}

// A log is written only where nothing can be in its way or point it elsewhere; otherwise there
// is no log, and never one in a folder every user shares such as /tmp.
TEST(DiagLog, NoLogWhereItCouldBePlantedOrRedirected) {
  CheckWhereLogsGo({
      {"OwnFolder", [](const std::string& r) { return Folder(r + "/logs", 0755); }, true},
      {"SharedStickyFolder", [](const std::string& r) { return Folder(r + "/logs", 01777); }, true},
      {"FifoAtItsName",
       [](const std::string& r) {
         const std::string d = Folder(r + "/logs", 0755);
         // A FIFO at the log's own name, which is expected to be refused rather than opened.
         mkfifo((d + "/port.log").c_str(), 0666);
         return d;
       },
       false},
      {"LinkAtItsName",
       [](const std::string& r) {
         const std::string d = Folder(r + "/logs", 0755);
         // A symbolic link at the log's name pointing at the victim file, which must stay
         // untouched.
         symlink((r + "/victim").c_str(), (d + "/port.log").c_str());
         return d;
       },
       false},
      {"LinkedFolder",
       [](const std::string& r) {
         Folder(r + "/elsewhere", 0755);
         // The log folder itself is a symbolic link, so nothing may appear in its target.
         symlink((r + "/elsewhere").c_str(), (r + "/logs").c_str());
         return r + "/logs";
       },
       false},
      {"OpenToOthersNotSticky", [](const std::string& r) { return Folder(r + "/logs", 0777); },
       false},
      // Below a plain file, and neither HOME nor XDG_STATE_HOME to fall back on.
      {"FolderUnusableAndNoHome", [](const std::string& r) { return r + "/victim/logs"; }, false},
  });
}

// A second user makes either the log folder, or a file at the log's name inside the shared sticky
// folder. Neither may receive the log.
TEST(DiagLog, NoLogInAFolderOrFileOfAnotherUser) {
  if (!test::CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to act as another user";
  CheckWhereLogsGo({
      {"AnotherUsersFolder",
       [](const std::string& r) {
         EXPECT_EQ(test::RunAsNobody("mkdir -m 0755 " + r + "/shared/logs").status, 0);
         return r + "/shared/logs";
       },
       false},
      {"AnotherUsersFileInASharedFolder",
       [](const std::string& r) {
         // The shell command ": > path" creates an empty file owned by the other user.
         EXPECT_EQ(test::RunAsNobody(": > " + r + "/shared/port.log").status, 0);
         return r + "/shared";
       },
       false},
  });
}

}  // namespace
}  // namespace kovo
