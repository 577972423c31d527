/*
 * Turns command codes and parameters into framed requests, writes them through the link, and reads
 * the framed answer into m_header and m_payload, where GetResponseHeader and GetResponseData find
 * it afterwards. A frame is 0xA5, then a big-endian length that counts three bytes more than the
 * parameters, then a flag byte that is 0x50 when an answer is awaited and 0x40 otherwise, then the
 * big-endian command code. Each DoCommand-style method holds the link's I/O right around one send
 * and one GetResponse. DoCommandSpc uses a little-endian request header and a 10-byte answer
 * header instead. Each exchange clears m_wRspLen first, so the response data lasts only until the
 * next command.
 */
#include "protocol/velcmd.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "model/wire_rules.h"
#include "platform/clock.h"

namespace kovo {

namespace {

// Codes whose header goes out in a write of its own when frames are not padded.
bool SplitsHeader(uint16_t cmd) {
  // For these codes an unpadded frame is written as header and data in two separate writes. Every
  // other code is copied into the send buffer and written at once.
  switch (cmd) {
    case 0x0304:
    case 0x8300:
    case 0x8304:
    case 0x8308:
    case 0x8309:
    case 0x850A:
    case 0xE001:
    case 0xE002:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The monitor reads the monitor's model table and the updater reads the updater's, which decides
// what LinkedIn answers. Both buffers are mapped here, so construction throws std::bad_alloc when
// a mapping fails.
CVelCmd::CVelCmd(Program program)
    : m_program(program),
      m_models(program == Program::kMonitor ? &ModelTable::Monitor() : &ModelTable::Updater()),
      m_sendBuf(ZeroPages()),
      m_payload(ZeroPages()) {}

// Maps kVelBufferSize bytes (256 KiB) of private anonymous memory, which the system supplies
// zero-filled. PageFree unmaps the same size when the PageBuffer is destroyed.
CVelCmd::PageBuffer CVelCmd::ZeroPages() {
  void* p =
      ::mmap(nullptr, kVelBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return PageBuffer(static_cast<uint8_t*>(p));
}

void CVelCmd::PageFree::operator()(uint8_t* p) const {
  ::munmap(p, kVelBufferSize);
}

// Defaulted: the two PageBuffer members unmap their pages through PageFree.
CVelCmd::~CVelCmd() = default;

// Returns without a link, or when the link's log does not want this level, so the arguments are
// only formatted for levels in use.
void CVelCmd::Log(uint32_t level, const char* fmt, ...) {
  if (!m_pLink || !m_pLink->Log().Wants(level)) return;
  va_list ap;
  va_start(ap, fmt);
  m_pLink->Log().VMessage(level, fmt, ap);
  va_end(ap);
}

// Passes the level and name to the link's log. Only when create is set does it write a heading:
// the device name and spool job id when a name was set, otherwise the linked model's short name
// from this program's model table.
void CVelCmd::SetLogEnable(uint32_t level, const char* name, bool create) {
  if (!m_pLink) return;
  m_pLink->SetLogEnable(level, name, create);
  if (!create) return;
  if (m_DeviceInfo.szDeviceName[0])
    Log(1, "szPrinterName = \"%s\", dwSplJobId = %d,\n\n", m_DeviceInfo.szDeviceName,
        m_DeviceInfo.dwSplJobId);
  else
    Log(1, "Printer Model = \"%s\",\n\n", m_models->ShortName(LinkedModel()));
}

// Writes header plus data as one command and returns the link's write code, kRcWritten on success.
// The bytes written land in m_dwSendRtrn, and m_wRspLen and m_dwRecvRtrn are cleared so an earlier
// answer cannot pass as this one's. With takeIoRight the right is held only for the write; callers
// already holding it pass false.
uint8_t CVelCmd::SendCommand(const uint8_t* header, uint32_t headerLen, const uint8_t* data,
                             uint32_t dataLen, bool takeIoRight) {
  if (!m_pLink) return kRcNoLink;
  if (takeIoRight) {
    m_pLink->WaitIORight();
    Log(2, "CVelCmd::SendCommand, after WaitIORight,\n");
  }
  Log(2, "CVelCmd::SendCommand, dwHeaderLen = %d, dwDataLen = %d,\n", headerLen, dataLen);
  m_wRspLen = 0;
  m_dwRecvRtrn = 0;
  // A null data pointer sends the header alone, whatever dataLen says.
  if (!data) dataLen = 0;
  uint8_t code;
  // The sum is formed in 64 bits, so two large 32-bit lengths cannot wrap before the size checks.
  const uint64_t total = uint64_t{headerLen} + dataLen;
  // Padded mode rounds the frame up to a multiple of 64 bytes. A 6-byte header with 100 data bytes
  // (106 in all) goes out as 128 bytes, the last 22 of them zero.
  if (m_bAlign64) {
    const uint64_t rounded = (total + 63) / 64 * 64;
    if (rounded > kVelBufferSize) {
      code = kRcNoLink;  // a frame larger than the send buffer is refused like an oversized block
    } else {
      // Only the rounded span is cleared, and only that span is written out.
      std::memset(m_sendBuf.get(), 0, rounded);
      std::memcpy(m_sendBuf.get(), header, headerLen);
      if (dataLen) std::memcpy(m_sendBuf.get() + headerLen, data, dataLen);
      code = m_pLink->WriteData(m_sendBuf.get(), static_cast<uint32_t>(rounded), &m_dwSendRtrn);
      Log(2,
          "CVelCmd::SendCommand, byRet = 0x%02X, dwHeaderLen = %d, dwDataLen = %d, dwBuf_64x = %d, "
          "m_dwSendRtrn = %d,\n",
          code, headerLen, dataLen, static_cast<uint32_t>(rounded), m_dwSendRtrn);
    }
  } else if (headerLen >= 6 && SplitsHeader(static_cast<uint16_t>(header[4] << 8 | header[5]))) {
    // Split codes are written straight from the caller's buffers, so the send-buffer size check
    // does not apply to them. The data goes out only if the header write succeeded, and
    // m_dwSendRtrn ends as the sum of both writes.
    code = m_pLink->WriteData(header, headerLen, &m_dwSendRtrn);
    Log(2, "CVelCmd::SendCommand, byRet = 0x%02X, dwHeaderLen = %d, m_dwSendRtrn = %d,\n", code,
        headerLen, m_dwSendRtrn);
    if (code == kRcWritten && dataLen) {
      uint32_t k = 0;
      code = m_pLink->WriteData(data, dataLen, &k);
      m_dwSendRtrn += k;
    }
  } else if (total > kVelBufferSize) {
    // An unsplit frame larger than the send buffer is refused with kRcNoLink before the link is
    // touched.
    code = kRcNoLink;
  } else {
    std::memcpy(m_sendBuf.get(), header, headerLen);
    if (dataLen) std::memcpy(m_sendBuf.get() + headerLen, data, dataLen);
    code = m_pLink->WriteData(m_sendBuf.get(), static_cast<uint32_t>(total), &m_dwSendRtrn);
    Log(2,
        "CVelCmd::SendCommand, byRet = 0x%02X, dwHeaderLen = %d, dwDataLen = %d, dwBuf = %d, "
        "m_dwSendRtrn = %d,\n",
        code, headerLen, dataLen, static_cast<uint32_t>(total), m_dwSendRtrn);
  }
  // The right is released whatever the write returned, so a failed send does not leave it held.
  if (takeIoRight) {
    m_pLink->ReleaseIORight();
    Log(2, "CVelCmd::SendCommand, after ReleaseIORight,\n");
  }
  return code;
}

// Reads one answer in two reads: the 6-byte header into m_header, then the payload whose size the
// header announces into m_payload. Returns kRcRead only when both reads came complete. Afterwards
// m_wRspLen and m_dwRecvRtrn both hold the number of payload bytes actually received.
uint8_t CVelCmd::GetResponse() {
  if (!m_pLink) return kRcNoLink;
  Log(2, "Begin CVelCmd::GetResponse\n");
  m_wRspLen = 0;
  // Clearing first means bytes missing from a short read do not keep an earlier answer's values.
  std::memset(m_header, 0, 6);
  uint8_t code = m_pLink->ReadData(m_header, 6, &m_dwRecvRtrn);
  // A read that reports success with fewer than 6 bytes becomes kRcShortResponse.
  if (code == kRcRead && m_dwRecvRtrn < 6) code = kRcShortResponse;
  Log(2, "CVelCmd::GetResponse(1)::return 0x%02X, BytesToRead = 6, m_dwRecvRtrn = %d,\n", code,
      m_dwRecvRtrn);
  if (code != kRcRead) return code;
  if (m_header[0] != 0xA5) {
    // The rest of a bad answer would be read as the start of the next one.
    uint32_t dropped = m_pLink->DiscardInput(20);
    Log(2, "CVelCmd::GetResponse, bad start byte 0x%02X, %d bytes dropped,\n", m_header[0],
        dropped);
    return kRcBadStart;
  }
  // The announced length counts the three header bytes after the length field. A header starting
  // A5 00 0B gives 11 - 3 = 8 payload bytes.
  m_wRspLen = static_cast<uint16_t>((m_header[1] << 8 | m_header[2]) - 3);
  Log(2, "CVelCmd::GetResponse(2):: m_wRspLen = %d,\n", m_wRspLen);
  m_dwRecvRtrn = 0;
  // A header-only answer ends here with an empty payload, which GetResponseData reports as null.
  if (m_wRspLen == 0) return kRcRead;
  const uint32_t need = m_wRspLen;
  code = m_pLink->ReadData(m_payload.get(), need, &m_dwRecvRtrn);
  // A payload cut short turns success into kRcShortResponse, yet the bytes that did arrive stay
  // readable, since m_wRspLen is set from the received count.
  if (code == kRcRead && m_dwRecvRtrn != need) code = kRcShortResponse;
  Log(2, "CVelCmd::GetResponse(3)::return 0x%02X, need RspLen = %d, m_dwRecvRtrn = %d,\n", code,
      need, m_dwRecvRtrn);
  m_wRspLen = static_cast<uint16_t>(m_dwRecvRtrn);
  return code;
}

// Write of a prepared frame followed by the response, the right already held.
uint8_t CVelCmd::ExchangeLocked(const uint8_t* frame, uint32_t len) {
  // The response is read only after a complete write; otherwise the write's code is returned.
  uint8_t code = SendCommand(frame, len, nullptr, 0, false);
  if (code == kRcWritten) code = GetResponse();
  return code;
}

// Sends a command without parameters under the I/O right. With expectResponse false the flag byte
// is 0x40 and no answer is read, so success returns kRcWritten rather than kRcRead.
uint8_t CVelCmd::DoCommand0(uint16_t cmd, bool expectResponse) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  m_wRspLen = 0;
  uint8_t f[7] = {0xA5,
                  0x00,
                  0x03,
                  static_cast<uint8_t>(expectResponse ? 0x50 : 0x40),
                  static_cast<uint8_t>(cmd >> 8),
                  static_cast<uint8_t>(cmd),
                  0x00};
  uint32_t len = 6;
  // Code 0x040C alone carries one zero parameter byte, with its length field raised to 4 to match.
  if (cmd == 0x040C) {
    f[2] = 0x04;
    len = 7;
  }
  uint8_t code = SendCommand(f, len, nullptr, 0, false);
  if (expectResponse && code == kRcWritten) code = GetResponse();
  m_pLink->ReleaseIORight();
  Log(1, "==>DoCommand0(0x%04X):: return = 0x%02X, m_wRspLen = %d,\n\n", cmd, code, m_wRspLen);
  return code;
}

// One parameter byte follows the code, and the length field is 4. For RESET_PRINTER the I/O right
// is also held through the restart wait.
uint8_t CVelCmd::DoCommand1(uint16_t cmd, uint8_t p1) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  const uint8_t f[7] = {
      0xA5, 0x00, 0x04, 0x50, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd), p1};
  uint8_t code = ExchangeLocked(f, sizeof(f));
  if (cmd == RESET_PRINTER) {
    // The printer restarts: nobody else may reach it meanwhile, so the right stays held.
    const bool dropNet = m_program == Program::kMonitor && p1 == 1 && m_pLink->IsTcpip();
    if (dropNet) m_pLink->CloseUsb();
    if (code == kRcRead || dropNet) {
      // After an answered reset the printer gets 500 ms, and kResetLongWait models get 4500 ms
      // more, 5 s in all, before the right is given back.
      if (code == kRcRead) {
        TheClock().SleepMs(500);
        if (LinkedIn(models::kResetLongWait)) TheClock().SleepMs(4500);
      }
    }
    if (dropNet) m_pLink->OpenUsb();
  }
  m_pLink->ReleaseIORight();
  Log(1, "==>DoCommand1(0x%04X):: return = 0x%02X, byPara1 = %d, m_wRspLen = %d,\n\n", cmd, code,
      p1, m_wRspLen);
  return code;
}

// Two parameter bytes and a length field of 5; no reset handling, unlike DoCommand1.
uint8_t CVelCmd::DoCommand2(uint16_t cmd, uint8_t p1, uint8_t p2) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  const uint8_t f[8] = {
      0xA5, 0x00, 0x05, 0x50, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd), p1, p2};
  uint8_t code = ExchangeLocked(f, sizeof(f));
  m_pLink->ReleaseIORight();
  Log(1, "==>DoCommand2(0x%04X):: return = 0x%02X, byPara1 = %d, byPara2 = %d, m_wRspLen = %d,\n\n",
      cmd, code, p1, p2, m_wRspLen);
  return code;
}

