// The emulator's side of the wire, seen through a bare socket: framing, padding, split writes,
// the two-phase transfer, the alternative set's fixed lengths, connections and the I/O right.

#include <gtest/gtest.h>

#include "tests/printersim/raw_client.h"
#include "tests/support/sim_fixture.h"

namespace kovo::test {
namespace {

using PrinterSimWire = SimBusTest;

TEST_F(PrinterSimWire, AnswersAFrameWithHeaderAndPayload) {
  sim::Printer* p = bus().Add(3, "W1");
  ASSERT_NE(p, nullptr);
  // The status bytes set here come back unchanged after the six-byte header.
  p->SetStatusBytes(0x00, 0x00, 0x04);
  RawClient c(p->SocketPath());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Write(Frame(0x0400)));
  Bytes a = c.ReadFramed();
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[0], 0xA5);
  EXPECT_EQ(a[1] << 8 | a[2], 6);  // 3 header bytes + 3 status bytes
  EXPECT_EQ(Bytes(a.begin() + 6, a.end()), (Bytes{0x00, 0x00, 0x04}));
}

TEST_F(PrinterSimWire, PaddedAndSplitFramesGetOneAnswerEach) {
  sim::Printer* p = bus().Add(5, "W2");
  RawClient c(p->SocketPath());
  // Two frames, each zero-padded to 64 bytes, in one write.
  Bytes two = Frame(0x8407, {0x10, 0x77});
  two.resize(64, 0);
  Bytes second = Frame(0x8405, {0x10});
  second.resize(64, 0);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(c.Write(two));
  EXPECT_EQ(c.ReadFramed().size(), 6u);
  Bytes r = c.ReadFramed();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[6], 0x77);
  // A frame whose header, parameters and padding arrive in separate writes.
  Bytes f = Frame(0x8409, {0x01, 0x00, 0x42});
  // The first four bytes carry start, length and flags but not the whole command, so no answer may
  // come yet.
  ASSERT_TRUE(c.Write(Bytes(f.begin(), f.begin() + 4)));
  EXPECT_TRUE(c.Quiet(30));
  ASSERT_TRUE(c.Write(Bytes(f.begin() + 4, f.end())));
  // Nine frame bytes plus 55 zeros make one 64-byte packet.
  ASSERT_TRUE(c.Write(Bytes(55, 0)));
  EXPECT_EQ(c.ReadFramed().size(), 6u);
  // Parameters 01 00 42 stored 0x42 at NVRAM address 0x100.
  EXPECT_EQ(p->Nvram(0x100), 0x42);
  EXPECT_TRUE(p->ProtocolErrors().empty());
}

TEST_F(PrinterSimWire, FramesWithoutResponseFlagGetNoAnswer) {
  sim::Printer* p = bus().Add(3, "W3");
  RawClient c(p->SocketPath());
  // Flags 0x40 instead of the default 0x50 ask for no answer. The request is still received and
  // counted, so CountOf is 1.
  ASSERT_TRUE(c.Write(Frame(0x0400, {}, 0x40)));
  EXPECT_TRUE(c.Quiet(50));
  ASSERT_TRUE(c.Write(Frame(0x8009)));
  Bytes a = c.ReadFramed();
  ASSERT_GE(a.size(), 6u);
  // Byte 5 is the low byte of the command the answer belongs to.
  EXPECT_EQ(a[5], 0x09);  // the answer is the region query's, not a late status answer
  EXPECT_EQ(p->CountOf(0x0400), 1u);
}

TEST_F(PrinterSimWire, TwoPhaseModelsAnswerTheHeaderThenTheBlock) {
  struct Case {
    uint32_t model;
    bool twoPhase;
  };
  // Models 66 and 50 answer the six-byte 0x8308 header alone before its block arrives. Model 20
  // answers only once the whole frame is in.
  for (Case k : {Case{66, true}, Case{50, true}, Case{20, false}}) {
    SCOPED_TRACE(k.model);
    sim::Printer* p = bus().Add(k.model, "TP" + std::to_string(k.model));
    RawClient c(p->SocketPath());
    // 0x8306 with parameter 2 is sent first, and its answer is discarded.
    c.Write(Frame(0x8306, {2}));
    c.ReadFramed();
    Bytes block(3000, 0x3C);
    Bytes f = Frame(0x8308, block);
    ASSERT_TRUE(c.Write(Bytes(f.begin(), f.begin() + 6)));
    if (k.twoPhase) {
      EXPECT_EQ(c.ReadFramed().size(), 6u);
    } else {
      EXPECT_TRUE(c.Quiet(30));
    }
    ASSERT_TRUE(c.Write(Bytes(f.begin() + 6, f.end())));
    EXPECT_EQ(c.ReadFramed().size(), 6u);
    // After the block comes exactly one answer, then silence.
    EXPECT_TRUE(c.Quiet(20));
    auto imgs = p->Images();
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(imgs[0].data, block);
  }
}

