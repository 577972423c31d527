#pragma once
// SHA-256 (FIPS 180-4), used to check firmware images against the checksum file beside them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kovo {

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> data);
  std::array<uint8_t, 32> Final();

 private:
  void Block(const uint8_t* p);
  uint32_t m_h[8];
  uint8_t m_buf[64];
  size_t m_fill = 0;
  uint64_t m_bytes = 0;
};

// The digest of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> data);

// Finds the digest that a checksum file in the `sha256sum` format gives for the file named
// `fileName` (a line "HEX  NAME" or "HEX *NAME"; NAME compared by its last path element).
// Returns the digest in lower case, or "" when no well-formed line names the file.
std::string Sha256SumFor(std::string_view sumText, std::string_view fileName);

// A `sha256sum` line for a file name.
std::string Sha256SumLine(std::span<const uint8_t> data, std::string_view fileName);

}  // namespace kovo