uint8_t CVelCmd::DoCommand3(uint16_t cmd, uint8_t p1, uint8_t p2, uint8_t p3) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  const uint8_t f[9] = {
      0xA5, 0x00, 0x06, 0x50, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd),
      p1,   p2,   p3};
  uint8_t code = ExchangeLocked(f, sizeof(f));
  m_pLink->ReleaseIORight();
  Log(1,
      "==>DoCommand3(0x%04X):: return = 0x%02X, byPara1 = %d, byPara2 = %d, byPara3 = %d, "
      "m_wRspLen = %d,\n\n",
      cmd, code, p1, p2, p3, m_wRspLen);
  return code;
}

// The same exchange as DoCommand3 with code 0x8305 (kCmdAsicRegister), except that the log shows
// the parameters in hexadecimal.
uint8_t CVelCmd::SendAsicRegisterPara(uint8_t p1, uint8_t p2, uint8_t p3) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  const uint8_t f[9] = {0xA5, 0x00, 0x06, 0x50, 0x83, 0x05, p1, p2, p3};
  uint8_t code = ExchangeLocked(f, sizeof(f));
  m_pLink->ReleaseIORight();
  Log(1, "==>SendAsicRegisterPara:: return = 0x%02X, by1 = 0x%02X, by2 = 0x%02X, by3 = 0x%02X,\n\n",
      code, p1, p2, p3);
  return code;
}

