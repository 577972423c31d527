#pragma once
// A loaded driver picture as an image the dialogs can draw.

#include <QImage>

#include "statusmon/engine/bmp_file.h"

namespace kovo::smon {

// The picture as a 24-bit image, top row first. An 8-bit picture (one grey byte per pixel once
// loaded) is shown in grey. A record whose sizes do not fit its pixel bytes gives a null image:
// drawing never reads beyond what was loaded.
QImage PictureImage(const BmpPicture& picture);

}  // namespace kovo::smon