struct SpcCase {
  uint32_t model;
  uint16_t cmd;
  size_t length;
};

TEST_F(PrinterSimWire, AlternativeSetAnswersHaveTheFixedLengthOfEachCommand) {
  sim::Printer* p39 = bus().Add(39, "S39", "01.05");
  sim::Printer* p71 = bus().Add(71, "S71", "02.10");
  RawClient c39(p39->SocketPath()), c71(p71->SocketPath());
  // Each row gives a model, a command, and the exact total answer length in bytes.
  const SpcCase cases[] = {
      {39, 0x0001, 51}, {71, 0x0001, 77},   {39, 0x0002, 111},  {71, 0x0002, 113},
      {39, 0x0003, 58}, {71, 0x0003, 10},   {39, 0x0004, 71},   {71, 0x0004, 72},
      {39, 0x0005, 10}, {71, 0x0005, 14},   {71, 0x0006, 18},   {71, 0x0007, 19},
      {71, 0x0008, 54}, {39, 0x4005, 1562}, {71, 0x4005, 1740}, {71, 0x400E, 266},
      {39, 0x8003, 33}, {71, 0x8003, 10},   {39, 0xC003, 48},   {71, 0x4011, 10},
      {39, 0x1234, 10},
  };
  for (const SpcCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.model << " 0x" << std::hex << k.cmd);
    RawClient& c = k.model == 39 ? c39 : c71;
    ASSERT_TRUE(
        c.Write(SpcRequest(k.cmd, k.cmd == 0x4011 ? Bytes{1, 2, 3, 4, 5, 6, 26} : Bytes{})));
    Bytes a = c.Read(k.length);
    ASSERT_EQ(a.size(), k.length);
    EXPECT_TRUE(c.Quiet(10));
    // Bytes 8 and 9 hold the payload length, low byte first: the total minus the 10-byte header.
    // For example, 51 gives 41.
    EXPECT_EQ(a[8] | a[9] << 8, static_cast<int>(k.length - 10));
  }
  // Version bytes, error state, count and bank states at their places.
  p71->SetSpcStatus(0x1234, 0, '3', 0, 0);
  p71->SetPrintedCount(0x01020304);
  c71.Write(SpcRequest(0x0001));
  Bytes s = c71.Read(77);
  ASSERT_EQ(s.size(), 77u);
  // The version 0x1234 reads big-endian at bytes 2 and 3, but the count 0x01020304 is stored low
  // byte first at bytes 14 to 17.
  EXPECT_EQ(s[2] << 8 | s[3], 0x1234);
  EXPECT_EQ(s[7], '3');
  EXPECT_EQ((Bytes{s[14], s[15], s[16], s[17]}), (Bytes{4, 3, 2, 1}));
  c39.Write(SpcRequest(0xC003, {0x02}));
  Bytes v = c39.Read(48);
  ASSERT_EQ(v.size(), 48u);
  // The payload starts at byte 10. Payload bytes 34 and 35 are 0x01 and 0x05, matching the
  // firmware "01.05" given to Add.
  EXPECT_EQ(v[10 + 34], 0x01);
  EXPECT_EQ(v[10 + 35], 0x05);
  p39->SetBusyPolls(1);
  c39.Write(SpcRequest(0x0001));
  // With one busy poll set, byte 1 of the next 0x0001 answer is 0x21.
  EXPECT_EQ(c39.Read(51)[1], 0x21);
}

TEST_F(PrinterSimWire, EachConnectionGetsItsOwnAnswers) {
  sim::Printer* p = bus().Add(3, "MC");
  RawClient a(p->SocketPath()), b(p->SocketPath());
  // The region code is set after both connections exist and still shows in byte 8 of the 0x8009
  // answer.
  p->SetRegionCode(7);
  ASSERT_TRUE(a.Write(Frame(0x8009)));
  Bytes ra = a.ReadFramed();
  ASSERT_TRUE(b.Write(Frame(0x0400)));
  Bytes rb = b.ReadFramed();
  EXPECT_EQ(ra[5], 0x09);
  EXPECT_EQ(ra[8], 7);
  EXPECT_EQ(rb[5], 0x00);
  EXPECT_EQ(p->Stats().connections, 2u);
  EXPECT_EQ(p->Stats().ioRightViolations, 0u);
}

