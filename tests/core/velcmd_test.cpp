// The command layer: frames on the wire, response checks, record decoders, the two-phase
// transfer, the reset hold and the alternative command set.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/lockfile.h"
#include "protocol/velcmd.h"
#include "tests/core/raw_peer.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace kovo {
namespace {

using Bytes = std::vector<uint8_t>;

// A framed answer around a payload.
Bytes Framed(const Bytes& payload, size_t take = SIZE_MAX) {
  // The header is A5, then a big-endian length of n + 3, then three zero bytes; the payload starts
  // at byte 6. For a 4-byte payload: a[1] = 0, a[2] = 7, ten bytes in all. take shortens the
  // payload and the length with it, so short records stay well framed.
  const size_t n = std::min(take, payload.size());
  Bytes a(6 + n, 0);
  a[0] = 0xA5;
  a[1] = static_cast<uint8_t>((n + 3) >> 8);
  a[2] = static_cast<uint8_t>(n + 3);
  std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), a.begin() + 6);
  return a;
}

// This is a link over the raw socket peer with 100 ms timeouts and the mutex switched off, so
// these tests take no lock. The model and program passed in select how CVelCmd frames and decodes.
struct OnPeer {
  test::RawPeerBackend peer;
  CUsbLink link{&peer};
  std::unique_ptr<CVelCmd> cmd;
  explicit OnPeer(uint32_t model = 1, Program prog = Program::kUpdater) {
    link.m_szSymbolicLink = test::kTestPath;
    link.m_dwModelSN = model;
    link.SetTimeOut(100, 100);
    EXPECT_EQ(link.OpenUsb(), kOpenOk);
    link.EnableMutex(false);
    cmd = std::make_unique<CVelCmd>(prog);
    cmd->SetLink(&link);
  }
};

// With m_bAlign64 the 10-byte frame goes out zero-padded to 64, and m_dwSendRtrn counts the
// padding. A 6 + 58 frame is already 64 bytes and stays 64. Without the flag it goes out as is.
TEST(VelCmdFrames, PaddingToSixtyFourBytes) {
  const uint8_t header[6] = {0xA5, 0x00, 0x07, 0x50, 0x12, 0x34};
  const uint8_t data[4] = {1, 2, 3, 4};
  {
    OnPeer t;
    t.cmd->m_bAlign64 = true;
    EXPECT_EQ(t.cmd->SendCommand(header, 6, data, 4, false), kRcWritten);
    Bytes sent = t.peer.Sent();
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10),
              Bytes({0xA5, 0, 7, 0x50, 0x12, 0x34, 1, 2, 3, 4}));
    for (size_t i = 10; i < 64; ++i) ASSERT_EQ(sent[i], 0) << i;
    EXPECT_EQ(t.cmd->m_dwSendRtrn, 64u);
  }
  {
    OnPeer t;
    t.cmd->m_bAlign64 = true;
    Bytes d58(58, 0x77);
    t.cmd->SendCommand(header, 6, d58.data(), 58, false);
    EXPECT_EQ(t.peer.Sent().size(), 64u);
  }
  {
    OnPeer t;
    EXPECT_EQ(t.cmd->SendCommand(header, 6, data, 4, false), kRcWritten);
    EXPECT_EQ(t.peer.Sent().size(), 10u);
  }
}

// For code 0x8308 (header bytes 4 and 5) the header and the data are two separate writes. The
// socket merges them, so only the link log shows the 6-byte and 4-byte writes. m_dwSendRtrn still
// sums to 10.
TEST(VelCmdFrames, ListedCodesSendTheHeaderAloneFirst) {
  test::TempDir logs("split");
  test::ScopedEnv logDir("KOVO_LOG_DIR", logs.Path());
  OnPeer t;
  t.link.SetLogEnable(2, "split", false);
  const uint8_t header[6] = {0xA5, 0x00, 0x07, 0x50, 0x83, 0x08};
  const uint8_t data[4] = {9, 8, 7, 6};
  EXPECT_EQ(t.cmd->SendCommand(header, 6, data, 4, false), kRcWritten);
  EXPECT_EQ(t.cmd->m_dwSendRtrn, 10u);
  EXPECT_EQ(t.peer.Sent().size(), 10u);
  t.link.SetLogEnable(0, nullptr, false);
  std::string log;
  test::ReadFileBytes(logs.File("split.log"), &log);
  EXPECT_NE(log.find("Begin CUsbLink::WriteData, dwBytesToWrite = 6,"), std::string::npos);
  EXPECT_NE(log.find("Begin CUsbLink::WriteData, dwBytesToWrite = 4,"), std::string::npos);
}

