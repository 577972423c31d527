// Reading the driver's pictures: the result codes and hostile headers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <string>
#include <vector>

#include "statusmon/engine/bmp_file.h"
#include "tests/support/temp_dir.h"

namespace kovo::test {
namespace {

using smon::BmpPicture;
using smon::ReadBmpFile;

// Writes v little-endian at off, low byte first; b must already be long enough, since bytes are
// set by index and the string never grows.
void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = char(v);
  b[off + 1] = char(v >> 8);
}
// The four-byte form of Put16, lowest byte first, so 40 at offset 14 becomes 28 00 00 00 in hex.
void Put32(std::string& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = char(v >> (8 * i));
}

// A bitmap file: headers, an optional grey palette (entry i = blue 255 - i), then the rows.
std::string Bmp(int32_t w, int32_t h, uint16_t bits, uint16_t planes = 1, size_t pixelBytes = ~0u) {
  // A palette is written only when planes times bits is 8; three planes of 8 bits make 24 and get
  // none.
  const bool pal = bits * planes == 8;
  // 54 is the 14-byte file header plus the 40-byte information header; 256 palette entries of 4
  // bytes add 1024.
  const uint32_t offset = 54 + (pal ? 1024 : 0);
  // Rows are padded to a multiple of 4 bytes: 361 pixels of 3 bytes is 1083, and (1083 + 3) & ~3
  // gives 1084.
  const uint32_t stride = (uint32_t(w) * (bits * planes / 8) + 3) & ~3u;
  // The ~0u default means all rows; tests pass fewer bytes to build files that claim more than
  // they hold.
  if (pixelBytes == ~0u) pixelBytes = size_t(stride) * uint32_t(h);
  // The string starts zeroed, so every header field not written below, such as compression and
  // colours used, is 0.
  std::string b(offset + pixelBytes, '\0');
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(w));
  // Height goes in as two's complement, so a negative height is stored as a top-down picture would
  // declare it.
  Put32(b, 22, uint32_t(h));
  Put16(b, 26, planes);
  Put16(b, 28, bits);
  if (pal)
    for (int i = 0; i < 256; ++i) b[54 + i * 4] = char(255 - i);
  // Pixel byte i holds i % 7, so a test can tell from a value which stored byte it came from.
  for (size_t i = 0; i < pixelBytes; ++i) b[offset + i] = char(i % 7);
  return b;
}

TEST(ReadBmpFile, Reads24BitRowsWithTheirStride) {
  TempDir dir("bmp");
  BmpPicture pic;
  ASSERT_EQ(ReadBmpFile(dir.Write("a.bmp", Bmp(361, 3, 24)).c_str(), &pic), 0u);
  EXPECT_EQ(pic.width, 361);
  EXPECT_EQ(pic.height, 3);
  EXPECT_EQ(pic.bitsPerPixel, 24);
  EXPECT_EQ(pic.stride, 1084u);  // 1083 rounded up to a multiple of 4
  ASSERT_EQ(pic.pixels.size(), 1084u * 3);
  // Byte 8 of the first row comes back as written, so 24-bit rows are kept as stored.
  EXPECT_EQ(pic.pixels[8], 8 % 7);
}

TEST(ReadBmpFile, EightBitPixelsBecomeThePaletteBlue) {
  TempDir dir("bmp");
  BmpPicture pic;
  ASSERT_EQ(ReadBmpFile(dir.Write("g.bmp", Bmp(5, 2, 8)).c_str(), &pic), 0u);
  // The result keeps one byte per pixel, and 5 pixels round up to a stride of 8.
  EXPECT_EQ(pic.stride, 8u);
  EXPECT_EQ(pic.pixels[0], 255);      // index 0
  EXPECT_EQ(pic.pixels[3], 255 - 3);  // index 3
  EXPECT_EQ(pic.pixels[8], 255 - 1);  // second row starts at byte 8: index 8 % 7
}

// An 8-bit picture, 4 x 1 pixels of indexes 0..3, whose information header is infoSize bytes
// long (the bytes after the first 40 are filled with 0x77, as a colour space block would be) and
// whose palette declares `colors` entries, entry i having blue 10 + 20 * i.
std::string GreyBmp(uint32_t infoSize, uint32_t colors) {
  // A colours count of 0 stands for a full palette of 256 entries.
  const uint32_t entries = colors ? colors : 256;
  // The palette sits right after the information header, and the four pixel bytes right after the
  // palette.
  const uint32_t offset = 14 + infoSize + 4 * entries;
  std::string b(offset + 4, '\0');
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, offset);
  Put32(b, 14, infoSize);
  Put32(b, 18, 4);
  Put32(b, 22, 1);
  Put16(b, 26, 1);
  Put16(b, 28, 8);
  // Offset 46 is the colours-used field, 32 bytes into the information header.
  Put32(b, 46, colors);
  // For a 40-byte header the range is empty and nothing is filled.
  for (uint32_t i = 54; i < 14 + infoSize; ++i) b[i] = '\x77';
  // Blue repeats every 12 entries so 10 + 20 * i stays below 256; 230 is the largest.
  for (uint32_t i = 0; i < entries; ++i) b[14 + infoSize + 4 * i] = char(10 + 20 * (i % 12));
  for (int x = 0; x < 4; ++x) b[offset + x] = char(x);
  return b;
}

