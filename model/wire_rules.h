#pragma once
// Rules of the wire that host and emulator must read alike: the answer lengths of the
// alternative command set, and the data commands that go in two phases.

#include <cstdint>

namespace kovo {

// Expected answer length of `cmd` for an Spc model (71, else the layout of 39); *extra gets the
// length of the block that follows, or 0.
constexpr uint32_t SpcResponseLength(uint32_t model, uint16_t cmd, uint32_t* extra) {
  const bool m71 = model == 71;
  *extra = 0;
  switch (cmd) {
    case 0x0001:
      return m71 ? 77 : 51;  // status
    case 0x0002:
      return m71 ? 113 : 111;
    case 0x0003:
      return m71 ? 10 : 58;
    case 0x0004:
      return m71 ? 72 : 71;
    case 0x0005:
      return m71 ? 14 : 10;
    case 0x0006:
      return m71 ? 18 : 10;
    case 0x0007:
      return m71 ? 19 : 10;
    case 0x0008:
      return m71 ? 54 : 10;
    case 0x4005:
      *extra = m71 ? 1728 : 1550;
      return 12;
    case 0x400E:
      return m71 ? 266 : 10;
    case 0x8003:
      return m71 ? 10 : 33;
    case 0xC003:
      return 48;  // firmware version
    default:
      return 10;
  }
}

// Data commands that the later models send in two phases (header, answer, data, answer);
// which models do is models::kTwoPhaseSend.
constexpr bool IsTwoPhaseCommand(uint16_t cmd) {
  return cmd == 0xE001 || cmd == 0xE002 || cmd == 0x8308 || cmd == 0x830B || cmd == 0x830C;
}

}  // namespace kovo