// After the peer hangs up the header write fails, the data write is skipped and nothing is
// counted.
TEST(VelCmdFrames, AFailedHeaderWriteSendsNoData) {
  OnPeer t;
  t.peer.Hangup();
  const uint8_t header[6] = {0xA5, 0x00, 0x07, 0x50, 0x83, 0x08};
  const uint8_t data[4] = {9, 8, 7, 6};
  uint8_t code = t.cmd->SendCommand(header, 6, data, 4, false);
  EXPECT_NE(code, kRcWritten);
  EXPECT_EQ(t.cmd->m_dwSendRtrn, 0u);
}

// Each helper writes A5, a big-endian length, flags 0x50, the code as high byte then low byte,
// then its arguments. The length counts flags, code and arguments: DoCommand1(0x8405, 7) gives 1 +
// 2 + 1 = 4. DoCommand0(0x040C) adds one zero argument that 0x0400 does not.
TEST(VelCmdFrames, CommandFramesOnTheWire) {
  struct Case {
    const char* name;
    std::function<uint8_t(CVelCmd&)> run;
    Bytes frame;
  };
  const Case cases[] = {
      {"DoCommand0", [](CVelCmd& c) { return c.DoCommand0(0x0400); }, {0xA5, 0, 3, 0x50, 4, 0}},
      {"DoCommand0 040C",
       [](CVelCmd& c) { return c.DoCommand0(0x040C); },
       {0xA5, 0, 4, 0x50, 4, 0x0C, 0}},
      {"DoCommand1",
       [](CVelCmd& c) { return c.DoCommand1(0x8405, 7); },
       {0xA5, 0, 4, 0x50, 0x84, 5, 7}},
      {"DoCommand2",
       [](CVelCmd& c) { return c.DoCommand2(0x8407, 7, 9); },
       {0xA5, 0, 5, 0x50, 0x84, 7, 7, 9}},
      {"DoCommand3",
       [](CVelCmd& c) { return c.DoCommand3(0x8409, 1, 2, 3); },
       {0xA5, 0, 6, 0x50, 0x84, 9, 1, 2, 3}},
      {"SendAsicRegisterPara",
       [](CVelCmd& c) { return c.SendAsicRegisterPara(1, 2, 3); },
       {0xA5, 0, 6, 0x50, 0x83, 5, 1, 2, 3}},
      {"QueryJobQueuedActive",
       [](CVelCmd& c) {
         uint8_t r = 0;
         return c.QueryJobQueuedActive(0x1234, &r, true);
       },
       {0xA5, 0, 6, 0x50, 5, 3, 0, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    OnPeer t;
    // Length 4 leaves one payload byte, 0x42, which every case must return as the response data.
    t.peer.Answer({0xA5, 0x00, 0x04, 0, 0, 0, 0x42});
    EXPECT_EQ(c.run(*t.cmd), kRcRead) << c.name;
    EXPECT_EQ(t.peer.Sent(), c.frame) << c.name;
    uint32_t len = 0;
    const uint8_t* p = t.cmd->GetResponseData(&len);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(p[0], 0x42);
  }
}

// Passing false sends flags 0x40 and returns kRcWritten without reading.
TEST(VelCmdFrames, NoResponseExpectedSendsFlags40AndReadsNothing) {
  OnPeer t;
  t.peer.Answer({0xA5, 0x00, 0x03, 0, 0, 0});
  EXPECT_EQ(t.cmd->DoCommand0(0x8401, false), kRcWritten);
  EXPECT_EQ(t.peer.Sent(), Bytes({0xA5, 0, 3, 0x40, 0x84, 0x01}));
  // The queued answer is still unread.
  uint8_t b[6];
  uint32_t n = 0;
  // The answer queued before the command can still be read, so nothing was consumed.
  EXPECT_EQ(t.link.ReadData(b, 6, &n), kRcRead);
}

// The answer's length field counts three header bytes plus the payload, so m_wRspLen is that field
// minus 3. A first byte other than A5 gives kRcBadStart. A short header gives kRcReadFailed. A
// short payload also fails, but m_wRspLen is already set and the payload pointer is non-null.
TEST(VelCmdResponses, HeaderChecks) {
  struct Case {
    Bytes answer;
    uint8_t code;
    uint16_t rspLen;
    bool payload;
  };
  const Case cases[] = {
      {{0xA5, 0x00, 0x03, 1, 2, 3}, kRcRead, 0, false},  // no payload, no second read
      {{0x5A, 0x00, 0x05, 0, 0, 0, 1, 2}, kRcBadStart, 0, false},
      {{0xA5, 0x00}, kRcReadFailed, 0, false},  // header cut short, then silence
      {{0xA5, 0x00, 0x08, 0, 0, 0, 1, 2}, kRcReadFailed, 2, true},  // payload cut short
      {{0xA5, 0x00, 0x05, 0, 0, 0, 0xAB, 0xCD}, kRcRead, 2, true},
  };
  for (const Case& c : cases) {
    OnPeer t;
    t.peer.Answer(c.answer);
    EXPECT_EQ(t.cmd->DoCommand0(0x0400), c.code);
    EXPECT_EQ(t.cmd->m_wRspLen, c.rspLen);
    uint32_t len = 0;
    EXPECT_EQ(t.cmd->GetResponseData(&len) != nullptr, c.payload);
  }
}

TEST(VelCmdResponses, NoLinkSendsNothing) {
  // A default-constructed CVelCmd has no link, and every entry point listed returns kRcNoLink
  // without doing anything else.
  CVelCmd cmd;
  uint8_t rec[40];
  uint8_t r = 0;
  EXPECT_EQ(cmd.DoCommand0(0x0400), kRcNoLink);
  EXPECT_EQ(cmd.DoCommand1(0x0301, 1), kRcNoLink);
  EXPECT_EQ(cmd.DoCmdGetData(ERDC_RS, rec, 40), kRcNoLink);
  EXPECT_EQ(cmd.DoCmdSendData(0x8308, rec, 4, true), kRcNoLink);
  EXPECT_EQ(cmd.DoCommandSpc(1, nullptr, 0), kRcNoLink);
  EXPECT_EQ(cmd.QueryJobQueuedActive(1, &r, true), kRcNoLink);
  EXPECT_EQ(cmd.GetResponse(), kRcNoLink);
}

TEST(VelCmdSendData, OversizedBlockIsRefusedWithoutSending) {
  OnPeer t;
  Bytes big(65533, 1);
  // The oversized block is refused with kRcNoLink, the same code as a missing link, and nothing
  // reaches the peer.
  EXPECT_EQ(t.cmd->DoCmdSendData(0x8308, big.data(), 65533, true), kRcNoLink);
  EXPECT_TRUE(t.peer.Sent().empty());
}

// A frame that does not fit the send buffer is refused before a byte goes out; one that just
// fits goes out (as far as the unread peer takes it).
TEST(VelCmdFrames, OversizedFramesAreRefusedWithoutSending) {
  const uint8_t header[6] = {0xA5, 0x00, 0x03, 0x50, 0x12, 0x34};
  const struct {
    const char* name;
    bool align64;
    uint32_t dataLen;
    bool refused;
  } cases[] = {
      {"fits exactly", false, kVelBufferSize - 6, false},
      {"one byte over", false, kVelBufferSize - 5, true},
      {"padded fits exactly", true, kVelBufferSize - 6, false},
      {"padding would overflow", true, kVelBufferSize - 5, true},
  };
  // One full-size buffer serves every case; only dataLen varies. Six header bytes plus
  // kVelBufferSize - 6 fill the buffer exactly, and one byte more is refused.
  const Bytes data(kVelBufferSize, 0x11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnPeer t;
    t.cmd->m_bAlign64 = c.align64;
    // The frame is sent but never read back here, so "fits" is judged only by whether any byte
    // arrived.
    const uint8_t code = t.cmd->SendCommand(header, 6, data.data(), c.dataLen, false);
    EXPECT_EQ(code == kRcNoLink, c.refused) << int(code);
    EXPECT_EQ(t.peer.Sent().empty(), c.refused);
  }
  // Model 39 takes the DoCommandSpc path, which refuses a 0x10000-byte block in the same way.
  OnPeer t(39);
  EXPECT_EQ(t.cmd->DoCommandSpc(0x0001, data.data(), 0x10000), kRcNoLink);
  EXPECT_TRUE(t.peer.Sent().empty());
}

// The product-information decoder moves fields to fixed record offsets. Two-byte payload fields
// arrive high byte first and are stored low byte first: payload 01 02 becomes r[6..7] = 0x0102.
// The single byte after them moves to r[5]. Each length-prefixed text goes to a slot with its
// length byte in front (34, 99, 124). A 40-character text is cut to its room of 27.
TEST(VelCmdRecords, ProductInformationByPosition) {
  OnPeer t;
  Bytes payload = {0x10, 0x11, 0x12, 0x13, 0x14, 0x01, 0x02, 0x15, 0x03, 0x04, 0x16,
                   0x17, 0x18, 0x05, 0x06, 0x07, 0x08, 0x19, 0x1A, 0x11, 0x22, 0x33,
                   0x44, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
  auto text = [&](const std::string& s) {
    payload.push_back(static_cast<uint8_t>(s.size()));
    payload.insert(payload.end(), s.begin(), s.end());
  };
  text("PRINTER");
  text("2.31");
  text(std::string(40, 'x'));  // longer than its room of 27
  payload.push_back(0xBE);
  payload.push_back(0xEF);
  t.peer.Answer(Framed(payload));
  uint8_t r[kProductInfoSize];
  // Filling with 0xFF first makes any offset the decoder skipped show up as a mismatch.
  std::memset(r, 0xFF, sizeof(r));
  ASSERT_EQ(t.cmd->DoCmdGetData(0x0100, r, sizeof(r)), kRcRead);
  EXPECT_EQ(Bytes(r, r + 5), Bytes({0x10, 0x11, 0x12, 0x13, 0x14}));
  EXPECT_EQ(r[5], 0x15);
  EXPECT_EQ(r[6] | r[7] << 8, 0x0102);
  EXPECT_EQ(r[8] | r[9] << 8, 0x0304);
  EXPECT_EQ(Bytes(r + 10, r + 13), Bytes({0x16, 0x17, 0x18}));
  EXPECT_EQ(r[14] | r[15] << 8, 0x0506);
  EXPECT_EQ(r[16] | r[17] << 8, 0x0708);
  EXPECT_EQ(r[18], 0x19);
  EXPECT_EQ(r[19], 0x1A);
  EXPECT_EQ(uint32_t(r[20] | r[21] << 8 | r[22] << 16 | uint32_t(r[23]) << 24), 0x11223344u);
  EXPECT_EQ(r[24] | r[25] << 8, 0x0A0B);
  EXPECT_EQ(r[26] | r[27] << 8, 0x0C0D);
  EXPECT_EQ(Bytes(r + 28, r + 34), Bytes({0x20, 0x21, 0x22, 0x23, 0x24, 0x25}));
  EXPECT_EQ(r[34], 7);
  EXPECT_STREQ(reinterpret_cast<char*>(r + 35), "PRINTER");
  EXPECT_EQ(r[99], 4);
  EXPECT_STREQ(reinterpret_cast<char*>(r + 100), "2.31");
  EXPECT_EQ(r[124], 27);
  // The two bytes after the last text land at offset 152, so that position does not move when a
  // text is cut short.
  EXPECT_EQ(r[152] | r[153] << 8, 0xBEEF);
}

// The ERDC_RS layout depends on the model group. Model 20 (card printer) scatters payload bytes 3
// to 12 to the offsets in dest and leaves r[16] zero. Model 1 fills sequential fields instead,
// again turning high-byte-first pairs into low-byte-first values, so 0x41 0x42 reads as 0x4142.
TEST(VelCmdRecords, ErdcRsLayoutsFollowTheModelGroup) {
  Bytes payload(29);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x40 + i);
  const Bytes answer = Framed(payload);
  {
    OnPeer t(20);  // card printer
    t.peer.Answer(answer);
    uint8_t r[kErdcRsSize];
    ASSERT_EQ(t.cmd->DoCmdGetData(ERDC_RS, r, sizeof(r)), kRcRead);
    EXPECT_EQ(r[0], 0x40);
    EXPECT_EQ(r[4] | r[5] << 8, 0x4142);
    const int dest[10] = {22, 32, 23, 29, 33, 28, 20, 34, 35, 31};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r[dest[i]], 0x43 + i) << dest[i];
    EXPECT_EQ(r[16], 0);
  }
  {
    OnPeer t(1);
    t.peer.Answer(answer);
    uint8_t r[kErdcRsSize];
    ASSERT_EQ(t.cmd->DoCmdGetData(ERDC_RS, r, sizeof(r)), kRcRead);
    EXPECT_EQ(r[4] | r[5] << 8, 0x4142);
    EXPECT_EQ(r[14] | r[15] << 8, 0x4B4C);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[16 + i], 0x4D + i);
    EXPECT_EQ(r[28], 0x55);
    EXPECT_EQ(r[24] | r[25] << 8, 0x5657);
    EXPECT_EQ(r[26] | r[27] << 8, 0x5859);
    EXPECT_EQ(r[29], 0x5A);
    EXPECT_EQ(r[30], 0x5B);
    EXPECT_EQ(r[31], 0x5C);
  }
  {
    OnPeer t(1);  // a short record: bytes 30 and 31 copy payload byte 17
    t.peer.Answer(Framed(payload, 22));
    uint8_t r[kErdcRsSize];
    ASSERT_EQ(t.cmd->DoCmdGetData(ERDC_RS, r, sizeof(r)), kRcRead);
    // 0x40 + 17 = 0x51, so payload byte 17 fills both bytes. The fields beyond the 22 bytes
    // received, such as r[24], stay zero.
    EXPECT_EQ(r[30], 0x51);
    EXPECT_EQ(r[31], 0x51);
    EXPECT_EQ(r[24], 0);
  }
}

