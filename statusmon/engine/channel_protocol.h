#pragma once
// The requests of the monitor's channel as bytes, and what the monitor accepts of them. Knows
// nothing of sockets.
//
// Request (little-endian): u32 message, u32 wparam, i64 lparam, u32 length, then length payload
// bytes (at most 65536). Answer: i64 result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "statusmon/engine/messages.h"

namespace kovo::smon {

inline constexpr size_t kRequestHeaderSize = 20;
inline constexpr size_t kAnswerSize = 8;
inline constexpr uint32_t kMaxPayload = 65536;

struct ChannelRequest {
  uint32_t message = 0;
  uint32_t wparam = 0;
  int64_t lparam = 0;
  std::vector<uint8_t> payload;
};

// The OK command that ends the monitor: WM_COMMAND, IDOK, lparam 0, no payload.
bool IsOkCommand(const ChannelRequest& request);

// Wire forms.
std::vector<uint8_t> EncodeRequest(const ChannelRequest& request);
struct RequestHeader {
  uint32_t message = 0;
  uint32_t wparam = 0;
  int64_t lparam = 0;
  uint32_t length = 0;
};
RequestHeader DecodeRequestHeader(std::span<const uint8_t, kRequestHeaderSize> bytes);
// False for a header the server refuses: a payload over kMaxPayload, or any payload on an
// event or a command (they carry their value in lparam).
bool RequestHeaderAcceptable(const RequestHeader& header);
enum class DecodeStatus { kComplete, kIncomplete, kMalformed };
// The first request of a connection's bytes. kComplete fills *request and sets *used to the
// bytes it took; kIncomplete asks for more bytes; kMalformed is a header the server refuses.
DecodeStatus DecodeRequest(std::span<const uint8_t> bytes, ChannelRequest* request, size_t* used);
std::array<uint8_t, kAnswerSize> EncodeAnswer(int64_t result);
int64_t DecodeAnswer(std::span<const uint8_t, kAnswerSize> bytes);

// Whether a request with this message number reaches the handler; any other is answered 0.
bool ReachesHandler(uint32_t message);

// Gathers the requests of one connection from its bytes, one request at a time.
class ChannelDecoder {
 public:
  enum class State { kNeedMore, kComplete, kRefused };

  // Where the next bytes go: exactly what the request under way still lacks, so that the bytes
  // of a request behind it stay unread. Empty unless kNeedMore.
  std::span<uint8_t> Room();
  // n bytes have been written at the start of Room().
  State Commit(size_t n);
  // Copies in as many leading bytes as the request under way takes; returns how many.
  size_t Feed(std::span<const uint8_t> bytes);

  State state() const { return m_state; }
  // Some bytes of a request have come, or all of them.
  bool Started() const { return m_have > 0; }
  // The complete request; the decoder then waits for the next one.
  ChannelRequest Take();

 private:
  std::vector<uint8_t> m_buf;
  size_t m_have = 0;
  RequestHeader m_head;
  State m_state = State::kNeedMore;
};

}  // namespace kovo::smon
