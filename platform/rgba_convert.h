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

// Copies `height` rows of `width` 32-bit pixels (rows `srcStride` and `dstStride` bytes apart)
// unchanged. Large copies bypass the cache on the way out, like the conversion above.
void copyPixels32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride, int width, int height);

}  // namespace cv
