/*
 * Parses one unsigned number from a command-line word, decimal or hexadecimal after "0x"/"0X". It
 * refuses null or empty text, any stray character and any value above the caller's maximum.
 * ParseU32 applies this with a 32-bit maximum.
 */
#pragma once
// Numbers on kovoctl's command lines: decimal, or hexadecimal after "0x" (never octal).

#include <cstdint>

namespace kovo {

inline bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
  if (!text) return false;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // A bare "0x" leaves nothing to read here and fails, just as an empty word does.
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (; *text; ++text) {
    const char c = *text;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // The check runs after every digit, so v is never above max before the next multiply and
    // cannot wrap. With max 0xFF, "0x1FF" gives 1, then 31, then 511, and fails.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

inline bool ParseU32(const char* text, uint32_t* out) {
  uint64_t v = 0;
  if (!ParseNumber(text, 0xFFFFFFFFu, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace kovo