// Asks for a record under the I/O right. It decodes into at most capacity bytes only on kRcRead
// with a non-empty payload and a record given; otherwise the record is left as the caller passed
// it.
uint8_t CVelCmd::DoCmdGetData(uint16_t cmd, void* record, uint32_t capacity) {
  if (!m_pLink) return kRcNoLink;
  m_pLink->WaitIORight();
  m_wRspLen = 0;
  uint8_t f[7] = {0xA5, 0x00, 0x03, 0x50, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd),
                  0x00};
  uint32_t len = 6;
  if (cmd == 0x040C) {
    f[2] = 0x04;
    len = 7;
  }
  uint8_t code = ExchangeLocked(f, len);
  if (code == kRcRead && m_wRspLen > 0 && record) DecodeRecord(cmd, record, capacity);
  Log(1, "==>DoCmdGetData(0x%04X):: return = 0x%02X, m_wRspLen = %d,\n", cmd, code, m_wRspLen);
  // For product information the name and revision are logged from the record, each read one byte
  // past its offset to skip the count byte. The arrays are one byte larger than the room and
  // zero-filled, so the text stays terminated; without a full-size record both log as empty.
  if (cmd == kCmdProductInfo) {
    char name[kProductNameRoom + 1] = {0}, rev[kProductRevRoom + 1] = {0};
    if (record && capacity >= kProductInfoSize) {
      const auto* r = static_cast<const uint8_t*>(record);
      std::memcpy(name, r + kProductNameAt + 1, kProductNameRoom);
      std::memcpy(rev, r + kProductRevAt + 1, kProductRevRoom);
    }
    Log(1, "==> ProductName = \"%s\", ProductRev = \"%s\",\n\n", name, rev);
  } else {
    Log(1, "\n");
  }
  // The right is held through the decoding and logging and released last.
  m_pLink->ReleaseIORight();
  return code;
}