TEST_F(PrinterSimWire, NoticesARequestWhileAnotherExchangeIsOpen) {
  sim::Printer* p = bus().Add(3, "IOR");
  RawClient a(p->SocketPath()), b(p->SocketPath());
  // Half a frame on one connection, a whole request on the other.
  Bytes f = Frame(0x8407, {1, 2});
  // Three bytes of a frame leave connection a mid-exchange. WaitDrained ensures the emulator has
  // them before b sends its request.
  a.Write(Bytes(f.begin(), f.begin() + 3));
  ASSERT_TRUE(a.WaitDrained());
  b.Write(Frame(0x0400));
  b.ReadFramed();
  EXPECT_EQ(p->Stats().ioRightViolations, 1u);
  // An answer not yet read keeps the exchange open too.
  a.Write(Bytes(f.begin() + 3, f.end()));
  // A's answer is waiting but unread, which still counts as an open exchange.
  ASSERT_TRUE(a.WaitReadable());
  b.Write(Frame(0x0400));
  b.ReadFramed();
  EXPECT_EQ(p->Stats().ioRightViolations, 2u);
  ASSERT_EQ(p->IoRightLog().size(), 2u);
  // Once read, the next request of the other connection is in order.
  a.ReadFramed();
  b.Write(Frame(0x0400));
  b.ReadFramed();
  EXPECT_EQ(p->Stats().ioRightViolations, 2u);
}

TEST_F(PrinterSimWire, AnswerFaultsHitTheNextAnswersOnly) {
  sim::Printer* p = bus().Add(3, "F1");
  RawClient c(p->SocketPath());
  // Each fault covers only the next N answers, then answers are normal again. Garbling turns the
  // first byte into 0x5A instead of 0xA5, cutting leaves 4 of 9 bytes, and dropping sends nothing.
  p->GarbleNextAnswers(1);
  c.Write(Frame(0x0400));
  EXPECT_EQ(c.ReadFramed()[0], 0x5A);
  p->CutNextAnswers(1, 4);
  c.Write(Frame(0x0400));
  EXPECT_EQ(c.Read(9, 100).size(), 4u);
  p->DropNextAnswers(1);
  c.Write(Frame(0x0400));
  EXPECT_TRUE(c.Quiet(50));
  c.Write(Frame(0x0400));
  EXPECT_EQ(c.ReadFramed().size(), 9u);
  p->SetStalled(true);
  c.Write(Frame(0x0400));
  EXPECT_TRUE(c.Quiet(50));
  p->SetStalled(false);
  c.Write(Frame(0x0400));
  EXPECT_EQ(c.ReadFramed().size(), 9u);
}

TEST_F(PrinterSimWire, UnplugRemovesTheFileAndClosesConnections) {
  sim::Printer* p = bus().Add(3, "U1");
  std::string path = p->SocketPath();
  RawClient c(path);
  p->Unplug();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // Reading one byte returns nothing, because the emulator closed the connection.
  EXPECT_EQ(c.Read(1, 200).size(), 0u);  // end of stream
  // New connections fail while the printer is unplugged and succeed again after Replug.
  EXPECT_FALSE(RawClient(path).ok());
  p->Replug();
  EXPECT_TRUE(RawClient(path).ok());
  EXPECT_TRUE(p->Stats().present);
}

TEST_F(PrinterSimWire, BytesOutsideAFrameBeginPrintDataForTheRestOfTheConnection) {
  sim::Printer* p = bus().Add(3, "G1");
  RawClient c(p->SocketPath());
  Bytes junk = {0x11, 0x22};
  Bytes f = Frame(0x0400);
  junk.insert(junk.end(), f.begin(), f.end());
  c.Write(junk);
  // After two bytes outside a frame, everything on that connection is stored as print data,
  // including a valid 0x0400 request. It gets no answer and logs no protocol error.
  EXPECT_TRUE(c.Quiet(100));  // the frame after print data is print data too
  EXPECT_EQ(p->PrintBytes(), junk);
  EXPECT_TRUE(p->ProtocolErrors().empty());
}

}  // namespace
}  // namespace kovo::test