// Code 0x040C takes payload byte 2 only when at least four bytes came, otherwise 0. Code 0x8001
// copies two bytes and zeroes the rest of its eight. Other codes copy up to the caller's size.
TEST(VelCmdRecords, SmallRecords) {
  struct Case {
    uint16_t cmd;
    Bytes payload;
    Bytes record;
  };
  const Case cases[] = {
      {0x040C, {1, 2, 3, 4}, {3}},
      {0x040C, {1, 2, 3}, {0}},
      {0x8001, {7, 8, 9}, {7, 8, 0, 0, 0, 0, 0, 0}},
      {0x1234, {5, 6, 7}, {5, 6}},  // copied up to the caller's room
  };
  for (const Case& c : cases) {
    OnPeer t;
    t.peer.Answer(Framed(c.payload));
    Bytes rec(c.record.size(), 0xEE);
    ASSERT_EQ(t.cmd->DoCmdGetData(c.cmd, rec.data(), static_cast<uint32_t>(rec.size())), kRcRead);
    EXPECT_EQ(rec, c.record) << std::hex << c.cmd;
  }
}

// Model 39's answer has a 12-byte header whose bytes 8 and 9 hold the response length low byte
// first (2 here). The 1550 bytes that follow are returned with it, so the data length is 2 + 1550
// = 1552. The request is the code low byte first, then a zero length.
TEST(VelCmdSpc, ResponseLengthsAndTheExtraBlock) {
  OnPeer t(39);
  Bytes answer(12 + 1550, 0x33);
  answer[8] = 2;
  answer[9] = 0;
  t.peer.Answer(answer);
  EXPECT_EQ(t.cmd->DoCommandSpc(0x4005, nullptr, 0), kRcRead);
  EXPECT_EQ(t.peer.Sent(), Bytes({0x05, 0x40, 0, 0}));
  uint32_t len = 0;
  ASSERT_NE(t.cmd->GetResponseData(&len), nullptr);
  EXPECT_EQ(len, 1552u);
  EXPECT_EQ(t.cmd->m_wRspLen, 2);
}

