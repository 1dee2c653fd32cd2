// The one conversion of raw RGBA frames into the painter's native 32-bit format.
#pragma once

#include <QtGlobal>
#include <cstdint>

namespace cv {

// Converts `height` rows of `width` RGBA pixels (rows `srcStride` bytes apart) into 0xFFRRGGBB
// words, QImage::Format_RGB32 (rows `dstStride` bytes apart), in one pass. Frames are opaque: alpha
// is dropped.
void convertRgbaToRgb32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride,
                        int width, int height);

}  // namespace cv
