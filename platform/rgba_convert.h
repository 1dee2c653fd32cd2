// The one conversion of raw RGBA frames into the painter's native 32-bit format.
#pragma once

#include <QRect>
#include <QtGlobal>
#include <cstdint>

namespace cv {

// Converts `height` rows of `width` RGBA pixels (rows `srcStride` bytes apart) into 0xFFRRGGBB
// words, QImage::Format_RGB32 (rows `dstStride` bytes apart), in one pass. Frames are opaque: alpha
// is dropped.
// Large frames bypass the cache on the way out unless `readSoon` says the result is read again
// right after (a texture's frame, painted at its next turn) and the frame is small enough to stay
// in the cache until then: that read then finds it there.
void convertRgbaToRgb32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride,
                        int width, int height, bool readSoon = false);

// Converts a whole frame into `keep` as above and, in the same pass over the frame, also writes the
// pixels inside `part` (frame coordinates) to `shown`, which points at the place of part's top-left
// pixel, rows `shownStride` bytes apart: a frame is kept and put on screen with one read of it.
void convertRgbaToRgb32Showing(const uint8_t *src, qsizetype srcStride, uint8_t *keep, qsizetype keepStride,
                               int width, int height, QRect part, uint8_t *shown, qsizetype shownStride);

// Copies `height` rows of `width` 32-bit pixels (rows `srcStride` and `dstStride` bytes apart)
// unchanged. Large copies bypass the cache on the way out, like the conversion above, unless
// `readSoon` says the copy is read right after and is small enough to stay in the cache until then.
void copyPixels32(const uint8_t *src, qsizetype srcStride, uint8_t *dst, qsizetype dstStride, int width, int height,
                  bool readSoon = false);

}  // namespace cv
