#pragma once
// Whole reads and writes on a stream socket, for both ends of the monitor's channel.

#include <cstddef>
#include <cstdint>

namespace kovo::smon {

// How long a read may wait, in milliseconds (-1: without limit): for its first byte, for each
// later one, and for all of them together.
struct ReadWaits {
  int firstMs = -1;
  int nextMs = -1;
  int totalMs = -1;
};

enum class ReadResult { kOk, kClosed, kTimeout, kFailed };

// Reads exactly n bytes. kClosed: the peer ended the stream first.
ReadResult ReadFull(int fd, uint8_t* buf, size_t n, const ReadWaits& waits = {});
// Writes all n bytes; false once the peer is gone (never raises SIGPIPE).
bool WriteFull(int fd, const uint8_t* buf, size_t n);

}  // namespace kovo::smon