TEST(VelCmdSpc, Model71SendsTheClockAndAFixedRequestForCode4) {
  VirtualClock clock(1767225600 + 3661);  // 2026-01-01 01:01:01 UTC
  ScopedClock use(&clock);
  struct Reread {
    // Destructors run in reverse order, so ScopedEnv restores TZ first and this reread then
    // applies the restored zone.
    ~Reread() { tzset(); }  // after TZ is restored below
  } reread;
  test::ScopedEnv tz("TZ", "UTC");
  tzset();
  {
    OnPeer t(71);
    t.peer.Answer(Bytes(10, 0));
    EXPECT_EQ(t.cmd->DoCommandSpc(0x4011, nullptr, 0), kRcRead);
    // Code 0x4011 on model 71 sends seven clock bytes taken from the virtual wall time in the UTC
    // zone; the year goes last as two digits, 26.
    EXPECT_EQ(t.peer.Sent(), Bytes({0x11, 0x40, 7, 0, 1, 1, 1, 1, 1, 1, 26}));
  }
  {
    OnPeer t(71);
    t.peer.Answer(Bytes(72, 0));
    const uint8_t d[1] = {5};
    EXPECT_EQ(t.cmd->DoCommandSpc(0x0004, d, 1), kRcRead);
    // Code 4 with one data byte goes out with length 2 and the byte padded by a zero.
    EXPECT_EQ(t.peer.Sent(), Bytes({4, 0, 2, 0, 5, 0}));
  }
}

