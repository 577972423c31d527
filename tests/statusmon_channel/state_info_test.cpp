/*
 * Checks the fixed-size state record that BuildStateInfo writes from a StateInfo and
 * ParseStateInfo reads back. Numbers are checked little-endian at fixed byte offsets and texts at
 * fixed field starts, and a full round trip must compare equal. Further tests feed texts that
 * overflow their fields and raw records with unterminated or invalid bytes. They also cover
 * ApplyPayload laying a shorter or longer payload over an existing record, and SetStateField and
 * GetStateField reaching fields by name with range checks.
 */
#include "statusmon/engine/state_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kovo::smon {
namespace {

// Builds the value from the highest byte down, shifting each one in, so bytes 44 33 22 11 at
// offset 4 give 0x11223344.
uint64_t LeAt(const StateInfoBytes& r, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | r[off + i];
  return v;
}

// Every field gets a distinct nonzero value, so a field written at the wrong offset shows up; the
// names carry multibyte characters to exercise both text encodings.
StateInfo SampleInfo() {
  StateInfo s;
  s.dwSplJobId = 0x11223344;
  s.dwDevModelSN = 49;
  s.dwErrCode = 0xA0B0C0D0;
  s.szPrinterName = "Kovo P-480 \xE7\x85\xA7\xE7\x89\x87";  // 照片
  s.szPortName = "IP_10.0.0.7";
  s.szInfoText = "Job 7";
  s.szSymbolicLink = "/dev/bus/usb/001/004";
  s.wszPortName = "IP_10.0.0.7 \xF0\x9F\x96\xA8";  // a character outside the BMP
  s.nPlane = 3;
  s.nTotalPage = 2;
  // Negative on purpose: offset 0x510 must then hold its two's-complement form 0xFFFFFFFB.
  s.nTotalCopy = -5;
  s.nPlaneNeedTime = 12;
  s.nPrepareTime = 7;
  s.nCurPage = 1;
  s.nCurCopy = 2;
  s.byFlag25 = 0x25;
  s.byErrorMode = 2;
  s.byRibbonColor = 0x81;
  s.wFwJobId = 0xBEEF;
  s.bShowDlg = 1;
  s.bShowTemperature = 1;
  s.bShowProgressbar = 1;
  s.bJustRelinkUsbOk = 1;
  s.bOtherJobQueued = 1;
  s.hwndApp = 0x0102030405060708ull;
  return s;
}

TEST(StateInfo, NumbersSitLittleEndianAtTheirOffsets) {
  const StateInfoBytes r = BuildStateInfo(SampleInfo());
  struct {
    size_t off, width;
    uint64_t value;
  } const cases[] = {
      {0x004, 4, 0x11223344},
      {0x008, 4, 49},
      {0x01C, 4, 0xA0B0C0D0},
      {0x508, 4, 3},
      {0x50C, 4, 2},
      {0x510, 4, 0xFFFFFFFB},
      {0x514, 4, 12},
      {0x518, 4, 7},
      {0x51C, 4, 1},
      {0x520, 4, 2},
      {0x528, 1, 0x25},
      {0x529, 1, 2},
      {0x52B, 1, 0x81},
      {0x52C, 2, 0xBEEF},
      {0x530, 1, 1},
      {0x531, 1, 1},
      {0x532, 1, 1},
      {0x536, 1, 1},
      {0x537, 1, 1},
      {0x538, 8, 0x0102030405060708ull},
      // Areas that are not read stay zero.
      {0x000, 4, 0},
      {0x00C, 8, 0},
      {0x014, 8, 0},
      {0x524, 4, 0},
      {0x52A, 1, 0},
      {0x52E, 2, 0},
      {0x533, 3, 0},
      {0x540, 8, 0},
      {0x550, 8, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LeAt(r, c.off, c.width), c.value) << "offset 0x" << std::hex << c.off;
  // Only the ASCII prefix is compared; the bytes after it are the UTF-8 of the two characters.
  EXPECT_EQ(std::memcmp(&r[0x020], "Kovo P-480 ", 11), 0);
  EXPECT_EQ(std::memcmp(&r[0x120], "IP_10.0.0.7", 12), 0);  // with its terminator
  EXPECT_EQ(std::memcmp(&r[0x140], "Job 7", 6), 0);
  EXPECT_EQ(std::memcmp(&r[0x1C0], "/dev/bus/usb/001/004", 21), 0);
  // The wide port name is stored as 16-bit little-endian units: 'I', a zero high byte, then 'P'.
  EXPECT_EQ(r[0x4C8], 'I');
  EXPECT_EQ(r[0x4C9], 0);
  EXPECT_EQ(r[0x4CA], 'P');
}

TEST(StateInfo, RoundTripKeepsEveryField) {
  const StateInfo in = SampleInfo();
  EXPECT_EQ(ParseStateInfo(BuildStateInfo(in)), in);
}

TEST(StateInfo, TextsLongerThanTheirFieldsAreCutWholeAndTerminated) {
  StateInfo in;
  // 29 ASCII bytes plus a 3-byte character make 32, one more than the 31 the field leaves before
  // its terminator, so the character is dropped whole rather than split.
  in.szPortName = std::string(29, 'p') + "\xE5\x8D\xB0";  // 32 bytes: the character must go
  in.szInfoText = std::string(500, 'i');
  // The wide field holds 32 units with the last kept for the terminator; after 31 'w' only one
  // unit is left, too few for the two-unit surrogate pair.
  in.wszPortName = std::string(31, 'w') + "\xF0\x9F\x96\xA8";  // the pair would need units 32-33
  const StateInfoBytes r = BuildStateInfo(in);
  // The last byte of each field is the terminator: 0x120+31 for the port name, 0x140+127 for the
  // info text.
  EXPECT_EQ(r[0x120 + 31], 0);
  EXPECT_EQ(r[0x140 + 127], 0);
  const StateInfo out = ParseStateInfo(r);
  EXPECT_EQ(out.szPortName, std::string(29, 'p'));
  EXPECT_EQ(out.szInfoText, std::string(127, 'i'));
  EXPECT_EQ(out.wszPortName, std::string(31, 'w'));
}

// A raw record, never built, whose unterminated fields must be read only up to their own end; the
// 32 'A' must not run on into the 'B' field.
TEST(StateInfo, HostileTextsStayInsideTheirFields) {
  StateInfoBytes r{};
  // The port field has no terminator, and the next field starts with text of its own.
  std::memset(&r[0x120], 'A', 32);
  std::memset(&r[0x140], 'B', 128);
  // Invalid bytes: a stray continuation byte, a cut sequence, a byte that never occurs.
  const uint8_t bad[] = {'x', 0x80, 'y', 0xE5, 0x8D, 'z', 0xFF, 0};
  std::memcpy(&r[0x020], bad, sizeof(bad));
  // The last narrow field ends the record without a terminator.
  std::memset(&r[0x1C0], 'S', 776);
  // Wide text filling its field with an unpaired high surrogate at the end.
  for (size_t i = 0; i < 31; ++i) r[0x4C8 + 2 * i] = 'W';
  // Unit 31 becomes 0xD800, a high surrogate with no partner inside the field; it reads back as
  // U+FFFD.
  r[0x4C8 + 62] = 0x00;
  r[0x4C8 + 63] = 0xD8;
  const StateInfo out = ParseStateInfo(r);
  EXPECT_EQ(out.szPortName, std::string(32, 'A'));
  EXPECT_EQ(out.szInfoText, std::string(128, 'B'));
  EXPECT_EQ(out.szPrinterName,
            "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");  // U+FFFD for each fault
  EXPECT_EQ(out.szSymbolicLink, std::string(776, 'S'));
  EXPECT_EQ(out.wszPortName, std::string(31, 'W') + "\xEF\xBF\xBD");
}

TEST(StateInfo, ShortPayloadKeepsTheRestOfThePreviousRecord) {
  StateInfoBytes rec = BuildStateInfo(SampleInfo());
  StateInfo first;
  first.dwSplJobId = 99;
  first.szPrinterName = "New";
  const StateInfoBytes next = BuildStateInfo(first);
  // Up to the printer name's field only: the rest (totals, flags) stays.
  EXPECT_EQ(ApplyPayload(rec, std::span<const uint8_t>(next).first(0x120)), 0x120u);
  const StateInfo out = ParseStateInfo(rec);
  EXPECT_EQ(out.dwSplJobId, 99u);
  EXPECT_EQ(out.szPrinterName, "New");
  EXPECT_EQ(out.szPortName, "IP_10.0.0.7");
  EXPECT_EQ(out.nTotalCopy, -5);
  EXPECT_EQ(out.hwndApp, 0x0102030405060708ull);
}

TEST(StateInfo, LongPayloadIsCutToTheRecord) {
  StateInfoBytes rec{};
  std::vector<uint8_t> big(3000, 0x5A);
  // 3000 bytes are more than the record holds, so the copy stops at kStateInfoSize; an empty
  // payload copies nothing and leaves the record as it was.
  EXPECT_EQ(ApplyPayload(rec, big), kStateInfoSize);
  EXPECT_EQ(rec.back(), 0x5A);
  EXPECT_EQ(ApplyPayload(rec, {}), 0u);
  EXPECT_EQ(rec.front(), 0x5A);
}

TEST(StateInfo, FieldsByName) {
  StateInfoBytes r{};
  struct {
    const char* name;
    const char* value;
    bool ok;
    const char* readBack;
  } const cases[] = {
      {"nTotalPage", "3", true, "3"},
      {"nPrepareTime", "-7", true, "-7"},
      {"dwDevModelSN", "0x31", true, "49"},
      {"wFwJobId", "65535", true, "65535"},
      {"wFwJobId", "65536", false, "65535"},
      {"bShowProgressbar", "1", true, "1"},
      {"bShowProgressbar", "256", false, "1"},
      {"dwErrCode", "-1", false, "0"},
      {"nPlane", "2147483648", false, "0"},
      {"nPlane", "-2147483648", true, "-2147483648"},
      {"nCurPage", "12abc", false, "0"},
      {"nCurCopy", "", false, "0"},
      {"szPrinterName", "Kovo :: 1", true, "Kovo :: 1"},
      {"wszPortName", "IP_1.2.3.4", true, "IP_1.2.3.4"},
  };
  // Cases run in order on one record, so a rejected write reads back whatever the last accepted
  // write to that field left. For example, wFwJobId 65536 fails and 65535 stays.
  for (const auto& c : cases) {
    EXPECT_EQ(SetStateField(r, c.name, c.value), c.ok) << c.name << "=" << c.value;
    EXPECT_EQ(GetStateField(r, c.name).value_or("?"), c.readBack) << c.name;
  }
  EXPECT_FALSE(SetStateField(r, "noSuchField", "1"));
  EXPECT_FALSE(GetStateField(r, "noSuchField").has_value());
  // The hex text 0x31 set by name is 49 through ParseStateInfo, so the name table and the record
  // layout agree.
  EXPECT_EQ(ParseStateInfo(r).dwDevModelSN, 49u);
}

}  // namespace
}  // namespace kovo::smon
