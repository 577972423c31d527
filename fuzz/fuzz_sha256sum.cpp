// The checksum-file reader on arbitrary text, and the digest fed in arbitrary pieces: a found
// digest is always 64 lower-case hex digits, and piecewise hashing equals hashing at once.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "renova/engine/sha256.h"

using namespace kovo;

namespace {

std::string Hex(const std::array<uint8_t, 32>& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line names the file to look for; the rest is the checksum file.
  const size_t nl = in.find('\n');
  const std::string_view name = in.substr(0, nl);
  const std::string_view sums = nl == std::string_view::npos ? "" : in.substr(nl + 1);
  const std::string found = Sha256SumFor(sums, name);
  if (!found.empty() &&
      (found.size() != 64 || found.find_first_not_of("0123456789abcdef") != std::string::npos))
    std::abort();

  const std::span<const uint8_t> bytes(data, size);
  Sha256 pieces;
  size_t pos = 0;
  for (size_t step = 1; pos < size; step = step * 3 % 131 + 1) {
    const size_t n = std::min(step, size - pos);
    pieces.Update(bytes.subspan(pos, n));
    pos += n;
  }
  if (Hex(pieces.Final()) != Sha256Hex(bytes)) std::abort();

  // A line written for a name is found again for that name.
  if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789._-") == std::string_view::npos) {
    const std::string line = Sha256SumLine(bytes, name);
    if (Sha256SumFor(line, name) != Sha256Hex(bytes)) std::abort();
  }
  return 0;
}
