// Decoders of the records that DoCmdGetData fills. Fields are read by position; bytes that did
// not arrive read as zero, and counted texts never run past their room or the payload.

#include <algorithm>
#include <cstring>

#include "protocol/velcmd.h"

namespace kovo {

namespace {

// Bounded view of the received payload. At returns 0 past the end, and Be16 and Be32 build
// big-endian words from At, so the missing bytes of a field cut off by a short answer read as
// zeros.
class Payload {
 public:
  Payload(const uint8_t* p, uint32_t n) : m_p(p), m_n(n) {}
  uint8_t At(uint32_t i) const { return i < m_n ? m_p[i] : 0; }
  uint16_t Be16(uint32_t i) const { return static_cast<uint16_t>(At(i) << 8 | At(i + 1)); }
  uint32_t Be32(uint32_t i) const {
    return uint32_t{At(i)} << 24 | uint32_t{At(i + 1)} << 16 | uint32_t{At(i + 2)} << 8 | At(i + 3);
  }
  uint32_t Size() const { return m_n; }

 private:
  const uint8_t* m_p;
  uint32_t m_n;
};

// Records keep the host's little-endian words.
void Put16(uint8_t* r, uint32_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* r, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Repacks the wire's big-endian fields into the record's little-endian slots: bytes 0 to 4 copy
// straight across, the word at wire 5–6 lands at 6, and wire byte 7 lands at 5.
void DecodeProductInfo(const Payload& p, uint8_t* r) {
  for (uint32_t i = 0; i <= 4; ++i) r[i] = p.At(i);
  Put16(r, 6, p.Be16(5));
  r[5] = p.At(7);
  Put16(r, 8, p.Be16(8));
  r[10] = p.At(10);
  r[11] = p.At(11);
  r[12] = p.At(12);
  Put16(r, 14, p.Be16(13));
  Put16(r, 16, p.Be16(15));
  r[18] = p.At(17);
  r[19] = p.At(18);
  Put32(r, 20, p.Be32(19));
  Put16(r, 24, p.Be16(23));
  Put16(r, 26, p.Be16(25));
  for (uint32_t i = 0; i < 6; ++i) r[28 + i] = p.At(27 + i);
  struct Text {
    uint32_t at, room;
  };
  const Text texts[3] = {{kProductNameAt, kProductNameRoom},
                         {kProductRevAt, kProductRevRoom},
                         {kProductText3At, kProductText3Room}};
  // Three counted texts follow the 33 fixed bytes. Each keeps at most its room, yet pos advances
  // by the full sent length, so the next text is still found when one was cut.
  uint32_t pos = 33;
  for (const Text& t : texts) {
    const uint32_t len = p.At(pos++);
    const uint32_t keep = std::min(len, t.room);
    r[t.at] = static_cast<uint8_t>(keep);
    for (uint32_t i = 0; i < keep; ++i) r[t.at + 1 + i] = p.At(pos + i);
    pos += len;
  }
  // The word after the third text lands at 152. With texts of lengths 10, 5 and 0, pos ends at 33
  // + 11 + 6 + 1 = 51.
  Put16(r, 152, p.Be16(pos));
}

// Card printers send a short layout: one byte, one word, then ten bytes placed at the record
// offsets listed in kDest. Other models send six words and eight bytes, and the later fields are
// taken only when the answer is long enough.
void DecodeErdcRs(const Payload& p, uint8_t* r, bool card) {
  r[0] = p.At(0);
  if (card) {
    Put16(r, 4, p.Be16(1));
    static const uint8_t kDest[10] = {22, 32, 23, 29, 33, 28, 20, 34, 35, 31};
    for (uint32_t i = 0; i < 10; ++i) r[kDest[i]] = p.At(3 + i);
    return;
  }
  for (uint32_t i = 0; i < 6; ++i) Put16(r, 4 + 2 * i, p.Be16(1 + 2 * i));
  for (uint32_t i = 0; i < 8; ++i) r[16 + i] = p.At(13 + i);
  r[28] = p.At(21);
  r[30] = p.At(17);
  r[31] = p.At(17);
  // Bytes 30 and 31 first copy wire byte 17 and are replaced by wire bytes 27 and 28 when those
  // arrived.
  if (p.Size() >= 26) {
    Put16(r, 24, p.Be16(22));
    Put16(r, 26, p.Be16(24));
  }
  if (p.Size() >= 27) r[29] = p.At(26);
  if (p.Size() >= 28) r[30] = p.At(27);
  if (p.Size() >= 29) r[31] = p.At(28);
}

}  // namespace

// Known records are built in a zeroed local buffer of at most kProductInfoSize bytes and then
// copied out. Any other command gets the raw payload copied directly.
void CVelCmd::DecodeRecord(uint16_t cmd, void* record, uint32_t capacity) {
  const Payload p(m_payload.get(), m_dwRecvRtrn);
  auto* out = static_cast<uint8_t*>(record);
  uint8_t rec[kProductInfoSize];
  uint32_t size = 0;
  switch (cmd) {
    case kCmdProductInfo:
      size = kProductInfoSize;
      std::memset(rec, 0, size);
      DecodeProductInfo(p, rec);
      break;
    case ERDC_RS:
      size = kErdcRsSize;
      std::memset(rec, 0, size);
      DecodeErdcRs(p, rec, LinkedIn(models::kCardPrinter));
      break;
    case 0x040C:
      size = 1;
      // Record 0x040C keeps one byte, the third payload byte, and only when at least four bytes
      // arrived.
      rec[0] = p.Size() >= 4 ? p.At(2) : 0;
      break;
    case 0x8001:
      size = 8;
      std::memset(rec, 0, size);
      rec[0] = p.At(0);
      rec[1] = p.At(1);
      break;
    default:
      // Copies no more than the caller's capacity and no more than the bytes received.
      std::memcpy(out, m_payload.get(), std::min(capacity, m_dwRecvRtrn));
      return;
  }
  // A record smaller than its layout gets the part that fits.
  std::memcpy(out, rec, std::min(capacity, size));
}

}  // namespace kovo