// Whether another process could take the named right now.
bool RightTakenElsewhere(const std::string& name) {
  // Open is used here only to learn the lock file's path; if it fails the right is reported free.
  NamedLock other;
  if (other.Open(name) != 0) return false;
  int fd = open(other.Path().c_str(), O_RDWR | O_CLOEXEC);
  // flock locks belong to the open file description, so this fresh descriptor conflicts even with
  // a lock held in this same process. A lock it does get is released at once.
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!busy) flock(fd, LOCK_UN);
  close(fd);
  return busy;
}

// A virtual clock that notes, at every protocol sleep, whether the right is held.
class RightProbeClock final : public Clock {
 public:
  explicit RightProbeClock(std::string name) : m_name(std::move(name)) {}
  // Each sleep first advances the virtual time, then records whether the I/O right is held at that
  // moment.
  void SleepMs(uint32_t ms) override {
    m_v.SleepMs(ms);
    held.push_back(RightTakenElsewhere(m_name));
  }
  uint64_t NowMs() override { return m_v.NowMs(); }
  void WallTime(int64_t* s, int64_t* u) override { m_v.WallTime(s, u); }
  std::vector<bool> held;
  VirtualClock m_v;

 private:
  std::string m_name;
};

// RESET_PRINTER waits 5000 ms on model 50 and 500 ms on model 1. At every sleep in that wait
// another process must be unable to take the link's I/O right.
TEST(VelCmdReset, TheRightStaysHeldWhileThePrinterRestarts) {
  test::TempDir locks("locks");
  test::ScopedEnv lockDir("KOVO_LOCK_DIR", locks.Path());
  struct Case {
    uint32_t model;
    uint64_t sleptMs;
  };
  for (const Case& c : {Case{50, 5000}, Case{1, 500}}) {
    RightProbeClock clock(CUsbLink::IoRightName(test::kTestPath));
    ScopedClock use(&clock);
    OnPeer t(c.model);
    // The mutex is switched back on, which OnPeer had disabled, so the reset really takes the
    // right.
    t.link.EnableMutex(true);
    t.peer.Answer({0xA5, 0, 3, 0, 0, 0});
    EXPECT_EQ(t.cmd->DoCommand1(RESET_PRINTER, 1), kRcRead);
    EXPECT_EQ(clock.m_v.SleptMs(), c.sleptMs);
    ASSERT_FALSE(clock.held.empty());
    for (bool h : clock.held) EXPECT_TRUE(h);
  }
}

