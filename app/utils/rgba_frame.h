// Conversion of raw RGBA frames into the image format the painter draws without further work.
#pragma once

#include <QImage>
#include <cstdint>

// The format every remote frame is kept in: 0xFFRRGGBB words, which QPainter blits as they are.
inline constexpr QImage::Format kFrameFormat = QImage::Format_RGB32;

// Makes `image` an unshared kFrameFormat buffer of the given size, reusing its buffer when it
// already is one (contents are then the previous frame's). Returns false, leaving `image` unchanged,
// when the sizes are not positive or the buffer cannot be had.
bool prepareFrameImage(QImage &image, int width, int height);

// Writes an RGBA frame into `image`. The image's buffer is reused when it already holds a frame of
// this size and nobody else shares it; otherwise a new buffer replaces it, so a copy still held
// elsewhere (for instance one being painted) is left untouched. Returns false, leaving `image`
// unchanged, when the sizes are not positive or `bytes` is smaller than the frame needs. `readSoon`:
// the image is painted right after (see cv::convertRgbaToRgb32).
bool writeRgbaFrame(QImage &image, const uint8_t *rgba, qsizetype bytes, int width, int height,
                    qsizetype stride, bool readSoon = false);
