/*
 * Turns channel requests and answers into little-endian bytes and back, and gathers one
 * connection's requests from its bytes. ChannelDecoder first makes room only for the 20-byte
 * header. Once the header is complete it decodes and checks it, then makes room for exactly the
 * declared payload, so bytes that belong to a following request stay unread. DecodeRequest runs a
 * fresh decoder over a span for one-shot decoding, and the encoders write the same layout that
 * DecodeRequestHeader and DecodeAnswer read.
 */
#include "statusmon/engine/channel_protocol.h"

#include <algorithm>
#include <cstring>

namespace kovo::smon {
namespace {

// Writes the low byte first, shifting v down one byte per step; for example, v 0x1234 with n 2
// gives 0x34 0x12.
void PutLe(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v & 0xFF);
}

// Walks from the last byte back to the first, so 0x34 0x12 with n 2 reads back as 0x1234.
uint64_t GetLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool IsOkCommand(const ChannelRequest& r) {
  return r.message == WM_COMMAND && r.wparam == IDOK && r.lparam == 0 && r.payload.empty();
}

std::vector<uint8_t> EncodeRequest(const ChannelRequest& r) {
  std::vector<uint8_t> out(kRequestHeaderSize + r.payload.size());
  PutLe(out.data(), r.message, 4);
  PutLe(out.data() + 4, r.wparam, 4);
  // The cast keeps the two's-complement bits, and DecodeRequestHeader casts them back, so an
  // lparam of -1 survives the round trip.
  PutLe(out.data() + 8, static_cast<uint64_t>(r.lparam), 8);
  PutLe(out.data() + 16, r.payload.size(), 4);
  if (!r.payload.empty())
    std::memcpy(out.data() + kRequestHeaderSize, r.payload.data(), r.payload.size());
  return out;
}

RequestHeader DecodeRequestHeader(std::span<const uint8_t, kRequestHeaderSize> b) {
  RequestHeader h;
  h.message = static_cast<uint32_t>(GetLe(b.data(), 4));
  h.wparam = static_cast<uint32_t>(GetLe(b.data() + 4, 4));
  h.lparam = static_cast<int64_t>(GetLe(b.data() + 8, 8));
  h.length = static_cast<uint32_t>(GetLe(b.data() + 16, 4));
  return h;
}

bool RequestHeaderAcceptable(const RequestHeader& h) {
  if (h.length > kMaxPayload) return false;
  return h.length == 0 || (h.message != WM_KOVO_PRINTER && h.message != WM_COMMAND);
}

// The decoder is new on each call, so no state is carried over, and a refused header gives
// kMalformed even when payload bytes follow it.
DecodeStatus DecodeRequest(std::span<const uint8_t> bytes, ChannelRequest* request, size_t* used) {
  ChannelDecoder decoder;
  const size_t took = decoder.Feed(bytes);
  if (decoder.state() == ChannelDecoder::State::kRefused) return DecodeStatus::kMalformed;
  if (decoder.state() == ChannelDecoder::State::kNeedMore) return DecodeStatus::kIncomplete;
  *request = decoder.Take();
  *used = took;
  return DecodeStatus::kComplete;
}

std::array<uint8_t, kAnswerSize> EncodeAnswer(int64_t result) {
  std::array<uint8_t, kAnswerSize> out;
  PutLe(out.data(), static_cast<uint64_t>(result), 8);
  return out;
}

int64_t DecodeAnswer(std::span<const uint8_t, kAnswerSize> b) {
  return static_cast<int64_t>(GetLe(b.data(), 8));
}

bool ReachesHandler(uint32_t message) {
  return message == WM_COPYDATA || message == WM_KOVO_PRINTER || message == WM_COMMAND;
}

std::span<uint8_t> ChannelDecoder::Room() {
  if (m_state != State::kNeedMore) return {};
  // Before the header is complete, room reaches only to byte 20; after it, room reaches to the
  // header plus its length. For example, length 5 grows the buffer to 25 bytes.
  const size_t need =
      m_have < kRequestHeaderSize ? kRequestHeaderSize : kRequestHeaderSize + m_head.length;
  if (m_buf.size() < need) m_buf.resize(need);
  return std::span<uint8_t>(m_buf).subspan(m_have, need - m_have);
}

ChannelDecoder::State ChannelDecoder::Commit(size_t n) {
  const bool hadHeader = m_have >= kRequestHeaderSize;
  m_have += n;
  // The header is decoded once, at the moment it completes. Room never offers more than the
  // header's bytes before then, so m_have cannot jump past 20 and miss this check.
  if (!hadHeader && m_have == kRequestHeaderSize) {
    m_head = DecodeRequestHeader(
        std::span<const uint8_t, kRequestHeaderSize>(m_buf.data(), kRequestHeaderSize));
    // A refused state holds: Room returns empty and Feed stops, so no payload byte is ever stored.
    if (!RequestHeaderAcceptable(m_head)) return m_state = State::kRefused;
  }
  // A length of 0 completes with the header itself.
  if (m_have >= kRequestHeaderSize && m_have == kRequestHeaderSize + m_head.length)
    m_state = State::kComplete;
  return m_state;
}

size_t ChannelDecoder::Feed(std::span<const uint8_t> bytes) {
  size_t used = 0;
  // The loop stops at kComplete or kRefused, so `used` leaves the bytes of the next request for a
  // later Feed.
  while (used < bytes.size() && m_state == State::kNeedMore) {
    const std::span<uint8_t> room = Room();
    const size_t n = std::min(room.size(), bytes.size() - used);
    std::memcpy(room.data(), bytes.data() + used, n);
    used += n;
    Commit(n);
  }
  return used;
}

// Expects kComplete. It resets every field so the same decoder can gather the next request.
ChannelRequest ChannelDecoder::Take() {
  ChannelRequest request;
  request.message = m_head.message;
  request.wparam = m_head.wparam;
  request.lparam = m_head.lparam;
  request.payload.assign(m_buf.begin() + kRequestHeaderSize,
                         m_buf.begin() + kRequestHeaderSize + m_head.length);
  m_buf.clear();
  m_have = 0;
  m_head = {};
  m_state = State::kNeedMore;
  return request;
}

}  // namespace kovo::smon