// Through the emulator: the two-phase transfer of the later models and the padded frames of
// the older ones reach the printer whole.
TEST(VelCmdOnEmulator, SendDataPhasesAndPaddingReachThePrinter) {
  VirtualClock clock;
  ScopedClock use(&clock);
  test::SimBus bus;
  struct Case {
    uint32_t model;
    bool align;
    uint64_t sleptMs;
  };
  // Model 50 uses the two-phase send and sleeps 210 ms in all. Model 5 with padding sends frames
  // padded to 64 bytes and does not sleep. In both cases the emulator must see the 0x8308 block as
  // frames[1] with its 1000 data bytes and no protocol error.
  for (const Case& c : {Case{50, false, 210}, Case{5, true, 0}}) {
    sim::Printer* p = bus.Add(c.model, "SEND" + std::to_string(c.model));
    ASSERT_NE(p, nullptr);
    CUsbLink link;
    ASSERT_EQ(link.OpenUsbByLink(p->DevicePath()), kOpenOk);
    auto cmd = std::make_unique<CVelCmd>();
    cmd->SetLink(&link);
    cmd->m_bAlign64 = c.align;
    const uint64_t before = clock.SleptMs();
    EXPECT_EQ(cmd->DoCommand1(ESD_SDS, 2), kRcRead);
    Bytes block(1000, 0x5C);
    EXPECT_EQ(cmd->DoCmdSendData(0x8308, block.data(), 1000, true), kRcRead);
    EXPECT_EQ(clock.SleptMs() - before, c.sleptMs);
    EXPECT_EQ(cmd->DoCommand0(0x8307), kRcRead);
    auto frames = p->Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[1].cmd, 0x8308);
    EXPECT_EQ(frames[1].length, 1000u);
    EXPECT_TRUE(p->ProtocolErrors().empty());
    EXPECT_EQ(p->Stats().ioRightViolations, 0u);
  }
}

