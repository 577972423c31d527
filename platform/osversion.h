#pragma once
#include <cstdint>

namespace kovo {
// The Windows version code the rules are written against: 15 on Linux, unless
// KOVO_OS_VERSION_CODE (0 to 15) says otherwise.
uint16_t GetWindowsVersionCode();
}  // namespace kovo
