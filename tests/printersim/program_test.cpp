// The kovo-printersim program: command line, control channel, TCP, clean exit; and the I/O
// right proved across processes against it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "printersim/printersim.h"
#include "protocol/velcmd.h"
#include "tests/printersim/raw_client.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "usblink/transport.h"
#include "usblink/usb_link.h"

namespace kovo::test {
namespace {

// Runs the program to its end and returns (exit code, standard output).
std::pair<int, std::string> RunToEnd(const std::vector<std::string>& args) {
  // Builds one shell line from the program path and each argument in single quotes, so words with
  // spaces or the & of socket names stay whole. Standard error is sent to /dev/null, so the output
  // returned is standard output alone.
  std::string line = PrinterSimProgram();
  for (const std::string& a : args) line += " '" + a + "'";
  line += " 2>/dev/null";
  FILE* f = popen(line.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // pclose gives the wait status. A program that did not exit normally, for example one ended by a
  // signal, is reported as -1 instead of an exit code.
  int st = pclose(f);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(PrinterSimProgram, HelpDocumentsTheOptionsAndTheControlProtocol) {
  auto [code, out] = RunToEnd({"--help"});
  EXPECT_EQ(code, 0);
  for (const char* word : {"--simbus", "--model", "--serial", "--fw", "--tcp", "--control",
                           "failflash", "powercycle", "KOVO_TIME_SCALE"})
    EXPECT_NE(out.find(word), std::string::npos) << word;
}

TEST(PrinterSimProgram, ShortHelpAndVersionGoToStandardOutput) {
  auto [hcode, help] = RunToEnd({"-h"});
  EXPECT_EQ(hcode, 0);
  EXPECT_EQ(help.rfind("Usage: kovo-printersim", 0), 0u);
  auto [vcode, version] = RunToEnd({"--version"});
  EXPECT_EQ(vcode, 0);
  EXPECT_EQ(version.rfind("kovo-printersim ", 0), 0u);
}

// Common faults by name reach the status bytes as the raw alert they stand for.
TEST(PrinterSimProgram, ControlChannelNamesCommonFaultsAndRefusesUnknownGroups) {
  TempDir bus("simfaults");
  TempDir ctl("simfaultsctl");
  SimProcess proc;
  ASSERT_TRUE(proc.Start({"--simbus", bus.Path(), "--model", "3", "--serial", "F1"}, ctl.Path()));
  const std::string sock = bus.Path() + "/vid_2e7a&pid_4103#F1";
  // Each query opens a fresh connection and sends status request 0x0400. It keeps only the three
  // status bytes after the six-byte header, and only when the answer has the expected 9 bytes. Any
  // other size gives an empty result, which fails every comparison below.
  auto status = [&] {
    RawClient c(sock);
    c.Write(Frame(0x0400));
    Bytes s = c.ReadFramed();
    return s.size() == 9u ? Bytes(s.begin() + 6, s.end()) : Bytes();
  };
  auto alert = [&] {
    RawClient c(sock);
    c.Write(Frame(0x0405));
    Bytes s = c.ReadFramed();
    // Bytes 7 to 9 of the 0x0405 answer are read as one big-endian 24-bit state. For example,
    // bytes 00 80 00 give 0x8000, the paperout state.
    return s.size() >= 10u ? (uint32_t{s[7]} << 16 | uint32_t{s[8]} << 8 | s[9]) : 0u;
  };
  struct {
    const char* name;
    uint32_t state;
  } faults[] = {{"paperout", 0x8000}, {"ribbonout", 0x80104}, {"jam", 0x30000}, {"door", 0x50001}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // The reply must begin with the fault name and the raw alert group it maps to. The status must
    // then show 0x02 in its middle byte, and the alert query must return the state from the table.
    EXPECT_EQ(proc.Control(std::string("fault F1 ") + f.name)
                  .rfind("ok " + std::string(f.name) + " = alert 0x0405 ", 0),
              0u);
    EXPECT_EQ(status(), (Bytes{0, 0x02, 0}));
    EXPECT_EQ(alert(), f.state);
  }
  // Busy shows as first status byte 0x01. Querying twice checks that reading the status does not
  // clear it.
  EXPECT_EQ(proc.Control("fault F1 busy").rfind("ok busy", 0), 0u);
  EXPECT_EQ(status(), (Bytes{0x01, 0, 0}));
  EXPECT_EQ(status(), (Bytes{0x01, 0, 0}));
  EXPECT_EQ(proc.Control("fault F1 clear"), "ok");
  EXPECT_EQ(status(), (Bytes{0, 0, 0}));
  // An unknown fault name, a missing name, alert groups 0x0409 and 0x0000, and alert-raw on 0x0404
  // must all be refused. The clear status afterwards shows that no refused command changed the
  // printer.
  for (const char* bad : {"fault F1 teleport", "fault F1", "alert F1 0x0409 0x30000",
                          "alert F1 0x0000 1", "alert-raw F1 0x0404 01"})
    EXPECT_EQ(proc.Control(bad).rfind("err", 0), 0u) << bad;
  EXPECT_EQ(status(), (Bytes{0, 0, 0}));
}

TEST(PrinterSimProgram, BadCommandLinesExitWithTwo) {
  TempDir d("simargs");
  // Four command lines the program must refuse with exit code 2 instead of starting.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--simbus", d.Path()},
                                             {"--simbus", d.Path(), "--serial", "X"},
                                             {"--simbus", d.Path(), "--model", "x1"},
                                             {"--model", "3", "--tcp", "nowhere"}}) {
    EXPECT_EQ(RunToEnd(args).first, 2);
  }
}

TEST(PrinterSimProgram, ControlChannelDrivesAPrinterAndTermRemovesTheSockets) {
  TempDir bus("simbusprog");
  TempDir ctl("simctl");
  SimProcess proc;
  // Repeated --model/--serial groups add three printers, and the options after each group apply to
  // that printer: firmware 1.10 to A1, NVRAM 262=1 to B2, and a TCP listener to NET. Port 0 leaves
  // the choice of port to the system, and the port is read back from the list.
  ASSERT_TRUE(
      proc.Start({"--simbus", bus.Path(), "--model",  "3",        "--serial", "A1",         "--fw",
                  "1.10",     "--model",  "66",       "--serial", "B2",       "--nvram",    "262=1",
                  "--model",  "20",       "--serial", "NET",      "--tcp",    "127.0.0.1:0"},
                 ctl.Path()));
  std::string list = proc.Control("list");
  // The list reply starts with the printer count, then one line per printer: serial, model,
  // firmware, presence and socket name.
  EXPECT_EQ(list.rfind("ok 3\n", 0), 0u) << list;
  EXPECT_NE(list.find("A1 3 1.10 present vid_2e7a&pid_4103#A1"), std::string::npos) << list;
  std::string sockA = bus.Path() + "/vid_2e7a&pid_4103#A1";
  ASSERT_EQ(access(sockA.c_str(), F_OK), 0);

  // Set an alert and read it through the bus.
  EXPECT_EQ(proc.Control("alert A1 0x0405 0x030000 persist"), "ok");
  {
    RawClient c(sockA);
    c.Write(Frame(0x0400));
    Bytes s = c.ReadFramed();
    ASSERT_EQ(s.size(), 9u);
    // Byte 7 is the middle status byte, which the 0x0405 alert sets to 0x02, as in the fault test
    // above.
    EXPECT_EQ(s[7], 0x02);
  }
  // Reading two bytes at 262 gives the bytes 01 00, which is the 1 from --nvram 262=1 with the low
  // byte first.
  EXPECT_EQ(proc.Control("nvram-read B2 262 2"), "ok 0100");
  EXPECT_EQ(proc.Control("failflash B2 data 1 teleport").rfind("err", 0), 0u);
  EXPECT_EQ(proc.Control("failflash B2 reopen 1 busy"), "ok");
  EXPECT_EQ(proc.Control("failflash B2 burn 1 otherversion"), "ok");
  EXPECT_EQ(proc.Control("status NOPE 0 0 0").rfind("err", 0), 0u);
  std::string frames = proc.Control("frames A1");
  EXPECT_NE(frames.find("0x0400 0"), std::string::npos) << frames;

  // Unplug and replug through the channel, the first from another copy of the program.
  auto [sent, reply] = RunToEnd({"--control", proc.ControlPath(), "--send", "unplug A1"});
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(reply, "ok\n");
  EXPECT_NE(access(sockA.c_str(), F_OK), 0);
  EXPECT_EQ(RunToEnd({"--control", proc.ControlPath(), "--send", "unplug NOPE"}).first, 1);
  EXPECT_EQ(proc.Control("replug A1"), "ok");
  EXPECT_EQ(proc.Control("wait-present A1 1 2000"), "ok");

  // The network printer answers the same protocol on its port.
  size_t at = list.find("NET 20 1.00 present tcp:");
  ASSERT_NE(at, std::string::npos) << list;
  // The prefix searched for, "NET 20 1.00 present tcp:", is 24 characters long, so atoi starts
  // right at the port digits.
  int port = atoi(list.c_str() + at + 24);
  ASSERT_GT(port, 0);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  Bytes q = Frame(0x8009);
  ASSERT_EQ(write(fd, q.data(), q.size()), static_cast<ssize_t>(q.size()));
  uint8_t ans[10];
  size_t got = 0;
  // A TCP answer may arrive in pieces, so reading continues until all 10 bytes of the 0x8009
  // answer are in or the peer closes.
  while (got < 10) {
    ssize_t r = read(fd, ans + got, sizeof ans - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(ans[0], 0xA5);

  // After Stop, a clean exit means status 0 and both the printer socket and the control socket
  // removed.
  int st = proc.Stop();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_NE(access(sockA.c_str(), F_OK), 0);
  EXPECT_NE(access(proc.ControlPath().c_str(), F_OK), 0);
}

TEST(PrinterSimProgram, BurnsOnTheTimeScaleOfItsEnvironment) {
  TempDir bus("simbusscale");
  TempDir ctl("simctl");
  SimProcess proc;
  ASSERT_TRUE(proc.Start({"--simbus", bus.Path(), "--model", "40", "--serial", "S"}, ctl.Path(),
                         {"KOVO_TIME_SCALE=0.001"}));
  auto backend = MakeSimBusBackend(bus.Path());
  {
    CUsbLink link(backend.get());
    ASSERT_EQ(link.OpenUsbByLink(MakeDevicePath(0x2e7a, 0x4128, "S")), kOpenOk);
    CVelCmd cmd;
    cmd.SetLink(&link);
    Bytes img(0x2000, 0);
    // The header is placed at offset 0x1040 of an 8 KiB zero image. Its 60 s burn time, scaled by
    // KOVO_TIME_SCALE=0.001, becomes 60 ms, well inside the 5000 ms wait below.
    Bytes h = sim::MakeKvHeader(0x4128, 0, 60, "4.00");  // 60 s, 60 ms on this scale
    std::copy(h.begin(), h.end(), img.begin() + 0x1040);
    // The three steps run in order: ESD_SDS with 2, the image through 0x8308, then 0x8307. Each
    // step must be answered with kRcRead.
    ASSERT_EQ(cmd.DoCommand1(ESD_SDS, 2), kRcRead);
    ASSERT_EQ(cmd.DoCmdSendData(0x8308, img.data(), static_cast<uint32_t>(img.size()), true),
              kRcRead);
    ASSERT_EQ(cmd.DoCommand0(0x8307), kRcRead);
  }
  EXPECT_EQ(proc.Control("wait-burns S 1 5000"), "ok");
  EXPECT_NE(proc.Control("stats S").find("fw=4.00"), std::string::npos);
}

// Two processes with their own links exchange with one printer of the program; the I/O right
// keeps every exchange whole, which the program confirms.
TEST(PrinterSimProgram, IoRightHoldsAcrossProcesses) {
  TempDir bus("simbusior");
  TempDir ctl("simctl");
  TempDir locks("locks");
  SimProcess proc;
  ASSERT_TRUE(proc.Start({"--simbus", bus.Path(), "--model", "50", "--serial", "IO"}, ctl.Path()));
  ScopedEnv lockDir("KOVO_LOCK_DIR", locks.Path());
  // The virtual clock is installed before the fork, so the child process inherits it too.
  VirtualClock clock;  // the two-phase sleeps cost nothing; the lock waits stay real
  ScopedClock use(&clock);
  // Each process opens its own backend and link and counts the exchanges not answered with
  // kRcRead. The value 100 marks a failed open.
  auto hammer = [&](int rounds) {
    auto backend = MakeSimBusBackend(bus.Path());
    CUsbLink link(backend.get());
    if (link.OpenUsbByLink(MakeDevicePath(0x2e7a, 0x4132, "IO")) != kOpenOk) return 100;
    CVelCmd cmd;
    cmd.SetLink(&link);
    int bad = 0;
    Bytes block(2000, 0x42);
    for (int i = 0; i < rounds; ++i) {
      if (cmd.DoCommand0(RDS_RSS) != kRcRead) ++bad;
      if (cmd.DoCmdSendData(0xE001, block.data(), 2000, true) != kRcRead) ++bad;
    }
    return bad;
  };
  // Two processes each run 150 rounds of two requests: 2 × 150 × 2 = 600, the count checked in the
  // stats.
  pid_t child = fork();
  if (child == 0) _exit(hammer(150) == 0 ? 0 : 1);
  EXPECT_EQ(hammer(150), 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // "ok 0" means no request arrived while another connection's exchange was open.
  EXPECT_EQ(proc.Control("ioright"), "ok 0");
  EXPECT_NE(proc.Control("stats IO").find("requests=600"), std::string::npos)
      << proc.Control("stats IO");
}

}  // namespace
}  // namespace kovo::test