TEST(VelCmdOnEmulator, ProductRevisionAndStatusFromAPrinter) {
  test::SimBus bus;
  // The emulated model-3 printer is set up with revision "4.56", which should come back in the
  // product record.
  sim::Printer* p = bus.Add(3, "REV1", "4.56");
  ASSERT_NE(p, nullptr);
  CUsbLink link;
  ASSERT_EQ(link.OpenUsbByLink(p->DevicePath()), kOpenOk);
  EXPECT_EQ(link.m_dwModelSN, 3u);
  EXPECT_EQ(link.m_szVIDPID, "VID_2E7A&PID_4103");
  auto cmd = std::make_unique<CVelCmd>();
  cmd->SetLink(&link);
  uint8_t r[kProductInfoSize];
  ASSERT_EQ(cmd->DoCmdGetData(0x0100, r, sizeof(r)), kRcRead);
  // The revision text starts one byte after kProductRevAt, past its length byte.
  EXPECT_STREQ(reinterpret_cast<char*>(r + kProductRevAt + 1), "4.56");
  p->SetStatusBytes(0x00, 0x08, 0x00);
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  uint32_t len = 0;
  const uint8_t* s = cmd->GetResponseData(&len);
  ASSERT_GE(len, 3u);
  EXPECT_EQ(s[1], 0x08);
  p->GarbleNextAnswers(1);
  // The emulator garbles one answer, which gives kRcBadStart; its unread remainder must not be
  // taken as the next answer.
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcBadStart);
  // The rest of the bad answer does not spoil the next exchange.
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  s = cmd->GetResponseData(&len);
  ASSERT_GE(len, 3u);
  EXPECT_EQ(s[1], 0x08);
  link.SetTimeOut(200, 200);
  p->SetStalled(true);
  // A stalled printer and a 200 ms timeout give kRcReadFailed instead of a hang.
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcReadFailed);
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// A model-20 network printer on loopback and the monitor's command object on a link to it.
struct NetPrinter {
  // Port 0 lets the emulator choose the port. If no printer is created, opened keeps ~0u and
  // Ready() is false.
  explicit NetPrinter(const char* serial) {
    sim::PrinterConfig cfg;
    cfg.model = 20;
    cfg.serial = serial;
    printer = bus.Server().AddTcpPrinter(cfg, "127.0.0.1", 0);
    link.m_dwModelSN = 20;
    if (printer) opened = link.OpenTcp("127.0.0.1", printer->TcpPort());
    cmd->SetLink(&link);
  }
  bool Ready() const { return printer && opened == kOpenOk; }
  test::SimBus bus;
  sim::Printer* printer = nullptr;
  CUsbLink link;
  uint32_t opened = ~0u;
  std::unique_ptr<CVelCmd> cmd = std::make_unique<CVelCmd>(Program::kMonitor);
};

// The monitor resets a network printer on a connection of its own: the link is dropped before
// the wait and opened again after it.
TEST(VelCmdOnEmulator, NetworkResetReconnects) {
  VirtualClock clock;
  ScopedClock use(&clock);
  NetPrinter net("NET20");
  ASSERT_TRUE(net.Ready());
  sim::Printer* p = net.printer;
  CUsbLink& link = net.link;
  CVelCmd* cmd = net.cmd.get();
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  // The reset sleeps 500 ms. Frames before it share one connection and the frame after it arrives
  // on a new one, so the link was closed and reopened.
  EXPECT_EQ(cmd->DoCommand1(RESET_PRINTER, 1), kRcRead);
  EXPECT_EQ(clock.SleptMs(), 500u);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  auto frames = p->Frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().conn, frames[1].conn);
  EXPECT_NE(frames[1].conn, frames.back().conn);
}

