// The queue's WriteLog option as an administrator sets it with lpadmin, read back through a
// private cupsd.

#include <gtest/gtest.h>

#include <string>

#include "statusmon/engine/spooler.h"
#include "tests/support/cupsd_fixture.h"

namespace kovo::test {
namespace {

// A driver description whose queues keep "lpadmin -o WriteLog=N".
const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"KOVOLOG.PPD\"\n"
    "*Manufacturer: \"Kovo\"\n*Product: \"(Test)\"\n*ModelName: \"Kovo Roll\"\n"
    "*ShortNickName: \"Kovo Roll\"\n*NickName: \"Kovo Roll\"\n*PSVersion: \"(3010.000) 0\"\n"
    "*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n"
    "*Throughput: \"1\"\n*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
    "*DefaultPageSize: A6\n*PageSize A6: \"<</PageSize[298 420]>>setpagedevice\"\n"
    "*CloseUI: *PageSize\n*DefaultImageableArea: A6\n*ImageableArea A6: \"0 0 298 420\"\n"
    "*DefaultPaperDimension: A6\n*PaperDimension A6: \"298 420\"\n"
    "*OpenUI *WriteLog/Diagnostic log: PickOne\n*OrderDependency: 20 AnySetup *WriteLog\n"
    "*DefaultWriteLog: 0\n*WriteLog 0/Off: \"\"\n*WriteLog 1/Errors: \"\"\n"
    "*WriteLog 2/Commands: \"\"\n*WriteLog 3/Everything: \"\"\n*CloseUI: *WriteLog\n";

// The test skips instead of failing when the private daemon cannot start, and gives the daemon's
// reason.
TEST(WriteLogOption, LpadminOptionReachesTheMonitor) {
  Cupsd cupsd;
  std::string why;
  if (!cupsd.Start(&why)) GTEST_SKIP() << why;
  TempDir dir;
  const std::string ppd = dir.Write("log.ppd", kPpd);
  // Only the queue's WriteLog option is read back, so the socket address just has to be one
  // lpadmin accepts.
  ToolRun r = cupsd.Run("lpadmin -p logged -E -v socket://127.0.0.1:9 -P " + ShellQuote(ppd) +
                        " -o WriteLog=3");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(GetWriteLogLevel("logged"), 3u);
  // Setting the option again, to 0, shows that a later administrator change is read and not only
  // the value the queue was made with.
  r = cupsd.Run("lpadmin -p logged -o WriteLog=0");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(GetWriteLogLevel("logged"), 0u);

  // A queue whose description has no such option keeps only the queue attribute.
  std::string err;
  // Without the PPD option, the queue attribute WriteLog-default alone gives the level.
  ASSERT_TRUE(cupsd.AddQueue("attribute", "socket://127.0.0.1:9", "Kovo Roll",
                             {"-o", "WriteLog-default=2"}, &err))
      << err;
  EXPECT_EQ(GetWriteLogLevel("attribute"), 2u);
  ASSERT_TRUE(cupsd.AddQueue("none", "socket://127.0.0.1:9", "Kovo Roll", {}, &err)) << err;
  // A queue with neither the option nor the attribute reads as level 0.
  EXPECT_EQ(GetWriteLogLevel("none"), 0u);
  // A name with a path part matches no queue and reads as 0.
  EXPECT_EQ(GetWriteLogLevel("../logged"), 0u);
}

}  // namespace
}  // namespace kovo::test
