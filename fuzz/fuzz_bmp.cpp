// Fuzz target for the picture reader: any bytes give a code, never a read outside the input or
// the allocation, and a picture it accepts holds exactly the rows its header describes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "statusmon/engine/bmp_file.h"

using namespace kovo::smon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmpPicture pic;
  const uint32_t rc = ParseBmp(data, size, &pic);
  if (rc == kBmpOk) {
    if (pic.width <= 0 || pic.height <= 0) std::abort();
    if (pic.pixels.size() != size_t(pic.stride) * size_t(pic.height)) std::abort();
    if (pic.pixels.size() > size) std::abort();
  } else if (rc != kBmpNotSupported) {
    std::abort();
  }
  return 0;
}