// A clock that runs a test's action at each protocol sleep.
class ActionClock final : public Clock {
 public:
  // The virtual time advances before the test's action runs, so the action sees the clock after
  // the sleep.
  void SleepMs(uint32_t ms) override {
    m_v.SleepMs(ms);
    if (onSleep) onSleep(ms);
  }
  uint64_t NowMs() override { return m_v.NowMs(); }
  void WallTime(int64_t* s, int64_t* u) override { m_v.WallTime(s, u); }
  std::function<void(uint32_t)> onSleep;
  VirtualClock m_v;
};

// A network printer that is gone when the link reconnects after its reset: the right held across
// the reset is given up, so other processes do not wait for it for ever.
TEST(VelCmdOnEmulator, NetworkResetWithoutReconnectReleasesTheRight) {
  ActionClock clock;
  ScopedClock use(&clock);
  NetPrinter net("NETGONE");
  ASSERT_TRUE(net.Ready());
  sim::Printer* p = net.printer;
  CUsbLink& link = net.link;
  CVelCmd* cmd = net.cmd.get();
  // For a network link the right is named after the host address.
  const std::string right = "Global\\127.0.0.1";
  bool heldDuringReset = false;
  // This runs at the reset's sleep: it notes that the right is held, then makes the printer refuse
  // the reconnect. After the wait the link stays closed and the right must be free again.
  clock.onSleep = [&](uint32_t) {
    heldDuringReset = RightTakenElsewhere(right);
    p->NeverComeBack();
  };
  EXPECT_EQ(cmd->DoCommand1(RESET_PRINTER, 1), kRcRead);
  EXPECT_TRUE(heldDuringReset);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(RightTakenElsewhere(right));
}

}  // namespace
}  // namespace kovo

namespace kovo {
namespace {

// A two-phase block sent without waiting for its final answer leaves the stream in step: the
// next exchange gets its own answer.
TEST(VelCmdOnEmulator, UnreadFinalAnswerDoesNotAnswerTheNextRequest) {
  ActionClock clock;
  ScopedClock use(&clock);
  test::SimBus bus;
  // Model 68 sends the block in two phases. Passing false to DoCmdSendData does not read the
  // block's final answer.
  sim::Printer* p = bus.Add(68, "NOWAIT");
  ASSERT_NE(p, nullptr);
  CUsbLink link;
  ASSERT_EQ(link.OpenUsbByLink(p->DevicePath()), kOpenOk);
  auto cmd = std::make_unique<CVelCmd>();
  cmd->SetLink(&link);
  ASSERT_EQ(cmd->DoCommand1(ESD_SDS, 2), kRcRead);
  // A real printer answers the block within the 200 ms pause; the virtual pause is free, so it
  // lasts until the emulator has sent that answer (the third: announcement, header, block).
  clock.onSleep = [&](uint32_t ms) {
    if (ms != 200) return;
    // This waits up to about ten seconds of real time for the emulator's third answer. It fails by
    // count at the check below, not by hanging.
    for (int i = 0; i < 10000 && p->Stats().answers < 3; ++i) usleep(1000);
  };
  Bytes block(4000, 0x11);
  EXPECT_EQ(cmd->DoCmdSendData(0x8308, block.data(), 4000, false), kRcRead);
  EXPECT_EQ(p->Stats().answers, 3u);
  EXPECT_EQ(clock.m_v.SleptMs(), 210u);
  p->SetStatusBytes(0x00, 0x00, 0x04);
  ASSERT_EQ(cmd->DoCommand0(RDS_RSS), kRcRead);
  uint32_t len = 0;
  const uint8_t* s = cmd->GetResponseData(&len);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(s[2] & 0x04, 0x04);
  // The next status request must get its own answer: the response header echoes 0x0400, which
  // belongs to RDS_RSS, not the block's 0x8308.
  EXPECT_EQ(cmd->GetResponseHeader()[5], 0x00);  // the header echoes 0x0400, not 0x8308
  EXPECT_EQ(cmd->GetResponseHeader()[4], 0x04);
}

}  // namespace
}  // namespace kovo
