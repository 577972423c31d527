#include "statusmon/engine/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace kovo::smon {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kMaxPaletteEntries = 256;
constexpr size_t kChunk = 1u << 20;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// Reads exactly n bytes at an offset; returns 0, or an error code (50 when the source is short).
using ReadAt = std::function<uint32_t(uint64_t offset, uint8_t* dst, size_t n)>;

uint32_t Parse(uint64_t size, const ReadAt& read, BmpPicture* picture) {
  uint8_t head[kFileHeaderSize + kInfoHeaderSize];
  if (size < sizeof head) return kBmpNotSupported;
  if (uint32_t rc = read(0, head, sizeof head)) return rc;
  const uint8_t* info = head + kFileHeaderSize;
  const uint32_t dataOffset = Le32(head + 10);
  // Newer writers use longer information headers (108, 124 bytes): the palette follows the
  // header the file declares, not the 40-byte one read here.
  const uint32_t infoSize = std::max<uint32_t>(Le32(info), kInfoHeaderSize);
  const uint32_t colorsUsed = Le32(info + 32);
  const int32_t width = int32_t(Le32(info + 4));
  const int32_t height = int32_t(Le32(info + 8));
  const uint16_t planes = Le16(info + 12);
  const uint16_t bits = Le16(info + 14);
  const uint32_t depth = uint32_t(planes) * bits;
  if (depth != 24 && depth != 8) return kBmpNotSupported;
  // Top-down (negative height) files are not what the drawing code expects.
  if (width <= 0 || height <= 0) return kBmpNotSupported;

  // Entries beyond those the file declares stay black.
  uint8_t palette[kMaxPaletteEntries * 4] = {};
  if (depth == 8) {
    const uint64_t entries =
        colorsUsed == 0 ? kMaxPaletteEntries : std::min<uint32_t>(colorsUsed, kMaxPaletteEntries);
    const uint64_t at = kFileHeaderSize + uint64_t(infoSize);
    if (at > size || entries * 4 > size - at) return kBmpNotSupported;
    if (uint32_t rc = read(at, palette, size_t(entries * 4))) return rc;
  }
  const uint64_t bytesPerPixel = depth / 8;
  const uint64_t stride = (uint64_t(width) * bytesPerPixel + 3) & ~uint64_t(3);
  const uint64_t total = stride * uint64_t(height);  // both below 2^34: no overflow
  if (dataOffset > size || total > size - dataOffset) return kBmpNotSupported;

  std::vector<uint8_t> pixels(total);
  for (uint64_t done = 0; done < total;) {
    const size_t n = size_t(std::min<uint64_t>(kChunk, total - done));
    if (uint32_t rc = read(dataOffset + done, pixels.data() + done, n)) return rc;
    done += n;
  }
  if (depth == 8) {
    for (uint64_t row = 0; row < uint64_t(height); ++row) {
      uint8_t* p = pixels.data() + row * stride;
      for (int32_t x = 0; x < width; ++x) p[x] = palette[size_t(p[x]) * 4];
    }
  }
  picture->width = width;
  picture->height = height;
  picture->planes = planes;
  picture->bitsPerPixel = bits;
  picture->stride = uint32_t(stride);
  picture->pixels = std::move(pixels);
  return kBmpOk;
}

}  // namespace

uint32_t ParseBmp(const uint8_t* data, size_t size, BmpPicture* picture) {
  if (!picture || (!data && size)) return kBmpInvalidParameter;
  return Parse(
      size,
      [&](uint64_t off, uint8_t* dst, size_t n) -> uint32_t {
        if (off > size || n > size - off) return kBmpNotSupported;
        std::memcpy(dst, data + off, n);
        return 0;
      },
      picture);
}

uint32_t ReadBmpFile(const char* path, BmpPicture* picture) {
  if (!path || !*path || !picture) return kBmpInvalidParameter;
  // Non-blocking: a pipe put in a picture's place must not stall the dialog waiting for a writer.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return uint32_t(errno);
  struct stat st {};
  uint32_t rc;
  if (::fstat(fd, &st) != 0) {
    rc = uint32_t(errno);
  } else if (!S_ISREG(st.st_mode)) {
    rc = kBmpNotSupported;
  } else {
    rc = Parse(
        uint64_t(st.st_size),
        [fd](uint64_t off, uint8_t* dst, size_t n) -> uint32_t {
          while (n > 0) {
            const ssize_t got = ::pread(fd, dst, n, off_t(off));
            if (got < 0) {
              if (errno == EINTR) continue;
              return uint32_t(errno);
            }
            if (got == 0) return kBmpNotSupported;  // the file shrank under us
            dst += got;
            off += uint64_t(got);
            n -= size_t(got);
          }
          return 0;
        },
        picture);
  }
  ::close(fd);
  return rc;
}

}  // namespace kovo::smon
