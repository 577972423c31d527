#pragma once
// Printer firmware constants shared by the status logic and the printer emulator.
// Placeholder values: the real numbers come with the printers' firmware.

#include <cstdint>

namespace kovo {

// Printed count (0x8005, payload bytes 0 to 3, big-endian): when payload byte 1 is at or above
// the threshold, the printer has added these offsets to bytes 1, 2 and 3 (modulo 256).
inline constexpr uint8_t kPrintedCountThreshold = 0xC0;
inline constexpr uint8_t kPrintedCountOffsets[3] = {0xB0, 0x5B, 0x2D};

}  // namespace kovo
