// The diagnostic log: levels, exact hex dumps, Start and End lines, where the file goes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "protocol/velcmd.h"
#include "tests/core/raw_peer.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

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

std::string Dump(uint32_t n, int dir) {
  LogEnv env;
  std::vector<uint8_t> data(n + 1);
  for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i);
  {
    DiagLog log;
    log.SetLogEnable(1, "dump", false);
    log.HexDump(1, data.data(), n, dir);
  }
  return env.Read(env.dir.File("dump.log"));
}

TEST(DiagLog, HexDumpsAreByteExact) {
  EXPECT_EQ(Dump(0, kHexOut), "OUT> \n");
  EXPECT_EQ(Dump(20, kHexOut),
            "OUT> 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n     10 11 12 13 \n");
  EXPECT_EQ(Dump(2, kHexIn), "IN > 00 01 \n");
  EXPECT_EQ(Dump(1, kHexNone), "--> 00 \n\n");
  std::string big = Dump(2048, kHexOut);
  ASSERT_EQ(big.substr(0, 6), "OUT> \n");
  // Two pieces, each starting a fresh line of sixteen bytes.
  const std::string second = "\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n     10 ";
  EXPECT_NE(big.find("FF \n" + second.substr(1)), std::string::npos);
  EXPECT_EQ(big.size(), 6 + 2 * (1024 * 3 + 63 * 6 + 1));
}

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
    peer.Answer({0xA5, 0, 3, 0, 0, 0});
    cmd->DoCommand0(RDS_RSS);
  }
  std::string log = env.Read(env.dir.File("VelCmd.log"));
  EXPECT_EQ(log.find("========================== Start  ["), 0u);
  EXPECT_NE(log.find("Printer Model = \"P-100\",\n\n"), std::string::npos);
  EXPECT_NE(log.find("==>DoCommand0(0x0400):: return = 0x20, m_wRspLen = 0,\n\n"),
            std::string::npos);
  EXPECT_EQ(log.find("CVelCmd::SendCommand"), std::string::npos);
  EXPECT_NE(log.find("OUT> A5 00 03 50 04 00 \n"), std::string::npos);
  EXPECT_NE(log.find("========================== End  ["), std::string::npos);
}

TEST(DiagLog, NoStartLineWithoutCreateButAnEndLineOnSwitchingOff) {
  LogEnv env;
  DiagLog log;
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

TEST(DiagLog, FallsBackToTheStateFolderAndKeepsPortNamesInside) {
  LogEnv env;
  // A first folder that cannot exist: its parent is a plain file.
  std::string blocker = env.dir.Write("file", "x");
  test::ScopedEnv unusable("KOVO_LOG_DIR", blocker + "/logs");
  DiagLog log;
  log.SetLogEnable(1, "../../etc/USB001", false);
  log.Message(1, "hello\n");
  std::string path = log.Path();
  const std::string folder = env.state.Path() + "/kovo/";
  ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
  EXPECT_EQ(path.find('/', folder.size()), std::string::npos) << path;
  EXPECT_EQ(env.Read(path), "hello\n");
}

}  // namespace
}  // namespace kovo
