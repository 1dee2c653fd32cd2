/*
 * Checks a raw RGBA frame, readies the destination image and converts the pixels into it. The
 * checks and the allocation come before the first write, so a refused frame leaves the image as it
 * was.
 */
#include "rgba_frame.h"

#include "frame_image.h"
#include "rgba_convert.h"

bool prepareFrameImage(QImage &image, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const bool reusable = image.width() == width && image.height() == height &&
                        image.format() == kFrameFormat && image.isDetached();
  if (!reusable) {
    QImage fresh = cv::newFrameImage(width, height);
    if (fresh.isNull()) return false;  // allocation failed
    image = std::move(fresh);
  }
  return true;
}

bool writeRgbaFrame(QImage &image, const uint8_t *rgba, qsizetype bytes, int width, int height,
                    qsizetype stride, bool readSoon) {
  if (width <= 0 || height <= 0 || !rgba || stride < qsizetype(width) * 4) return false;
  // The last row needs no padding: 3x2 pixels at stride 16 take 16 + 12 = 28 bytes, not 32.
  if (bytes < stride * (height - 1) + qsizetype(width) * 4) return false;
  if (!prepareFrameImage(image, width, height)) return false;
  // bits() on an unshared image does not copy.
  cv::convertRgbaToRgb32(rgba, stride, image.bits(), image.bytesPerLine(), width, height, readSoon);
  return true;
}