TEST(ReadBmpFile, ThePaletteFollowsTheHeaderTheFileDeclares) {
  TempDir dir("bmp");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint8_t> grey;
  };
  const Case cases[] = {
      {"40-byte header", GreyBmp(40, 0), {10, 30, 50, 70}},
      {"108-byte header", GreyBmp(108, 0), {10, 30, 50, 70}},
      {"124-byte header", GreyBmp(124, 0), {10, 30, 50, 70}},
      // Indexes past the declared entries are black, never bytes that follow the palette.
      {"124-byte header, 2 colours", GreyBmp(124, 2), {10, 30, 0, 0}},
  };
  for (const Case& c : cases) {
    BmpPicture pic;
    // Every case rewrites the same file name; the case name is printed on failure.
    ASSERT_EQ(ReadBmpFile(dir.Write("g.bmp", c.bytes).c_str(), &pic), 0u) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(pic.pixels.begin(), pic.pixels.begin() + 4), c.grey) << c.name;
  }
  // The declared palette must be in the file.
  std::string cut = GreyBmp(124, 0);
  // An information header of nearly 2 GiB puts the palette far past the end of the file, which
  // must be refused with 50.
  Put32(cut, 14, 0x7FFFFFF0u);
  BmpPicture pic;
  EXPECT_EQ(ReadBmpFile(dir.Write("cut.bmp", cut).c_str(), &pic), 50u);
}

TEST(ReadBmpFile, ResultCodes) {
  TempDir dir("bmp");
  BmpPicture pic;
  const std::string good = dir.Write("ok.bmp", Bmp(4, 4, 24));
  // 500 bytes after the headers fall short of the 1024-byte palette.
  std::string missingPalette = Bmp(4, 4, 8).substr(0, 54 + 500);
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t code;
  };
  std::string offsetPastEnd = Bmp(2, 2, 24);
  // The pixel offset points almost 4 GiB past the start of a file of a few dozen bytes.
  Put32(offsetPastEnd, 10, 0xFFFFFFF0u);
  // 4-bit and 32-bit pictures are refused while 8 bits in 3 planes, 24 in all, is accepted; a zero
  // width, a negative height or fewer bytes than the header claims all give 50.
  const Case cases[] = {
      {"4bit", Bmp(8, 8, 4, 1, 32), 50},
      {"32bit", Bmp(2, 2, 32, 1, 16), 50},
      {"24 bits as 3 planes of 8", Bmp(2, 2, 8, 3, 16), 0},
      {"empty", "", 50},
      {"short header", Bmp(2, 2, 24).substr(0, 30), 50},
      {"claims more rows than it holds", Bmp(100, 100, 24, 1, 3000), 50},
      {"huge claim", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 1, 64), 50},
      {"palette cut off", missingPalette, 50},
      {"pixel offset past the end", offsetPastEnd, 50},
      {"zero width", Bmp(0, 4, 24), 50},
      {"top-down", Bmp(4, -4, 24, 1, 64), 50},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("c.bmp", c.bytes);
    EXPECT_EQ(ReadBmpFile(path.c_str(), &pic), c.code) << c.name;
  }
  // A null or empty path and a null picture give 87.
  EXPECT_EQ(ReadBmpFile(nullptr, &pic), 87u);
  EXPECT_EQ(ReadBmpFile("", &pic), 87u);
  EXPECT_EQ(ReadBmpFile(good.c_str(), nullptr), 87u);
  // A missing file returns the errno value itself, here ENOENT.
  EXPECT_EQ(ReadBmpFile(dir.File("absent.bmp").c_str(), &pic), uint32_t(ENOENT));
  EXPECT_EQ(ReadBmpFile(dir.Path().c_str(), &pic), 50u);  // a folder is no picture
  // Root reads files whatever their mode, so the permission case runs only for other users.
  if (geteuid() != 0) {
    // Mode 0 removes every permission; the read must then return EACCES.
    chmod(good.c_str(), 0);
    EXPECT_EQ(ReadBmpFile(good.c_str(), &pic), uint32_t(EACCES));
  }
}

TEST(ReadBmpFile, AFailedReadLeavesThePictureAsItWas) {
  TempDir dir("bmp");
  BmpPicture pic;
  ASSERT_EQ(ReadBmpFile(dir.Write("a.bmp", Bmp(3, 3, 24)).c_str(), &pic), 0u);
  // 300 rows of 900 bytes are claimed but only 10 bytes held, so the read fails.
  ASSERT_EQ(ReadBmpFile(dir.Write("b.bmp", Bmp(300, 300, 24, 1, 10)).c_str(), &pic), 50u);
  EXPECT_EQ(pic.width, 3);
  // The first picture remains: 3 pixels of 3 bytes pad to 12, times 3 rows.
  EXPECT_EQ(pic.pixels.size(), 12u * 3);
}

TEST(ParseBmp, InMemoryFollowsTheSameRules) {
  BmpPicture pic;
  const std::string b = Bmp(2, 2, 24);
  EXPECT_EQ(smon::ParseBmp(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &pic), 0u);
  // One byte short leaves the last row incomplete, which is refused.
  EXPECT_EQ(smon::ParseBmp(reinterpret_cast<const uint8_t*>(b.data()), b.size() - 1, &pic), 50u);
  // With no data the result is 50, but a null picture gives 87 even then, so that check comes
  // first.
  EXPECT_EQ(smon::ParseBmp(nullptr, 0, &pic), 50u);
  EXPECT_EQ(smon::ParseBmp(nullptr, 0, nullptr), 87u);
}

}  // namespace
}  // namespace kovo::test