// Blocks over kMaxSendDataBlock are refused, which keeps length + 3 within the 16-bit length
// field: 0xFFFC + 3 = 0xFFFF.
uint8_t CVelCmd::DoCmdSendData(uint16_t cmd, const uint8_t* data, uint32_t length, bool waitFinal) {
  if (!m_pLink) return kRcNoLink;
  if (length > kMaxSendDataBlock) return kRcNoLink;
  const uint16_t l = static_cast<uint16_t>(length + 3);
  const uint8_t header[6] = {0xA5, static_cast<uint8_t>(l >> 8),   static_cast<uint8_t>(l),
                             0x50, static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)};
  m_pLink->WaitIORight();
  uint8_t code;
  // Two-phase commands on kTwoPhaseSend models send the header alone, read its answer, pause 10 ms
  // and only then write the data. Other commands go out as one frame through SendCommand and get a
  // single answer.
  if (IsTwoPhaseCommand(cmd) && LinkedIn(models::kTwoPhaseSend)) {
    m_wRspLen = 0;
    m_dwRecvRtrn = 0;
    code = m_pLink->WriteData(header, 6, &m_dwSendRtrn);
    if (code == kRcWritten) code = GetResponse();
    TheClock().SleepMs(10);
    if (code == kRcRead) code = m_pLink->WriteData(data, length, &m_dwSendRtrn);
    // With waitFinal the printer gets 200 ms before its final answer is read. Without it the same
    // pause is taken, and a successful data write is reported as kRcRead.
    if (waitFinal) {
      if (code == kRcWritten) {
        TheClock().SleepMs(200);
        code = GetResponse();
      }
    } else {
      TheClock().SleepMs(200);
      if (code == kRcWritten) {
        code = kRcRead;
        // A final answer nobody reads would answer the next request in its place.
        m_pLink->DiscardInput(10);
      }
    }
  } else {
    code = SendCommand(header, 6, data, length, false);
    if (code == kRcWritten) code = GetResponse();
  }
  Log(1, "==>DoCmdSendData(0x%04X):: return = 0x%02X, wDataLen = %d,\n\n", cmd, code, length);
  m_pLink->ReleaseIORight();
  return code;
}

