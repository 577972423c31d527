/*
 * Converts a loaded bottom-up picture of 24 or 8 bits per pixel into a top-down RGB888 QImage,
 * checking all sizes before any pixel is read.
 */
#include "statusmon/ui/bmp_image.h"

#include <cstring>

namespace kovo::smon {

QImage PictureImage(const BmpPicture& pic) {
  const uint32_t depth = uint32_t(pic.planes) * pic.bitsPerPixel;
  if (pic.width <= 0 || pic.height <= 0 || (depth != 24 && depth != 8)) return {};
  const uint64_t bytesPerPixel = depth / 8;
  const uint64_t width = uint64_t(pic.width), height = uint64_t(pic.height);
  // Checked in 64 bits: a 10-pixel 24-bit row needs a stride of at least 30, and pixels must hold
  // stride times height bytes.
  if (pic.stride < width * bytesPerPixel || pic.pixels.size() < uint64_t(pic.stride) * height)
    return {};
  QImage image(pic.width, pic.height, QImage::Format_RGB888);
  if (image.isNull()) return {};
  for (uint64_t y = 0; y < height; ++y) {
    // Stored bottom row first.
    const uint8_t* src = pic.pixels.data() + (height - 1 - y) * pic.stride;
    uint8_t* dst = image.scanLine(int(y));
    for (uint64_t x = 0; x < width; ++x, dst += 3) {
      if (depth == 24) {
        const uint8_t* p = src + x * 3;  // blue, green, red
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
      } else {
        // The single byte of an 8-bit pixel goes to all three channels, giving grey.
        std::memset(dst, src[x], 3);
      }
    }
  }
  return image;
}

}  // namespace kovo::smon
