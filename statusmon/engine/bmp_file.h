#pragma once
// ReadBmpFile: loads one of the driver's pictures (an uncompressed 24-bit or 8-bit bitmap file).
// Every byte of the file is untrusted: the reader never reads past the file or its allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovo::smon {

struct BmpPicture {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t stride = 0;          // bytes per stored row
  std::vector<uint8_t> pixels;  // stride * height bytes, bottom row first as stored
};

inline constexpr uint32_t kBmpOk = 0;
inline constexpr uint32_t kBmpInvalidParameter = 87;
inline constexpr uint32_t kBmpNotSupported = 50;

// 0 on success; 87 for a missing path or record; the errno of a file that cannot be opened or
// read; 50 for a picture that is not 24 or 8 bits per pixel or whose headers claim more than
// the file holds. An 8-bit picture is turned into one grey byte per pixel (the palette's blue).
uint32_t ReadBmpFile(const char* path, BmpPicture* picture);

// The same rules over bytes already in memory (no file system; also what the fuzzer drives).
uint32_t ParseBmp(const uint8_t* data, size_t size, BmpPicture* picture);

}  // namespace kovo::smon