// Sends an alternative-set request built in the send buffer: command code and data length as
// little-endian 16-bit words, then the data. The answer size is fixed in advance by
// SpcResponseLength: r bytes are read first, then x more when x is not zero. The first 10 answer
// bytes become m_header and the rest goes to m_payload.
uint8_t CVelCmd::DoCommandSpc(uint16_t cmd, const uint8_t* data, uint32_t length) {
  if (!m_pLink) return kRcNoLink;
  const bool model71 = LinkedModel() == 71;
  if (!data) length = 0;
  // Lengths beyond the 16-bit length field, or too big for the buffer together with the 4-byte
  // header, are refused before the I/O right is taken.
  if (length > 0xFFFF || length + 4 > kVelBufferSize) return kRcNoLink;
  uint8_t* req = m_sendBuf.get();
  uint32_t n = 4 + length;
  req[0] = static_cast<uint8_t>(cmd);
  req[1] = static_cast<uint8_t>(cmd >> 8);
  req[2] = static_cast<uint8_t>(length);
  req[3] = static_cast<uint8_t>(length >> 8);
  if (length) std::memcpy(req + 4, data, length);
  if (model71 && cmd == 0x0004) {
    // Sent as 6 bytes whatever the caller gave.
    if (length < 2) std::memset(req + 4 + length, 0, 2 - length);
    req[2] = 2;
    req[3] = 0;
    n = 6;
  } else if (model71 && cmd == 0x4011) {
    // For model 71 command 0x4011 the caller's data is replaced by a byte 1 followed by the local
    // time from seconds up to year. The year is sent as its offset from 2000.
    LocalTime t = TheClock().Local();
    const uint8_t clockData[7] = {1,
                                  static_cast<uint8_t>(t.second),
                                  static_cast<uint8_t>(t.minute),
                                  static_cast<uint8_t>(t.hour),
                                  static_cast<uint8_t>(t.day),
                                  static_cast<uint8_t>(t.month),
                                  static_cast<uint8_t>(t.year - 2000)};
    req[2] = 7;
    req[3] = 0;
    std::memcpy(req + 4, clockData, sizeof(clockData));
    n = 11;
  }
  uint32_t x = 0;
  // r counts the 10 header bytes plus the first part of the payload; x is the remainder read in a
  // second read.
  const uint32_t r = SpcResponseLength(LinkedModel(), cmd, &x);

  m_pLink->WaitIORight();
  m_wRspLen = 0;
  m_dwRecvRtrn = 0;
  uint8_t code = m_pLink->WriteData(req, n, &m_dwSendRtrn);
  Log(2, "CVelCmd::DoCommandSpc(1), byRet = 0x%02X, m_dwSendRtrn = %d,\n", code, m_dwSendRtrn);
  if (code == kRcWritten) {
    // The request is out: the send buffer serves as the landing place of the whole answer.
    uint8_t* in = m_sendBuf.get();
    uint32_t got = 0;
    code = m_pLink->ReadData(in, r, &got);
    Log(2, "CVelCmd::DoCommandSpc(2)::return 0x%02X, BytesToRead = %d, m_dwRecvRtrn = %d,\n", code,
        r, got);
    // The header and payload are copied even when the read failed or came short. m_dwRecvRtrn
    // counts only payload bytes received, and is 0 when 10 or fewer bytes arrived.
    std::memcpy(m_header, in, 10);
    std::memcpy(m_payload.get(), in + 10, r - 10);
    m_dwRecvRtrn = got > 10 ? got - 10 : 0;
    // Here m_wRspLen is the length the answer declares in header bytes 8 and 9 (low byte first),
    // not the count received.
    m_wRspLen = static_cast<uint16_t>(m_header[8] | m_header[9] << 8);
    if (code == kRcRead && x != 0) {
      uint32_t more = 0;
      // The remainder lands right after the first part in m_payload, so the whole payload reads as
      // one run.
      code = m_pLink->ReadData(m_payload.get() + (r - 10), x, &more);
      m_dwRecvRtrn += more;
      Log(2, "CVelCmd::DoCommandSpc(2)::return 0x%02X, BytesToRead = %d, m_dwRecvRtrn = %d,\n",
          code, x, m_dwRecvRtrn);
    }
  }
  m_pLink->ReleaseIORight();
  Log(2, "CVelCmd::DoCommandSpc(), after ReleaseIORight,\n");
  Log(1, "==>DoCommandSpc(0x%04X):: return = 0x%02X, m_wRspLen = %d,\n\n", cmd, code, m_wRspLen);
  return code;
}

