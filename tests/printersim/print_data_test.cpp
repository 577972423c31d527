// Print data on the emulator: bytes outside frames are taken as they are, pages follow the
// emulator's form-feed convention, and an error raised after a page stops the data until the
// error is cleared.

#include <gtest/gtest.h>

#include "tests/printersim/raw_client.h"
#include "tests/support/sim_fixture.h"

namespace kovo::test {
namespace {

using PrinterSimPrintData = SimBusTest;

Bytes Job(int pages, size_t pageBytes) {
  Bytes b;
  for (int i = 0; i < pages; ++i) {
    // Every byte value except the page end, including frame starts and zeros.
    for (size_t k = 0; k < pageBytes; ++k) {
      uint8_t v = static_cast<uint8_t>((k * 7 + static_cast<size_t>(i)) & 0xFF);
      b.push_back(v == 0x0C ? 0xA5 : v);
    }
    b.push_back(0x0C);
  }
  b[0] = 'K';  // print data begins with a byte that starts no frame
  return b;
}

TEST_F(PrinterSimPrintData, TakesTheBytesUnchangedAndCountsPages) {
  sim::Printer* p = bus().Add(40, "PD1");
  ASSERT_NE(p, nullptr);
  const Bytes job = Job(3, 5000);
  RawClient data(p->SocketPath());
  ASSERT_TRUE(data.Write(job));
  ASSERT_TRUE(data.WaitDrained());
  // A command connection beside it still gets its answers.
  RawClient cmd(p->SocketPath());
  ASSERT_TRUE(cmd.Write(Frame(0x0400)));
  EXPECT_EQ(cmd.ReadFramed().size(), 9u);
  EXPECT_EQ(p->PrintBytes(), job);
  sim::PrintDataStats s = p->PrintData();
  EXPECT_EQ(s.bytes, job.size());
  EXPECT_EQ(s.pages, 3u);
  EXPECT_EQ(s.connections, 1u);
  EXPECT_TRUE(p->ProtocolErrors().empty());
  EXPECT_EQ(p->Stats().ioRightViolations, 0u);
  EXPECT_EQ(sim::HandleControlLine(bus().Server(), "printdata PD1"),
            "ok bytes=" + std::to_string(job.size()) + " pages=3 connections=1");
}

TEST_F(PrinterSimPrintData, ErrorAfterAPageHoldsTheRestUntilClearedEvenWhenTheSenderLeft) {
  sim::Printer* p = bus().Add(40, "PD2");
  ASSERT_EQ(sim::HandleControlLine(bus().Server(), "printerr PD2 2 paperout"), "ok");
  const Bytes job = Job(4, 100);
  {
    // The sender is gone before the error is cleared: the printer keeps what it took in.
    RawClient data(p->SocketPath());
    ASSERT_TRUE(data.Write(job));
    ASSERT_TRUE(data.WaitDrained());
    EXPECT_EQ(p->PrintData().pages, 2u);
    EXPECT_EQ(p->PrintData().bytes, 2 * 101u);
  }
  // The status shows the error as long as it stands.
  RawClient cmd(p->SocketPath());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(cmd.Write(Frame(0x0405)));
    Bytes a = cmd.ReadFramed();
    ASSERT_GE(a.size(), 10u);
    EXPECT_EQ((a[7] << 16 | a[8] << 8 | a[9]), 0x8000);
  }
  EXPECT_EQ(p->PrintData().pages, 2u);
  p->ClearAlerts();
  for (int i = 0; i < 200 && p->PrintData().pages < 4; ++i) usleep(5000);
  EXPECT_EQ(p->PrintData().pages, 4u);
  EXPECT_EQ(p->PrintBytes(), job);
}

TEST_F(PrinterSimPrintData, PrintDataDuringAnotherRequestIsAViolation) {
  sim::Printer* p = bus().Add(40, "PD3");
  RawClient cmd(p->SocketPath());
  Bytes f = Frame(0x0400);
  ASSERT_TRUE(cmd.Write(Bytes(f.begin(), f.begin() + 3)));  // a request half sent
  ASSERT_TRUE(cmd.WaitDrained());
  RawClient data(p->SocketPath());
  ASSERT_TRUE(data.Write(Job(1, 10)));
  ASSERT_TRUE(data.WaitDrained());
  EXPECT_EQ(p->Stats().ioRightViolations, 1u);
}

}  // namespace
}  // namespace kovo::test
