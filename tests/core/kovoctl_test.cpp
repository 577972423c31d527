// kovoctl's command lines and output lines, through the real program and an emulated printer.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/support/run_tool.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using ProcResult = test::ToolRun;

// Runs the built kovoctl with the arguments pasted into a shell command line. Standard error goes
// to /dev/null, so out holds standard output only.
ProcResult Kovoctl(const std::string& args) {
  return test::RunTool(std::string(KOVOCTL_PATH) + " " + args + " 2>/dev/null");
}

// Single quotes keep a device path as one word for the shell.
std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Model 1 with USB id 2e7a:4101 opens the list. 86 line ends and a line starting with "86 " mean
// one line per model, 86 in all.
TEST(Kovoctl, ModelsListsEveryModel) {
  ProcResult r = Kovoctl("models");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("1 2e7a:4101 k01 P-100\n", 0), 0u);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 86);
  EXPECT_NE(r.out.find("\n86 2e7a:4156 k86 "), std::string::npos);
}

TEST(Kovoctl, CommandsOnAnEmulatedPrinter) {
  test::SimBus bus;
  sim::Printer* p = bus.Add(1, "CTL1", "2.05");
  sim::Printer* spc = bus.Add(39, "CTL39");
  ASSERT_TRUE(p && spc);
  p->SetStatusBytes(0, 0, 0);

  // Result 0x20 gives exit status 0. The payload is printed as hex, here three zero bytes.
  ProcResult r = Kovoctl("--model 1 raw 0x0400");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "result 0x20\npayload 000000\n");
  // Numbers are decimal even with a leading zero: 01024 is 0x0400.
  EXPECT_EQ(Kovoctl("--model 01 raw 01024").out, "result 0x20\npayload 000000\n");

  // --link names the emulated printer's device path instead of a model number. The payload is 320
  // hex digits, that is 160 bytes, followed by a line end.
  r = Kovoctl("--link " + Quote(p->DevicePath()) + " --no-align64 getdata 0x0100");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.rfind("result 0x20\npayload ", 0), 0u);
  EXPECT_EQ(r.out.size(), std::string("result 0x20\npayload ").size() + 320 + 1);

  r = Kovoctl("--model 39 spc 0x0001");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("result 0x20\npayload ", 0), 0u);

  // One garbled answer turns the result into 0x21 with an empty payload and exit status 1.
  p->GarbleNextAnswers(1);
  r = Kovoctl("--model 1 raw 0x0400");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result 0x21\npayload \n");

  test::TempDir files("ctl");
  // Sending a file of 65533 bytes with senddata ends in result 0x61 and exit status 1.
  std::string big = files.Write("big.bin", std::string(65533, 'x'));
  r = Kovoctl("--model 1 senddata 0x8308 " + big);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result 0x61\npayload \n");
}

TEST(Kovoctl, LogLevelWritesTheLogWithStartAndEnd) {
  test::SimBus bus;
  ASSERT_NE(bus.Add(2, "LOG2"), nullptr);
  test::TempDir logs("ctllog");
  test::ScopedEnv logDir("KOVO_LOG_DIR", logs.Path());
  // --log 1 writes VelCmd.log into KOVO_LOG_DIR with the same Start, summary and End lines the
  // library writes.
  ProcResult r = Kovoctl("--model 2 --log 1 raw 0x0400");
  EXPECT_EQ(r.status, 0);
  std::string log;
  ASSERT_TRUE(test::ReadFileBytes(logs.File("VelCmd.log"), &log));
  EXPECT_EQ(log.find("========================== Start  ["), 0u);
  EXPECT_NE(log.find("==>DoCommand0(0x0400):: return = 0x20"), std::string::npos);
  EXPECT_NE(log.find("========================== End  ["), std::string::npos);
}

// Each of these command lines is rejected with exit status 2. Among them are a command number one
// past 0xFFFF, log levels 0 and 9, and model 87, one past the 86 listed.
TEST(Kovoctl, UsageErrorsExitWithTwo) {
  for (const char* args :
       {"", "--model", "--model 1", "--model 1 raw", "--model 1 raw 0x10000",
        "--model 1 raw 1 2 3 4 5", "--model 1 spc 1 ABC", "--bogus models", "--model 1 frobnicate",
        "--log 9 models", "--log 0 models", "--model 87 status", "--model=0 raw 1",
        "raw 1 --instance 0", "--serial= status", "--model 1 raw 1 --link"})
    EXPECT_EQ(Kovoctl(args).status, 2) << args;
}

TEST(Kovoctl, HelpAndVersionGoToStandardOutputFromAnyPlace) {
  // --help or -h anywhere wins: even after a command or the unknown model 87, the usage goes to
  // standard output with exit status 0.
  for (const char* args : {"--help", "-h", "status --help", "--model 87 -h"}) {
    ProcResult r = Kovoctl(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("Usage: kovoctl ", 0), 0u) << args;
  }
  for (const char* args : {"--version", "list --version"}) {
    ProcResult r = Kovoctl(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind("kovoctl ", 0), 0u) << args;
  }
}

}  // namespace
}  // namespace kovo
