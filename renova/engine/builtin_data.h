#pragma once
// Burn codes and tables carried inside the program (data/renova/, compiled in).

#include <cstdint>
#include <span>

namespace kovo {

// Empty for models without built-in data.
std::span<const uint8_t> BuiltInBurnCode(uint32_t connectedModel);
std::span<const uint8_t> BuiltInTable(uint32_t connectedModel);

}  // namespace kovo