// Asks command 0x0503 with a zero byte and the low 16 bits of the job id, high byte first: job
// 0x12345 is sent as 23 45. The first payload byte goes to result only when an answer with payload
// came back.
uint8_t CVelCmd::QueryJobQueuedActive(uint32_t jobId, uint8_t* result, bool takeIoRight) {
  if (!m_pLink) return kRcNoLink;
  if (takeIoRight) m_pLink->WaitIORight();
  const uint8_t f[9] = {0xA5,
                        0x00,
                        0x06,
                        0x50,
                        0x05,
                        0x03,
                        0x00,
                        static_cast<uint8_t>(jobId >> 8),
                        static_cast<uint8_t>(jobId)};
  uint8_t code = ExchangeLocked(f, sizeof(f));
  if (code == kRcRead && m_wRspLen > 0 && result) *result = m_payload[0];
  if (takeIoRight) m_pLink->ReleaseIORight();
  Log(1, "==>QueryJobQueuedActive:: return = 0x%02X,\n\n", code);
  return code;
}

// An empty m_wRspLen yields null and a length of 0, which is how callers recognise a header-only
// or failed exchange. Otherwise the length is the count actually received.
const uint8_t* CVelCmd::GetResponseData(uint32_t* length) const {
  if (m_wRspLen == 0) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = m_dwRecvRtrn;
  return m_payload.get();
}

// Without a cancel flag set through SetDeviceInfo, nothing is ever cancelled. The relaxed load
// reads only the flag's own value.
bool CVelCmd::CancelRequested() const {
  return m_DeviceInfo.lpbCancelJob && m_DeviceInfo.lpbCancelJob->load(std::memory_order_relaxed);
}

}  // namespace kovo
