/*
 * Computes SHA-256 and reads and writes sha256sum-style checksum lines. Sha256 keeps the
 * eight-word state, a 64-byte buffer for the unfinished block and the total byte count. Update
 * passes whole blocks to Block and buffers the rest. Final pads the data, adds the bit length and
 * reads out the state; because it changes that state, one object gives one digest. Sha256Hex runs
 * a whole hash in one call. Sha256SumFor parses checksum text line by line and matches names by
 * their last path element, which is also the name Sha256SumLine writes.
 */
#include "renova/engine/sha256.h"

#include <algorithm>
#include <cstring>

namespace kovo {

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Called only with n from 2 to 25, so neither shift is by 32, which would be undefined for a
// 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A trailing '\r' is dropped so that checksum files with CRLF line ends still match.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view LastElement(std::string_view path) {
  // Both separators count, so "dir\img.bin" and "dir/img.bin" both give "img.bin".
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Sha256::Sha256()
    : m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Block(const uint8_t* p) {
  uint32_t w[64];
  // The first 16 schedule words are the block's bytes read big-endian.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
           p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
           h = m_h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The round result is added to the state rather than stored in it, so each block builds on all
  // earlier ones.
  m_h[0] += a;
  m_h[1] += b;
  m_h[2] += c;
  m_h[3] += d;
  m_h[4] += e;
  m_h[5] += f;
  m_h[6] += g;
  m_h[7] += h;
}

void Sha256::Update(std::span<const uint8_t> data) {
  m_bytes += data.size();
  const uint8_t* p = data.data();
  size_t n = data.size();
  // A partial block left by an earlier call is completed first. If this data cannot fill it, all
  // of the data is buffered and nothing is hashed.
  if (m_fill) {
    size_t take = std::min(n, sizeof m_buf - m_fill);
    std::memcpy(m_buf + m_fill, p, take);
    m_fill += take;
    p += take;
    n -= take;
    if (m_fill < sizeof m_buf) return;
    Block(m_buf);
    m_fill = 0;
  }
  // Whole blocks are hashed straight from the input without copying. The remainder, under 64
  // bytes, is kept for the next call.
  for (; n >= 64; p += 64, n -= 64) Block(p);
  if (n) std::memcpy(m_buf, p, n);
  m_fill = n;
}

std::array<uint8_t, 32> Sha256::Final() {
  // Taken before padding, because the Update calls below add to m_bytes.
  uint64_t bits = m_bytes * 8;
  static constexpr uint8_t kPad[64] = {0x80};
  // Pads until 56 bytes of the block are used, leaving room for the 8 length bytes. With m_fill
  // 60, padLen is 60: the 120 bytes bring the fill to 56 in the next block, and the length
  // completes it. With m_fill 0, padLen is 56.
  size_t padLen = m_fill < 56 ? 56 - m_fill : 120 - m_fill;
  Update({kPad, padLen});
  uint8_t len[8];
  // The length is written big-endian, most significant byte first.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update({len, 8});
  std::array<uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * j));
  return out;
}

std::string Sha256Hex(std::span<const uint8_t> data) {
  Sha256 s;
  s.Update(data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : s.Final()) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string Sha256SumFor(std::string_view text, std::string_view fileName) {
  std::string_view want = LastElement(fileName);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    // The last line need not end with a newline.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // sha256sum marks names with escaped characters by a leading backslash.
    if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
    // A line needs 64 hex digits, a space and at least one more character; a shorter line is
    // skipped.
    if (line.size() < 66) continue;
    std::string_view hex = line.substr(0, 64);
    bool ok = line[64] == ' ';
    std::string digest;
    for (char c : hex) {
      if (c >= '0' && c <= '9')
        digest += c;
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        digest += static_cast<char>(c | 0x20);
      else
        ok = false;
    }
    if (!ok) continue;
    std::string_view name = line.substr(65);
    // After the space that ends the digest, a second space or a '*' is the sha256sum mode mark.
    // "HEX  dir/a.bin" gives the name "dir/a.bin", which is compared as "a.bin".
    if (!name.empty() && (name.front() == ' ' || name.front() == '*')) name.remove_prefix(1);
    // The first well-formed line that matches wins.
    if (LastElement(name) == want) return digest;
  }
  return "";
}

std::string Sha256SumLine(std::span<const uint8_t> data, std::string_view fileName) {
  // Writes the text-mode form with two spaces. Only the last path element is named, which is the
  // part Sha256SumFor compares.
  return Sha256Hex(data) + "  " + std::string(LastElement(fileName)) + "\n";
}

}  // namespace kovo
